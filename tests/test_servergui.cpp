// The window on a database on a PostgreSQL server: opened by a connection
// string, kept up to date by the server's notices of what others record,
// change and delete, and read-only while the server is away.
#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "app/ServerDatabases.h"
#include "app/WindowCommandLine.h"
#include "browser/SearchWindow.h"
#include "common/RunState.h"
#include "database/PostgresSchema.h"
#include "database/RunWatch.h"
#include "database/engine/Notices.h"
#include "database/engine/Postgres.h"
#include "log/LogWriter.h"
#include "support/Fixture.h"
#include "support/PgServer.h"
#include "support/Runs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tarvex;
using namespace tarvex::test;
namespace pg = tarvex::db::pg;

namespace {

// An instrument's tables, marked as a user database as "tarvex-cli init" marks them.
void prepareInstrument(pg::Connection& c, const QString& schema)
{
    createPostgresSchema(c, {schema, false, {}});
    pg::Statement mark(c, QStringLiteral("INSERT INTO \"%1\".\"File\" (\"Type\", \"Version\", \"Title\", "
                                         "\"Description\") VALUES ('USER', ?, 'Default User Database', 'Hourly')")
                              .arg(schema));
    mark.bindDouble(1, double(ProgramVersionNumberDefault));
    mark.step();
}

// A run recorded by another program; returns its rowid.
std::int64_t record(pg::Connection& c, const QString& name, const QString& title, const QString& created)
{
    pg::Statement ins(c, std::string_view("INSERT INTO \"User\" (\"Rows\", \"Names\", \"Files\", \"CreatedDates\", "
                                          "\"ModifiedDates\", \"Versions\", \"Titles\", \"StartDateTimes\", "
                                          "\"StopDateTimes\") VALUES (1, ?1, 'R.MDB', ?2, ?2, 6.09, ?3, ?2, ?2) "
                                          "RETURNING rowid"));
    ins.bind(1, db::Value(name));
    ins.bind(2, db::Value(created));
    ins.bind(3, db::Value(title));
    EXPECT_TRUE(ins.step());
    const std::int64_t id = ins.integer(0);
    ins.reset();
    return id;
}

QString withSchema(const QString& conninfo, const QString& schema)
{
    return conninfo + QStringLiteral(" options='-csearch_path=%1'").arg(schema);
}


struct ServerWindow : ::testing::Test {
    TestApp t;
    ProgramDir dir;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<PgScratch> scratch;
    QString conninfo;

    void SetUp() override
    {
        TARVEX_REQUIRE_PG();
        scratch = std::make_unique<PgScratch>();
        prepareInstrument(scratch->conn(), scratch->schema());
        conninfo = withSchema(pgTestServer(), scratch->schema());
        makeWindow();
    }
    void makeWindow()
    {
        t.app.now = [] { return at(2003, 1, 16, 10, 0); };
        t.app.state.ProgramPath = dir.programPath();
        t.app.ini.UserDataDirectory = dir.path();
        t.app.ini.LogWindowBufferSize = 512000;
        main = std::make_unique<MainWindow>(t.app);
        main->setStartupBegun();
    }
    SearchWindow& form() { return searchForm(t.app); }
    void open(const QString& name)
    {
        openServerDatabase(t.app, name);
        ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        ASSERT_TRUE(form().watchingNewRuns());
    }
    QStringList lines()
    {
        QStringList out;
        for (int row = 0; row < form().listModel->count(); ++row)
            out << form().listModel->line(row).simplified();
        return out;
    }
    bool listed(const QString& text)
    {
        for (const QString& line : lines())
            if (line.contains(text))
                return true;
        return false;
    }
    QString log()
    {
        IODumpLog(t.app);
        settleLogPane(t.app);
        return main->logPane->toPlainText();
    }
};

}  // namespace

TEST_F(ServerWindow, ListsTheRunsAndTitlesServerDatabaseAndInstrumentWithoutThePassword)
{
    record(scratch->conn(), QStringLiteral("Ann"), QStringLiteral("Garnet"), QStringLiteral("2002-03-01 09:00:00"));
    record(scratch->conn(), QStringLiteral("Bob"), QStringLiteral("Olivine"), QStringLiteral("2002-03-02 09:00:00"));
    // The test server trusts its socket: the password is never needed, and never shown.
    open(conninfo + QStringLiteral(" password=hunter2secret"));
    ASSERT_EQ(form().listModel->count(), 2);
    EXPECT_TRUE(listed(QStringLiteral("Ann Garnet")));
    EXPECT_TRUE(listed(QStringLiteral("Bob Olivine")));
    // The browse panel reads the run of a clicked line from the server.
    form().recordList->setCurrentIndex(form().listModel->index(1));
    EXPECT_EQ(form().userValue->text().trimmed(), "Bob");
    EXPECT_EQ(form().titleValue->text().trimmed(), "Olivine");

    const QString title = main->windowTitle();
    pg::Connection probe(pgTestServer());
    EXPECT_TRUE(title.contains(QStringLiteral("server %1").arg(probe.host()))) << title.toStdString();
    EXPECT_TRUE(title.contains(QStringLiteral("database tarvex_test"))) << title.toStdString();
    EXPECT_TRUE(title.contains(QStringLiteral("instrument %1").arg(scratch->schema()))) << title.toStdString();
    for (const QString& shown : {title, form().windowTitle(), log()})
        EXPECT_FALSE(shown.contains(QLatin1String("hunter2secret"))) << shown.toStdString();

    // Remembered for the dialog, without the password, in the settings file too.
    const QStringList recent = recentServerDatabases();
    ASSERT_FALSE(recent.isEmpty());
    EXPECT_EQ(recent.front(), db::pg::displayConnectionString(conninfo));
    QSettings settings;
    settings.sync();
    QFile file(settings.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << settings.fileName().toStdString();
    EXPECT_FALSE(file.readAll().contains("hunter2secret"));
    ServerDatabaseDialog dialog;
    EXPECT_EQ(dialog.connectionString(), recent.front());
}

TEST_F(ServerWindow, TheDialogOpensATypedConnectionStringAndRefusesAnythingElse)
{
    record(scratch->conn(), QStringLiteral("Cy"), QStringLiteral("Zircon"), QStringLiteral("2002-03-01 09:00:00"));
    // A file name is not taken for a server: the dialog stays open and says why.
    t.ui.dialogScripts.push_back([](QDialog& d) {
        auto& dialog = static_cast<ServerDatabaseDialog&>(d);
        dialog.connection->setEditText(QStringLiteral("/lab/USER.MDB"));
        emit dialog.findChild<QDialogButtonBox*>()->accepted();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.problem->text().isEmpty());
    });
    main->menuFileOpenServer->trigger();
    EXPECT_TRUE(t.app.state.UserDatabaseName.isEmpty());

    t.ui.dialogScripts.push_back([this](QDialog& d) {
        auto& dialog = static_cast<ServerDatabaseDialog&>(d);
        dialog.connection->setEditText(conninfo);
        emit dialog.findChild<QDialogButtonBox*>()->accepted();
    });
    main->menuFileOpenServer->trigger();
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(form().listModel->count(), 1);
    EXPECT_TRUE(listed(QStringLiteral("Cy Zircon")));
    EXPECT_FALSE(main->menuFileOpenServer->isEnabled());
}

// What another program does on the server shows in the open window within
// a second, without the window being asked.
struct ElsewhereCase {
    const char* what;
    std::function<void(pg::Connection&, std::int64_t garnet)> act;
    std::function<bool(ServerWindow&)> shown;
    const char* logged;  // a line the log must hold, or nullptr
};

class ServerWindowElsewhere : public ServerWindow, public ::testing::WithParamInterface<ElsewhereCase> {};

TEST_P(ServerWindowElsewhere, TheListFollowsWithinASecond)
{
    const std::int64_t garnet =
        record(scratch->conn(), QStringLiteral("Ann"), QStringLiteral("Garnet"), QStringLiteral("2002-03-01 09:00:00"));
    record(scratch->conn(), QStringLiteral("Bob"), QStringLiteral("Olivine"), QStringLiteral("2002-03-02 09:00:00"));
    open(conninfo);
    ASSERT_EQ(form().listModel->count(), 2);
    // Drawn once, so a stale copy of the line would be what shows.
    ASSERT_TRUE(listed(QStringLiteral("Ann Garnet")));
    form().recordList->setCurrentIndex(form().listModel->index(0));

    std::unique_ptr<pg::Connection> other = scratch->connect();
    GetParam().act(*other, garnet);
    EXPECT_TRUE(within(1000, [this] { return GetParam().shown(*this); })) << lines().join("\n").toStdString();
    if (GetParam().logged)
        EXPECT_TRUE(log().contains(QLatin1String(GetParam().logged))) << log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ServerWindowElsewhere,
    ::testing::Values(
        ElsewhereCase{"recorded",
                      [](pg::Connection& c, std::int64_t) {
                          record(c, QStringLiteral("Cy"), QStringLiteral("Zircon"), QStringLiteral("2002-03-03 09:00:00"));
                      },
                      [](ServerWindow& w) { return w.form().listModel->count() == 3 && w.listed(QStringLiteral("Cy Zircon")); },
                      "New run recorded by another program: Cy \"Zircon\""},
        ElsewhereCase{"recorded before the last line",
                      [](pg::Connection& c, std::int64_t) {
                          record(c, QStringLiteral("Cy"), QStringLiteral("Zircon"), QStringLiteral("2002-02-01 09:00:00"));
                      },
                      [](ServerWindow& w) {
                          return w.form().listModel->count() == 3 && w.lines().front().contains(QLatin1String("Cy Zircon"));
                      },
                      "New run recorded by another program: Cy \"Zircon\""},
        ElsewhereCase{"recorded out of the listed range",
                      [](pg::Connection& c, std::int64_t) {
                          record(c, QStringLiteral("Cy"), QStringLiteral("Zircon"), QStringLiteral("2009-02-01 09:00:00"));
                          record(c, QStringLiteral("Di"), QStringLiteral("Apatite"), QStringLiteral("2002-03-05 09:00:00"));
                      },
                      [](ServerWindow& w) {
                          return w.form().listModel->count() == 3 && w.lines().back().contains(QLatin1String("Di Apatite"))
                                 && !w.listed(QStringLiteral("Zircon"));
                      },
                      "New run recorded by another program: Cy \"Zircon\""},
        ElsewhereCase{"changed",
                      [](pg::Connection& c, std::int64_t id) {
                          pg::Statement u(c, std::string_view("UPDATE \"User\" SET \"Titles\" = 'Spinel' WHERE rowid = ?"));
                          u.bindInt64(1, id);
                          u.step();
                      },
                      [](ServerWindow& w) {
                          return w.form().listModel->count() == 2 && w.listed(QStringLiteral("Ann Spinel"))
                                 && !w.listed(QStringLiteral("Garnet"))
                                 && w.form().titleValue->text().trimmed() == QLatin1String("Spinel");
                      },
                      nullptr},
        ElsewhereCase{"deleted",
                      [](pg::Connection& c, std::int64_t id) {
                          pg::Statement d(c, std::string_view("DELETE FROM \"User\" WHERE rowid = ?"));
                          d.bindInt64(1, id);
                          d.step();
                      },
                      [](ServerWindow& w) {
                          return w.form().listModel->count() == 1 && !w.listed(QStringLiteral("Garnet"))
                                 && w.listed(QStringLiteral("Bob Olivine"));
                      },
                      nullptr},
        ElsewhereCase{"changed out of the listed range",
                      [](pg::Connection& c, std::int64_t id) {
                          pg::Statement u(c, std::string_view(
                                                 "UPDATE \"User\" SET \"CreatedDates\" = '2009-01-01 00:00:00' WHERE rowid = ?"));
                          u.bindInt64(1, id);
                          u.step();
                      },
                      [](ServerWindow& w) { return w.form().listModel->count() == 1 && !w.listed(QStringLiteral("Garnet")); },
                      nullptr}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// The server stopped as by a crash while the window is open: the window says
// so and goes read-only, then reconnects by itself and shows what was
// recorded, changed and deleted meanwhile.
TEST(ServerWindowRestart, GoesReadOnlyThenReconnectsAndCatchesUp)
{
    TARVEX_REQUIRE_PG();
    OwnServer server;
    ASSERT_TRUE(server.ok());
    const QString schema = QStringLiteral("spectro");
    const QString conninfo = withSchema(server.conninfo(), schema);
    std::int64_t garnet = 0;
    {
        pg::Connection c(server.conninfo(), schema);
        prepareInstrument(c, schema);
        garnet = record(c, QStringLiteral("Ann"), QStringLiteral("Garnet"), QStringLiteral("2002-03-01 09:00:00"));
        record(c, QStringLiteral("Bob"), QStringLiteral("Olivine"), QStringLiteral("2002-03-02 09:00:00"));
    }
    TestApp t;
    ProgramDir dir;
    t.app.now = [] { return at(2003, 1, 16, 10, 0); };
    t.app.state.ProgramPath = dir.programPath();
    t.app.ini.UserDataDirectory = dir.path();
    t.app.ini.LogWindowBufferSize = 512000;
    MainWindow main(t.app);
    main.setStartupBegun();
    openServerDatabase(t.app, conninfo);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    SearchWindow& form = searchForm(t.app);
    ASSERT_EQ(form.listModel->count(), 2);
    auto logText = [&] {
        IODumpLog(t.app);
        settleLogPane(t.app);
        return main.logPane->toPlainText();
    };

    ASSERT_EQ(server.run("halt"), 0);
    ASSERT_TRUE(within(5000, [&] { return form.serverLost(); })) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QLatin1String("The database server cannot be reached"))) << logText().toStdString();
    EXPECT_TRUE(form.serverStatus->isVisibleTo(&form));
    for (QWidget* w : {static_cast<QWidget*>(form.deleteButton), static_cast<QWidget*>(form.deleteSelectedButton),
                       static_cast<QWidget*>(form.editRunButton)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // What was listed stays listed while the server is away.
    EXPECT_EQ(form.listModel->count(), 2);
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();

    // Back, and changed before the window has looked again.
    ASSERT_EQ(server.run("resume"), 0);
    {
        pg::Connection c(server.conninfo(), schema);
        record(c, QStringLiteral("Cy"), QStringLiteral("Zircon"), QStringLiteral("2002-03-03 09:00:00"));
        record(c, QStringLiteral("Di"), QStringLiteral("Apatite"), QStringLiteral("2002-03-04 09:00:00"));
        pg::Statement d(c, std::string_view("DELETE FROM \"User\" WHERE rowid = ?"));
        d.bindInt64(1, garnet);
        d.step();
    }
    auto users = [&] {
        QStringList out;
        for (int row = 0; row < form.listModel->count(); ++row)
            out << form.listModel->line(row).section(u' ', 3, 3, QString::SectionSkipEmpty);
        out.sort();
        return out;
    };
    ASSERT_TRUE(within(10000, [&] { return !form.serverLost() && users() == QStringList{"Bob", "Cy", "Di"}; }))
        << users().join(",").toStdString() << "\n" << logText().toStdString();
    const QString log = logText();
    EXPECT_TRUE(log.contains(QLatin1String("The database server is back"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("New run recorded by another program: Cy")));
    EXPECT_TRUE(log.contains(QLatin1String("New run recorded by another program: Di")));
    EXPECT_FALSE(form.serverStatus->isVisibleTo(&form));
    EXPECT_TRUE(form.deleteSelectedButton->isEnabled());
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();

    // And it keeps listening: a run recorded now shows as before.
    {
        pg::Connection c(server.conninfo(), schema);
        record(c, QStringLiteral("Ed"), QStringLiteral("Rutile"), QStringLiteral("2002-03-05 09:00:00"));
    }
    EXPECT_TRUE(within(1000, [&] { return form.listModel->count() == 4; }));
}

// ---- the core: the server's notices and the watch ------------------------------

TEST(ServerNotices, PayloadsParse)
{
    struct Case {
        const char* payload;
        bool ok;
        pg::Notice::Kind kind;
        const char* table;
        bool all;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"insert User\n7", true, pg::Notice::Kind::Insert, "User", false, {7}},
        {"update User\n3,10,11", true, pg::Notice::Kind::Update, "User", false, {3, 10, 11}},
        {"delete Deleted Runs\n*", true, pg::Notice::Kind::Delete, "Deleted Runs", true, {}},
        {"truncate User\n1", false, {}, "", false, {}},
        {"insert User", false, {}, "", false, {}},
        {"insert User\n1,x", false, {}, "", false, {}},
    };
    for (const Case& c : cases) {
        pg::Notice n;
        const bool ok = pg::parseNotice(QString::fromUtf8(c.payload), n);
        EXPECT_EQ(ok, c.ok) << c.payload;
        if (!ok || !c.ok)
            continue;
        EXPECT_EQ(n.kind, c.kind) << c.payload;
        EXPECT_EQ(n.table, QString::fromUtf8(c.table)) << c.payload;
        EXPECT_EQ(n.all, c.all) << c.payload;
        EXPECT_EQ(n.rowids, c.ids) << c.payload;
    }
}

struct WatchCase {
    const char* what;
    const char* sql;  // run by another connection
    int newRuns;
    bool all;
    std::vector<int> updated, deleted;  // positions among the three runs made first
};

class ServerRunWatch : public ::testing::TestWithParam<WatchCase> {
protected:
    void SetUp() override
    {
        TARVEX_REQUIRE_PG();
        scratch = std::make_unique<PgScratch>();
        prepareInstrument(scratch->conn(), scratch->schema());
        for (int i = 0; i < 3; ++i)
            ids.push_back(record(scratch->conn(), QStringLiteral("U%1").arg(i), QStringLiteral("T"),
                                 QStringLiteral("2002-03-0%1 09:00:00").arg(i + 1)));
    }
    std::unique_ptr<PgScratch> scratch;
    std::vector<std::int64_t> ids;
};

TEST_P(ServerRunWatch, NamesWhatOthersChanged)
{
    const WatchCase& c = GetParam();
    RunWatch watch;
    watch.watch(withSchema(pgTestServer(), scratch->schema()));
    ASSERT_GE(watch.noticeSocket(), 0);
    ASSERT_TRUE(watch.poll().has_value());
    EXPECT_TRUE(watch.takeChanges().empty());

    std::unique_ptr<pg::Connection> other = scratch->connect();
    other->exec(c.sql);
    std::vector<NewRun> runs;
    RunWatch::Changes changes;
    // Nothing expected: a while for a wrong notice to come.
    const bool nothing = c.newRuns == 0 && !c.all && c.updated.empty() && c.deleted.empty();
    QDeadlineTimer deadline(nothing ? 500 : 2000);
    while (!deadline.hasExpired()) {
        auto got = watch.poll();
        ASSERT_TRUE(got.has_value());
        runs.insert(runs.end(), got->begin(), got->end());
        RunWatch::Changes more = watch.takeChanges();
        changes.all = changes.all || more.all;
        changes.updated.insert(changes.updated.end(), more.updated.begin(), more.updated.end());
        changes.deleted.insert(changes.deleted.end(), more.deleted.begin(), more.deleted.end());
        if (!nothing && int(runs.size()) >= c.newRuns && changes.all == c.all
            && (c.all || (changes.updated.size() >= c.updated.size() && changes.deleted.size() >= c.deleted.size())))
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(int(runs.size()), c.newRuns);
    if (!runs.empty())
        EXPECT_EQ(watch.highestSeen(), runs.back().rowid);
    EXPECT_EQ(changes.all, c.all);
    auto at = [&](const std::vector<int>& positions) {
        std::vector<std::int64_t> out;
        for (int p : positions)
            out.push_back(ids[size_t(p)]);
        return out;
    };
    if (!c.all) {
        std::sort(changes.updated.begin(), changes.updated.end());
        std::sort(changes.deleted.begin(), changes.deleted.end());
        EXPECT_EQ(changes.updated, at(c.updated));
        EXPECT_EQ(changes.deleted, at(c.deleted));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statements, ServerRunWatch,
    ::testing::Values(
        WatchCase{"one_recorded",
                  "INSERT INTO \"User\" (\"Rows\", \"Names\") VALUES (1, 'new')", 1, false, {}, {}},
        WatchCase{"many_recorded_at_once",
                  "INSERT INTO \"User\" (\"Rows\", \"Names\") SELECT g, 'bulk' FROM generate_series(1, 700) g", 700,
                  false, {}, {}},
        WatchCase{"two_changed", "UPDATE \"User\" SET \"Titles\" = 'X' WHERE \"Names\" IN ('U0', 'U2')", 0, false,
                  {0, 2}, {}},
        WatchCase{"one_deleted", "DELETE FROM \"User\" WHERE \"Names\" = 'U1'", 0, false, {}, {1}},
        WatchCase{"changed_past_what_a_notice_names",
                  "INSERT INTO \"User\" (\"Rows\", \"Names\") SELECT g, 'bulk' FROM generate_series(1, 600) g; "
                  "UPDATE \"User\" SET \"Titles\" = 'Y'",
                  600, true, {}, {}},
        WatchCase{"a_rolled_back_change_says_nothing",
                  "BEGIN; UPDATE \"User\" SET \"Titles\" = 'Z'; ROLLBACK", 0, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ServerDatabases, RecentOnesKeepNoPasswordAndComeLatestFirst)
{
    QSettings().remove(QStringLiteral("ServerDatabases"));
    struct Case {
        const char* typed;
        const char* remembered;
    };
    const Case cases[] = {
        {"postgresql://ann:s3cret@lab.example.org/facility?sslmode=require",
         "postgresql://ann@lab.example.org/facility?sslmode=require"},
        {"host=lab dbname=facility password=s3cret user=ann", "host=lab dbname=facility user=ann"},
        {"postgresql://lab/facility?password=s3cret&options=-csearch_path%3Dsx100",
         "postgresql://lab/facility?options=-csearch_path%3Dsx100"},
        {"service=sx100", "service=sx100"},
    };
    for (const Case& c : cases)
        rememberServerDatabase(QString::fromUtf8(c.typed));
    // Opened again: first, once.
    rememberServerDatabase(QString::fromUtf8(cases[1].typed));
    const QStringList recent = recentServerDatabases();
    EXPECT_EQ(recent, (QStringList{"host=lab dbname=facility user=ann", "service=sx100",
                                   "postgresql://lab/facility?options=-csearch_path%3Dsx100",
                                   "postgresql://ann@lab.example.org/facility?sslmode=require"}));
    QSettings settings;
    settings.sync();
    QFile file(settings.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret"));
}

TEST(ServerDatabases, WarnsWhenAPasswordWouldCrossInClear)
{
    struct Case {
        const char* conninfo;
        bool warned;
    };
    const Case cases[] = {
        {"host=db.example.org dbname=facility", true},
        {"host=db.example.org dbname=facility sslmode=verify-full", false},
        {"host=/run/postgresql dbname=facility", false},
    };
    for (const Case& c : cases) {
        TestApp t;
        ProgramDir dir;
        t.app.ini.LogWindowBufferSize = 512000;
        MainWindow main(t.app);
        main.setStartupBegun();
        warnOfPasswordInClear(t.app, QString::fromUtf8(c.conninfo));
        IODumpLog(t.app);
        settleLogPane(t.app);
        EXPECT_EQ(main.logPane->toPlainText().contains(QLatin1String("without encryption")), c.warned) << c.conninfo;
    }
}

TEST(ServerDatabases, TheWindowTakesADatabaseOnItsCommandLine)
{
    struct Case {
        QStringList args;
        const char* database;
        const char* refused;  // nullptr: accepted
    };
    const Case cases[] = {
        {{"tarvex", "--db", "service=sx100"}, "service=sx100", nullptr},
        {{"tarvex", "--db=postgresql://lab/facility"}, "postgresql://lab/facility", nullptr},
        {{"tarvex", "--program-dir", "/srv/p", "--db", "/lab/USER.MDB"}, "/lab/USER.MDB", nullptr},
        {{"tarvex", "--db"}, "", "--db needs a database"},
        {{"tarvex", "--db="}, "", "--db needs a database"},
    };
    for (const Case& c : cases) {
        const auto refusal = refuseUnknownArguments(c.args);
        if (c.refused) {
            ASSERT_TRUE(refusal.has_value()) << c.args.join(' ').toStdString();
            EXPECT_TRUE(refusal->err.contains(QLatin1String(c.refused))) << refusal->err.toStdString();
            continue;
        }
        EXPECT_FALSE(refusal.has_value()) << c.args.join(' ').toStdString();
        EXPECT_EQ(databaseOption(c.args), QString::fromUtf8(c.database));
    }
}
