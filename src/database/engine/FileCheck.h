#pragma once

#include <QString>

namespace tarvex::db {

// Looks at a file before SQLite is let near it: only reads, never writes,
// and costs the same for a database of ten records as for a million.
// Throws EngineError naming the file when it is missing, empty, a legacy
// Jet/Access file, not a SQLite database, or has a damaged or truncated
// header.
void probeDatabaseFile(const QString& fileName);

} // namespace tarvex::db
