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

namespace tarvex {

void reloadStartupData(App& app)
{
    InitData(app);
}

void readConfiguration(App& app)
{
    InitINI(app);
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

        if (gui(app).mainForm) {
            gui(app).mainForm->setLogTimerInterval();
            gui(app).mainForm->settleStartPlace();
        }

        recoverInterruptedCopies(app);
        QString name = gui(app).startDatabase;
        if (db::pg::isConnectionString(name)) {
            warnOfPasswordInClear(app, name);
            // Named the same way again later (File > Open Server Database).
            rememberServerDatabase(name);
        }
        UserFormOpenOldFile(app, name);
        if (app.state.ErrorFlag)
            return;
        UserFormUpdateForm(app);
        if (app.state.ErrorFlag)
            return app.ui.endProgram(1);
        showSearchWindow(app, 1);
    });
}

}  // namespace tarvex
