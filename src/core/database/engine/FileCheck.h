#pragma once

#include <QString>

namespace tarvex::db {

// Looks at a file before SQLite is let near it: only reads, never writes,
// and costs the same for a database of ten records as for a million.
// Throws EngineError naming the file when it is missing, empty, a legacy
// Jet/Access file, not a SQLite database, or has a damaged or truncated
// header.
void probeDatabaseFile(const QString& fileName);

// Why a database file cannot be changed: "" when it can; else a short reason
// ("the file is read-only", "its folder cannot be written", "it is on
// read-only media"). Write bits count, not only access(), so that a file
// marked read-only stays unchanged for every user, root included. A journal
// is written beside the file, so its folder must be writable too.
QString writeRefusal(const QString& fileName);

} // namespace tarvex::db
