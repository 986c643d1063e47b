// Copying a user database between files and servers: every run field by
// field and the history of changes where the target can hold it, refusals
// that leave the target alone, --append, and faults in the middle (a full
// disk, a server session ended) after which the target is as it was.
#include "cli/Command.h"
#include "database/CopyDatabase.h"
#include "database/PostgresSchema.h"
#include "database/Corrections.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "database/engine/Postgres.h"
#include "support/CliRun.h"
#include "support/FaultVfs.h"
#include "support/Fixture.h"
#include "support/PgServer.h"
#include "support/RawSqlite.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Each run's stored columns with its rowid, ordered by rowid. Two databases compare equal only if
// the same values sit at the same rowids. Raw::rows keeps each value's SQLite type with it, so a
// value stored under another type also shows as a difference.
const QString kRuns = QStringLiteral(
    "SELECT rowid, Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, Descriptions, StartDateTimes, "
    "StopDateTimes, Custom1, Custom2, Custom3 FROM User ORDER BY rowid");
// The File row a copy carries over from the source. SetUp gives the source values here that the
// program's new files are not given, so a match shows the source's row replaced the target's own.
const QString kFileRow =
    QStringLiteral("SELECT Type, Version, Title, User, Description, Custom1, Custom2, Custom3 FROM File");

// n runs of three hours, run i on day i of a 28-day cycle from 2026-11-01
// at 09:00, Rows i; then one of each kind a copy must not bend: an open run,
// texts at their full size and beyond Latin-1, blank and missing values.
void addRuns(const QString& path, int n, int first = 1)
{
    // Opened writable. All inserts go into one transaction, so thousands of runs cost a single
    // commit.
    Raw d(path, false);
    d.exec(QStringLiteral("BEGIN"));
    sqlite3_stmt* st = nullptr;
    // One prepared INSERT is reused for every run. ?1 is the run number, from which Names, Files,
    // Titles and the account in Custom2 are built by SQL concatenation. ?2 and ?3 are start and
    // stop, and ?2 also fills CreatedDates and ModifiedDates. Descriptions and Custom3 stay NULL.
    sqlite3_prepare_v2(d.db,
                       "INSERT INTO User (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, "
                       "StartDateTimes, StopDateTimes, Custom1, Custom2) VALUES (?1, 'User ' || ?1, 'Run' || ?1 || "
                       "'.MDB', ?2, ?2, ?4, 'Run ' || ?1, ?2, ?3, 'Geology', 'ACC' || (?1 % 3))",
                       -1, &st, nullptr);
    // Versions as the program stores a Single: the float widened.
    sqlite3_bind_double(st, 4, double(6.09f));
    // Run i starts on 2026-11-01 plus i % 28 days at 09:00 and stops three hours later. Run 1 is
    // 2026-11-02 09:00 to 12:00, run 28 wraps to 2026-11-01, and run 101 falls on 2026-11-18.
    for (int i = first; i < first + n; ++i) {
        const QDateTime start(QDate(2026, 11, 1).addDays(i % 28), QTime(9, 0));
        // The dates in their stored text form, as Latin-1 bytes. SQLITE_TRANSIENT makes SQLite
        // copy them, since a and b end with each pass.
        const QByteArray a = db::formatStoredDateTime(start).toLatin1();
        const QByteArray b = db::formatStoredDateTime(start.addSecs(3 * 3600)).toLatin1();
        sqlite3_bind_int(st, 1, i);
        sqlite3_bind_text(st, 2, a.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, b.constData(), -1, SQLITE_TRANSIENT);
        // sqlite3_reset keeps the current bindings. So ?4, bound once before the loop, holds for
        // every row, while ?1 to ?3 are rebound each pass.
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    d.exec(QStringLiteral("COMMIT"));
}

void addOddRuns(const QString& path)
{
    // Titles is cut to 64 characters when edited, so a 64-character title sits exactly at its
    // limit. The description is 255 characters, ending in a non-ASCII letter.
    const QString title(64, u'T'), description = QString(254, u'd') + QStringLiteral("é");
    Raw d(path, false);
    // Two rows written as SQL text. Rows 900 has a four-byte emoji in Names, a Windows path, no
    // stop time (an open run), an empty Custom1 and a Custom2 padded with spaces. Rows 7 has empty
    // strings and NULLs in most fields, and is inserted last, so it holds the highest rowid. The
    // version is written with 17 significant digits, enough for the SQL literal to give back the
    // same double that addRuns binds.
    ASSERT_TRUE(d.exec(QStringLiteral(
        "INSERT INTO User (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, Descriptions, "
        "StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3) VALUES "
        "(900, 'Zoë Müller 😀', 'C:\\Data\\Ünïcode run.MDB', '2026-12-01 08:00:00', '2026-12-01 08:00:00', %1, "
        "'%2', '%3', '2026-12-01 08:00:00', NULL, '', ' padded ', NULL),"
        "(7, '', '', NULL, NULL, NULL, NULL, NULL, '2026-12-02 23:59:59', '2026-12-03 00:00:00', NULL, NULL, 'x')")
                           .arg(double(6.09f), 0, 'g', 17)
                           .arg(title, description)));
}

// The author that every change in these tests is recorded under: login, name, program and host, in
// the order a history entry's who reports them.
ChangeAuthor ann()
{
    return {QStringLiteral("ann"), QStringLiteral("Ann Smith"), QStringLiteral("tarvex-test"), QStringLiteral("lab-pc")};
}

// A history in every table: an edit, two deletions (one restored), a close.
void addHistory(const QString& path)
{
    // The history is made through the program's own correction functions, so the three tables and
    // the hash chain come out as the program writes them.
    db::Database d = db::Database::open(path, false, false);
    RunFields f;
    {
        // Run 2's stored fields are copied out, and only the title is changed before the edit.
        const auto run = readRun(d, 2);
        ASSERT_TRUE(run);
        f = run->fields;
    }
    f.title = QStringLiteral("Corrected title");
    amendRun(d, 2, f, ann(), QStringLiteral("typo"), false);
    // Runs 3 and 4 go to Deleted Runs. Restoring the first one listed leaves exactly one kept run,
    // which is why the copy tests expect deletedRuns to be 1.
    deleteRunsKeeping(d, {3, 4}, ann(), QStringLiteral("test runs"), false);
    const auto gone = deletedRuns(d);
    ASSERT_EQ(gone.size(), 2u);
    restoreRun(d, gone.front().deletedId, ann(), QStringLiteral("was real"));
    // SetUp's clock stands at 2026-12-05, so a close through 2026-11-05 lies in the past and is
    // accepted. Runs 1 to 4 start on 2026-11-02 to 2026-11-05, inside it.
    closePeriod(d, QDate(2026, 11, 5), ann(), QStringLiteral("November billed"));
}

QStringList historyTables(const QString& path)
{
    // Each history table is dumped whole, ordered by its first column, plus the sqlite_sequence
    // counter of Deleted Runs. Two files compare equal only if entries, kept runs, closes and the
    // next deletion id all match.
    Raw d(path);
    QStringList all;
    for (const char* t : {kHistoryTable, kDeletedRunsTable, kClosedPeriodsTable})
        all << QString::fromLatin1(t) + QStringLiteral(":")
                   + d.rows(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1").arg(QLatin1String(t))).join(u'\n');
    all << d.rows(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'Deleted Runs'"));
    return all;
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as the marker text. A file still missing after an attempt
    // therefore compares equal to its earlier reading.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Each test gets its own program directory with SOURCE.MDB made by the program, and a fixed
// corrections clock. FaultVfs is installed first, before any database is opened here.
struct Copy : ::testing::Test {
    TestApp t;
    ProgramDir dir;
    QString source;

    void SetUp() override
    {
        FaultVfs::install();
        // A fixed 2026-12-05 10:00 for every history entry, so entry times and hashes do not
        // depend on when the test runs. TearDown clears it again.
        setCorrectionsClock([] { return QDateTime(QDate(2026, 12, 5), QTime(10, 0)); });
        source = dir.file(QStringLiteral("SOURCE.MDB"));
        newFile(source);
        // The source's own row, which a copy takes over from the new database's.
        ASSERT_TRUE(Raw(source, false).exec(QStringLiteral(
            "UPDATE File SET Title = 'Probe lab, SX100', User = 'facility', Custom1 = 'site text'")));
    }
    void TearDown() override { setCorrectionsClock(nullptr); }

    void newFile(const QString& path)
    {
        // The file is made by the program's own new-file path, so it has the tables and File row
        // the program makes. That path reports failure through ErrorFlag.
        UserOpenNewFile(t.app, path);
        ASSERT_FALSE(t.app.state.ErrorFlag);
    }
    // Files in the folder other than the given ones: leftovers of a copy.
    QStringList others(const QStringList& expected) const
    {
        // Hidden files are listed too, so a leftover is found whatever its name.
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& e : expected)
            names.removeAll(e);
        return names;
    }
};

// 40 ordinary runs, the two odd runs and a history with every kind of entry. The copy's counts
// must equal the source's, its notes must be empty (nothing left behind), and its checksum must be
// 64 characters long.
TEST_F(Copy, ANewFileGetsEveryRunFieldByFieldAndTheHistoryWithItsChainIntact)
{
    addRuns(source, 40);
    addOddRuns(source);
    addHistory(source);
    const QString target = dir.file(QStringLiteral("COPY.MDB"));
    const CopyResult r = copyUserDatabase(t.app, source, target);

    EXPECT_TRUE(r.targetCreated);
    EXPECT_EQ(r.runs, Raw(source).integer(QStringLiteral("SELECT count(*) FROM User")));
    EXPECT_EQ(r.historyEntries, Raw(source).integer(QStringLiteral("SELECT count(*) FROM \"Run History\"")));
    EXPECT_EQ(r.deletedRuns, 1);
    EXPECT_EQ(r.closedPeriods, 1);
    EXPECT_TRUE(r.notes.isEmpty()) << r.notes.join(u'\n').toStdString();
    EXPECT_EQ(r.checksum.size(), 64);
    // Compared as typed Raw rows: each run must keep its rowid, every value and that value's
    // SQLite type.
    EXPECT_EQ(Raw(target).rows(kRuns), Raw(source).rows(kRuns));
    EXPECT_EQ(Raw(target).rows(kFileRow), Raw(source).rows(kFileRow));
    EXPECT_EQ(historyTables(target), historyTables(source));
    // Opened read-only. checkHistory returns nothing when the chain checks, so EXPECT_FALSE means
    // every copied entry still links.
    db::Database copied = db::Database::open(target, false, true);
    EXPECT_FALSE(checkHistory(copied)) << "the copied chain no longer checks";
    // The copy is a database the program opens and changes as any other.
    EXPECT_EQ(countUserRecords(copied), r.runs);
    copied.close();
    // Only the two databases remain in the folder; no journal or temporary file outlives a copy
    // that succeeded.
    EXPECT_EQ(others({QStringLiteral("SOURCE.MDB"), QStringLiteral("COPY.MDB")}), QStringList());
}

// Every refusal must throw CopyRefused with the expected words in its reason, and leave both files
// byte for byte as they were.
TEST_F(Copy, RefusalsLeaveTheTargetAsItWas)
{
    addRuns(source, 5);
    const QString full = dir.file(QStringLiteral("FULL.MDB"));
    newFile(full);
    addRuns(full, 3);
    // An SQLite file with one unrelated table. It serves both as a target and as a source that is
    // not a user database.
    const QString notUser = dir.file(QStringLiteral("OTHER.DB"));
    {
        sqlite3* other = nullptr;
        sqlite3_open(QFile::encodeName(notUser).constData(), &other);
        sqlite3_exec(other, "CREATE TABLE Things (a)", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
    const struct {
        const char* name;
        QString from, to;
        const char* says;
    } cases[] = {
        {"a target with runs", source, full, "already holds 3 runs"},
        {"the same file", source, source, "are the same database"},
        {"a target that is no user database", source, notUser, "has no table \"User\""},
        {"a source that is no user database", notUser, full, "has no table \"User\""},
        {"a source that is missing", dir.file(QStringLiteral("NONE.MDB")), full, "was not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes are taken before each attempt, so even a copy that wrote and then undid its
        // changes must restore the file exactly.
        const QByteArray before = bytesOf(c.to), sourceBefore = bytesOf(c.from);
        try {
            copyUserDatabase(t.app, c.from, c.to);
            // Reached only if the call returns normally; any other exception type fails the test
            // through gtest.
            ADD_FAILURE() << "copied";
        } catch (const CopyRefused& e) {
            EXPECT_TRUE(e.reason.contains(QLatin1String(c.says))) << e.reason.toStdString();
        }
        EXPECT_EQ(bytesOf(c.to), before);
        EXPECT_EQ(bytesOf(c.from), sourceBefore);
    }
}

// After addHistory the source holds 5 runs: 6, minus runs 3 and 4, plus the one restored. Appended
// after the target's Rows 101 to 103, they get 104 to 108, so firstRows is 104 and lastRows is 103
// + 5.
TEST_F(Copy, AppendNumbersRowsOnFromTheTargetsLastAndLeavesTheHistoryBehind)
{
    addRuns(source, 6);
    addHistory(source);
    const QString target = dir.file(QStringLiteral("TARGET.MDB"));
    newFile(target);
    addRuns(target, 3, 101);  // Rows 101..103
    CopyOptions append;
    append.append = true;
    const CopyResult r = copyUserDatabase(t.app, source, target, append);

    const long long sourceRuns = Raw(source).integer(QStringLiteral("SELECT count(*) FROM User"));
    EXPECT_EQ(r.runs, sourceRuns);
    EXPECT_EQ(r.firstRows, 104);
    EXPECT_EQ(r.lastRows, 103 + sourceRuns);
    // Every field but Rows as in the source, in the source's order, after the target's own.
    const QString fields = QStringLiteral(
        "SELECT Names, Files, CreatedDates, ModifiedDates, Versions, Titles, Descriptions, StartDateTimes, "
        "StopDateTimes, Custom1, Custom2, Custom3 FROM User %1 ORDER BY rowid");
    // The target's own runs are filtered out by Rows > 103. The rest must match the source in
    // rowid order, with Rows left out because it is renumbered.
    EXPECT_EQ(Raw(target).rows(fields.arg(QStringLiteral("WHERE Rows > 103"))), Raw(source).rows(fields.arg(QString())));
    // '1:' is SQLite's integer type code as Raw::rows prefixes it. The eight values show the
    // target's three runs kept, followed by the five appended.
    EXPECT_EQ(Raw(target).rows(QStringLiteral("SELECT Rows FROM User ORDER BY rowid")).join(u','),
              QStringLiteral("1:101,1:102,1:103,1:104,1:105,1:106,1:107,1:108"));
    // The source's history is not mixed into the target's.
    EXPECT_EQ(Raw(target).rows(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'Run History'")),
              QStringList{QStringLiteral("1:0")});
    // An append is expected to give three notes, the first saying that Run History stays in the
    // source.
    ASSERT_EQ(r.notes.size(), 3) << r.notes.join(u'\n').toStdString();
    EXPECT_TRUE(r.notes[0].contains(QLatin1String("\"Run History\" stay in"))) << r.notes[0].toStdString();
}

// Source runs 1 to 4 start 2026-11-02 to 11-05. The target's runs with Rows 50 and 51 start on
// 2026-11-23 and 11-24, after the close through 11-03. Source runs 1 and 2 fall inside the closed
// period.
TEST_F(Copy, AppendRefusesRunsThatWouldGoIntoAClosedPeriod)
{
    addRuns(source, 4);  // starting 2026-11-02..05
    const QString target = dir.file(QStringLiteral("TARGET.MDB"));
    newFile(target);
    addRuns(target, 2, 50);
    {
        db::Database d = db::Database::open(target, false, false);
        closePeriod(d, QDate(2026, 11, 3), ann(), QStringLiteral("billed"));
    }
    // Taken after the close, so the refused append must leave the file exactly as closed.
    const QByteArray before = bytesOf(target);
    CopyOptions append;
    append.append = true;
    try {
        copyUserDatabase(t.app, source, target, append);
        ADD_FAILURE() << "copied into a closed period";
    } catch (const CopyRefused& e) {
        EXPECT_TRUE(e.reason.contains(QLatin1String("closed through 2026-11-03"))) << e.reason.toStdString();
        // The reason names the closing date and the start of the first source run inside the
        // period.
        EXPECT_TRUE(e.reason.contains(QLatin1String("start 2026-11-02 09:00:00"))) << e.reason.toStdString();
    }
    EXPECT_EQ(bytesOf(target), before);
}

// Two targets under the same write limit. A new file must not exist after the failure; an existing
// empty database must keep its tables and File row. Copying 20000 runs is expected to run past the
// limit set for FailingWrites.
TEST_F(Copy, AFullDiskMidwayLeavesNoTargetOrTheOldOneAndTheSourceUntouched)
{
    addRuns(source, 20000);
    const QByteArray sourceBefore = bytesOf(source);
    const QString existing = dir.file(QStringLiteral("EMPTY.MDB"));
    newFile(existing);
    const struct {
        const char* name;
        QString target;
        bool exists;
    } cases[] = {
        {"a new file", dir.file(QStringLiteral("NEW.MDB")), false},
        {"an empty database", existing, true},
    };
    const QString everything = QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken from the existing empty database before each case; only the existing-target case
        // compares with them.
        const QStringList tables = Raw(existing).rows(everything), file = Raw(existing).rows(kFileRow);
        try {
            // Scoped to the try block, so the checks below and the next case write normally.
            FailingWrites disk(300000);
            copyUserDatabase(t.app, source, c.target);
            ADD_FAILURE() << "copied onto a full disk";
        } catch (const db::EngineError& e) {
            EXPECT_TRUE(e.description().contains(QLatin1String("disk is full"))) << e.what();
        }
        // A refused write count above zero shows the copy really met the limit.
        EXPECT_GT(FaultVfs::refusedWrites(), 0);
        EXPECT_EQ(QFileInfo::exists(c.target), c.exists);
        if (c.exists) {
            // The rollback that the full disk cut short is finished by the next open.
            db::Database::open(c.target, false, true).close();
            // The existing target then holds no runs, and its File row and schema are as before
            // the attempt.
            EXPECT_EQ(Raw(c.target).rows(kRuns), QStringList());
            EXPECT_EQ(Raw(c.target).rows(kFileRow), file);
            EXPECT_EQ(Raw(c.target).rows(everything), tables);
        }
        // Neither case leaves NEW.MDB, a journal or any other file behind.
        EXPECT_EQ(others({QStringLiteral("SOURCE.MDB"), QStringLiteral("EMPTY.MDB")}), QStringList());
    }
    // The source is only read: its bytes are unchanged after both failed copies.
    EXPECT_EQ(bytesOf(source), sourceBefore);
    // With room on the disk the same copy goes through.
    EXPECT_EQ(copyUserDatabase(t.app, source, existing).runs, 20000);
}

// A trigger in the target rewrites the title of the row with Rows 7 right after it is inserted.
// The count still agrees, but the stored run differs from the source's. The copy must refuse, say
// it rolled back, and leave the target with no runs.
TEST_F(Copy, RunsThatComeBackDifferentRollTheCopyBack)
{
    addRuns(source, 10);
    const QString target = dir.file(QStringLiteral("TARGET.MDB"));
    newFile(target);
    // Another program's trigger bends what is stored; the count still agrees.
    ASSERT_TRUE(Raw(target, false).exec(QStringLiteral(
        "CREATE TRIGGER bend AFTER INSERT ON User WHEN new.Rows = 7 BEGIN "
        "UPDATE User SET Titles = 'changed' WHERE rowid = new.rowid; END")));
    try {
        copyUserDatabase(t.app, source, target);
        ADD_FAILURE() << "a changed run was kept";
    } catch (const CopyRefused& e) {
        EXPECT_TRUE(e.reason.contains(QLatin1String("differ"))) << e.reason.toStdString();
        EXPECT_TRUE(e.reason.contains(QLatin1String("rolled back"))) << e.reason.toStdString();
    }
    EXPECT_EQ(Raw(target).integer(QStringLiteral("SELECT count(*) FROM User")), 0);
}

// ---- the command line -------------------------------------------------------------

struct CopyCli : Copy {
    // Inserts --program-dir after the command word, so args[0] stays the command. The CLI runs in
    // this process and its exit code and output are captured.
    CliResult cli(QStringList args) const
    {
        args.insert(1, QStringLiteral("--program-dir=") + sampleDir());
        return runCliInProcess(args);
    }
};

// One CLI session. A copy to a new file succeeds; the same copy again is refused with exit 1 and a
// hint about --append. The append then numbers Rows 13 to 24 after the 12 already there. Usage
// errors end with exit 2.
TEST_F(CopyCli, SaysWhatItCopiedAndWhyItRefused)
{
    addRuns(source, 12);
    const QString target = dir.file(QStringLiteral("OUT.MDB"));
    CliResult r = cli({"copy", "--from", source, "--to", target});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("Copied 12 runs (Rows 1 to 12) from ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("(a new database)")) << r.out.toStdString();
    // out holds bytes, so it is decoded first; the pattern requires 64 lowercase hex digits after
    // the label.
    EXPECT_TRUE(QString::fromUtf8(r.out).contains(QRegularExpression(QStringLiteral("SHA-256 [0-9a-f]{64}"))));

    r = cli({"copy", "--from", source, "--to", target});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("already holds 12 runs"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("--append"))) << r.err.toStdString();

    r = cli({"copy", "--from", source, "--to", target, "--append"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("Copied 12 runs (Rows 13 to 24)")) << r.out.toStdString();

    // Usage errors: a missing --to or --from, and '-' given as a path, which the message ties to
    // standard input or output.
    const struct {
        QStringList args;
        const char* says;
    } wrong[] = {
        {{"copy", "--from", source}, "give --from and --to"},
        {{"copy", "--to", target}, "give --from and --to"},
        {{"copy", "--from", source, "--to", "-"}, "standard input or output"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.args.join(u' ').toStdString());
        r = cli(w.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String(w.says))) << r.err.toStdString();
    }
}

// The same write limit through the CLI: exit 1, a message that the copy failed and was rolled back
// because the disk was full, and no target file.
TEST_F(CopyCli, AFullDiskIsSaidAndTheTargetIsNotMade)
{
    addRuns(source, 20000);
    const QString target = dir.file(QStringLiteral("OUT.MDB"));
    CliResult r;
    {
        // FailingWrites ends with this block, before the checks.
        FailingWrites disk(300000);
        r = cli({"copy", "--from", source, "--to", target});
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("failed and was rolled back"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("full"), Qt::CaseInsensitive)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("was not made; nothing was stored"))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
}

// ---- servers --------------------------------------------------------------------------

// A server database on the test server, its instrument the scratch schema,
// its sessions named so a test can find them.
QString serverDb(const PgScratch& scratch)
{
    // withInstrumentSchema gives the connection text for the scratch schema. The session name
    // copytest_<schema> lets a test find this copy's sessions and no others.
    QString c = withInstrumentSchema(pgTestServer(), scratch.schema());
    const QString name = QStringLiteral("copytest_") + scratch.schema();
    // A URI-form connection string takes application_name as one more query parameter; a
    // keyword/value string takes it as a space-separated pair.
    return c.startsWith(QLatin1String("postgres")) ? c + QStringLiteral("&application_name=") + name
                                                   : c + QStringLiteral(" application_name=") + name;
}

// Two scratch schemas, a and b, on the test server. TARVEX_REQUIRE_PG comes first, so nothing is
// made when the server requirement is not met.
struct CopyServer : Copy {
    std::unique_ptr<PgScratch> a, b;
    void SetUp() override
    {
        TARVEX_REQUIRE_PG();
        Copy::SetUp();
        a = std::make_unique<PgScratch>();
        b = std::make_unique<PgScratch>();
    }
    // Runs one query on the scratch schema's own connection and returns the first column of its
    // first row. A query that returns no row fails the test.
    long long count(PgScratch& s, const char* sql) const
    {
        db::pg::Statement st(s.conn(), std::string_view(sql));
        EXPECT_TRUE(st.step());
        return st.integer(0);
    }
};

// 1234 ordinary runs plus the odd runs and a history travel from a file to schema a, from a to b,
// and from b back to a file. The checksum must be the same on every leg, and the file that comes
// back must match the source field by field, history included.
TEST_F(CopyServer, AFileToAServerToAnotherAndBackToAFileKeepsEveryRunFieldByField)
{
    addRuns(source, 1234);
    addOddRuns(source);
    addHistory(source);
    const CopyResult up = copyUserDatabase(t.app, source, serverDb(*a));
    EXPECT_TRUE(up.targetCreated);
    EXPECT_EQ(up.runs, Raw(source).integer(QStringLiteral("SELECT count(*) FROM User")));
    // The history goes up with the runs, its chain intact on the server.
    EXPECT_TRUE(up.notes.isEmpty()) << up.notes.join(u'\n').toStdString();
    EXPECT_EQ(up.historyEntries, Raw(source).integer(QStringLiteral("SELECT count(*) FROM \"Run History\"")));
    EXPECT_EQ(up.deletedRuns, 1);
    EXPECT_EQ(up.closedPeriods, 1);
    {
        db::Database onServer = db::Database::open(serverDb(*a), false, true);
        EXPECT_FALSE(checkHistory(onServer)) << "the chain no longer checks on the server";
        onServer.close();
    }

    // As the server holds them: an open run's stop is NULL, a Single a real.
    EXPECT_EQ(count(*a, "SELECT count(*) FROM \"User\" WHERE \"StopDateTimes\" IS NULL"), 1);
    // Every run stores the widened 6.09 except the second odd run, whose Versions is NULL; hence
    // runs minus one.
    EXPECT_EQ(count(*a, "SELECT count(*) FROM \"User\" WHERE \"Versions\" = real '6.09'"), up.runs - 1);
    EXPECT_EQ(count(*a, "SELECT count(*) FROM \"File\" WHERE \"Title\" = 'Probe lab, SX100'"), 1);
    // New runs on the server go on after the copied rowids.
    const long long top = count(*a, "SELECT max(rowid) FROM \"User\"");
    // A new row takes the server's next rowid, which must follow the highest copied one. The row
    // is removed again before the next copy.
    EXPECT_EQ(count(*a, "INSERT INTO \"User\" (\"Rows\") VALUES (0) RETURNING rowid"), top + 1);
    a->conn().exec("DELETE FROM \"User\" WHERE \"Rows\" = 0");

    const CopyResult across = copyUserDatabase(t.app, serverDb(*a), serverDb(*b));
    // The same checksum is expected whether the copy is file to server or server to server.
    EXPECT_EQ(across.checksum, up.checksum);
    const QString back = dir.file(QStringLiteral("BACK.MDB"));
    const CopyResult down = copyUserDatabase(t.app, serverDb(*b), back);
    EXPECT_EQ(down.checksum, up.checksum);
    EXPECT_EQ(Raw(back).rows(kRuns), Raw(source).rows(kRuns));
    EXPECT_EQ(Raw(back).rows(kFileRow), Raw(source).rows(kFileRow));
    EXPECT_EQ(historyTables(back), historyTables(source));

    // A server with runs is refused as a file is; --append adds after them.
    try {
        copyUserDatabase(t.app, source, serverDb(*b));
        ADD_FAILURE() << "copied onto runs";
    } catch (const CopyRefused& e) {
        EXPECT_TRUE(e.reason.contains(QLatin1String("already holds"))) << e.reason.toStdString();
    }
    CopyOptions append;
    append.append = true;
    // The closed period came over with the history: the runs inside it are
    // refused there as in a file, and nothing is added.
    try {
        copyUserDatabase(t.app, back, serverDb(*b), append);
        ADD_FAILURE() << "appended into a closed period";
    } catch (const CopyRefused& e) {
        EXPECT_TRUE(e.reason.contains(QLatin1String("closed through"))) << e.reason.toStdString();
    }
    // Still exactly the first copy's runs: the refused append added none.
    EXPECT_EQ(count(*b, "SELECT count(*) FROM \"User\""), up.runs);
    // With the close removed by hand, the same append goes through.
    b->conn().exec("DELETE FROM \"Closed Periods\"");
    const CopyResult more = copyUserDatabase(t.app, back, serverDb(*b), append);
    // On from the Rows of the last run by rowid (the odd one's 7), as import --append numbers.
    EXPECT_EQ(more.firstRows, 8);
    EXPECT_EQ(count(*b, "SELECT count(*) FROM \"User\""), 2 * up.runs);
    // And a server is the same database as itself.
    try {
        copyUserDatabase(t.app, serverDb(*b), serverDb(*b), append);
        ADD_FAILURE() << "copied a server into itself";
    } catch (const CopyRefused& e) {
        EXPECT_TRUE(e.reason.contains(QLatin1String("the same database"))) << e.reason.toStdString();
    }
}

// Once 3000 runs are reported done, the progress callback ends the copy's session from b's
// connection, finding it by application_name; killed limits this to one attempt. The copy must
// throw a lost-connection error saying nothing was stored, the schema must hold no runs, and a
// second copy must succeed.
TEST_F(CopyServer, ASessionEndedMidCopyStoresNothingAndSaysWhy)
{
    addRuns(source, 6000);
    const QByteArray sourceBefore = bytesOf(source);
    const QString target = serverDb(*a);
    CopyOptions options;
    bool killed = false;
    options.progress = [&](long long done) {
        if (done < 3000 || killed)
            return;
        killed = true;
        db::pg::Statement kill(b->conn(), std::string_view(
            "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = ?"));
        kill.bindText(1, (QStringLiteral("copytest_") + a->schema()).toStdString());
        ASSERT_TRUE(kill.step());
        // Exactly one session carries this copy's name.
        EXPECT_EQ(kill.integer(0), 1);
    };
    try {
        copyUserDatabase(t.app, source, target, options);
        ADD_FAILURE() << "the copy went on without its session";
    } catch (const db::pg::ServerError& e) {
        EXPECT_TRUE(e.connectionLost()) << e.what();
        EXPECT_TRUE(e.description().contains(QLatin1String("was not stored"))) << e.what();
    }
    EXPECT_TRUE(killed);
    // The instrument's tables were set up before the copy began; no run stayed.
    EXPECT_EQ(count(*a, "SELECT count(*) FROM \"User\""), 0);
    EXPECT_EQ(bytesOf(source), sourceBefore);
    // Run again, the copy goes through.
    EXPECT_EQ(copyUserDatabase(t.app, source, target).runs, 6000);
}

// The CLI names the server schema with --to-instrument on the way up and --instrument on the way
// down. The checksum printed after 'SHA-256 ' (8 characters) on the way up must reappear on the
// way down.
TEST_F(CopyServer, TheCommandCopiesToAServerAndBackWithTheSameChecksum)
{
    addRuns(source, 300);
    const QString back = dir.file(QStringLiteral("BACK.MDB"));
    const QStringList up = {"copy", "--program-dir", sampleDir(), "--from", source, "--to", pgTestServer(),
                            "--to-instrument", a->schema()};
    CliResult r = runCliInProcess(up);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("(its tables set up)")) << r.out.toStdString();
    const QByteArray sum = r.out.mid(r.out.indexOf("SHA-256 ") + 8, 64);
    r = runCliInProcess({"copy", "--program-dir", sampleDir(), "--from", pgTestServer(), "--instrument", a->schema(),
                         "--to", back});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("SHA-256 " + sum)) << r.out.toStdString();
    EXPECT_EQ(Raw(back).rows(kRuns), Raw(source).rows(kRuns));
    // Again onto the server's runs: refused, exit 1, nothing added.
    r = runCliInProcess(up);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("already holds 300 runs"))) << r.err.toStdString();
    EXPECT_EQ(count(*a, "SELECT count(*) FROM \"User\""), 300);
}

}  // namespace
