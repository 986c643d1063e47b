/*
 * Carries out the File menu commands on the user database, whether a local file or a database on a
 * server. Each command runs inside eventStep, checks app.state.ErrorFlag after its steps and
 * returns at the first failure. Open ends the program when updating the form or loading the search
 * fails after the file was opened. The New commands show the File Information dialog through
 * showNewUserDatabase, and the server import reloads the File row. These commands and the file
 * import then update the form with UserFormUpdateForm and show the search window. The server
 * commands also remember the connection through rememberServerDatabase, warning when that fails.
 */
#include "app/FileMenu.h"

#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "app/ServerDatabases.h"
#include "app/Startup.h"
#include "common/ErrorGuard.h"
#include "database/DatabaseFiles.h"
#include "database/FileInfoData.h"
#include "app/FileInformationDialog.h"
#include "database/UserDatabase.h"
#include "exchange/Exchange.h"
#include "exchange/FileDialogs.h"

#include "database/engine/Postgres.h"
#include "log/LogWriter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>

namespace tarvex {

namespace {

// A new database, file or server, is shown with its File Information first,
// then listed.
void showNewUserDatabase(App& app, QString name)
{
    // This stops only when the File row could not be loaded. Cancelling the dialog still goes on,
    // because showFileInformation returns true once the dialog has run.
    if (!showFileInformation(app, USER, name))
        return;
    UserFormUpdateForm(app);
    if (app.state.ErrorFlag)
        return;
    showSearchWindow(app, 1);
}

}  // namespace

void fileNew(App& app)
{
    eventStep(app, "menuFileNew_Click", [&] {
        readConfiguration(app);
        QString name = QStringLiteral("user.mdb");
        // The name is passed in as a suggestion and read back after the call. The later steps use
        // whatever name it then holds.
        IOGetMDBFileName(app, 5, name);
        if (app.state.ErrorFlag)
            return;
        UserOpenNewFile(app, name);
        if (app.state.ErrorFlag)
            return;
        showNewUserDatabase(app, name);
    });
}

void fileOpen(App& app)
{
    eventStep(app, "menuFileOpen_Click", [&] {
        QString name = QStringLiteral("user.mdb");
        IOGetMDBFileName(app, 6, name);
        if (app.state.ErrorFlag)
            return;
        FileInfoLoadData(app, USER, name);
        if (app.state.ErrorFlag)
            return;
        UserFormOpenOldFile(app, name);
        if (app.state.ErrorFlag)
            return;
        UserFormUpdateForm(app);
        // From here a failure calls app.ui.endProgram(1) instead of only returning, unlike the
        // failures before the file was opened.
        if (app.state.ErrorFlag)
            return app.ui.endProgram(1);
        UserFormLoadSearch(app, 0);
        if (app.state.ErrorFlag)
            return app.ui.endProgram(1);
        UserFormUpdateList(app, 0);
        if (app.state.ErrorFlag)
            return;
        searchForm(app).show();
    });
}

void fileOpenServer(App& app)
{
    eventStep(app, "menuFileOpenServer_Click", [&] {
        ServerDatabaseDialog dialog(gui(app).mainForm);
        // Any result other than Accepted leaves the open database and the start-up setting
        // untouched.
        if (app.ui.execModal(dialog) != QDialog::Accepted)
            return;
        const QString conninfo = dialog.target();
        const bool atStartup = dialog.openAtStartup->isChecked();
        openServerDatabase(app, conninfo);
        if (app.state.ErrorFlag)
            return;
        // Only a database that opened becomes the start-up one; unticking it
        // for the one set goes back to USER.MDB.
        const QString current = startupServerDatabase();
        // The typed string is compared with the current start-up database in its display form.
        // When ticked and different, it is set; when unticked and equal, it is cleared; the other
        // two cases write nothing.
        const QString shown = db::pg::displayConnectionString(conninfo);
        QString why;
        if (atStartup && current != shown)
            why = setStartupServerDatabase(conninfo);
        else if (!atStartup && current == shown)
            why = setStartupServerDatabase(QString());
        // A non-empty reason from either setter is shown as a warning. The database stays open
        // either way.
        if (!why.isEmpty())
            app.ui.message(MsgIcon::Warning, QStringLiteral("Open Server Database"), why);
    });
}

namespace {

// The server database the dialog names for a purpose; "" when cancelled.
// Proposes the open database when it is on a server.
QString askServerTarget(App& app, ServerDatabaseDialog::Purpose purpose)
{
    ServerDatabaseDialog dialog(gui(app).mainForm, purpose);
    const QString open = app.state.UserDatabaseName;
    // Only Import proposes the open database, and only when its name is a connection string.
    if (purpose == ServerDatabaseDialog::Purpose::Import && db::pg::isConnectionString(open))
        dialog.connection->setEditText(db::pg::displayConnectionString(open));
    if (app.ui.execModal(dialog) != QDialog::Accepted)
        return {};
    const QString target = dialog.target();
    warnOfPasswordInClear(app, target);
    return target;
}

// Failing to remember the connection is only a warning, and the calling flow carries on.
void rememberOrSay(App& app, const char* title, const QString& conninfo)
{
    if (const QString why = rememberServerDatabase(conninfo); !why.isEmpty())
        app.ui.message(MsgIcon::Warning, QString::fromLatin1(title), why);
}

}  // namespace

void fileNewServer(App& app)
{
    eventStep(app, "menuFileNewServer_Click", [&] {
        readConfiguration(app);
        const QString conninfo = askServerTarget(app, ServerDatabaseDialog::Purpose::New);
        if (conninfo.isEmpty())
            return;
        UserOpenNewServerDatabase(app, conninfo);
        if (app.state.ErrorFlag)
            return;
        // The connection is remembered only after the new server database was created.
        rememberOrSay(app, "New Server Database", conninfo);
        showNewUserDatabase(app, conninfo);
    });
}

void fileSaveAsServer(App& app)
{
    eventStep(app, "menuFileSaveAsServer_Click", [&] {
        const QString target = askServerTarget(app, ServerDatabaseDialog::Purpose::SaveAs);
        if (target.isEmpty())
            return;
        // A false result ends the flow here, without remembering the target or refreshing the
        // list.
        if (!UserFormSaveAsServer(app, target))
            return;
        rememberOrSay(app, "Save As Server Database", target);
        // The copy's lines: appended runs have rowids of their own there.
        if (searchFormExists(app))
            showSearchWindow(app, 1);
    });
}

void fileImportServer(App& app)
{
    eventStep(app, "menuFileImportServer_Click", [&] {
        readConfiguration(app);
        QString name = QStringLiteral("user.dat");
        IOGetFileName(app, 2, QStringLiteral("DAT"), name);
        if (app.state.ErrorFlag)
            return;
        const QString target = askServerTarget(app, ServerDatabaseDialog::Purpose::Import);
        if (target.isEmpty())
            return;
        {
            QFile file(name);
            if (!openExchangeFile(app, file, false))
                return;
            // The open database lets go for the import (which holds the
            // target alone) and is bound again when it fails.
            if (app.searchBinding)
                app.searchBinding->releaseBinding();
            importExchangeIntoServer(app, file, target);
            // ErrorFlag is set again after rebindSearchWindow, so the flow ends marked as failed
            // whatever that call leaves in the flag.
            if (app.state.ErrorFlag) {
                rebindSearchWindow(app);
                app.state.ErrorFlag = true;
                return;
            }
        }
        rememberOrSay(app, "Import to Server Database", target);
        IOWriteLog(app, QStringLiteral("Imported %1 into %2.").arg(name, db::pg::displayConnectionString(target)));
        IODumpLog(app);
        // Its description (the custom fields' version among it) for the list.
        QString opened = target;
        FileInfoLoadData(app, USER, opened);
        if (app.state.ErrorFlag)
            return;
        UserFormUpdateForm(app);
        if (app.state.ErrorFlag)
            return;
        showSearchWindow(app, 1);
    });
}

// The database is closed by clearing its name; UserFormUpdateForm then refreshes the main form
// with no database open.
void closeUserDatabase(App& app)
{
    app.state.UserDatabaseName.clear();
    UserFormUpdateForm(app);
}

void fileClose(App& app)
{
    eventStep(app, "menuFileClose_Click", [&] {
        // Closing the search window closes the database.
        if (searchFormExists(app))
            searchForm(app).close();
        else
            closeUserDatabase(app);
    });
}

void fileInformation(App& app)
{
    eventStep(app, "menuFileFileInformation_Click", [&] {
        // A copy of the open name is passed, so showFileInformation cannot change
        // app.state.UserDatabaseName through its reference.
        QString name = app.state.UserDatabaseName;
        showFileInformation(app, USER, name);
    });
}

void fileSaveAs(App& app)
{
    eventStep(app, "menuFileSaveAs_Click", [&] { UserFormSaveAsFile(app); });
}

void fileImport(App& app)
{
    eventStep(app, "menuFileImport_Click", [&] {
        readConfiguration(app);
        QString name = QStringLiteral("user.dat");
        IOGetFileName(app, 2, QStringLiteral("DAT"), name);
        if (app.state.ErrorFlag)
            return;
        {
            QFile file(name);
            if (!openExchangeFile(app, file, false))
                return;
            UserFormImportExport(app, 1, file);
        }
        // The file is closed when its block ends, before the import's error flag is checked.
        if (app.state.ErrorFlag)
            return;
        UserFormUpdateForm(app);
        if (app.state.ErrorFlag)
            return;
        showSearchWindow(app, 1);
    });
}

void fileExport(App& app)
{
    eventStep(app, "menuFileExport_Click", [&] {
        QString name = QStringLiteral("user.dat");
        IOGetFileName(app, 1, QStringLiteral("DAT"), name);
        if (app.state.ErrorFlag)
            return;
        exportExchangeFile(app, name);
        if (app.state.ErrorFlag)
            return;
        // The main form is refreshed only after the export succeeded.
        UserFormUpdateForm(app);
    });
}

}  // namespace tarvex
