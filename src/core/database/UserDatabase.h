#pragma once
#include <QString>

namespace tarvex {

class App;
namespace db { struct TableDef; class Database; }

// The "User" table: one row per run on the instrument.
db::TableDef userTableDef();

void UserOpenNewFile(App& app, const QString& fileName);
// A new, empty user database under fileName, which must not exist; throws.
void createUserDatabaseFile(App& app, const QString& fileName);

// The open user database for reading, with the exclusive-open option of user
// databases; made first when it has gone (UserOpenNewFile reports that, and
// a failed creation throws AlreadyReported). For routine bodies under guarded().
db::Database openUserDatabaseForReading(App& app);

// Whether the program opens this user database exclusively: as the settings
// say for a file; never on a server, which many programs use at once (and
// the program's own connections would keep each other out).
bool opensExclusively(const App& app, const QString& name);

// The number of records in the User table.
long long countUserRecords(db::Database& database);

// The message for a database name that is a link to a missing file.
QString danglingLinkMessage(const QString& fileName);

}  // namespace tarvex
