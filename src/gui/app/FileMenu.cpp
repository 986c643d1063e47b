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

#include <QFile>

namespace tarvex {

void fileNew(App& app)
{
    eventStep(app, "menuFileNew_Click", [&] {
        readConfiguration(app);
        QString name = QStringLiteral("user.mdb");
        IOGetMDBFileName(app, 5, name);
        if (app.state.ErrorFlag)
            return;
        UserOpenNewFile(app, name);
        if (app.state.ErrorFlag)
            return;
        if (!showFileInformation(app, USER, name))
            return;
        UserFormUpdateForm(app);
        if (app.state.ErrorFlag)
            return;
        showSearchWindow(app, 1);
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
        const QString conninfo = askServerDatabase(app, gui(app).mainForm);
        if (conninfo.isEmpty())
            return;
        openServerDatabase(app, conninfo);
    });
}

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
        UserFormUpdateForm(app);
    });
}

}  // namespace tarvex
