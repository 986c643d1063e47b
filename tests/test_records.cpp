// Records are never lost: faults injected in the middle of every path that
// writes a database or an output file (a failing write, a full disk, a killed
// process, every kind of program end), odd files, and records told apart by
// their identity rather than by Rows.
#include "app/FileMenu.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "common/ProgramEnd.h"
#include "browser/SearchWindow.h"
#include "browser/CalculateUsage.h"
#include "usage/UsageReport.h"
#include "common/ErrorGuard.h"
#include "database/DatabaseFiles.h"
#include "database/FileInfoData.h"
#include "database/RecordRun.h"
#include "database/UserDatabase.h"
#include "database/engine/DatabaseState.h"
#include "database/engine/Engine.h"
#include "exchange/Exchange.h"
#include "log/DiskLog.h"
#include "log/LogWriter.h"
#include "support/ChildTest.h"
#include "support/CliRun.h"
#include "support/FaultVfs.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"
#include "util/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// ---- looking at files from outside, as another tool would ----------------

struct RawDb {
    // RawDb opens the file with SQLite directly, not through the program's own database code, so
    // every check sees only what is on disk; the connection lives as long as the object and its
    // destructor closes it.
    sqlite3* db = nullptr;
    // Neither mode passes SQLITE_OPEN_CREATE, so a missing file is never created here; readOnly
    // false is needed for anything that writes, including the rollback of a journal left beside
    // the file.
    explicit RawDb(const QString& path, bool readOnly = true)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, nullptr);
    }
    ~RawDb() { sqlite3_close(db); }
    // Returns the first column of the first row as a 64-bit integer, or -1 when the statement does
    // not prepare or yields no row, so a missing table or file never passes for an empty one.
    long long integer(const char* sql) const
    {
        sqlite3_stmt* st = nullptr;
        long long v = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    // Works like integer but for text; an empty string stands for no row or a failed prepare.
    QString text(const char* sql) const
    {
        sqlite3_stmt* st = nullptr;
        QString v;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return v;
    }
    // A failing statement fails the current test and prints its SQL; as in any void helper, the
    // ASSERT returns only from exec, and the caller goes on.
    void exec(const char* sql) const { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
};

// Opened for writing, as the next start opens it: a journal left by a write
// cut short is rolled back first.
bool integrityOk(const QString& path)
{
    // Any answer but "ok" counts as damaged, including the empty text of a file that does not
    // open.
    return RawDb(path, false).text("PRAGMA integrity_check") == QLatin1String("ok");
}

long long userCount(const QString& path)
{
    // Gives -1 when the file or its User table is absent, which never equals a real count.
    return RawDb(path).integer("SELECT count(*) FROM User");
}

std::set<long long> rowsValues(const QString& path)
{
    // Collects the Rows value of every User record; duplicates collapse in the set, which suits
    // the kill test, where each Rows value belongs to one record.
    RawDb d(path);
    std::set<long long> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(d.db, "SELECT Rows FROM User", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out.insert(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return out;
}

// n records with Rows = first..first+n-1, created a minute apart from 2002.
void addRuns(const QString& path, int n, int first = 1)
{
    // All n inserts are committed together in one transaction, which keeps the helper fast for
    // tens of thousands of records.
    RawDb d(path, false);
    d.exec("BEGIN");
    sqlite3_stmt* st = nullptr;
    // ?1 fills Rows and is also spliced into Names, Files and Titles; ?2 is one timestamp used as
    // creation, modification, start and stop time, so every added record is a finished run.
    sqlite3_prepare_v2(d.db,
                       "INSERT INTO User (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, "
                       "StartDateTimes, StopDateTimes) VALUES (?1, 'User ' || ?1, 'C:\\Data\\Run ' || ?1 || '.MDB', "
                       "?2, ?2, 6.09, 'Run ' || ?1, ?2, ?2)",
                       -1, &st, nullptr);
    const QDateTime base(QDate(2002, 1, 1), QTime(8, 0));
    for (int i = 0; i < n; ++i) {
        // Record i is stamped first+i minutes after the base: with first 1, Rows 1 falls one
        // minute after it and Rows 3000 exactly 50 hours after it, so creation order follows Rows
        // order.
        const QByteArray when = base.addSecs(60LL * (first + i)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1();
        sqlite3_bind_int(st, 1, first + i);
        // SQLITE_TRANSIENT makes SQLite copy the text, since when is destroyed at the end of each
        // pass.
        sqlite3_bind_text(st, 2, when.constData(), -1, SQLITE_TRANSIENT);
        // The step result is not checked; an insert that fails shows up later as a wrong count.
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    d.exec("COMMIT");
}

// The .MDB file alone, copied where nothing else lies beside it.
struct LoneCopy {
    // dir is declared before path, so it already exists when path's initializer asks it for a file
    // name.
    QTemporaryDir dir;
    QString path;
    // The copy leaves behind any journal, WAL file or lock of the source, so checks on it see only
    // what the main file itself holds.
    explicit LoneCopy(const QString& source) : path(dir.filePath(QStringLiteral("copy.mdb")))
    {
        QFile::copy(source, path);
    }
};

// Files lying beside a database: journals, logs, temporary copies, and its
// lock file unless told to leave that out (a killed program leaves it; it
// blocks nothing).
QStringList besides(const QString& dbPath, bool withLock = true)
{
    const QFileInfo info(dbPath);
    QStringList out;
    // For USER.MDB, names such as USER.MDB-journal or USER.MDB.lock match by prefix, and a hidden
    // temporary of any file in the folder matches by its .tarvex- marker; the database file itself
    // never counts.
    for (const QString& e : QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden))
        if (e != info.fileName() && (e.startsWith(info.fileName()) || e.contains(QLatin1String(".tarvex-")))
            && (withLock || !e.endsWith(QLatin1String(".lock"))))
            out << e;
    return out;
}

// Builds n exchange-format lines numbered first to first+n-1, each with thirteen comma-separated
// fields and a CRLF ending; the leading number becomes the record's Rows, which the import checks
// read back through max(Rows).
QByteArray exchangeLines(int n, int first = 1)
{
    QByteArray out;
    // 64 bytes per line is only a reservation hint; longer lines just grow the buffer.
    out.reserve(n * 64);
    for (int i = first; i < first + n; ++i)
        out += QByteArray::number(i) + ",\"User " + QByteArray::number(i)
               + "\",\"\",\"1/16/2003 10:15:00 AM\",\"\",6.09,\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n";
    return out;
}

// Imports an exchange file into a new database through File > Import's routine.
void importFile(TestApp& t, const QString& exchangePath, const QString& dbPath)
{
    // The chosen path is queued first, to answer the file dialog through which the import gets its
    // target.
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dbPath));
    QFile in(exchangePath);
    // This ASSERT ends only importFile; callers check ErrorFlag themselves.
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    UserFormImportExport(t.app, 1, in);
}

// Fixture for tests that drive the program's routines on the database db inside the temporary
// folder dir, and read the results back through RawDb.
struct Records : UserDatabaseTest {
    Records() : UserDatabaseTest(at(2003, 1, 16, 10, 0)) {}
    void SetUp() override
    {
        UserDatabaseTest::SetUp();
        // The base SetUp runs first, then FaultVfs::install, for every test of this fixture.
        FaultVfs::install();
    }
    SearchWindow& form() { return searchForm(t.app); }
    // Binds the window to db and loads its list; on failure the message carries every text the
    // scripted UI recorded, and the ASSERT returns only from load.
    void load()
    {
        t.app.state.UserDatabaseName = db;
        UserFormLoadSearch(t.app, 1);
        ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    }
    // Returns the first critical or warning message as "title: text", or an empty string; tests
    // use the title prefix, such as "UserFormSaveAsFile: ", to tell which routine reported the
    // failure.
    QString criticalText() const
    {
        for (const RecordedMessage& m : t.ui.messages)
            if (m.icon == MsgIcon::Critical || m.icon == MsgIcon::Warning)
                return m.title + QStringLiteral(": ") + m.text;
        return {};
    }
};

// ---- Save As ----------------------------------------------------------------

TEST_F(Records, SaveAsThatFailsMidwayChangesNeitherFile)
{
    // One Save As target per case: the open file's own name, an existing database, or a name not
    // yet taken.
    struct Case {
        const char* what;
        const char* target;  // "" for the open file's own name
        bool targetExists;
    };
    const Case cases[] = {
        {"onto its own name", "", true},
        {"onto another database", "other.mdb", true},
        {"onto a new name", "new.mdb", false},
    };
    // 3000 records make USER.MDB large enough that each copy runs into the 64 KB write limit
    // below; other.mdb gets 7 so its bytes differ from USER.MDB.
    addRuns(db, 3000);
    // original holds USER.MDB's bytes before any case; every case must leave the file byte for
    // byte as it was.
    const QByteArray original = dir.read("USER.MDB");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty target picks db itself, the Save As onto its own name.
        const QString target = *c.target ? dir.file(QString::fromLatin1(c.target)) : db;
        QString other = dir.file(QStringLiteral("other.mdb"));
        // other.mdb is made anew before its case, so the byte snapshot below is of a fresh
        // 7-record database.
        if (c.targetExists && *c.target) {
            QFile::remove(other);
            UserOpenNewFile(t.app, other);
            addRuns(other, 7);
        }
        // before stays empty for a target that does not exist yet; that case is checked by the
        // target's absence instead.
        QByteArray before;
        if (c.targetExists) {
            QFile f(target);
            f.open(QIODevice::ReadOnly);
            before = f.readAll();
        }
        // Loading again each pass binds the window to db before the next copy is attempted.
        load();
        // Messages are cleared so criticalText finds this case's report and not an earlier one.
        t.ui.messages.clear();
        t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(target));
        {
            // The write limit lasts only for this block; reads and integrity checks below run
            // after it has closed.
            FailingWrites full(64 * 1024);
            UserFormSaveAsFile(t.app);
        }
        // The failure must set ErrorFlag and be reported under Save As's own title, naming a full
        // disk.
        EXPECT_TRUE(t.app.state.ErrorFlag);
        EXPECT_TRUE(criticalText().startsWith("UserFormSaveAsFile: ")) << criticalText().toStdString();
        EXPECT_TRUE(criticalText().contains("disk is full")) << criticalText().toStdString();
        EXPECT_EQ(t.ui.dialogsShown, 0);  // no File Information for a copy that was not made
        // The window still names db: a failed Save As does not move it to the target.
        EXPECT_EQ(t.app.state.UserDatabaseName, db);
        EXPECT_EQ(dir.read("USER.MDB"), original);
        EXPECT_TRUE(integrityOk(db));
        if (c.targetExists) {
            QFile f(target);
            f.open(QIODevice::ReadOnly);
            EXPECT_EQ(f.readAll(), before);
        } else {
            EXPECT_FALSE(QFile::exists(target));
        }
        EXPECT_EQ(besides(db), QStringList{QStringLiteral("USER.MDB.lock")});  // the window has it open
        // No temporary of any kind, hidden or not, may remain in the folder.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*tarvex*")}, QDir::Files | QDir::Hidden), QStringList{});
        // temp.mdb is the name the next start treats as a cut-short copy, so none may be left.
        EXPECT_FALSE(dir.exists("temp.mdb"));
        // The window is bound again to the file that stays open.
        EXPECT_EQ(form().recordNavigator->count(), 3000);
    }
    // Without the fault the same copy succeeds.
    t.ui.messages.clear();
    // Without the limit the same Save As copies all 3000 records and moves the window to the new
    // file.
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("new.mdb")));
    UserFormSaveAsFile(t.app);
    EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(userCount(dir.file("new.mdb")), 3000);
    EXPECT_EQ(t.app.state.UserDatabaseName, dir.file("new.mdb"));
}

TEST_F(Records, SaveAsWithTheOpenFileGoneIsAMessage)
{
    // The database is removed after loading, so the copy has no source; Save As must end in a
    // message under its own title, set ErrorFlag and create no copy.
    addRuns(db, 5);
    load();
    QFile::remove(db);
    t.ui.messages.clear();
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("copy.mdb")));
    UserFormSaveAsFile(t.app);  // once aborted the program from a destructor
    EXPECT_TRUE(t.app.state.ErrorFlag);
    EXPECT_TRUE(criticalText().startsWith("UserFormSaveAsFile: ")) << criticalText().toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("copy.mdb")));
}

TEST_F(Records, StartKeepsWhatACutShortCopyLeft)
{
    // Each case sets what temp.mdb holds, whether USER.MDB exists, the answer to the recovery's
    // question, and the expected outcome.
    struct Case {
        const char* what;
        int tempRecords;  // -1: not a database at all
        bool userDbPresent;
        MsgAnswer answer;
        const char* expectUser;  // records expected in USER.MDB afterwards, "-" when it is absent
        bool kept;               // temp.mdb kept as a "Recovered" file
    };
    // Traced: with 5 records in temp.mdb and no USER.MDB, Yes turns the copy into USER.MDB with 5
    // records and nothing is kept aside; with No, USER.MDB stays absent and the 5 records go to
    // one Recovered file.
    const Case cases[] = {
        {"restored when USER.MDB is missing", 5, false, MsgAnswer::Yes, "5", false},
        {"kept aside when the user says no", 5, false, MsgAnswer::No, "-", true},
        {"kept aside beside a USER.MDB", 5, true, MsgAnswer::Ok, "2", true},
        {"kept aside when unreadable", -1, true, MsgAnswer::Ok, "2", true},
        {"an empty copy is removed", 0, true, MsgAnswer::Ok, "2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder and application, so nothing one case leaves reaches the
        // next.
        ProgramDir d;
        TestApp a;
        a.app.state.ProgramPath = d.programPath();
        a.app.ini.UserDataDirectory = d.path();
        // The application's clock is fixed for the recovery.
        a.app.now = [] { return at(2026, 12, 16, 9, 30); };
        const QString temp = d.file("temp.mdb");
        if (c.tempRecords < 0) {
            // 4096 bytes of 'x' are no SQLite database: the unreadable copy.
            d.write("temp.mdb", QByteArray(4096, 'x'));
        } else {
            UserOpenNewFile(a.app, temp);
            addRuns(temp, c.tempRecords);
        }
        if (c.userDbPresent) {
            UserOpenNewFile(a.app, d.file("USER.MDB"));
            addRuns(d.file("USER.MDB"), 2);
        }
        a.ui.messages.clear();
        // One answer is queued per case for a question the recovery may ask; a case that asks
        // nothing leaves it unused.
        a.ui.answers.push_back(c.answer);
        recoverInterruptedCopies(a.app);
        EXPECT_FALSE(a.app.state.ErrorFlag) << a.ui.texts().join("\n").toStdString();
        // temp.mdb is gone in every case: restored, kept aside under another name or removed.
        EXPECT_FALSE(d.exists("temp.mdb"));
        if (QByteArray(c.expectUser) == "-")
            EXPECT_FALSE(d.exists("USER.MDB"));
        else
            EXPECT_EQ(userCount(d.file("USER.MDB")), QByteArray(c.expectUser).toLongLong());
        // Files kept aside match Recovered*.MDB; there is one exactly when the case keeps the
        // copy.
        const QStringList recovered = QDir(d.path()).entryList({QStringLiteral("Recovered*.MDB")});
        EXPECT_EQ(recovered.size(), c.kept ? 1 : 0);
        // The unreadable copy has no count to check, only that one Recovered file exists.
        if (c.kept && c.tempRecords > 0)
            EXPECT_EQ(userCount(d.file(recovered.value(0))), c.tempRecords);
        // Only the empty copy may be removed without any message.
        if (c.tempRecords != 0)
            EXPECT_FALSE(a.ui.messages.empty());  // never silent about records
    }
}

TEST(TemporaryFiles, LeftoversOfEndedWritersGoLiveOnesStay)
{
    QTemporaryDir d;
    // A process that has already ended gives a pid that no live writer should hold; when
    // processId() yields no positive id, the fixed 999999 stands in.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ended.waitForFinished();
    const qint64 deadPid = ended.processId() > 0 ? ended.processId() : 999999;
    // Temporaries are named "." + target + ".tarvex-" + pid + "-" + suffix, with "-journal"
    // appended for a journal; live carries this process's own pid.
    const QString stale = QStringLiteral(".USER.MDB.tarvex-%1-abc123").arg(deadPid);
    const QString staleJournal = stale + QStringLiteral("-journal");
    const QString live = QStringLiteral(".USER.OUT.tarvex-%1-def456").arg(::getpid());
    // unrelated does not start with a dot and has a suffix after the marker, so it must stay
    // although it contains ".tarvex-1-".
    const QString unrelated = QStringLiteral("notes.tarvex-1-abc123.txt");
    for (const QString& n : {stale, staleJournal, live, unrelated}) {
        QFile f(d.filePath(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Only the ended writer's two files go, and the return value counts them.
    EXPECT_EQ(removeStaleTemporaries(d.path()), 2);
    EXPECT_FALSE(QFile::exists(d.filePath(stale)));
    EXPECT_FALSE(QFile::exists(d.filePath(staleJournal)));
    EXPECT_TRUE(QFile::exists(d.filePath(live)));
    EXPECT_TRUE(QFile::exists(d.filePath(unrelated)));
}

TEST_F(Records, DanglingLinkAsTheDatabaseIsNamed)
{
    // USER.MDB is replaced by a symbolic link to a path that does not exist; opening must give
    // exactly one message naming the link, set ErrorFlag and leave the link in place.
    QFile::remove(db);
    ASSERT_TRUE(QFile::link(dir.file("gone/USER.MDB"), db));
    t.ui.messages.clear();
    QString name;
    UserFormOpenOldFile(t.app, name);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u) << t.ui.texts().join("\n").toStdString();
    EXPECT_TRUE(t.ui.messages[0].text.contains("is a link to")) << t.ui.messages[0].text.toStdString();
    EXPECT_TRUE(QFileInfo(db).isSymLink());
}

// ---- one self-contained file ------------------------------------------------

TEST_F(Records, TheMdbFileAloneHoldsEveryChange)
{
    // The flows run one after another on the same database, so counts carry over: Delete takes 20
    // to 19, Delete Selected three more to 16, and File Information changes only the title.
    addRuns(db, 20);
    load();
    SearchWindow& f = form();
    struct Flow {
        const char* what;
        std::function<void()> run;
        std::function<void(const QString& loneCopy)> check;
    };
    const Flow flows[] = {
        {"Delete",
         [&] {
             f.recordList->setCurrentIndex(f.listModel->index(0));
             f.clickDelete();
         },
         [](const QString& c) { EXPECT_EQ(userCount(c), 19); }},
        {"Delete Selected",
         [&] {
             for (int i = 0; i < 3; ++i)
                 f.recordList->selectionModel()->select(f.listModel->index(i), QItemSelectionModel::Select);
             t.ui.answers.push_back(MsgAnswer::Yes);
             f.clickDeleteSelected();
         },
         [](const QString& c) { EXPECT_EQ(userCount(c), 16); }},
        {"File Information",
         [&] {
             QString name = db;
             FileInfoLoadData(t.app, USER, name);
             t.app.state.CurrentFileInfo.Title = QStringLiteral("Changed title");
             FileInfoSaveData(t.app, db);
         },
         [](const QString& c) { EXPECT_EQ(RawDb(c).text("SELECT Title FROM File"), "Changed title"); }},
    };
    // After each flow nothing but the lock may lie beside the database, and the main file copied
    // alone must pass the integrity check and already hold the change.
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.what);
        flow.run();
        ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        // The window still has the database open: nothing but its lock lies beside it.
        EXPECT_EQ(besides(db), QStringList{QStringLiteral("USER.MDB.lock")});
        LoneCopy copy(db);
        EXPECT_TRUE(integrityOk(copy.path));
        flow.check(copy.path);
    }

    // Import and New make files that stand alone as well.
    dir.write("in.dat", exchangeLines(30));
    // The imported file is not held open, so not even a lock may lie beside it, and its lone copy
    // holds all 30 lines.
    importFile(t, dir.file("in.dat"), dir.file("imported.mdb"));
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(besides(dir.file("imported.mdb")), QStringList{});
    EXPECT_EQ(userCount(LoneCopy(dir.file("imported.mdb")).path), 30);

    // db is named again so the Save As copies USER.MDB, which by now holds 16 records.
    t.app.state.UserDatabaseName = db;
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("saved.mdb")));
    UserFormSaveAsFile(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(userCount(LoneCopy(dir.file("saved.mdb")).path), 16);
}

TEST_F(Records, AFileLeftInWalModeIsTurnedBackWhenOpened)
{
    // A raw connection switches the file to WAL mode and deletes one record, closing at the end of
    // the block; loading must set the file back to the delete journal mode, and the lone copy
    // shows the deletion in the main file, 4 down to 3.
    addRuns(db, 4);
    {
        RawDb d(db, false);
        d.exec("PRAGMA journal_mode=WAL");
        d.exec("DELETE FROM User WHERE Rows = 1");
    }
    load();
    EXPECT_EQ(RawDb(db).text("PRAGMA journal_mode"), "delete");
    EXPECT_EQ(userCount(LoneCopy(db).path), 3);
}

TEST_F(Records, AFailedCommitLeavesNothingVisible)
{
    addRuns(db, 10);
    // The insert doubles the table in one transaction, Rows 101 to 110 beside 1 to 10; with writes
    // failing from the first byte the commit must throw, and afterwards this connection and a
    // fresh one both count the original 10.
    db::Database d = db::Database::open(db, true, false);
    {
        db::Transaction tx(d);
        d.execute(QStringLiteral("INSERT INTO User (Rows, Versions) SELECT Rows + 100, 6.09 FROM User"));
        // The limit starts after the insert, so only the commit meets it.
        FailingWrites full(0);
        EXPECT_THROW(tx.commit(), db::EngineError);
    }
    // tx was destroyed at the end of the block above, before this count.
    db::DynasetRecordSet n = d.openDynaset({QStringLiteral("SELECT count(*) FROM User"), {}});
    EXPECT_EQ(n.field(0).toLong(), 10);  // this connection too: the failed batch is gone whole
    EXPECT_EQ(userCount(db), 10);
}

TEST_F(Records, AFullDiskInAnyDatabaseWriteLosesNothingAndSaysWhy)
{
    // USER.MDB holds 50 runs and other.mdb 9; every flow below must leave both counts as they are.
    addRuns(db, 50);
    const QString other = dir.file("other.mdb");
    UserOpenNewFile(t.app, other);
    addRuns(other, 9);
    load();
    SearchWindow& f = form();
    struct Flow {
        const char* what;
        const char* title;
        std::function<void()> run;
    };
    // Each flow is paired with the title its failure must be reported under.
    const Flow flows[] = {
        {"Delete", "UserFormDeleteRecord",
         [&] {
             f.recordList->setCurrentIndex(f.listModel->index(4));
             f.clickDelete();
         }},
        {"Delete Selected", "UserFormDeleteSelectedRecords",
         [&] {
             for (int i = 0; i < 10; ++i)
                 f.recordList->selectionModel()->select(f.listModel->index(i), QItemSelectionModel::Select);
             t.ui.answers.push_back(MsgAnswer::Yes);
             f.clickDeleteSelected();
         }},
        {"File Information", "FileInfoSaveData",
         [&] {
             t.app.state.CurrentFileInfo.Title = QStringLiteral("Never stored");
             FileInfoSaveData(t.app, db);
         }},
        {"New over an existing file", "UserOpenNewFile", [&] { UserOpenNewFile(t.app, other); }},
    };
    // The title is read before any flow; File Information's failed save must leave it unchanged.
    const QString title = RawDb(db).text("SELECT Title FROM File");
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.what);
        t.ui.messages.clear();
        {
            // Writes fail from the first byte, for the flow only.
            FailingWrites full(0);
            flow.run();
        }
        EXPECT_TRUE(criticalText().startsWith(QLatin1String(flow.title) + ": ")) << criticalText().toStdString();
        EXPECT_TRUE(criticalText().contains("disk is full")) << criticalText().toStdString();
        // After each failed flow the database is whole, keeps all 50 records and its old title,
        // and other.mdb keeps its 9.
        EXPECT_TRUE(integrityOk(db));
        EXPECT_EQ(userCount(db), 50);
        EXPECT_EQ(RawDb(db).text("SELECT Title FROM File"), title);
        EXPECT_EQ(userCount(other), 9);
        // Neither a temporary nor a journal may remain in the folder.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*tarvex*"), QStringLiteral("*-journal")},
                                             QDir::Files | QDir::Hidden),
                  QStringList{});
        // The name is set back to db after each flow, so every flow starts from the same database.
        t.app.state.UserDatabaseName = db;
    }
}

// ---- records known by their identity ------------------------------------------

TEST_F(Records, LinesNameTheirOwnRecords)
{
    // Rows that name no record uniquely: repeated, missing, text, past 32 bits,
    // and an unlisted record of 1990 that shares Rows 2.
    addRun(db, {2, "Twin A", "", at(2002, 1, 1), at(2002, 1, 1), 6.09f, "", "", {}, {}});
    addRun(db, {2, "Twin B", "", at(2002, 1, 2), at(2002, 1, 2), 6.09f, "", "", {}, {}});
    addRun(db, {2, "Twin C", "", at(2002, 1, 3), at(2002, 1, 3), 6.09f, "", "", {}, {}});
    addRun(db, {2, "Old twin", "", at(1990, 1, 1), at(1990, 1, 1), 6.09f, "", "", {}, {}});
    {
        RawDb d(db, false);
        // ignore_check_constraints lets the inserts below store values that CHECK constraints
        // could refuse: a NULL, a text and a 64-bit Rows.
        d.exec("PRAGMA ignore_check_constraints=1");
        d.exec("INSERT INTO User (Rows, Names, CreatedDates) VALUES (NULL, 'No rows', '2002-01-04 00:00:00')");
        d.exec("INSERT INTO User (Rows, Names, CreatedDates) VALUES ('abc', 'Text rows', '2002-01-05 00:00:00')");
        // 4294967298 is 2^32 + 2, so its low 32 bits equal 2, the Rows of the twins; Huge twin
        // then carries the plain 2.
        d.exec("INSERT INTO User (Rows, Names, CreatedDates) VALUES (4294967298, 'Huge rows', '2002-01-06 00:00:00')");
        d.exec("INSERT INTO User (Rows, Names, CreatedDates) VALUES (2, 'Huge twin', '2002-01-07 00:00:00')");
    }
    load();
    SearchWindow& f = form();
    // The list must show these seven lines in this order; Old twin is not among them.
    const QStringList listed = {"Twin A", "Twin B", "Twin C", "No rows", "Text rows", "Huge rows", "Huge twin"};
    ASSERT_EQ(f.listModel->count(), listed.size());
    for (int i = 0; i < listed.size(); ++i) {
        // Clicking each line must show that line's own record, although four of them share Rows 2.
        f.recordList->setCurrentIndex(f.listModel->index(i));
        EXPECT_EQ(f.userValue->text(), listed[i]) << "click on line " << i;
    }
    // Moving through the records makes each one's own line current.
    f.recordNavigator->moveFirst();
    for (int i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(f.recordList->currentIndex().row(), i);
        f.recordNavigator->moveNext();
    }

    // Delete removes the record shown, and only it.
    f.recordList->setCurrentIndex(f.listModel->index(1));
    f.clickDelete();
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(userCount(db), 7);
    EXPECT_EQ(RawDb(db).integer("SELECT count(*) FROM User WHERE Names = 'Twin B'"), 0);

    // Delete Selected removes exactly the selected lines' records.
    f.recordList->selectionModel()->select(f.listModel->index(1), QItemSelectionModel::Select);  // Twin C
    f.recordList->selectionModel()->select(f.listModel->index(4), QItemSelectionModel::Select);  // Huge rows
    t.ui.answers.push_back(MsgAnswer::Yes);
    f.clickDeleteSelected();
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(userCount(db), 5);
    EXPECT_EQ(RawDb(db).integer("SELECT count(*) FROM User WHERE Names IN ('Twin C', 'Huge rows')"), 0);
    EXPECT_EQ(RawDb(db).integer("SELECT count(*) FROM User WHERE Names = 'Old twin'"), 1);

    // A record deleted behind the window's back is shown as none, and Delete
    // then removes nothing in its place.
    f.recordList->setCurrentIndex(f.listModel->index(0));  // Twin A
    EXPECT_EQ(f.userValue->text(), "Twin A");
    // A raw connection removes No rows while its line stays listed; selecting that line shows an
    // empty name, and Delete then leaves the count at 4 and Twin A in place.
    RawDb(db, false).exec("DELETE FROM User WHERE Names = 'No rows'");
    f.recordList->setCurrentIndex(f.listModel->index(1));  // No rows, gone
    EXPECT_EQ(f.userValue->text(), "");
    t.ui.messages.clear();
    f.clickDelete();
    EXPECT_EQ(userCount(db), 4);
    EXPECT_EQ(RawDb(db).integer("SELECT count(*) FROM User WHERE Names = 'Twin A'"), 1);
}

// ---- runs recorded as they happen ----------------------------------------------

// What stop may change of each record: its stop and modification date.
QStringList stopsAndModified(const QString& path)
{
    // Each line reads "rowid Rows stop modified" in rowid order, with "open" for a NULL stop, so
    // one list comparison covers every record's stop state and modification date.
    RawDb d(path);
    QStringList out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(d.db, "SELECT rowid, Rows, ifnull(StopDateTimes, 'open'), ModifiedDates FROM User ORDER BY rowid",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(sqlite3_column_int64(st, 0))
                   .arg(sqlite3_column_int64(st, 1))
                   .arg(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2))),
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))));
    sqlite3_finalize(st);
    return out;
}

// Fixture with three finished runs and three open ones; each helper opens its own connection, so
// every call works as a separate writer or reader would.
struct OpenRuns : Records {
    // Three finished runs, then Ann's two open runs and Bob's one (ids 4 to 6).
    void SetUp() override
    {
        Records::SetUp();
        addRuns(db, 3);
        start("Ann", "C:\\Data\\A.MDB", "2003-01-16 08:00:00");
        start("Ann", "C:\\Data\\B.MDB", "2003-01-16 09:00:00");
        start("Bob", "C:\\Data\\C.MDB", "2003-01-16 08:30:00");
    }
    // Returns the id startRun gives; the creation time stored is always the fixed one passed here.
    std::int64_t start(const QString& user, const QString& file, const QString& when)
    {
        RunRecord r;
        r.user = user;
        r.file = file;
        r.start = when;
        db::Database d = db::Database::open(db, false, false);
        return startRun(d, r, QStringLiteral("2003-01-16 09:30:00"), 6.09f);
    }
    // The modification time passed is fixed as well, so stopsAndModified can name it exactly.
    OpenRun stop(const RunSelector& which, const QString& when)
    {
        db::Database d = db::Database::open(db, false, false);
        return stopRun(d, which, when, QStringLiteral("2003-01-16 10:00:00"), 6.09f);
    }
    // Ids of the open runs, in the order openRuns returns them.
    std::vector<std::int64_t> openIds()
    {
        db::Database d = db::Database::open(db, false, true);
        std::vector<std::int64_t> ids;
        for (const OpenRun& r : openRuns(d))
            ids.push_back(r.id);
        return ids;
    }
};

TEST_F(OpenRuns, AStartedRunIsNumberedAsARecordAndOpenUntilItsStop)
{
    // Rowid 5 is the second start, the first user's run on B.MDB.
    RawDb raw(db);
    // Rows after the last record, as record numbers them; no stop; created now.
    EXPECT_EQ(raw.text("SELECT Rows || ' ' || Names || ' ' || StartDateTimes || ' ' || ifnull(StopDateTimes, 'open') "
                       "|| ' ' || CreatedDates FROM User WHERE rowid = 5"),
              "5 Ann 2003-01-16 09:00:00 open 2003-01-16 09:30:00");
    EXPECT_EQ(openIds(), (std::vector<std::int64_t>{4, 6, 5}));  // in start order
    {
        // open[1] is the second in start order, the one run of the second user.
        db::Database d = db::Database::open(db, false, true);
        const std::vector<OpenRun> open = openRuns(d);
        EXPECT_EQ(open[1].user, "Bob");
        EXPECT_EQ(open[1].file, "C:\\Data\\C.MDB");
        EXPECT_EQ(open[1].start, "2003-01-16 08:30:00");
    }

    // By id, by data file (as recorded, any case), then the only one left.
    EXPECT_EQ(stop({RunSelector::By::Id, 4, {}}, QStringLiteral("2003-01-16 09:45:00")).user, "Ann");
    // The file matches regardless of case and surrounding spaces, and a stop in month/day/year
    // AM/PM form is accepted; stopsAndModified below shows it stored in the same year-month-day
    // form as the rest.
    EXPECT_EQ(stop({RunSelector::By::File, 0, QStringLiteral(" c:\\data\\c.mdb ")}, QStringLiteral("1/16/2003 10:00:00 AM")).id,
              6);
    // With one run left open, By::Only picks it; its stop equals its start and is still accepted.
    EXPECT_EQ(stop({RunSelector::By::Only, 0, {}}, QStringLiteral("2003-01-16 09:00:00")).id, 5);  // a run of no time
    // mid(3) skips the three finished runs; each stopped run now holds its own stop and the fixed
    // modification time.
    EXPECT_EQ(stopsAndModified(db).mid(3),
              (QStringList{"4 4 2003-01-16 09:45:00 2003-01-16 10:00:00", "5 5 2003-01-16 09:00:00 2003-01-16 10:00:00",
                           "6 6 2003-01-16 10:00:00 2003-01-16 10:00:00"}));
    EXPECT_TRUE(openIds().empty());
    // A stopped run is a finished record like any other: record numbers after it.
    {
        RunRecord r;
        r.user = QStringLiteral("Cara");
        r.start = QStringLiteral("2003-01-16 11:00:00");
        r.stop = QStringLiteral("2003-01-16 12:00:00");
        db::Database d = db::Database::open(db, false, false);
        // recordRun stores the finished run as id 7, after the six already there.
        EXPECT_EQ(recordRun(d, r, QStringLiteral("2003-01-16 12:00:00"), 6.09f), 7);
    }
    EXPECT_TRUE(integrityOk(db));
}

// A stop that cannot be told which run, or is no stop, changes nothing and
// names the open runs that might have been meant.
TEST_F(OpenRuns, AStopThatFitsNoneOrSeveralOrIsNoStopIsRefused)
{
    // Each case names the exception expected, text its reason must contain and the open ids it
    // must list.
    struct Case {
        const char* what;
        RunSelector which;
        const char* when;
        bool refusedRun;                  // RunRefused, else NoOpenRun
        const char* says;
        std::vector<std::int64_t> named;  // ids the refusal names
    };
    // Traced: "ann" in lower case fits both runs of the first user, ids 4 and 5, so a user is
    // matched regardless of case; an empty selector with three runs open lists all three; a stop
    // one second before run 5's start is refused without listing any run.
    const Case cases[] = {
        {"two of one user", {RunSelector::By::User, 0, "ann"}, "2003-01-16 10:00:00", false,
         "2 open runs fit; give the id of one", {4, 5}},
        {"a user with none open", {RunSelector::By::User, 0, "User 2"}, "2003-01-16 10:00:00", false,
         "the open run of user \"User 2\": it is not open", {4, 6, 5}},
        {"a finished run's id", {RunSelector::By::Id, 2, {}}, "2003-01-16 10:00:00", false, "run 2: it is not open",
         {4, 6, 5}},
        {"an id of no record", {RunSelector::By::Id, 99, {}}, "2003-01-16 10:00:00", false, "run 99: it is not open",
         {4, 6, 5}},
        {"no choice among several", {}, "2003-01-16 10:00:00", false, "3 open runs fit", {4, 6, 5}},
        {"a stop before the start", {RunSelector::By::Id, 5, {}}, "2003-01-16 08:59:59", true,
         "the stop 2003-01-16 08:59:59 is before run 5's start 2003-01-16 09:00:00", {}},
        {"a stop that is no date", {RunSelector::By::Id, 5, {}}, "soon", true, "\"soon\" is not a date", {}},
    };
    // Taken once; every refused stop must leave the records exactly so.
    const QStringList before = stopsAndModified(db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString reason;
        try {
            stop(c.which, QString::fromLatin1(c.when));
            // Reached only when stop returns instead of throwing.
            ADD_FAILURE() << "stopped";
        } catch (const RunRefused& e) {
            EXPECT_TRUE(c.refusedRun);
            reason = e.reason;
        } catch (const NoOpenRun& e) {
            EXPECT_FALSE(c.refusedRun);
            reason = e.reason;
            std::vector<std::int64_t> named;
            for (const OpenRun& r : e.open)
                named.push_back(r.id);
            EXPECT_EQ(named, c.named);
        }
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.says))) << reason.toStdString();
        // For each open id, the reason holds "id N: " exactly when the case lists N, so a refusal
        // names no more and no fewer runs; RunRefused cases list none.
        for (std::int64_t id : {4, 5, 6}) {
            const bool named = std::find(c.named.begin(), c.named.end(), id) != c.named.end();
            EXPECT_EQ(reason.contains(QStringLiteral("id %1: ").arg(id)), named) << id << ": " << reason.toStdString();
        }
        EXPECT_EQ(stopsAndModified(db), before);
    }
    // Once none is open, that is what a stop is told.
    for (std::int64_t id : {4, 5, 6})
        stop({RunSelector::By::Id, id, {}}, QStringLiteral("2003-01-16 10:00:00"));
    try {
        stop({RunSelector::By::User, 0, QStringLiteral("Ann")}, QStringLiteral("2003-01-16 10:00:00"));
        ADD_FAILURE() << "stopped";
    } catch (const NoOpenRun& e) {
        EXPECT_TRUE(e.reason.contains("no run is open")) << e.reason.toStdString();
        EXPECT_TRUE(e.open.empty());
    }
}

// A start or stop whose write fails (a full disk at each step of the
// commit), or that meets a file it may not write, stores nothing and says why.
TEST_F(OpenRuns, AStartOrStopThatCannotBeWrittenLosesNothingAndSaysWhy)
{
    // before is replaced whenever a write succeeds, so every later comparison is against what the
    // last successful write stored.
    QStringList before = stopsAndModified(db);
    const std::function<void()> writes[] = {
        [&] { start("Cara", "C:\\Data\\D.MDB", "2003-01-16 09:40:00"); },
        [&] { stop({RunSelector::By::Id, 5, {}}, QStringLiteral("2003-01-16 09:50:00")); },
    };
    for (const auto& write : writes) {
        int refused = 0;
        // Limits of 0, 1024, 4096 and 8192 bytes put the failure at different steps of the commit;
        // the first limit the write fits under ends the loop.
        for (std::int64_t after : {0, 1024, 4096, 8192}) {
            SCOPED_TRACE(after);
            QString why;
            {
                FailingWrites full(after);
                try {
                    write();
                } catch (const db::EngineError& e) {
                    why = e.description();
                }
            }
            // An empty reason means no EngineError was thrown, so the write was stored.
            if (why.isEmpty()) {
                before = stopsAndModified(db);  // the write needed less than that: it is stored
                break;
            }
            ++refused;
            EXPECT_TRUE(why.contains("disk is full")) << why.toStdString();
            EXPECT_TRUE(integrityOk(db));
            EXPECT_EQ(stopsAndModified(db), before);
            // Neither journal nor temporary may remain; a lock file is ignored here.
            EXPECT_EQ(besides(db, false), QStringList{});
        }
        // Limits 0 and 1024 at least must refuse each write, so the failure path runs at least
        // twice for each.
        EXPECT_GE(refused, 2);
    }
    // With the file made read-only, both writes must throw with a reason naming read-only.
    QFile::setPermissions(db, QFile::ReadOwner | QFile::ReadUser);
    for (const auto& write : writes) {
        try {
            write();
            ADD_FAILURE() << "written";
        } catch (const db::EngineError& e) {
            EXPECT_TRUE(e.description().contains("read-only")) << e.description().toStdString();
        }
    }
    // Write permission comes back before the last comparison, which shows the read-only attempts
    // stored nothing.
    QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(stopsAndModified(db), before);
}

// The window lists an open run like any other; its browse panel shows no stop.
TEST_F(OpenRuns, TheWindowListsAnOpenRunWithAnEmptyStop)
{
    load();
    SearchWindow& f = form();
    // Three finished and three open runs give six lines.
    ASSERT_EQ(f.listModel->count(), 6);
    bool seen = false;
    // The loop finds the second user's open run by its user field; its line names its data file,
    // its start is shown and its stop is empty.
    for (int i = 0; i < f.listModel->count(); ++i) {
        f.recordList->setCurrentIndex(f.listModel->index(i));
        if (f.userValue->text() != "Bob")
            continue;
        seen = true;
        EXPECT_TRUE(f.listModel->line(i).contains("C.MDB")) << f.listModel->line(i).toStdString();
        EXPECT_FALSE(f.startValue->text().isEmpty());
        EXPECT_EQ(f.stopValue->text(), "");
    }
    EXPECT_TRUE(seen);
    // Listing an open run raises no message.
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

// ---- read-only databases ----------------------------------------------------

TEST_F(Records, ReadOnlyDatabasesCanBeViewedNotChanged)
{
    struct Case {
        const char* what;
        bool folder;  // the folder is read-only, else the file
    };
    for (const Case c : {Case{"read-only file", false}, Case{"read-only folder", true}}) {
        SCOPED_TRACE(c.what);
        // Each case has its own subfolder, so the rights taken away in one do not reach the other.
        const QString folder = dir.file(QString::fromLatin1(c.folder ? "ro-folder" : "ro-file"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/RUNS.MDB");
        UserOpenNewFile(t.app, path);
        addRuns(path, 12);
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // A read-only folder keeps read and search rights, so the file opens but nothing can be
        // created beside it; a read-only file keeps only read rights.
        if (c.folder)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser);
        else
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser);
        t.ui.messages.clear();
        QString name = path;
        // Opening, listing, selecting, the usage report and the export must all work without
        // setting ErrorFlag.
        UserFormOpenOldFile(t.app, name);
        ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        UserFormLoadSearch(t.app, 1);
        ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        SearchWindow& f = form();
        EXPECT_EQ(f.listModel->count(), 12);
        // The window title marks the database as read-only.
        EXPECT_TRUE(f.windowTitle().contains("read-only")) << f.windowTitle().toStdString();
        f.recordList->setCurrentIndex(f.listModel->index(3));
        EXPECT_EQ(f.userValue->text(), "User 4");
        runUsageReport(t.app);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        exportExchangeFile(t.app, dir.file("ro.dat"));
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        t.ui.messages.clear();

        t.app.state.DebugMode = true;  // a fault in a handler would end the program: it must be a message
        f.clickDelete();
        // Delete's first message must name read-only.
        ASSERT_FALSE(t.ui.messages.empty());
        EXPECT_TRUE(t.ui.messages[0].text.contains("read-only")) << t.ui.messages[0].text.toStdString();
        t.ui.messages.clear();
        // A Yes is queued for Delete Selected's confirmation; its second message must name
        // read-only.
        f.recordList->selectionModel()->select(f.listModel->index(0), QItemSelectionModel::Select);
        t.ui.answers.push_back(MsgAnswer::Yes);
        f.clickDeleteSelected();
        ASSERT_GE(t.ui.messages.size(), 2u);
        EXPECT_TRUE(t.ui.messages[1].text.contains("read-only")) << t.ui.messages[1].text.toStdString();
        t.app.state.DebugMode = false;

        // After both attempts the file has its 12 records and the same bytes, and no WAL,
        // shared-memory or journal file appears in the folder.
        EXPECT_EQ(userCount(path), 12);
        QFile after(path);
        after.open(QIODevice::ReadOnly);
        EXPECT_EQ(after.readAll(), before);
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*-wal"), QStringLiteral("*-shm"), QStringLiteral("*-journal")},
                                         QDir::Files | QDir::Hidden),
                  QStringList{});
        // The window is closed and rights are given back, so the next case and the removal of the
        // temporary folder can write there.
        f.close();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
}

// ---- imports and outputs cut short ---------------------------------------------

TEST_F(Records, ImportCutShortByAFullDiskCountsOnlyWhatIsStored)
{
    // 35000 lines go into a new file while writes fail after 2500 KB.
    dir.write("big.dat", exchangeLines(35000));
    const QString target = dir.file("big.mdb");
    {
        FailingWrites full(2500 * 1024);
        importFile(t, dir.file("big.dat"), target);
    }
    EXPECT_TRUE(t.app.state.ErrorFlag);
    const QString text = criticalText();
    // The target must be a whole database although the import ended early.
    ASSERT_TRUE(integrityOk(target)) << t.ui.texts().join("\n").toStdString() << " " << QFile::exists(target);
    const long long stored = userCount(target);
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 35000);
    // A count such as 20000 means two whole batches of 10000, and the message must then say "the
    // 20000 records read before it are stored".
    EXPECT_EQ(stored % 10000, 0);  // whole batches only
    EXPECT_TRUE(text.contains(QStringLiteral("the %1 records read before it are stored").arg(stored)))
        << text.toStdString();
    // The records stored are the file's first ones, in order.
    EXPECT_EQ(RawDb(target).integer("SELECT max(Rows) FROM User"), stored);
}

TEST_F(Records, UsageReportCutShortIsNeitherSavedNorSaidToBe)
{
    // 3000 runs give a report over 64 KB; its full size is measured first, with no write limit.
    addRuns(db, 3000);
    load();
    runUsageReport(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    const qint64 size = dir.read("USER.OUT").size();
    ASSERT_GT(size, 64 * 1024);
    // The short text stands for the last complete report, which the cut-short run must not
    // replace.
    dir.write("USER.OUT", "the last complete report\r\n");
    t.ui.messages.clear();
    // Output writes fail with ENOSPC once size - 16 KB bytes are written; the call with -1 and 0
    // right after the report lifts the limit before the checks.
    failOutputWritesAfter(size - 16 * 1024, ENOSPC);  // the disk fills within the last 16 KB
    runUsageReport(t.app);
    failOutputWritesAfter(-1, 0);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    for (const QString& m : t.ui.texts())
        EXPECT_FALSE(m.contains("Output saved")) << m.toStdString();
    // "No space left on device" is the system's text for ENOSPC.
    EXPECT_TRUE(criticalText().contains("No space left on device")) << criticalText().toStdString();
    EXPECT_EQ(dir.read("USER.OUT"), "the last complete report\r\n");
    // Neither the report's temporary nor any other file may remain beside USER.OUT.
    EXPECT_EQ(besides(dir.file("USER.OUT")), QStringList{});
}

// A report that meets a name Windows-1252 lacks after a long Windows-1252
// part writes all of it again as UTF-8: a disk that fills during that second
// writing keeps the last report, and says why.
TEST_F(Records, UsageReportRewrittenAsUtf8CutShortKeepsTheLastReport)
{
    addRuns(db, 3000);
    // Record 3001 has a name Windows-1252 cannot hold and is dated after the other 3000.
    addRun(db, {3001, QStringLiteral(u"王小明"), "last.MDB", at(2002, 1, 10), at(2002, 1, 10), 6.09f, "Run", "",
                at(2002, 1, 10, 9), at(2002, 1, 10, 10), "", "", ""});
    load();
    runUsageReport(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    // whole is the full report from a run with no write limit.
    const QByteArray whole = dir.read("USER.OUT");
    ASSERT_TRUE(whole.startsWith("\xEF\xBB\xBF"));
    ASSERT_TRUE(whole.contains(QStringLiteral(u"王小明").toUtf8()));
    // The Windows-1252 part alone is past the first block, so it was on the disk when the name came.
    const qint64 firstPart = whole.indexOf(QStringLiteral(u"王小明").toUtf8());
    ASSERT_GT(firstPart, 64 * 1024);
    dir.write("USER.OUT", "the last complete report\r\n");
    t.ui.messages.clear();
    // With a first part of 100000 bytes, for example, the limit is set at 150000 bytes.
    failOutputWritesAfter(firstPart + firstPart / 2, ENOSPC);  // halfway through the second writing
    runUsageReport(t.app);
    failOutputWritesAfter(-1, 0);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    for (const QString& m : t.ui.texts()) {
        EXPECT_FALSE(m.contains("Output saved")) << m.toStdString();
        // No message may claim the report was saved or written as UTF-8.
        EXPECT_FALSE(m.contains("was written as UTF-8")) << m.toStdString();
    }
    EXPECT_TRUE(criticalText().contains("No space left on device")) << criticalText().toStdString();
    EXPECT_TRUE(criticalText().contains("the earlier file is unchanged")) << criticalText().toStdString();
    EXPECT_EQ(dir.read("USER.OUT"), "the last complete report\r\n");
    EXPECT_EQ(besides(dir.file("USER.OUT")), QStringList{});
}

// ---- killed writers -------------------------------------------------------------

// Each kill test runs its writer in a child (below) and kills it at a few
// moments picked at random once the writer is under way.
int randomDelayMs(int upTo)
{
    // A value from 0 up to upTo - 1 milliseconds.
    return int(QRandomGenerator::global()->bounded(upTo));
}

TEST(KilledWriters, ImportKeepsWholeBatchesOfTheFilesFirstRecords)
{
    // Three rounds, each in its own folder, each with a fresh random delay.
    for (int round = 0; round < 3; ++round) {
        ProgramDir d;
        d.write("in.dat", exchangeLines(60000));
        ChildTest child(QStringLiteral("Child.DISABLED_Import"), {{"TARVEX_CHILD_DIR", d.path()}});
        // Waiting for "importing" makes sure the import has begun; the sleep then adds 50 to 1549
        // ms before the kill.
        ASSERT_TRUE(child.waitForLine("importing")) << child.output().toStdString();
        QThread::msleep(50 + randomDelayMs(1500));
        child.signal(SIGKILL);
        child.waitForEnd();
        const QString target = d.file("imported.mdb");
        if (!QFile::exists(target))
            continue;  // killed before the new file was made whole: nothing to lose
        ASSERT_TRUE(integrityOk(target)) << "round " << round;
        const long long stored = userCount(target);
        // Whole batches of 10000 or all 60000 lines: 30000 passes, 35000 does not.
        EXPECT_EQ(stored % 10000 == 0 || stored == 60000, true) << stored;
        // With records stored, max(Rows) equal to the count shows they are the file's first lines,
        // in order.
        if (stored > 0)
            EXPECT_EQ(RawDb(target).integer("SELECT max(Rows) FROM User"), stored);
    }
}

TEST(KilledWriters, DeleteSelectedDeletesWholeSelectionsOrNone)
{
    for (int round = 0; round < 3; ++round) {
        ProgramDir d;
        // The child deletes 40 selections of 100 records from 4000, printing "deleted k" after
        // each.
        ChildTest child(QStringLiteral("Child.DISABLED_DeleteSelected"), {{"TARVEX_CHILD_DIR", d.path()}});
        ASSERT_TRUE(child.waitForLine("deleted 2")) << child.output().toStdString();
        QThread::msleep(randomDelayMs(400));
        child.signal(SIGKILL);
        child.waitForEnd();
        // lastReported is the k of the last "deleted k" line the child printed before it died.
        int lastReported = -1;
        for (const QByteArray& line : child.output().split('\n'))
            if (line.startsWith("deleted "))
                lastReported = line.mid(8).toInt();
        const QString path = d.file("USER.MDB");
        ASSERT_TRUE(integrityOk(path));
        const std::set<long long> rows = rowsValues(path);
        // Selection k is the records with Rows 100k+1 .. 100k+100.
        for (int k = 0; k < 40; ++k) {
            int present = 0;
            for (int r = 100 * k + 1; r <= 100 * k + 100; ++r)
                present += rows.count(r) ? 1 : 0;
            // If the last line was "deleted 5", selections 0 to 5 must be gone, selection 6 may be
            // gone or whole, and 7 to 39 must all be there.
            EXPECT_TRUE(present == 0 || present == 100) << "selection " << k << ": " << present;
            if (k <= lastReported)
                EXPECT_EQ(present, 0) << "selection " << k << " was reported deleted";
            if (k > lastReported + 1)
                EXPECT_EQ(present, 100) << "selection " << k << " was never deleted";
        }
    }
}

TEST(KilledWriters, SaveAsLeavesTheDatabaseAndAnyCopyWhole)
{
    for (int round = 0; round < 3; ++round) {
        ProgramDir d;
        ChildTest child(QStringLiteral("Child.DISABLED_SaveAs"), {{"TARVEX_CHILD_DIR", d.path()}});
        // "saved 1" means one full round of both copies finished, so copy.mdb exists from then on.
        ASSERT_TRUE(child.waitForLine("saved 1")) << child.output().toStdString();
        QThread::msleep(randomDelayMs(300));
        child.signal(SIGKILL);
        child.waitForEnd();
        for (const char* name : {"USER.MDB", "copy.mdb"}) {
            SCOPED_TRACE(name);
            // Both files must exist, whole, with all 20000 records, whatever moment the kill hit.
            ASSERT_TRUE(d.exists(QString::fromLatin1(name)));
            EXPECT_TRUE(integrityOk(d.file(QString::fromLatin1(name))));
            EXPECT_EQ(userCount(d.file(QString::fromLatin1(name))), 20000);
        }
        // The next start clears what the killed copy left.
        TestApp next;
        next.app.state.ProgramPath = d.programPath();
        next.app.ini.UserDataDirectory = d.path();
        recoverInterruptedCopies(next.app);
        // The lock is left out, since a killed program leaves it.
        EXPECT_EQ(besides(d.file("USER.MDB"), false), QStringList{});
        EXPECT_EQ(besides(d.file("copy.mdb"), false), QStringList{});
    }
}

// A writer starting and stopping runs, killed at any moment: every record is
// whole, numbered in turn, and either open or stopped; every run it said it
// stopped is stopped, and at most the last one is still open.
TEST(KilledWriters, StartsAndStopsLeaveEveryRunOpenOrStopped)
{
    for (int round = 0; round < 3; ++round) {
        ProgramDir d;
        const QString path = d.file("USER.MDB");
        {
            // The block ends the application, so the new file is not held open when the child
            // starts.
            TestApp t;
            UserOpenNewFile(t.app, path);
        }
        // Five finished runs, ids 1 to 5.
        addRuns(path, 5);
        ChildTest child(QStringLiteral("Child.DISABLED_StartAndStop"), {{"TARVEX_CHILD_DIR", d.path()}});
        ASSERT_TRUE(child.waitForLine("stopped 10")) << child.output().toStdString();
        QThread::msleep(randomDelayMs(300));
        child.signal(SIGKILL);
        child.waitForEnd();
        // started and stopped keep the last id from each kind of line.
        long long started = 0, stopped = 0;
        for (const QByteArray& line : child.output().split('\n')) {
            if (line.startsWith("started "))
                started = line.mid(8).toLongLong();
            if (line.startsWith("stopped "))
                stopped = line.mid(8).toLongLong();
        }
        ASSERT_TRUE(integrityOk(path));
        RawDb raw(path);
        const long long records = userCount(path);
        // Traced: killed after "started 14" but before "stopped 14", stopped is 13 and the file
        // holds 14 records, or 15 when the next start was stored but not yet printed.
        EXPECT_TRUE(records == started || records == started + 1) << records << " " << started;
        // max(Rows) equal to the count means the numbering has no gap.
        EXPECT_EQ(raw.integer("SELECT max(Rows) FROM User"), records);
        EXPECT_EQ(raw.integer("SELECT count(*) FROM User WHERE rowid <= 5 AND StopDateTimes IS NOT NULL"), 5);
        // Every run from 6 up to the last one reported stopped must hold the child's stop time.
        const QByteArray unstopped = "SELECT count(*) FROM User WHERE rowid > 5 AND rowid <= " + QByteArray::number(stopped)
                                     + " AND ifnull(StopDateTimes, '') <> '2003-01-16 10:00:00'";
        EXPECT_EQ(raw.integer(unstopped.constData()), 0);
        // At most one run is open, and only as the last record.
        EXPECT_LE(raw.integer("SELECT count(*) FROM User WHERE StopDateTimes IS NULL"), 1);
        EXPECT_EQ(raw.integer("SELECT count(*) FROM User WHERE StopDateTimes IS NULL AND rowid < (SELECT max(rowid) "
                              "FROM User)"),
                  0);
    }
}

// ---- the unfinished change of a writer that died ------------------------------

constexpr int kCommittedRuns = 300;

// A program directory (the sample's files) whose USER.MDB holds 300 runs and,
// beside it, the journal of a writer killed in the middle of changing and
// deleting them: the file itself already holds some of its new pages.
struct LeftJournal {
    // d is declared before db, whose initializer asks it for the path.
    ProgramDir d;
    QString db = d.file("USER.MDB");
    // USER.MDB's bytes after the 300 runs were committed and before the child began.
    QByteArray committed;

    LeftJournal()
    {
        // The sample's files are copied in unless the folder already has them.
        for (const QString& name : QDir(sampleDir()).entryList(QDir::Files))
            if (!d.exists(name))
                QFile::copy(sampleDir() + u'/' + name, d.file(name));
        // USER.MDB is removed so UserOpenNewFile makes a new one.
        QFile::remove(db);
        TestApp t;
        UserOpenNewFile(t.app, db);
        addRuns(db, kCommittedRuns);
        committed = d.read("USER.MDB");
        // The child is killed right after "changing", with its transaction still open, so its
        // journal stays beside the file.
        ChildTest child(QStringLiteral("Child.DISABLED_KilledMidChange"), {{"TARVEX_CHILD_DIR", d.path()}});
        EXPECT_TRUE(child.waitForLine("changing")) << child.output().toStdString();
        child.signal(SIGKILL);
        child.waitForEnd();
    }
    // QFileInfo gives 0 for a missing file, so 0 means the journal is gone or empty.
    qint64 journalSize() const { return QFileInfo(db + QStringLiteral("-journal")).size(); }
};

// Every committed run, none of the dead writer's titles.
void expectEveryCommittedRun(const QString& db)
{
    // The lone copy counts only what the main file holds.
    LoneCopy copy(db);
    EXPECT_EQ(userCount(copy.path), kCommittedRuns);
    EXPECT_EQ(RawDb(copy.path).integer("SELECT count(*) FROM User WHERE Titles = 'half done'"), 0);
}

// One way of opening the database; name labels its SCOPED_TRACE.
struct OpenKind {
    const char* name;
    // Opens the database as that part of the program does; returns the runs
    // it shows and puts what the user was told into said.
    std::function<long long(LeftJournal&, QString& said)> open;
};

struct WindowOver {
    // Opens the program folder as the main window does at start-up.
    TestApp t;
    std::unique_ptr<MainWindow> main;
    explicit WindowOver(LeftJournal& j)
    {
        t.app.state.ProgramPath = j.d.programPath();
        t.app.ini.UserDataDirectory = j.d.path();
        t.app.ini.LogWindowBufferSize = 512000;
        main = std::make_unique<MainWindow>(t.app);
        main->setStartupBegun();
    }
    // -1 when an error was flagged or no search window exists; otherwise the number of listed
    // lines.
    long long listed(QString& said)
    {
        // said collects every UI text and the window title, so wording such as "damaged" is found
        // wherever it appears.
        said = t.ui.texts().join(u'\n') + u'\n' + (searchFormExists(t.app) ? searchForm(t.app).windowTitle() : QString());
        if (t.app.state.ErrorFlag || !searchFormExists(t.app))
            return -1;
        return searchForm(t.app).listModel->count();
    }
};

long long cliCount(LeftJournal& j, const QStringList& args, QString& said, const QByteArray& perRun)
{
    const CliResult r = runCliInProcess(QStringList{args[0], "--program-dir", j.d.path(), "--db", j.db} + args.mid(1));
    said = r.err;
    // A non-zero exit gives -1; otherwise the count of perRun in standard output, which for info
    // is the single line "records:     300", so a correct run returns 1.
    if (r.code != 0)
        return -1;
    return r.out.count(perRun);
}

const OpenKind kOpenKinds[] = {
    {"window start-up",
     [](LeftJournal& j, QString& said) {
         // The window opens with an empty name and shows its list only when that opening worked.
         WindowOver w(j);
         QString name;
         UserFormOpenOldFile(w.t.app, name);
         if (!w.t.app.state.ErrorFlag)
             showSearchWindow(w.t.app, 1);
         return w.listed(said);
     }},
    {"File > Open",
     [](LeftJournal& j, QString& said) {
         WindowOver w(j);
         w.t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(j.db));
         fileOpen(w.t.app);
         return w.listed(said);
     }},
    {"Calculate Usage",
     [](LeftJournal& j, QString& said) {
         WindowOver w(j);
         w.t.app.state.UserDatabaseName = j.db;
         UserFormLoadSearch(w.t.app, 1);
         if (w.listed(said) < 0)
             return -1LL;
         runUsageReport(w.t.app);
         said += w.t.ui.texts().join(u'\n');
         // The report is counted by ".MDB" occurrences in USER.OUT, 300 for a full one.
         return w.t.app.state.ErrorFlag ? -1LL : (long long)j.d.read("USER.OUT").count(".MDB");
     }},
    {"tarvex-cli info",
     [](LeftJournal& j, QString& said) {
         return cliCount(j, {"info"}, said, "records:     300\n");
     }},
    {"tarvex-cli list", [](LeftJournal& j, QString& said) { return cliCount(j, {"list", "--format", "csv"}, said, ".MDB"); }},
    {"tarvex-cli report", [](LeftJournal& j, QString& said) { return cliCount(j, {"report"}, said, ".MDB"); }},
};

TEST(DeadWriters, EveryOpenRollsTheUnfinishedChangeBackAndShowsEveryRecord)
{
    // Each kind gets its own LeftJournal, since an open may roll the journal back.
    for (const OpenKind& kind : kOpenKinds) {
        SCOPED_TRACE(kind.name);
        LeftJournal j;
        // The journal must be there before the open.
        ASSERT_GT(j.journalSize(), 0);
        QString said;
        const long long shown = kind.open(j, said);
        // 1 for info, whose count is of its summary line; 300 for the others.
        EXPECT_EQ(shown, std::string_view(kind.name) == "tarvex-cli info" ? 1 : kCommittedRuns) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("damaged"))) << said.toStdString();
        // After the open the journal is empty or gone, and the file matches its last commit byte
        // for byte.
        EXPECT_EQ(j.journalSize(), 0) << "the journal is rolled back and removed";
        expectEveryCommittedRun(j.db);
        EXPECT_EQ(j.d.read("USER.MDB"), j.committed) << "the file is as its last commit left it";
    }
}

TEST(DeadWriters, AFileThatCannotBeWrittenIsReadFromARolledBackCopyAndLeftAlone)
{
    for (const OpenKind& kind : kOpenKinds) {
        SCOPED_TRACE(kind.name);
        LeftJournal j;
        const QByteArray before = j.d.read("USER.MDB");
        const QByteArray journal = j.d.read("USER.MDB-journal");
        ASSERT_FALSE(journal.isEmpty());
        // With the file read-only, the journal cannot be rolled back in place.
        ASSERT_TRUE(QFile::setPermissions(j.db, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QString said;
        const long long shown = kind.open(j, said);
        EXPECT_EQ(shown, std::string_view(kind.name) == "tarvex-cli info" ? 1 : kCommittedRuns) << said.toStdString();
        // The user must be told the last writer ended abnormally, all 300 runs must be shown, and
        // file and journal must stay byte for byte as they were.
        EXPECT_TRUE(said.contains(QStringLiteral("ended abnormally"))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("damaged"))) << said.toStdString();
        EXPECT_EQ(j.d.read("USER.MDB"), before);
        EXPECT_EQ(j.d.read("USER.MDB-journal"), journal);
    }
}

TEST(DeadWriters, AnOpenConnectionRecoversWhenAWriterDiesWhileItWaits)
{
    ProgramDir d;
    const QString db = d.file("USER.MDB");
    TestApp t;
    UserOpenNewFile(t.app, db);
    addRuns(db, kCommittedRuns);
    // The reader opens before the child starts and stays open across the kill.
    db::Database reader = db::Database::open(db, false, true);
    ChildTest child(QStringLiteral("Child.DISABLED_KilledMidChange"), {{"TARVEX_CHILD_DIR", d.path()}});
    ASSERT_TRUE(child.waitForLine("changing")) << child.output().toStdString();
    child.signal(SIGKILL);
    child.waitForEnd();
    ASSERT_GT(QFileInfo(db + QStringLiteral("-journal")).size(), 0);
    // Its next query must see the 300 committed runs and none of the dead writer's titles.
    EXPECT_EQ(countUserRecords(reader), kCommittedRuns);
    // A statement on the reader's own connection, so this checks that connection rather than a new
    // one.
    db::Statement titles(*reader.state()->conn, std::string_view("SELECT count(*) FROM User WHERE Titles = 'half done'"));
    ASSERT_TRUE(titles.step());
    EXPECT_EQ(titles.column(0, db::ColumnKind::Long).toLong(), 0);
}

// ---- what killed writers leave, and links -------------------------------------

// A process id that no running process has.
pid_t deadPid()
{
    // The child leaves at once through _exit, which skips atexit handlers and stdio flushing
    // inherited from the parent; waitpid reaps it, so its pid belongs to no running process
    // afterwards.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// Declared ahead because FolderWriter's function type takes a WriterApp&.
struct WriterApp;

// The writers that put a file into a folder, each writing into d's folder.
struct FolderWriter {
    // Labels the writer's SCOPED_TRACE.
    const char* name;
    std::function<void(WriterApp&)> write;
};

struct WriterApp {
    TestApp t;
    ProgramDir& d;
    std::unique_ptr<MainWindow> main;
    explicit WriterApp(ProgramDir& dir) : d(dir)
    {
        t.app.state.ProgramPath = d.programPath();
        t.app.ini.UserDataDirectory = d.path();
        t.app.ini.LogWindowBufferSize = 512000;
        main = std::make_unique<MainWindow>(t.app);
        main->setStartupBegun();
        // USER.MDB is created with 50 runs only when missing; a folder that already has one, like
        // the 60000-run database of the folder test, keeps it.
        if (!d.exists("USER.MDB")) {
            UserOpenNewFile(t.app, d.file("USER.MDB"));
            addRuns(d.file("USER.MDB"), 50);
        }
        t.app.state.UserDatabaseName = d.file("USER.MDB");
        t.ui.messages.clear();
    }
    void saveAs(const QString& target)
    {
        UserFormLoadSearch(t.app, 1);
        t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(target));
        // The script rejects the dialog shown after the copy, so Save As does not wait for input.
        t.ui.dialogScripts.push_back([](QDialog& dialog) { dialog.reject(); });
        UserFormSaveAsFile(t.app);
    }
    void report()
    {
        UserFormLoadSearch(t.app, 1);
        // The from-date is set in the window before the report runs.
        searchForm(t.app).dateFromEdit->setText(QStringLiteral("01/01/2002"));
        runUsageReport(t.app);
    }
};

const FolderWriter kFolderWriters[] = {
    {"export", [](WriterApp& w) { exportExchangeFile(w.t.app, w.d.file("usage.dat")); }},
    {"USER.OUT", [](WriterApp& w) { w.report(); }},
    {"Save As", [](WriterApp& w) { w.saveAs(w.d.file("copy.mdb")); }},
};

TEST(KilledWriters, TheNextWriterIntoAFolderRemovesWhatAKilledOneLeft)
{
    // A real export killed in the middle...
    ProgramDir d;
    {
        TestApp t;
        UserOpenNewFile(t.app, d.file("USER.MDB"));
        // 60000 runs make an export last long enough to be caught while writing.
        addRuns(d.file("USER.MDB"), 60000);
    }
    QStringList left;
    // Up to 10 rounds, ending once a hidden temporary is found.
    for (int round = 0; round < 10 && left.isEmpty(); ++round) {
        ChildTest child(QStringLiteral("Child.DISABLED_ExportForever"), {{"TARVEX_CHILD_DIR", d.path()}});
        ASSERT_TRUE(child.waitForLine("exporting")) << child.output().toStdString();
        QThread::msleep(20 + randomDelayMs(200));
        child.signal(SIGKILL);
        child.waitForEnd();
        left = QDir(d.path()).entryList({QStringLiteral(".*tarvex-*")}, QDir::Files | QDir::Hidden);
    }
    ASSERT_FALSE(left.isEmpty()) << "no export was caught in the middle";
    // ...and, beside its leftover, those of other dead writers.
    const QString dead = QString::number(deadPid());
    for (const QString& name : {QStringLiteral(".copy.mdb.tarvex-%1-AbC123"), QStringLiteral(".copy.mdb.tarvex-%1-AbC123-journal"),
                                QStringLiteral(".USER.OUT.tarvex-%1-xYz789")})
        d.write(name.arg(dead), "left by a killed writer");
    // A live writer's file stays.
    const QString live = QStringLiteral(".usage.dat.tarvex-%1-LiVe00").arg(::getppid());
    d.write(live, "still being written");
    for (const FolderWriter& writer : kFolderWriters) {
        SCOPED_TRACE(writer.name);
        WriterApp w(d);
        writer.write(w);
        ASSERT_FALSE(w.t.app.state.ErrorFlag) << w.t.ui.texts().join("\n").toStdString();
        // After each writer only live remains: the killed export's leftover and the dead pid's
        // files are gone.
        EXPECT_EQ(QDir(d.path()).entryList({QStringLiteral(".*tarvex-*")}, QDir::Files | QDir::Hidden),
                  QStringList{live});
        // Two dead-pid leftovers are written again so the next writer also has something to
        // remove.
        for (const QString& name : {QStringLiteral(".copy.mdb.tarvex-%1-AbC123"), QStringLiteral(".USER.OUT.tarvex-%1-xYz789")})
            d.write(name.arg(dead), "left by a killed writer");
    }
}

// Writing onto a symbolic link replaces the file it points to; the link stays.
TEST(Links, WritesOntoALinkReplaceTheFileItPointsTo)
{
    struct Case {
        const char* what;
        const char* linkName;
        std::function<void(WriterApp&, const QString& link)> write;
        const char* written;  // found in the new file
    };
    const Case cases[] = {
        {"Save As", "copy.mdb", [](WriterApp& w, const QString& link) { w.saveAs(link); }, "SQLite format 3"},
        {"export", "usage.dat", [](WriterApp& w, const QString& link) { exportExchangeFile(w.t.app, link); },
         "\"User 50\""},
        {"USER.OUT", "USER.OUT", [](WriterApp& w, const QString&) { w.report(); }, "User 50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramDir d;
        QTemporaryDir elsewhere;
        // The real file lies outside the program folder; only the link lies inside it.
        const QString real = elsewhere.filePath(QStringLiteral("kept elsewhere"));
        {
            QFile f(real);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the old contents");
        }
        const QString link = d.file(QString::fromLatin1(c.linkName));
        ASSERT_TRUE(QFile::link(real, link));
        WriterApp w(d);
        c.write(w, link);
        ASSERT_FALSE(w.t.app.state.ErrorFlag) << w.t.ui.texts().join("\n").toStdString();
        // The link must still be a link, to the same file.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray now = f.readAll();
        // "SQLite format 3" is the header text of every SQLite database file.
        EXPECT_TRUE(now.contains(c.written)) << now.left(200).constData();
        // No temporary file left; the lock of a database the window keeps open may be there.
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("tarvex")),
                  QStringList{});
        // The Save As target must hold all 50 runs.
        if (std::string_view(c.what) == "Save As")
            EXPECT_EQ(userCount(real), 50);
    }
}

// ---- every end of the program -------------------------------------------------

TEST(ProgramEnds, EveryEndLeavesTheFileWholeAndTheLogClosed)
{
    struct Case {
        const char* how;
        int signal;  // 0: the program's own end (File > Exit, close box, configuration error)
        int code;
    };
    // Signals end with 128 plus their number: SIGTERM, 15 on Linux, gives 143.
    const Case cases[] = {
        {"exit", 0, 0}, {"error", 0, 1}, {"SIGTERM", SIGTERM, 128 + SIGTERM},
        {"SIGINT", SIGINT, 128 + SIGINT}, {"SIGHUP", SIGHUP, 128 + SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ProgramDir d;
        // TARVEX_CHILD_END tells the child how to end.
        ChildTest child(QStringLiteral("Child.DISABLED_WorkThenEnd"),
                        {{"TARVEX_CHILD_DIR", d.path()}, {"TARVEX_CHILD_END", QString::fromLatin1(c.how)}});
        ASSERT_TRUE(child.waitForLine("ready")) << child.output().toStdString();
        if (c.signal)
            child.signal(c.signal);
        // The exit code must match the way of ending.
        EXPECT_EQ(child.waitForEnd(), c.code) << child.output().toStdString();
        const QString path = d.file("USER.MDB");
        EXPECT_EQ(besides(path), QStringList{});  // no journal, no log, no lock left
        LoneCopy copy(path);
        EXPECT_TRUE(integrityOk(copy.path));
        // The child's 8 runs less the one it deleted leave 7.
        EXPECT_EQ(userCount(copy.path), 7);
        EXPECT_EQ(RawDb(copy.path).text("SELECT Title FROM File"), "Changed before the end");
        EXPECT_TRUE(d.read("disk.log").contains("The last words before the end")) << d.read("disk.log").toStdString();
    }
}

// ---- the children ----------------------------------------------------------------

// A port whose end is the program's: everything closed, then the process ends.
struct EndingPort : ScriptedUiPort {
    App* app = nullptr;
    // Closes everything through closeAtProgramEnd, flushes every C output stream, then _Exit,
    // which runs no destructors or atexit handlers, so only what closeAtProgramEnd closed is
    // closed.
    void endProgram(int code) override
    {
        closeAtProgramEnd(*app);
        std::fflush(nullptr);
        std::_Exit(code);
    }
};

struct ChildApp {
    // ui comes before app, which is built with it.
    EndingPort ui;
    App app{ui};
    std::unique_ptr<MainWindow> main;
    QString dir = childValue("TARVEX_CHILD_DIR");
    ChildApp()
    {
        // ui.app is set so endProgram can reach the application.
        ui.app = &app;
        app.state.ProgramPath = dir + u'/';
        app.ini.UserDataDirectory = dir;
        app.ini.LogWindowBufferSize = 512000;
        main = std::make_unique<MainWindow>(app);
        main->setStartupBegun();
    }
    QString file(const char* name) const { return dir + u'/' + QString::fromLatin1(name); }
};

// The DISABLED_ prefix keeps gtest from running these in an ordinary run; ChildTest is given their
// names to run one in a child process.
TEST(Child, DISABLED_Import)
{
    ChildApp c;
    c.ui.fileAnswers.push_back(ScriptedUiPort::chosen(c.file("imported.mdb")));
    QFile in(c.file("in.dat"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Printed before the import starts, which is the point the parent waits for.
    childSay("importing");
    UserFormImportExport(c.app, 1, in);
    childSay("imported");
}

TEST(Child, DISABLED_DeleteSelected)
{
    ChildApp c;
    UserOpenNewFile(c.app, c.file("USER.MDB"));
    addRuns(c.file("USER.MDB"), 4000);
    c.app.state.UserDatabaseName = c.file("USER.MDB");
    UserFormLoadSearch(c.app, 1);
    SearchWindow& f = searchForm(c.app);
    // 40 rounds of 100 lines each.
    for (int k = 0; k < 40; ++k) {
        // The list is sorted by creation: its first 100 lines are selection k.
        for (int i = 0; i < 100; ++i)
            f.recordList->selectionModel()->select(f.listModel->index(i), QItemSelectionModel::Select);
        c.ui.answers.push_back(MsgAnswer::Yes);
        f.clickDeleteSelected();
        ASSERT_FALSE(c.app.state.ErrorFlag) << c.ui.texts().join("\n").toStdString();
        // Printed only after the deletion returned without error.
        childSay("deleted " + QByteArray::number(k));
    }
}

TEST(Child, DISABLED_SaveAs)
{
    ChildApp c;
    UserOpenNewFile(c.app, c.file("USER.MDB"));
    addRuns(c.file("USER.MDB"), 20000);
    c.app.state.UserDatabaseName = c.file("USER.MDB");
    UserFormLoadSearch(c.app, 1);
    // Runs until killed.
    for (int i = 1;; ++i) {
        // Onto another name, then onto its own.
        for (const char* target : {"copy.mdb", "USER.MDB"}) {
            const QString open = c.app.state.UserDatabaseName;
            c.ui.fileAnswers.push_back(ScriptedUiPort::chosen(c.file(target)));
            UserFormSaveAsFile(c.app);
            ASSERT_FALSE(c.app.state.ErrorFlag) << c.ui.texts().join("\n").toStdString();
            // Save As rebinds the window to its target, so the name is set back and each round
            // copies from the same open file.
            c.app.state.UserDatabaseName = open;
        }
        childSay("saved " + QByteArray::number(i));
    }
}

TEST(Child, DISABLED_StartAndStop)
{
    const QString path = childValue("TARVEX_CHILD_DIR") + QStringLiteral("/USER.MDB");
    // Each round opens a new connection, as a separate writer would.
    for (int i = 1;; ++i) {
        RunRecord r;
        r.user = QStringLiteral("Ann");
        r.file = QStringLiteral("C:\\Data\\Run %1.MDB").arg(i);
        r.start = QStringLiteral("2003-01-16 09:00:00");
        db::Database d = db::Database::open(path, false, false);
        const std::int64_t id = startRun(d, r, QStringLiteral("2003-01-16 09:00:00"), 6.09f);
        // Printed after startRun returned, so a run may be stored but not yet reported.
        childSay("started " + QByteArray::number(id));
        stopRun(d, {RunSelector::By::Id, id, {}}, QStringLiteral("2003-01-16 10:00:00"),
                QStringLiteral("2003-01-16 10:00:00"), 6.09f);
        childSay("stopped " + QByteArray::number(id));
    }
}

// Changes every run and deletes most, with a cache so small that the new
// pages reach the file before the commit, and waits to be killed.
TEST(Child, DISABLED_KilledMidChange)
{
    RawDb d(childValue("TARVEX_CHILD_DIR") + QStringLiteral("/USER.MDB"), false);
    // A one-page cache makes changed pages reach the file before any commit.
    d.exec("PRAGMA cache_size=1");
    d.exec("BEGIN");
    // The update widens every run and the delete removes all past Rows 10, so many pages change.
    d.exec("UPDATE User SET Titles = 'half done', Descriptions = printf('%.250c', 'x')");
    d.exec("DELETE FROM User WHERE Rows > 10");
    childSay("changing");
    // The parent's SIGKILL ends the child here, with the transaction never committed.
    for (;;)
        ::pause();
}

TEST(Child, DISABLED_ExportForever)
{
    TestApp t;
    const QString dir = childValue("TARVEX_CHILD_DIR");
    t.app.state.UserDatabaseName = dir + QStringLiteral("/USER.MDB");
    // Exports forever, printing "exporting" before each pass.
    for (;;) {
        childSay("exporting");
        exportExchangeFile(t.app, dir + QStringLiteral("/usage.dat"));
    }
}

TEST(Child, DISABLED_WorkThenEnd)
{
    ChildApp c;
    // A termination signal ends the program with 128 plus its number, the codes the parent
    // expects.
    TerminationSignals onSignal([&](int s) { c.ui.endProgram(128 + s); });
    UserOpenNewFile(c.app, c.file("USER.MDB"));
    addRuns(c.file("USER.MDB"), 8);
    c.app.state.UserDatabaseName = c.file("USER.MDB");
    UserFormLoadSearch(c.app, 1);
    SearchWindow& f = searchForm(c.app);
    // A deletion and an edit with the window bound...
    f.recordList->setCurrentIndex(f.listModel->index(0));
    f.clickDelete();
    QString name = c.app.state.UserDatabaseName;
    FileInfoLoadData(c.app, USER, name);
    c.app.state.CurrentFileInfo.Title = QStringLiteral("Changed before the end");
    FileInfoSaveData(c.app, name);
    // ...and the disk log open with text still waiting for the pane.
    c.ui.fileAnswers.push_back(ScriptedUiPort::chosen(c.file("disk.log")));
    // The disk log is opened through the file dialog's queued answer.
    IOOpenOUTFile(c.app);
    ASSERT_FALSE(c.app.state.ErrorFlag) << c.ui.texts().join("\n").toStdString();
    IOWriteLog(c.app, QStringLiteral("The last words before the end"));
    const QString how = childValue("TARVEX_CHILD_END");
    childSay("ready");
    // "exit" and "error" end the program at once with 0 or 1.
    if (how == QLatin1String("exit"))
        c.ui.endProgram(0);
    if (how == QLatin1String("error"))
        c.ui.endProgram(1);
    // Otherwise the child waits in the event loop until a signal ends it.
    for (;;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace
