#include "browser/CalculateUsage.h"

#include "database/UserDatabase.h"
#include "browser/SearchWindow.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "usage/UsageReport.h"
#include "util/AtomicFile.h"

namespace tarvex {

void UserCalculateUsage(App& app, QIODevice& out)
{
    guarded(app, "UserCalculateUsage", [&] {
        SearchWindow& f = searchForm(app);
        // One list build for the report: turning "Sort By Date Started" on
        // rebuilds the list with all users, and the rebuild below makes the
        // report's own list. The first is skipped when the second follows
        // with valid inputs (it would only be replaced); with all users, the
        // second keeps the list the first made.
        const int criterion = f.checkedCriterion();
        const bool dateRebuilds = f.optionDate() != 2;
        f.skipDateRebuild_ = criterion != 0 && f.searchInputsValid(criterion);
        f.setOptionDate(2);
        const bool listJustBuilt = dateRebuilds && !f.skipDateRebuild_ && !app.state.ErrorFlag;
        f.skipDateRebuild_ = false;

        writeUsageHeader(app, out);
        Hourglass busy(app);
        db::Database database =
            db::Database::open(app.state.UserDatabaseName, opensExclusively(app, app.state.UserDatabaseName), true);
        const float version = fileTableVersion(database);
        const bool customs = version >= CustomFieldsVersion;

        f.keepListOnce_ = criterion == 0 && listJustBuilt;
        UserFormUpdateList(app, criterion);
        f.keepListOnce_ = false;
        stopIfFailed(app);
        writeUsageBody(app, database, *f.currentQuery(), customs, out);
    });
}

void runUsageReport(App& app)
{
    const QString path = app.ini.UserDataDirectory + QStringLiteral("/USER.OUT");
    // Written beside USER.OUT and put in its place only when complete: a
    // report cut short (a full disk) leaves the last complete one.
    AtomicFileDevice out(path);
    UserCalculateUsage(app, out);
    if (app.state.ErrorFlag)
        return;
    guarded(app, "UserCalculateUsage", [&] { out.commit(); });
    if (!app.state.ErrorFlag)
        app.ui.message(MsgIcon::Information, QStringLiteral("TARVEX"),
                       QStringLiteral("Output saved as tab delimited text in %1").arg(path));
}

}  // namespace tarvex
