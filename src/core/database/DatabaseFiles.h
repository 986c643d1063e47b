#pragma once
// Choosing database files, the reserved-name test, and making a file the
// open user database.
#include <QString>

namespace tarvex {

class App;

void IOGetMDBFileName(App& app, int mode, QString& fileName);
void MiscCheckName(App& app, int kind, const QString& fileName);
QString MiscGetPathOnly2(App& app, const QString& fileName);
void UserFormOpenOldFile(App& app, QString& fileName);
void UserFormSaveAsFile(App& app);

// File > New onto a server: the instrument set up as init sets it up
// (tables that differ refused, nothing changed), then named the open user
// database. Error convention, title "UserOpenNewFile".
void UserOpenNewServerDatabase(App& app, const QString& conninfo);
// Save As onto a server (a connection string with its instrument): the open
// database copied there in one transaction, counts and checksum compared; a
// target holding runs takes them appended only when the user agrees. The
// open database becomes the target; after any fault it stays what it was.
// Returns whether the copy was made.
bool UserFormSaveAsServer(App& app, const QString& target);

// Binds the search window again to UserDatabaseName; a failure is shown, never thrown.
void rebindSearchWindow(App& app) noexcept;
// At start-up: removes leftovers of copies that were cut short, and keeps or
// restores a temp.mdb that holds records.
void recoverInterruptedCopies(App& app);

// The File Information dialog for a database: filled, then shown modally.
// Returns false when the file was refused and the dialog not shown.
bool showFileInformation(App& app, int type, QString& fileName, const QString& shownAs = {});

}  // namespace tarvex
