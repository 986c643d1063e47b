// The File menu onto a PostgreSQL server: New, Save As and Import with a
// server database as the target, the database opened at start-up named by
// a connection string, and what a failing write or a lost server leaves.
#include "app/FileMenu.h"
#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "app/ServerDatabases.h"
#include "app/Startup.h"
#include "browser/SearchWindow.h"
#include "common/RunState.h"
#include "config/InitFiles.h"
#include "database/DatabaseFiles.h"
#include "database/PostgresSchema.h"
#include "database/UserDatabase.h"
#include "database/engine/Postgres.h"
#include "log/LogWriter.h"
#include "support/Fixture.h"
#include "support/PgServer.h"
#include "support/Runs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <thread>

using namespace tarvex;
using namespace tarvex::test;
namespace pg = tarvex::db::pg;

namespace {

QString withSchema(const QString& conninfo, const QString& schema)
{
    return withInstrumentSchema(conninfo, schema);
}

// An instrument's tables, marked as a user database as init marks them.
void prepareInstrument(pg::Connection& c, const QString& schema)
{
    createPostgresSchema(c, {schema, false, {}});
    addUserFileRow(c, schema, ProgramVersionNumberDefault);
}

// Runs recorded by another program: names u1..uN, one an hour from 1 March 2002.
void recordRuns(pg::Connection& c, int n)
{
    pg::Statement ins(c, std::string_view("INSERT INTO \"User\" (\"Rows\", \"Names\", \"Files\", \"CreatedDates\", "
                                          "\"ModifiedDates\", \"Versions\", \"Titles\", \"StartDateTimes\", "
                                          "\"StopDateTimes\") SELECT g, 'u' || g, 'R.MDB', "
                                          "timestamp '2002-03-01 09:00' + g * interval '1 hour', "
                                          "timestamp '2002-03-01 09:00' + g * interval '1 hour', 6.09, 'T', "
                                          "timestamp '2002-03-01 09:00' + g * interval '1 hour', "
                                          "timestamp '2002-03-01 10:00' + g * interval '1 hour' "
                                          "FROM generate_series(1, ?1) g"));
    ins.bindInt64(1, n);
    ins.step();
}

long long count(pg::Connection& c, const QString& sql)
{
    pg::Statement s(c, sql.toStdString());
    s.step();
    return s.integer(0);
}

// The runs of an instrument; 0 when it has no tables.
long long runsOf(pg::Connection& c)
{
    if (count(c, QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() AND "
                                "tablename = 'User'")) == 0)
        return 0;
    return count(c, QStringLiteral("SELECT count(*) FROM \"User\""));
}


// One exchange line, as the export writes it.
QByteArray exchangeLine(int i, const char* start = "3/1/2002 9:00:00 AM")
{
    return QStringLiteral("%1,\"x%1\",\"r.dat\",\"3/1/2002 9:00:00 AM\",\"3/1/2002 9:00:00 AM\",6.09,\"Imported\",\"\","
                          "\"%2\",\"3/1/2002 10:00:00 AM\",\"\",\"\",\"\"\r\n")
        .arg(i)
        .arg(QLatin1String(start))
        .toLatin1();
}

// The backend of this server's session that waits on a lock running a
// statement like the pattern; 0 when none shows within 30 s. Another
// thread ends it while the window waits for it.
int waitingBackend(const char* like)
{
    pg::Connection watcher(pgTestServer());
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        pg::Statement s(watcher, std::string_view("SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                                  "AND datname = current_database() AND query LIKE ?1"));
        s.bindText(1, like);
        if (s.step())
            return int(s.integer(0));
        QThread::msleep(20);
    }
    return 0;
}

void terminateBackend(int pid)
{
    pg::Connection killer(pgTestServer());
    pg::Statement s(killer, std::string_view("SELECT pg_terminate_backend(?1::int)"));
    s.bindInt64(1, pid);
    s.step();
}

// Ends the session waiting on a lock with a statement like the pattern,
// from another thread, while this one is blocked in the window.
class BackendKiller
{
public:
    explicit BackendKiller(const char* like)
        : thread_([this, like] {
              pid_ = waitingBackend(like);
              if (pid_ != 0)
                  terminateBackend(pid_);
          })
    {
    }
    ~BackendKiller() { join(); }
    int join()
    {
        if (thread_.joinable())
            thread_.join();
        return pid_;
    }

private:
    int pid_ = 0;
    std::thread thread_;
};

// Writes to files fail past their first byte while it lives, as on a full
// disk (the write is refused, EFBIG, where the disk would say ENOSPC).
class RefusedWrites
{
public:
    RefusedWrites()
    {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit tight = old_;
        tight.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~RefusedWrites()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

QByteArray settingsFileBytes()
{
    QSettings settings;
    QFile file(settings.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fills the server dialog: connection string, instrument, and the button.
std::function<void(QDialog&)> typeServer(const QString& conninfo, const QString& instrument = {},
                                         std::optional<bool> atStartup = std::nullopt)
{
    return [=](QDialog& d) {
        auto& dialog = static_cast<ServerDatabaseDialog&>(d);
        dialog.connection->setEditText(conninfo);
        dialog.instrument->setText(instrument);
        if (atStartup)
            dialog.openAtStartup->setChecked(*atStartup);
        emit dialog.findChild<QDialogButtonBox*>()->accepted();
    };
}

struct ServerFiles : ::testing::Test {
    TestApp t;
    ProgramDir dir;
    std::unique_ptr<MainWindow> main;
    // The instrument the tests work on, and a second one as a target.
    std::unique_ptr<PgScratch> scratch, other;

    void SetUp() override
    {
        TARVEX_REQUIRE_PG();
        QSettings().remove(QStringLiteral("ServerDatabases"));
        scratch = std::make_unique<PgScratch>();
        other = std::make_unique<PgScratch>();
        // A program directory made from the sample: New and Import read its configuration again.
        for (const QString& name : QDir(sampleDir()).entryList(QDir::Files)) {
            QFile src(sampleDir() + u'/' + name);
            ASSERT_TRUE(src.open(QIODevice::ReadOnly));
            dir.write(name, src.readAll());
        }
        t.app.exeDir = dir.path();
        t.app.exeBaseName = QStringLiteral("tarvex");
        t.app.now = [] { return at(2003, 1, 16, 10, 0); };
        t.app.state.ProgramPath = dir.programPath();
        t.app.ini.UserDataDirectory = dir.path();
        // The person's name is not asked: the login alone signs changes.
        gui(t.app).personName = QString();
        main = std::make_unique<MainWindow>(t.app);
        main->setStartupBegun();
        InitFiles(t.app);
        ASSERT_FALSE(t.app.state.ErrorFlag) << messages().toStdString();
        t.app.ini.LogWindowBufferSize = 512000;
        t.ui.messages.clear();
        // Nothing open, as after File > Close.
        t.app.state.UserDatabaseName.clear();
    }
    QString conninfo() const { return withSchema(pgTestServer(), scratch->schema()); }
    QString otherConninfo() const { return withSchema(pgTestServer(), other->schema()); }
    SearchWindow& form() { return searchForm(t.app); }
    QStringList users()
    {
        QStringList out;
        for (int row = 0; row < form().listModel->count(); ++row)
            out << form().listModel->line(row).section(u' ', 3, 3, QString::SectionSkipEmpty);
        return out;
    }
    QString log()
    {
        IODumpLog(t.app);
        settleLogPane(t.app);
        return main->logPane->toPlainText();
    }
    QString messages() const { return t.ui.texts().join(QLatin1Char('\n')); }
    void openServer(const QString& name)
    {
        openServerDatabase(t.app, name);
        ASSERT_FALSE(t.app.state.ErrorFlag) << messages().toStdString();
    }
    // A file database with runs a1..aN, open in the window.
    QString openFileWithRuns(int n)
    {
        const QString path = dir.file(QStringLiteral("LAB.MDB"));
        createUserDatabaseFile(t.app, path);
        for (int i = 1; i <= n; ++i) {
            tarvex::test::Run run;
            run.rows = i;
            run.name = QStringLiteral("a%1").arg(i);
            run.file = QStringLiteral("A.MDB");
            run.created = run.modified = run.start = at(2002, 4, i, 9);
            run.stop = at(2002, 4, i, 11);
            run.title = QStringLiteral("Spinel");
            addRun(path, run);
        }
        QString name = path;
        UserFormOpenOldFile(t.app, name);
        UserFormUpdateForm(t.app);
        showSearchWindow(t.app, 1);
        EXPECT_FALSE(t.app.state.ErrorFlag) << messages().toStdString();
        EXPECT_EQ(form().listModel->count(), n);
        return path;
    }
};

}  // namespace

// ---- File > New Server Database ------------------------------------------------

struct NewCase {
    const char* what;
    // Done to the instrument's schema before New.
    std::function<void(pg::Connection&, const QString& schema)> before;
    bool opened;
    const char* said;  // in a message, or nullptr for none
    int runs;
};

class NewServerDatabase : public ServerFiles, public ::testing::WithParamInterface<NewCase> {};

TEST_P(NewServerDatabase, SetsTheInstrumentUpAsInitDoesAndOpensIt)
{
    const NewCase& c = GetParam();
    c.before(scratch->conn(), scratch->schema());
    // The instrument is typed in its own box, not in the connection string.
    t.ui.dialogScripts.push_back(typeServer(pgTestServer(), scratch->schema().toUpper()));
    main->menuFileNewServer->trigger();

    if (c.said)
        EXPECT_TRUE(messages().contains(QLatin1String(c.said))) << messages().toStdString();
    else
        EXPECT_TRUE(t.ui.messages.empty()) << messages().toStdString();
    if (!c.opened) {
        EXPECT_TRUE(t.app.state.UserDatabaseName.isEmpty());
        EXPECT_TRUE(main->menuFileNewServer->isEnabled());
        // Nothing was made beside the table refused.
        EXPECT_EQ(count(scratch->conn(), QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = '%1'")
                                             .arg(scratch->schema())),
                  1);
        return;
    }
    ASSERT_EQ(t.app.state.UserDatabaseName, conninfo());
    // File Information shown on the new database, as New shows it for a file.
    EXPECT_EQ(t.ui.dialogsShown, 2);
    EXPECT_EQ(t.app.state.CurrentFileInfo.Type, "USER");
    EXPECT_EQ(count(scratch->conn(), QStringLiteral("SELECT count(*) FROM \"File\" WHERE \"Type\" = 'USER'")), 1);
    EXPECT_EQ(form().listModel->count(), c.runs);
    EXPECT_TRUE(form().watchingNewRuns());
    EXPECT_TRUE(main->windowTitle().contains(QStringLiteral("instrument %1").arg(scratch->schema())))
        << main->windowTitle().toStdString();
    EXPECT_FALSE(main->menuFileNewServer->isEnabled());
    EXPECT_EQ(recentServerDatabases().value(0), pg::displayConnectionString(conninfo()));
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, NewServerDatabase,
    ::testing::Values(
        NewCase{"an_empty_schema", [](pg::Connection&, const QString&) {}, true, nullptr, 0},
        NewCase{"set_up_before_with_runs",
                [](pg::Connection& c, const QString& schema) {
                    prepareInstrument(c, schema);
                    recordRuns(c, 3);
                },
                true, "was set up before and holds 3 runs", 3},
        NewCase{"a_user_table_of_another_program",
                [](pg::Connection& c, const QString& schema) {
                    c.exec(QStringLiteral("CREATE TABLE \"%1\".\"User\" (id int, login text)").arg(schema).toUtf8().constData());
                },
                false, "already has a table \"User\" that is not Tarvex's", 0}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Save As onto a server -------------------------------------------------------

struct SaveAsCase {
    const char* what;
    int targetRuns;     // runs the target instrument holds before
    bool tablesBefore;  // whether its tables exist before
    std::optional<MsgAnswer> answer;  // to the append question, when asked
    bool saved;
    int runsAfter;
};

class SaveAsServer : public ServerFiles, public ::testing::WithParamInterface<SaveAsCase> {};

TEST_P(SaveAsServer, CopiesTheOpenFileAndWorksOnTheCopy)
{
    const SaveAsCase& c = GetParam();
    if (c.tablesBefore) {
        prepareInstrument(other->conn(), other->schema());
        recordRuns(other->conn(), c.targetRuns);
    }
    const QString file = openFileWithRuns(4);
    if (c.answer)
        t.ui.answers.push_back(*c.answer);
    t.ui.dialogScripts.push_back(typeServer(pgTestServer(), other->schema()));
    main->menuFileSaveAsServer->trigger();

    EXPECT_EQ(runsOf(other->conn()), c.runsAfter);
    if (c.answer) {
        ASSERT_FALSE(t.ui.messages.empty());
        EXPECT_EQ(t.ui.messages.front().buttons, MsgButtons::YesNo);
        EXPECT_TRUE(t.ui.messages.front().text.contains(QStringLiteral("already holds %1 runs").arg(c.targetRuns)))
            << messages().toStdString();
    }
    if (!c.saved) {
        EXPECT_TRUE(messages().contains(QLatin1String("Nothing was saved"))) << messages().toStdString();
        EXPECT_EQ(t.app.state.UserDatabaseName, file);
        EXPECT_EQ(form().listModel->count(), 4);
        EXPECT_TRUE(form().listModel->line(0).contains(QLatin1String("a1")));
        return;
    }
    ASSERT_EQ(t.app.state.UserDatabaseName, otherConninfo()) << messages().toStdString();
    // The runs as the file has them, numbered on after the target's own when appended.
    EXPECT_EQ(count(other->conn(), QStringLiteral("SELECT count(*) FROM \"User\" WHERE \"Names\" LIKE 'a%' AND "
                                                  "\"Titles\" = 'Spinel'")),
              4);
    EXPECT_EQ(count(other->conn(), QStringLiteral("SELECT max(\"Rows\") FROM \"User\"")), c.targetRuns + 4);
    EXPECT_TRUE(log().contains(QLatin1String("Saved 4 runs of"))) << log().toStdString();
    // The window works on the copy: its lines, its title, its live notices.
    EXPECT_EQ(form().listModel->count(), c.runsAfter);
    EXPECT_TRUE(main->windowTitle().contains(QStringLiteral("instrument %1").arg(other->schema())))
        << main->windowTitle().toStdString();
    {
        std::unique_ptr<pg::Connection> elsewhere = other->connect();
        elsewhere->exec("INSERT INTO \"User\" (\"Rows\", \"Names\", \"CreatedDates\") VALUES (99, 'late', "
                        "'2002-06-01 09:00:00')");
    }
    EXPECT_TRUE(within(2000, [&] { return form().listModel->count() == c.runsAfter + 1; }));
    EXPECT_EQ(recentServerDatabases().value(0), pg::displayConnectionString(otherConninfo()));
    // The file was only read.
    EXPECT_TRUE(QFile::exists(file));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SaveAsServer,
    ::testing::Values(SaveAsCase{"instrument_without_tables", 0, false, std::nullopt, true, 4},
                      SaveAsCase{"empty_instrument", 0, true, std::nullopt, true, 4},
                      SaveAsCase{"holding_runs_append_declined", 3, true, MsgAnswer::No, false, 3},
                      SaveAsCase{"holding_runs_append_agreed", 3, true, MsgAnswer::Yes, true, 7}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Import onto a server ----------------------------------------------------------

struct ImportCase {
    const char* what;
    bool intoOpen;       // the open server database, proposed by the dialog
    int brokenRecord;    // 0: none
    int recordsInFile;
    int runsAfter;       // on the server
    const char* said;    // in the message, or nullptr
};

class ImportServer : public ServerFiles, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportServer, StoresAllOfTheFileOrNothing)
{
    const ImportCase& c = GetParam();
    prepareInstrument(scratch->conn(), scratch->schema());
    recordRuns(scratch->conn(), 2);
    QByteArray content;
    for (int i = 1; i <= c.recordsInFile; ++i)
        content += exchangeLine(i, i == c.brokenRecord ? "the 31st of Smarch" : "3/1/2002 9:00:00 AM");
    dir.write(QStringLiteral("runs.dat"), content);

    if (c.intoOpen) {
        openServer(conninfo());
        ASSERT_TRUE(main->menuFileImportServer->isEnabled());
    }
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file(QStringLiteral("runs.dat"))));
    // The runs there are replaced only when the user agrees.
    t.ui.answers.push_back(MsgAnswer::Yes);
    QString proposed;
    t.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dialog = static_cast<ServerDatabaseDialog&>(d);
        proposed = dialog.connectionString();
        if (!c.intoOpen)
            dialog.connection->setEditText(conninfo());
        emit dialog.findChild<QDialogButtonBox*>()->accepted();
    });
    main->menuFileImportServer->trigger();

    if (c.intoOpen)
        EXPECT_EQ(proposed, pg::displayConnectionString(conninfo()));
    EXPECT_EQ(count(scratch->conn(), QStringLiteral("SELECT count(*) FROM \"User\"")), c.runsAfter);
    if (c.said)
        EXPECT_TRUE(messages().contains(QLatin1String(c.said))) << messages().toStdString();
    if (c.brokenRecord) {
        // What was there is all still there.
        EXPECT_EQ(count(scratch->conn(), QStringLiteral("SELECT count(*) FROM \"User\" WHERE \"Names\" IN ('u1', 'u2')")), 2);
        EXPECT_EQ(t.app.state.UserDatabaseName, c.intoOpen ? conninfo() : QString());
        if (c.intoOpen)
            EXPECT_EQ(form().listModel->count(), 2);
        return;
    }
    ASSERT_EQ(t.app.state.UserDatabaseName, conninfo()) << messages().toStdString();
    EXPECT_EQ(form().listModel->count(), c.runsAfter);
    EXPECT_TRUE(users().contains(QStringLiteral("x1"))) << users().join(',').toStdString();
    EXPECT_FALSE(users().contains(QStringLiteral("u1")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportServer,
    ::testing::Values(ImportCase{"into_a_named_server_database", false, 0, 5, 5, "Replace them"},
                      ImportCase{"into_the_open_server_database", true, 0, 5, 5, "Replace them"},
                      ImportCase{"a_broken_file_into_a_named_one", false, 4, 6, 2, "no record was stored"},
                      ImportCase{"a_broken_file_into_the_open_one", true, 4, 6, 2, "Record 4 of"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- The database opened at start-up ---------------------------------------------

TEST_F(ServerFiles, TheStartupDatabaseIsTickedInTheDialogKeptWithoutPasswordAndCleared)
{
    prepareInstrument(scratch->conn(), scratch->schema());
    recordRuns(scratch->conn(), 2);
    t.ui.dialogScripts.push_back(typeServer(pgTestServer() + QStringLiteral(" password=Sesame42"), scratch->schema(), true));
    main->menuFileOpenServer->trigger();
    ASSERT_FALSE(t.app.state.ErrorFlag) << messages().toStdString();
    const QString shown = pg::displayConnectionString(conninfo());
    EXPECT_EQ(startupServerDatabase(), shown);
    EXPECT_FALSE(settingsFileBytes().contains("Sesame42"));
    EXPECT_FALSE(settingsFileBytes().isEmpty());

    // Named at the next start when no --db is given; --db comes first.
    struct Case {
        const char* db;
        QString expected;
    };
    for (const Case& c : {Case{"", shown}, Case{"/lab/OTHER.MDB", QStringLiteral("/lab/OTHER.MDB")}}) {
        gui(t.app).startDatabase = QString::fromLatin1(c.db);
        EXPECT_EQ(startupDatabaseName(t.app), c.expected) << c.db;
    }
    gui(t.app).startDatabase.clear();

    // The dialog shows it ticked for that database, and not for another.
    {
        ServerDatabaseDialog dialog;
        dialog.connection->setEditText(shown);
        EXPECT_TRUE(dialog.openAtStartup->isChecked());
        EXPECT_TRUE(dialog.startupNote->text().contains(shown));
        dialog.connection->setEditText(QStringLiteral("service=elsewhere"));
        EXPECT_FALSE(dialog.openAtStartup->isChecked());
        // Cleared at once, without opening anything.
        dialog.clearStartup->click();
        EXPECT_TRUE(startupServerDatabase().isEmpty());
        EXPECT_FALSE(dialog.clearStartup->isEnabled());
        EXPECT_TRUE(dialog.startupNote->text().contains(QLatin1String("USER.MDB")));
    }
    EXPECT_TRUE(startupDatabaseName(t.app).isEmpty());
}

TEST_F(ServerFiles, UntickingTheStartupDatabaseWhenOpeningItGoesBackToUserMdb)
{
    prepareInstrument(scratch->conn(), scratch->schema());
    ASSERT_TRUE(setStartupServerDatabase(conninfo()).isEmpty());
    t.ui.dialogScripts.push_back(typeServer(pgTestServer(), scratch->schema(), false));
    main->menuFileOpenServer->trigger();
    ASSERT_FALSE(t.app.state.ErrorFlag) << messages().toStdString();
    EXPECT_TRUE(startupServerDatabase().isEmpty());
}

TEST_F(ServerFiles, TheStartupServerDatabaseOpensWithItsRuns)
{
    prepareInstrument(scratch->conn(), scratch->schema());
    recordRuns(scratch->conn(), 3);
    ASSERT_TRUE(setStartupServerDatabase(conninfo()).isEmpty());
    openStartupDatabase(t.app, startupDatabaseName(t.app));
    ASSERT_FALSE(t.app.state.ErrorFlag) << messages().toStdString();
    EXPECT_EQ(form().listModel->count(), 3);
    EXPECT_FALSE(form().serverLost());
    EXPECT_TRUE(form().watchingNewRuns());
}

// A start-up server that is down: the window opens on it read-only and
// empty, says so in the log and the window, and reads it once it is back.
TEST(ServerFilesStartup, AServerDownAtStartupIsShownLostThenRead)
{
    TARVEX_REQUIRE_PG();
    OwnServer server;
    ASSERT_TRUE(server.ok());
    const QString schema = QStringLiteral("sx100");
    const QString conninfo = withSchema(server.conninfo(), schema);
    {
        pg::Connection c(server.conninfo(), schema);
        prepareInstrument(c, schema);
        recordRuns(c, 2);
    }
    QSettings().remove(QStringLiteral("ServerDatabases"));
    ASSERT_TRUE(setStartupServerDatabase(conninfo).isEmpty());
    ASSERT_EQ(server.run("halt"), 0);

    TestApp t;
    ProgramDir dir;
    t.app.now = [] { return at(2003, 1, 16, 10, 0); };
    t.app.state.ProgramPath = dir.programPath();
    t.app.ini.UserDataDirectory = dir.path();
    t.app.ini.LogWindowBufferSize = 512000;
    MainWindow main(t.app);
    main.setStartupBegun();
    auto logText = [&] {
        IODumpLog(t.app);
        settleLogPane(t.app);
        return main.logPane->toPlainText();
    };
    openStartupDatabase(t.app, startupDatabaseName(t.app));
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(t.app.state.UserDatabaseName, pg::displayConnectionString(conninfo));
    SearchWindow& form = searchForm(t.app);
    EXPECT_TRUE(form.serverLost());
    EXPECT_TRUE(form.serverStatus->isVisibleTo(&form));
    EXPECT_EQ(form.listModel->count(), 0);
    EXPECT_FALSE(form.deleteSelectedButton->isEnabled());
    EXPECT_TRUE(logText().contains(QLatin1String("The database server cannot be reached"))) << logText().toStdString();
    EXPECT_TRUE(main.windowTitle().contains(pg::displayConnectionString(conninfo))) << main.windowTitle().toStdString();

    ASSERT_EQ(server.run("resume"), 0);
    ASSERT_TRUE(within(15000, [&] { return !form.serverLost() && form.listModel->count() == 2; }))
        << logText().toStdString() << t.ui.texts().join("\n").toStdString();
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
    EXPECT_TRUE(form.deleteSelectedButton->isEnabled());
    EXPECT_TRUE(main.windowTitle().contains(QStringLiteral("instrument sx100"))) << main.windowTitle().toStdString();
    // Then it follows what others record, as a database opened from the menu.
    {
        pg::Connection c(server.conninfo(), schema);
        c.exec("INSERT INTO \"User\" (\"Rows\", \"Names\", \"CreatedDates\") VALUES (9, 'late', '2002-06-01 09:00:00')");
    }
    EXPECT_TRUE(within(2000, [&] { return form.listModel->count() == 3; }));
}

// ---- Faults ------------------------------------------------------------------------

// A settings file that cannot be written keeps what it held, here and on
// disk, and the user is told.
struct SettingCase {
    const char* what;
    std::function<QString(const QString&)> save;
    std::function<QString()> read;
};

class ServerSettingsFault : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ServerSettingsFault, AFailingWriteKeepsTheOldValue)
{
    const SettingCase& c = GetParam();
    QSettings().remove(QStringLiteral("ServerDatabases"));
    const QString before = QStringLiteral("host=/run/postgresql dbname=before");
    const QString after = QStringLiteral("host=/run/postgresql dbname=after");
    ASSERT_EQ(c.save(before).toStdString(), "");
    ASSERT_EQ(c.read(), before);
    QString why;
    {
        RefusedWrites full;
        why = c.save(after);
    }
    EXPECT_TRUE(why.contains(QLatin1String("could not be written"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QSettings().fileName())) << why.toStdString();
    EXPECT_EQ(c.read(), before);
    const QByteArray file = settingsFileBytes();
    EXPECT_TRUE(file.contains("dbname=before")) << file.toStdString();
    EXPECT_FALSE(file.contains("dbname=after")) << file.toStdString();
    // Written again once the disk takes it.
    EXPECT_TRUE(c.save(after).isEmpty());
    EXPECT_EQ(c.read(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ServerSettingsFault,
    ::testing::Values(SettingCase{"recent_list", [](const QString& s) { return rememberServerDatabase(s); },
                                  [] { return recentServerDatabases().value(0); }},
                      SettingCase{"startup_database", [](const QString& s) { return setStartupServerDatabase(s); },
                                  [] { return startupServerDatabase(); }}),
    [](const auto& info) { return std::string(info.param.what); });

// Through the window: the database opens all the same, and the user reads why
// neither the list nor the start-up choice changed.
TEST_F(ServerFiles, OpeningWithTheSettingsUnwritableTellsTheUser)
{
    prepareInstrument(scratch->conn(), scratch->schema());
    ASSERT_TRUE(rememberServerDatabase(QStringLiteral("service=earlier")).isEmpty());
    t.ui.dialogScripts.push_back(typeServer(pgTestServer(), scratch->schema(), true));
    {
        RefusedWrites full;
        main->menuFileOpenServer->trigger();
    }
    EXPECT_EQ(t.app.state.UserDatabaseName, conninfo());
    EXPECT_TRUE(messages().contains(QLatin1String("The list of recent server databases was not saved")))
        << messages().toStdString();
    EXPECT_TRUE(messages().contains(QLatin1String("The database to open at start-up was not saved")))
        << messages().toStdString();
    EXPECT_EQ(recentServerDatabases(), QStringList{QStringLiteral("service=earlier")});
    EXPECT_TRUE(startupServerDatabase().isEmpty());
}

// The window's Delete Selected of many runs, its server session ended while
// the runs are between "User" and "Deleted Runs": all stay where they were.
TEST_F(ServerFiles, DeleteSelectedWithTheServerLostChangesNothing)
{
    prepareInstrument(scratch->conn(), scratch->schema());
    recordRuns(scratch->conn(), 50);
    openServer(conninfo());
    ASSERT_EQ(form().listModel->count(), 50);
    form().recordList->selectAll();
    const std::int64_t held = count(scratch->conn(), QStringLiteral("SELECT rowid FROM \"User\" WHERE \"Names\" = 'u40'"));
    auto blocker = scratch->connect();
    blocker->exec("BEGIN");
    blocker->exec(QStringLiteral("SELECT 1 FROM \"User\" WHERE rowid = %1 FOR UPDATE").arg(held).toUtf8().constData());
    t.ui.answers.push_back(MsgAnswer::Yes);
    {
        BackendKiller killer("DELETE FROM \"User\"%");
        form().clickDeleteSelected();
        EXPECT_NE(killer.join(), 0);
    }
    blocker->exec("ROLLBACK");
    EXPECT_EQ(count(scratch->conn(), QStringLiteral("SELECT count(*) FROM \"User\"")), 50);
    EXPECT_EQ(count(scratch->conn(), QStringLiteral("SELECT count(*) FROM \"Deleted Runs\"")), 0);
    EXPECT_EQ(count(scratch->conn(), QStringLiteral("SELECT count(*) FROM \"Run History\"")), 0);
    const QString said = messages();
    EXPECT_TRUE(said.contains(QLatin1String("connection to the database server was lost"))) << said.toStdString();
    // The server by name, without anything secret.
    EXPECT_TRUE(said.contains(QStringLiteral("database \"%1\"").arg(pg::displayConnectionString(conninfo()))))
        << said.toStdString();
    EXPECT_EQ(t.app.state.UserDatabaseName, conninfo());
    EXPECT_TRUE(t.ui.endCodes.empty());
}

// Save As onto a server whose session is ended mid-copy (its COPY waits on
// a run another transaction holds): the target keeps what it had, the open
// database stays open and whole, and the user is told.
TEST_F(ServerFiles, SaveAsWithTheTargetLostMidCopyChangesNeither)
{
    prepareInstrument(scratch->conn(), scratch->schema());
    recordRuns(scratch->conn(), 2000);
    prepareInstrument(other->conn(), other->schema());
    openServer(conninfo());
    ASSERT_EQ(form().listModel->count(), 2000);
    auto blocker = other->connect();
    blocker->exec("BEGIN");
    const std::int64_t midway = count(scratch->conn(), QStringLiteral("SELECT min(rowid) + 1200 FROM \"User\""));
    blocker->exec(QStringLiteral("INSERT INTO \"User\" (rowid, \"Rows\") OVERRIDING SYSTEM VALUE VALUES (%1, 0)")
                      .arg(midway)
                      .toUtf8()
                      .constData());
    t.ui.dialogScripts.push_back(typeServer(pgTestServer(), other->schema()));
    {
        BackendKiller killer("COPY \"User\"%");
        main->menuFileSaveAsServer->trigger();
        EXPECT_NE(killer.join(), 0);
    }
    blocker->exec("ROLLBACK");
    EXPECT_EQ(count(other->conn(), QStringLiteral("SELECT count(*) FROM \"User\"")), 0);
    EXPECT_EQ(count(scratch->conn(), QStringLiteral("SELECT count(*) FROM \"User\"")), 2000);
    const QString said = messages();
    EXPECT_TRUE(said.contains(QLatin1String("connection to the database server was lost"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String("Nothing was saved"))) << said.toStdString();
    EXPECT_EQ(t.app.state.UserDatabaseName, conninfo());
    EXPECT_TRUE(within(5000, [&] { return form().listModel->count() == 2000; })) << form().listModel->count();
    EXPECT_TRUE(form().watchingNewRuns());
    EXPECT_TRUE(recentServerDatabases().value(0) != pg::displayConnectionString(otherConninfo()));
}

// New onto a server whose session is ended while it sets the instrument up
// (its tables made, waiting to grant the roles): nothing of it stays, and
// the window opens nothing.
TEST_F(ServerFiles, NewServerDatabaseLostMidSetUpMakesNothing)
{
    const QString roles = postgresRoles(scratch->conn(), QString()).recorders;
    auto blocker = scratch->connect();
    blocker->exec("BEGIN");
    {
        pg::Statement hold(*blocker, std::string_view("SELECT pg_advisory_xact_lock(?1)"));
        hold.bindInt64(1, pg::advisoryKey(QStringLiteral("roles:") + roles));
        hold.step();
    }
    t.ui.dialogScripts.push_back(typeServer(pgTestServer(), scratch->schema()));
    {
        BackendKiller killer("SELECT pg_advisory_xact_lock%");
        main->menuFileNewServer->trigger();
        EXPECT_NE(killer.join(), 0);
    }
    blocker->exec("ROLLBACK");
    EXPECT_EQ(count(scratch->conn(), QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = '%1'")
                                         .arg(scratch->schema())),
              0);
    EXPECT_TRUE(messages().contains(QLatin1String("connection to the database server was lost"))) << messages().toStdString();
    EXPECT_TRUE(t.app.state.UserDatabaseName.isEmpty());
    EXPECT_FALSE(searchFormExists(t.app));
    EXPECT_TRUE(recentServerDatabases().isEmpty());
}
