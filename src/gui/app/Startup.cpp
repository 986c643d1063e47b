/*
 * Runs the program's start-up once the main window is first activated: file setup, then the INI
 * and start-up data, window timing and placement, recovery of interrupted copies, and finally the
 * start-up database and the search window. Each step reports failure through app.state.ErrorFlag,
 * which is checked after every call. Failed configuration steps end the program with exit code 1,
 * while a failed database open only returns.
 */
#include "app/Startup.h"

#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "app/ServerDatabases.h"
#include "browser/SearchWindow.h"
#include "common/ErrorGuard.h"
#include "config/InitData.h"
#include "config/InitFiles.h"
#include "config/InitINI.h"
#include "database/DatabaseFiles.h"
#include "database/engine/Postgres.h"
#include "log/LogWriter.h"

namespace tarvex {

void reloadStartupData(App& app)
{
    InitData(app);
}

void readConfiguration(App& app)
{
    InitINI(app);
    // InitINI reports errors through ErrorFlag; returning here keeps the start-up data from being
    // read after a bad INI.
    if (app.state.ErrorFlag)
        return app.ui.endProgram(1);
    reloadStartupData(app);
    if (app.state.ErrorFlag)
        return app.ui.endProgram(1);
}

void showSearchWindow(App& app, int rebuild)
{
    UserFormLoadSearch(app, rebuild);
    if (app.state.ErrorFlag)
        return;
    SearchWindow& form = searchForm(app);
    form.show();
    form.raise();
}

void runStartupSequence(App& app)
{
    eventStep(app, "FormMAIN_Activate", [&] {
        InitFiles(app);
        if (app.state.ErrorFlag)
            return app.ui.endProgram(1);
        readConfiguration(app);

        // The main form may be absent; its log timer and start place are set only when it exists.
        if (gui(app).mainForm) {
            gui(app).mainForm->setLogTimerInterval();
            gui(app).mainForm->settleStartPlace();
        }

        recoverInterruptedCopies(app);
        openStartupDatabase(app, startupDatabaseName(app));
    });
}

QString startupDatabaseName(App& app)
{
    // --db first, then the user's own choice; "" leaves USER.MDB of the program directory.
    const QString named = gui(app).startDatabase;
    return named.isEmpty() ? startupServerDatabase() : named;
}

void openStartupDatabase(App& app, QString name)
{
    // Only connection strings take this branch; a file name goes straight to UserFormOpenOldFile.
    if (db::pg::isConnectionString(name)) {
        warnOfPasswordInClear(app, name);
        // Named the same way again later (File > Open Server Database).
        if (const QString why = rememberServerDatabase(name); !why.isEmpty()) {
            IOWriteLog(app, QStringLiteral("Warning: ") + why);
            // The warning is logged and dumped, but the open goes on.
            IODumpLog(app);
        }
        // A server away at start-up is shown as one lost later is.
        if (openUnreachableServerDatabase(app, name))
            return;
    }
    UserFormOpenOldFile(app, name);
    // A failed open returns without ending the program, which keeps running without the search
    // window.
    if (app.state.ErrorFlag)
        return;
    UserFormUpdateForm(app);
    if (app.state.ErrorFlag)
        return app.ui.endProgram(1);
    // Rebuild 1 makes the search window build its list for the database just opened.
    showSearchWindow(app, 1);
}

}  // namespace tarvex
