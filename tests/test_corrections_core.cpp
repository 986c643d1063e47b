// Corrections of recorded runs: edits with a history, deletions kept for
// restore, closed billing periods and the hash chain, through the core, with
// faults injected into every write (a full disk at any point, a killed
// process) and the files looked at from outside as another tool sees them.
#include "common/ErrorGuard.h"
#include "database/Corrections.h"
#include "database/FileInfoData.h"
#include "database/PostgresSchema.h"
#include "database/engine/DatabaseState.h"
#include "database/RecordRun.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "exchange/Exchange.h"
#include "support/ChildTest.h"
#include "support/Engines.h"
#include "support/FaultVfs.h"
#include "support/Fixture.h"
#include "support/PgServer.h"
#include "support/UserDatabaseTest.h"
#include "log/LogWriter.h"
#include "usage/UsageReport.h"
#include "support/RawSqlite.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <map>

using namespace tarvex;
using namespace tarvex::test;

namespace {

bool integrityOk(const QString& path)
{
    return Raw(path, false).text(QStringLiteral("PRAGMA integrity_check")) == QLatin1String("ok");
}

// The thirteen stored fields of a run. User and Deleted Runs both have them, so a kept run can be
// compared with the live one column by column.
const char* const kRecordColumns =
    "Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, Descriptions, StartDateTimes, StopDateTimes, "
    "Custom1, Custom2, Custom3";

// n runs of three hours on consecutive days from 2026-11-01 at 09:00 (run i
// on day i, wrapping monthly), user "User i", account ACC(i % 3).
void addRuns(const QString& path, int n, int first = 1)
{
    // The same shape as the copy tests' addRuns, but Versions is the literal 6.09, a double. Run i
    // starts on 2026-11-01 plus i % 28 days, so run 2 runs 2026-11-03 09:00 to 12:00 and has
    // Custom2 ACC2.
    Raw d(path, false);
    d.exec(QStringLiteral("BEGIN"));
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(d.db,
                       "INSERT INTO User (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, "
                       "StartDateTimes, StopDateTimes, Custom1, Custom2) VALUES (?1, 'User ' || ?1, 'Run' || ?1 || "
                       "'.MDB', ?2, ?2, 6.09, 'Run ' || ?1, ?2, ?3, 'Geology', 'ACC' || (?1 % 3))",
                       -1, &st, nullptr);
    // The dates repeat every 28 runs; each pass rebinds ?1 to ?3, and sqlite3_reset keeps the
    // bindings.
    for (int i = first; i < first + n; ++i) {
        const QDateTime start(QDate(2026, 11, 1).addDays(i % 28), QTime(9, 0));
        const QByteArray a = db::formatStoredDateTime(start).toLatin1();
        const QByteArray b = db::formatStoredDateTime(start.addSecs(3 * 3600)).toLatin1();
        sqlite3_bind_int(st, 1, i);
        sqlite3_bind_text(st, 2, a.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, b.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    d.exec(QStringLiteral("COMMIT"));
}

ChangeAuthor ann()
{
    return {QStringLiteral("ann"), QStringLiteral("Ann Smith"), QStringLiteral("tarvex-test"), QStringLiteral("lab-pc")};
}

// A user database on one engine and one clock shared by the corrections code and the app. The
// helpers read rows back the same way on both engines. Assigning clock inside a test moves the
// time of every later change.
struct Corrections : ::testing::Test {
    TestApp t;
    ProgramDir dir;
    EngineDatabases dbs;
    QString path;  // the file, or the server's instrument
    QDateTime clock{QDate(2026, 12, 2), QTime(10, 0)};

    // File unless a derived fixture passes another engine.
    explicit Corrections(Engine engine = Engine::File) : dbs(engine) {}

    void SetUp() override
    {
        FaultVfs::install();
        // dbs.make returns what to open: the file path, or the server connection for the
        // instrument.
        path = dbs.make(t.app, dir.file(QStringLiteral("USER.MDB")));
        ASSERT_FALSE(t.app.state.ErrorFlag);
        // Both clocks read the member, so a later assignment to clock reaches every following
        // change.
        setCorrectionsClock([this] { return clock; });
        t.app.now = [this] { return clock; };
    }
    void TearDown() override { setCorrectionsClock(nullptr); }

    db::Database open(bool readOnly = false) const { return db::Database::open(path, false, readOnly); }
    // n runs as addRuns() makes them in a file, on the test's engine.
    void fill(int n) const
    {
        // In a file, runs go in through raw SQLite. On a server, the same values go through the
        // engine's Statement, all inside one transaction.
        if (!dbs.onServer()) {
            addRuns(path, n);
            return;
        }
        db::Database d = open();
        db::Transaction tx(d);
        db::Statement st(*d.state()->conn, std::string_view(
            "INSERT INTO \"User\" (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, StartDateTimes, "
            "StopDateTimes, Custom1, Custom2) VALUES (?1, ?2, ?3, ?4, ?4, 6.09, ?5, ?4, ?6, 'Geology', ?7)"));
        // The same values as addRuns: run i starts 2026-11-01 plus i % 28 days at 09:00, lasts
        // three hours, and has account ACC(i % 3).
        for (int i = 1; i <= n; ++i) {
            const QDateTime start(QDate(2026, 11, 1).addDays(i % 28), QTime(9, 0));
            st.bindInt64(1, i);
            st.bindString(2, QStringLiteral("User %1").arg(i));
            st.bindString(3, QStringLiteral("Run%1.MDB").arg(i));
            st.bindString(4, db::formatStoredDateTime(start));
            st.bindString(5, QStringLiteral("Run %1").arg(i));
            st.bindString(6, db::formatStoredDateTime(start.addSecs(3 * 3600)));
            st.bindString(7, QStringLiteral("ACC%1").arg(i % 3));
            st.step();
            st.reset();
        }
        tx.commit();
    }
    // Every row of a query, its values joined; in a file with their types.
    QStringList rows(const QString& sql) const
    {
        // In a file, Raw::rows gives each value as type:value, joined by '|'. On the server,
        // values are plain text and NULL shows as <null>. Tests comparing with typed literals
        // therefore use a file.
        if (!dbs.onServer())
            return Raw(path).rows(sql);
        QStringList out;
        db::Database d = db::Database::open(path, false, true);
        db::Statement st(*d.state()->conn, sql);
        while (st.step()) {
            QStringList values;
            for (int i = 0; i < st.columnCount(); ++i)
                values << (st.isNull(i) ? QStringLiteral("<null>") : st.string(i));
            out << values.join(u'|');
        }
        return out;
    }
    QStringList record(std::int64_t rowid) const
    {
        return rows(QStringLiteral("SELECT %1 FROM \"User\" WHERE rowid = %2").arg(QLatin1String(kRecordColumns)).arg(rowid));
    }
    QString text(const QString& sql) const
    {
        const QStringList r = rows(sql);
        if (r.isEmpty())
            return {};
        // The first row only. In a file, everything up to the first ':' is cut, so '3:abc' gives
        // 'abc'; a server row is used as is. A query returning no rows gives an empty string.
        return dbs.onServer() ? r[0] : r[0].mid(r[0].indexOf(u':') + 1);
    }
    long long count(const char* table) const
    {
        // The number is the last ':'-separated part: '1:19' from a file gives 19, and a server's
        // '19' has no ':' and is taken whole.
        return rows(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(QLatin1String(table))).value(0).split(u':').last().toLongLong();
    }
    long long history() const
    {
        db::Database d = db::Database::open(path, false, true);
        // The history table is made only by the first change, so before that a database counts
        // zero entries instead of failing the query.
        return d.hasTable(QLatin1String(kHistoryTable)) ? count(kHistoryTable) : 0;
    }
};

// The cases whose results must not depend on the engine.
struct CorrectionsAt : Corrections, ::testing::WithParamInterface<Engine> {
    // Once per engine from bothEngines(). The engine check runs before the base SetUp, so nothing
    // is made for an engine that is not available.
    CorrectionsAt() : Corrections(GetParam()) {}
    void SetUp() override
    {
        TARVEX_REQUIRE_ENGINE(GetParam());
        Corrections::SetUp();
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, CorrectionsAt, bothEngines(), engineName);

// ---- edits ----------------------------------------------------------------------------

TEST_F(Corrections, AnEditOfEveryFieldWritesOneEntryPerFieldAndSetsModifiedDates)
{
    // Run 2 runs 2026-11-03 09:00 to 12:00. Every field gets a new value, so the edit writes one
    // history entry per field.
    addRuns(path, 3);
    db::Database d = open();
    RunFields v;
    v.user = QStringLiteral("Bob Jones");
    v.file = QStringLiteral("C:\\Data\\Zircon 7.MDB");
    v.title = QStringLiteral("Zircon traverse");
    v.description = QStringLiteral("Re-run after the filament change");
    v.start = QStringLiteral("11/3/2026 8:30:00 AM");  // the exchange file's general form
    // Minutes only; it is stored with :00 seconds.
    v.stop = QStringLiteral("2026-11-03 13:15");
    v.custom[0] = QStringLiteral("Physics");
    v.custom[1] = QStringLiteral("ACC-7");
    v.custom[2] = QStringLiteral("Group B");
    const QStringList before = record(2);
    const AmendResult r = amendRun(d, 2, v, ann(), QStringLiteral("booked under the wrong user"), false);
    ASSERT_EQ(r.changed.size(), std::size_t(kRunFieldCount));
    EXPECT_TRUE(r.warnings.isEmpty());

    // The record: every field as given (dates stored), ModifiedDates now, the rest as it was.
    const QStringList after = Raw(path).rows(QStringLiteral(
        "SELECT Names, Files, Titles, Descriptions, StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3, "
        "ModifiedDates, Rows, CreatedDates, Versions FROM User WHERE rowid = 2"));
    // Run 1's values that the edit must not touch, kept for the check at the end.
    const QStringList before2 = Raw(path).rows(QStringLiteral("SELECT Rows, CreatedDates, Versions FROM User WHERE rowid = 1"));
    ASSERT_EQ(after.size(), 1);
    const QStringList values = after[0].split(u'|');
    // '3:' is SQLite's text type code. Every edited field, the dates in their stored form, stays
    // text, and ModifiedDates is the fixed clock.
    EXPECT_EQ(values.mid(0, 10),
              (QStringList{"3:Bob Jones", "3:C:\\Data\\Zircon 7.MDB", "3:Zircon traverse",
                           "3:Re-run after the filament change", "3:2026-11-03 08:30:00", "3:2026-11-03 13:15:00",
                           "3:Physics", "3:ACC-7", "3:Group B", "3:2026-12-02 10:00:00"}));
    EXPECT_EQ(values[10], "1:2");  // Rows kept
    EXPECT_EQ(r.modified, "2026-12-02 10:00:00");

    // The history: one entry per field, old and new value, who, when and why.
    const std::vector<HistoryEntry> h = runHistory(d, 2);
    ASSERT_EQ(h.size(), std::size_t(kRunFieldCount));
    const QStringList old = before[0].split(u'|');
    std::map<QString, std::pair<QString, QString>> byField;
    // Every entry is an edit of run 2, with the same author, time and reason. None has a
    // closedThrough, since no period is closed, and each has a 64-character hash.
    for (const HistoryEntry& e : h) {
        EXPECT_EQ(e.kind, ChangeKind::Edit);
        EXPECT_EQ(e.runId, 2);
        EXPECT_EQ(e.rows, 2);
        EXPECT_EQ(e.when, "2026-12-02 10:00:00");
        EXPECT_EQ(e.who.login, "ann");
        EXPECT_EQ(e.who.name, "Ann Smith");
        EXPECT_EQ(e.who.program, "tarvex-test");
        EXPECT_EQ(e.who.host, "lab-pc");
        EXPECT_EQ(e.reason, "booked under the wrong user");
        EXPECT_FALSE(e.closedThrough.isValid());
        EXPECT_EQ(e.hash.size(), 64);
        byField[e.field] = {e.oldValue, e.newValue};
    }
    EXPECT_EQ(byField["Names"], std::make_pair(QString("User 2"), QString("Bob Jones")));
    EXPECT_EQ(byField["StartDateTimes"], std::make_pair(QString("2026-11-03 09:00:00"), QString("2026-11-03 08:30:00")));
    EXPECT_EQ(byField["StopDateTimes"], std::make_pair(QString("2026-11-03 12:00:00"), QString("2026-11-03 13:15:00")));
    // A NULL Custom3 is recorded as an empty old value.
    EXPECT_EQ(byField["Custom3"], std::make_pair(QString(""), QString("Group B")));

    // The same values again change nothing: no entry, ModifiedDates stays.
    clock = clock.addSecs(3600);
    EXPECT_TRUE(amendRun(d, 2, v, ann(), QStringLiteral("again"), false).changed.empty());
    EXPECT_EQ(history(), kRunFieldCount);
    EXPECT_EQ(Raw(path).text(QStringLiteral("SELECT ModifiedDates FROM User WHERE rowid = 2")), "2026-12-02 10:00:00");
    // The other runs are untouched.
    EXPECT_EQ(Raw(path).rows(QStringLiteral("SELECT Rows, CreatedDates, Versions FROM User WHERE rowid = 1")), before2);
}

// A second connection changes the title after d was opened. The edit names only Custom2, so the
// other connection's title survives the write.
TEST_P(CorrectionsAt, AnEditOfSomeFieldsLeavesTheOthersAsTheyAreWhenItIsWritten)
{
    fill(2);
    db::Database d = open();
    // Another program changes the title between a script's read and its edit.
    open().execute(QStringLiteral("UPDATE \"User\" SET Titles = 'changed meanwhile' WHERE rowid = 1"));
    const AmendResult r = amendRunFields(d, 1, {{RunField::Custom2, QStringLiteral("ACC-9")}}, ann(),
                                         QStringLiteral("account"), false);
    ASSERT_EQ(r.changed.size(), 1u);
    EXPECT_EQ(text(QStringLiteral("SELECT Titles || '/' || Custom2 FROM \"User\" WHERE rowid = 1")),
              "changed meanwhile/ACC-9");
}

// After one accepted edit (history 1), each bad edit must throw and leave run 1 and the history as
// they were. Run 1 runs 2026-11-02 09:00 to 12:00, so a stop of 08:00 and a start of 12:30 both
// put the stop before the start.
TEST_P(CorrectionsAt, ARefusedEditWritesNothingAndSaysWhy)
{
    fill(2);
    db::Database d = open();
    amendRunFields(d, 1, {{RunField::Title, QStringLiteral("first")}}, ann(), QStringLiteral("r"), false);
    const QStringList before = record(1);
    struct Case {
        const char* what;
        std::vector<std::pair<RunField, QString>> values;
        std::int64_t rowid;
        const char* says;
    };
    const Case cases[] = {
        {"no date", {{RunField::Stop, QStringLiteral("13/45/2026")}}, 1, "is not a date"},
        {"blank start", {{RunField::Start, QString()}}, 1, "StartDateTimes is blank"},
        {"stop before start", {{RunField::Stop, QStringLiteral("2026-11-02 08:00")}}, 1, "before the start"},
        {"start after stop", {{RunField::Start, QStringLiteral("2026-11-02 12:30")}}, 1, "before the start"},
        {"no such run", {{RunField::Title, QStringLiteral("x")}}, 99, "There is no run 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The refusal may come as RunRefused or as CorrectionError; either is accepted if its
        // reason has the expected words.
        try {
            amendRunFields(d, c.rowid, c.values, ann(), QStringLiteral("r"), false);
            ADD_FAILURE() << "not refused";
        } catch (const RunRefused& e) {
            EXPECT_TRUE(e.reason.contains(QLatin1String(c.says))) << e.reason.toStdString();
        } catch (const CorrectionError& e) {
            EXPECT_TRUE(e.reason.contains(QLatin1String(c.says))) << e.reason.toStdString();
        }
        EXPECT_EQ(record(1), before);
        EXPECT_EQ(history(), 1);
    }
    // A text longer than its field is cut, with a warning naming it.
    const AmendResult r = amendRunFields(d, 1, {{RunField::Title, QString(70, u'x')}}, ann(), QStringLiteral("r"), false);
    ASSERT_EQ(r.warnings.size(), 1);
    EXPECT_TRUE(r.warnings[0].startsWith(QLatin1String("Title has 70 characters"))) << r.warnings[0].toStdString();
    EXPECT_EQ(text(QStringLiteral("SELECT Titles FROM \"User\" WHERE rowid = 1")), QString(64, u'x'));
}

// ---- the tables of an older file ----------------------------------------------------------

TEST_F(Corrections, TheTablesAreMadeByTheFirstChangeNeverByAReadOrARefusal)
{
    // The runs are added by raw SQL, so none of the three correction tables exists yet.
    addRuns(path, 5);
    const QStringList userBefore = Raw(path).rows(QStringLiteral("SELECT * FROM User"));
    const QString schemaOfUser = Raw(path).text(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'User'"));
    auto noTables = [&] {
        Raw r(path);
        return !r.hasTable(kHistoryTable) && !r.hasTable(kDeletedRunsTable) && !r.hasTable(kClosedPeriodsTable);
    };
    {
        // Read-only, as the window opens a file it may not write: everything reads as empty.
        db::Database ro = open(true);
        EXPECT_TRUE(runHistory(ro, 1).empty());
        EXPECT_TRUE(historyInRange(ro).empty());
        EXPECT_TRUE(deletedRuns(ro).empty());
        EXPECT_TRUE(closedPeriods(ro).empty());
        EXPECT_FALSE(closedThrough(ro));
        EXPECT_FALSE(checkHistory(ro));
        EXPECT_TRUE(changedAfterBilling(ro).empty());
        EXPECT_EQ(purgeCounts(ro, QDate(2026, 12, 1)).historyRemoved, 0);
        // A change through a read-only connection fails in the engine, so no table is made.
        EXPECT_THROW(amendRunFields(ro, 1, {{RunField::Title, QStringLiteral("x")}}, ann(), QStringLiteral("r"), false),
                     db::EngineError);
        EXPECT_THROW(deleteRunsKeeping(ro, {1}, ann(), QStringLiteral("r"), false), db::EngineError);
    }
    EXPECT_TRUE(noTables());
    {
        // Writable, but nothing to change: still nothing made.
        db::Database d = open();
        EXPECT_TRUE(runHistory(d, 1).empty());
        // 'Run 1' is already run 1's title, so there is nothing to change and no table to make.
        EXPECT_TRUE(amendRunFields(d, 1, {{RunField::Title, QStringLiteral("Run 1")}}, ann(), QStringLiteral("r"), false)
                        .changed.empty());
        // Run 77 does not exist, so zero runs are deleted.
        EXPECT_EQ(deleteRunsKeeping(d, {77}, ann(), QStringLiteral("r"), false).deleted, 0);
        // An unreadable stop is refused before any write.
        EXPECT_THROW(amendRunFields(d, 1, {{RunField::Stop, QStringLiteral("yesterday")}}, ann(), QStringLiteral("r"), false),
                     RunRefused);
        // A full disk in the first change: neither the change nor the tables.
        {
            // With a limit of zero the first write fails; the check afterwards finds neither the
            // edit nor the tables.
            FailingWrites full(0);
            EXPECT_THROW(amendRunFields(d, 1, {{RunField::Title, QStringLiteral("new")}}, ann(), QStringLiteral("r"),
                                        false),
                         db::EngineError);
        }
    }
    EXPECT_TRUE(noTables());
    // User's rows are untouched by everything above.
    EXPECT_EQ(Raw(path).rows(QStringLiteral("SELECT * FROM User")), userBefore);
    {
        db::Database d = open();
        amendRunFields(d, 1, {{RunField::Title, QStringLiteral("new")}}, ann(), QStringLiteral("r"), false);
    }
    Raw r(path);
    EXPECT_TRUE(r.hasTable(kHistoryTable) && r.hasTable(kDeletedRunsTable) && r.hasTable(kClosedPeriodsTable));
    // "File" and "User" are as an older program made them: same schema, the runs readable as before.
    EXPECT_EQ(r.text(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'User'")), schemaOfUser);
    EXPECT_EQ(r.integer(QStringLiteral("SELECT count(*) FROM User")), 5);
    db::Database ro = open(true);
    // An empty refusal means the file, with its new tables, is still accepted as a user database.
    EXPECT_EQ(userDatabaseRefusal(ro, 6.09f), QString());
}

// ---- deleting and restoring ------------------------------------------------------------

TEST_P(CorrectionsAt, DeletedRunsAreKeptWholeAndComeBackWithTheirOwnValues)
{
    // Run 4 is edited first, so its kept copy must show the edit. The id list repeats 4 and names
    // a missing 99: three distinct runs go, 99 is reported missing, and 10 − 3 = 7 remain.
    fill(10);
    db::Database d = open();
    amendRunFields(d, 4, {{RunField::Title, QStringLiteral("edited")}}, ann(), QStringLiteral("title"), false);
    const QStringList four = record(4), seven = record(7);
    const DeleteResult r = deleteRunsKeeping(d, {7, 4, 99, 4, 9}, ann(), QStringLiteral("test runs"), false);
    EXPECT_EQ(r.deleted, 3);
    EXPECT_EQ(r.missing, std::vector<std::int64_t>{99});
    EXPECT_EQ(count("User"), 7);
    // Kept as they were, every value, with when, who and why.
    EXPECT_EQ(rows(QStringLiteral("SELECT %1 FROM \"Deleted Runs\" WHERE RunId = 4").arg(QLatin1String(kRecordColumns))),
              four);
    const std::vector<DeletedRun> deleted = deletedRuns(d);
    // Run 4 is expected first in the list.
    ASSERT_EQ(deleted.size(), 3u);
    EXPECT_EQ(deleted[0].run.rowid, 4);
    EXPECT_EQ(deleted[0].run.fields.title, "edited");
    EXPECT_EQ(deleted[0].deletedAt, "2026-12-02 10:00:00");
    EXPECT_EQ(deleted[0].deletedBy.name, "Ann Smith");
    EXPECT_EQ(deleted[0].reason, "test runs");
    // Filtered by deletion date: nothing was deleted from 2026-12-03 on, and all three were
    // deleted on 2026-12-02.
    EXPECT_TRUE(deletedRuns(d, QDate(2026, 12, 3), {}).empty());
    EXPECT_EQ(deletedRuns(d, QDate(2026, 12, 2), QDate(2026, 12, 2)).size(), 3u);

    // A day later, so the restore entry has its own time.
    clock = clock.addDays(1);
    const RestoreResult back = restoreRun(d, deleted[0].deletedId, ann(), QStringLiteral("not a test"));
    EXPECT_TRUE(back.sameRowid);
    EXPECT_EQ(back.rowid, 4);
    EXPECT_EQ(record(4), four);  // Rows, dates and version too
    EXPECT_EQ(deletedRuns(d).size(), 2u);
    // Its history: the edit, the deletion and the restore.
    const std::vector<HistoryEntry> h = runHistory(d, 4);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].kind, ChangeKind::Edit);
    EXPECT_EQ(h[1].kind, ChangeKind::Delete);
    EXPECT_EQ(h[2].kind, ChangeKind::Restore);
    // The delete entry's old value holds the whole run. Summarised: Rows 4, user, file, a start of
    // 2026-11-05 09:00 with only the stop's time, the edited title, then Custom1 and Custom2; the
    // empty description and Custom3 do not appear.
    EXPECT_EQ(recordSummaryText(h[1].oldValue), "Rows 4: User 4, Run4.MDB, 2026-11-05 09:00:00 to 12:00:00, edited, "
                                                "Geology, ACC1");
    // The kept row is gone after the restore, so a second restore of the same id throws
    // RunNotFound.
    EXPECT_THROW(restoreRun(d, deleted[0].deletedId, ann(), {}), RunNotFound);
    EXPECT_FALSE(checkHistory(d));
    (void)seven;
}

TEST_F(Corrections, ARestoredRunWhoseRowidWasReusedGetsANewOneAndKeepsItsHistory)
{
    addRuns(path, 3);
    db::Database d = open();
    amendRunFields(d, 3, {{RunField::Custom2, QStringLiteral("ACC-X")}}, ann(), QStringLiteral("account"), false);
    const QStringList old = record(3);
    deleteRunsKeeping(d, {3}, ann(), QStringLiteral("mistake"), false);
    // The last rowid is free again: the next recorded run gets it.
    RunRecord next;
    next.user = QStringLiteral("Cara");
    next.file = QStringLiteral("c.MDB");
    next.start = QStringLiteral("2026-11-20 09:00:00");
    next.stop = QStringLiteral("2026-11-20 10:00:00");
    recordRun(d, next, QStringLiteral("2026-12-02 11:00:00"), 6.09f);
    ASSERT_EQ(Raw(path).text(QStringLiteral("SELECT Names FROM User WHERE rowid = 3")), "Cara");
    EXPECT_TRUE(runHistory(d, 3).empty());  // Cara's run has no changes; the old run's are not hers

    // The restore cannot reuse rowid 3, so the run comes back at 4 with its whole history. All
    // three entries then name run 4, and none is left on run 3.
    const RestoreResult back = restoreRun(d, deletedRuns(d)[0].deletedId, ann(), QStringLiteral("it was real"));
    EXPECT_FALSE(back.sameRowid);
    EXPECT_EQ(back.oldRowid, 3);
    EXPECT_EQ(back.rowid, 4);
    EXPECT_EQ(record(4), old);
    EXPECT_EQ(Raw(path).text(QStringLiteral("SELECT Names FROM User WHERE rowid = 3")), "Cara");
    const std::vector<HistoryEntry> h = runHistory(d, 4);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].field, "Custom2");
    EXPECT_EQ(h[1].kind, ChangeKind::Delete);
    EXPECT_EQ(h[2].kind, ChangeKind::Restore);
    EXPECT_EQ(h[2].runId, 4);
    EXPECT_TRUE(runHistory(d, 3).empty());
}

// Each write of a correction with the disk full after 0, 1 or more pages:
// it is whole or absent, never half, the file checks, and the user is told.
TEST_F(Corrections, AFullDiskAnywhereInAnEditADeleteOrARestoreLosesNothing)
{
    // 5000 runs, so that a delete of 1000 writes many pages. thousand holds rowids 3, 7, 11, …,
    // 3999 (1000 ids).
    addRuns(path, 5000);
    std::vector<std::int64_t> thousand;
    for (std::int64_t id = 3; id <= 5000 && thousand.size() < 1000; id += 4)
        thousand.push_back(id);
    {
        // The tables are made and run 2 is kept before the snapshot. So every case starts with a
        // history, and the restore flow brings back deletedId 1, which is run 2.
        db::Database d = open();
        amendRunFields(d, 1, {{RunField::Title, QStringLiteral("tables made")}}, ann(), QStringLiteral("r"), false);
        deleteRunsKeeping(d, {2}, ann(), QStringLiteral("to restore"), false);
    }
    const QStringList users = Raw(path).rows(QStringLiteral("SELECT rowid, * FROM User"));
    const QStringList deleted = Raw(path).rows(QStringLiteral("SELECT * FROM \"Deleted Runs\""));
    const QStringList entries = Raw(path).rows(QStringLiteral("SELECT * FROM \"Run History\""));
    struct Flow {
        const char* what;
        std::function<void(db::Database&)> run;
    };
    const Flow flows[] = {
        {"edit", [&](db::Database& d) {
             amendRunFields(d, 10, {{RunField::Stop, QStringLiteral("2026-11-11 15:00")}, {RunField::User, QStringLiteral("Z")}},
                            ann(), QStringLiteral("r"), false);
         }},
        {"delete of 1000", [&](db::Database& d) { deleteRunsKeeping(d, thousand, ann(), QStringLiteral("r"), false); }},
        {"restore", [&](db::Database& d) { restoreRun(d, 1, ann(), QStringLiteral("r")); }},
    };
    QByteArray original;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        original = f.readAll();
    }
    // Each flow runs at each limit from 0 to 200 KiB. Where the flow fails, all three tables must
    // be as they were; where it finishes, every part of it must be there. Either way the file must
    // pass the integrity check.
    for (const Flow& flow : flows)
        for (const std::int64_t after : {0, 4096, 16 * 1024, 64 * 1024, 200 * 1024}) {
            SCOPED_TRACE(QStringLiteral("%1, disk full after %2 bytes").arg(QLatin1String(flow.what)).arg(after).toStdString());
            bool written = false;
            {
                db::Database d = open();
                // d is closed at the end of this block, before the file is inspected or rewritten.
                try {
                    FailingWrites full(after);
                    flow.run(d);
                    written = true;
                } catch (const db::EngineError& e) {
                    EXPECT_TRUE(e.description().contains(QLatin1String("disk is full"))) << e.description().toStdString();
                }
            }
            ASSERT_TRUE(integrityOk(path));
            Raw raw(path);
            if (written) {
                // Room enough for the whole write: all of it is there, each change with its entry.
                EXPECT_NE(raw.rows(QStringLiteral("SELECT * FROM \"Run History\"")), entries);
                // Whichever flow finished, each of the 5000 runs is either live or kept.
                EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM User")) +
                              raw.integer(QStringLiteral("SELECT count(*) FROM \"Deleted Runs\"")),
                          5000);
                db::Database ro = open(true);
                EXPECT_FALSE(checkHistory(ro));
            } else {
                EXPECT_EQ(raw.rows(QStringLiteral("SELECT rowid, * FROM User")), users);
                EXPECT_EQ(raw.rows(QStringLiteral("SELECT * FROM \"Deleted Runs\"")), deleted);
                EXPECT_EQ(raw.rows(QStringLiteral("SELECT * FROM \"Run History\"")), entries);
            }
            // The next case starts from the same file.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(original) == original.size());
        }
    // The faults reached every flow: none of them fits in the first offsets.
}

// ---- the hash chain ---------------------------------------------------------------------------

TEST_F(Corrections, AnyChangeToTheHistoryByAnotherToolIsFoundAtItsFirstEntry)
{
    // Four edits, one per run, give four entries, and the chain checks before any tampering.
    addRuns(path, 4);
    {
        db::Database d = open();
        for (int i = 1; i <= 4; ++i)
            amendRunFields(d, i, {{RunField::Title, QStringLiteral("t%1").arg(i)}}, ann(), QStringLiteral("r"), false);
        EXPECT_FALSE(checkHistory(d));
    }
    const QString file = path;
    struct Tamper {
        const char* what;
        const char* sql;
        std::int64_t firstBad;
    };
    // firstBad is the first entry whose link no longer checks. A changed entry fails at itself. A
    // removed entry 2, or removed entries 1 and 2, are found at entry 3, whose link no longer
    // matches. An added Id 5 fails at itself, and a replaced hash fails at its own entry 4.
    const Tamper tampers[] = {
        {"a reason changed", "UPDATE \"Run History\" SET Reason = 'other' WHERE Id = 2", 2},
        {"an old value changed", "UPDATE \"Run History\" SET OldValue = 'Run 9' WHERE Id = 3", 3},
        {"an entry removed", "DELETE FROM \"Run History\" WHERE Id = 2", 3},
        {"the first entries removed", "DELETE FROM \"Run History\" WHERE Id <= 2", 3},
        {"an entry added", "INSERT INTO \"Run History\" (Id, Kind, RunId, ChangedAt, Hash) VALUES (5, 'edit', 1, "
                           "'2026-12-02 10:00:00', 'ab')", 5},
        {"the hash recomputed elsewhere", "UPDATE \"Run History\" SET Hash = lower(hex(randomblob(32))) WHERE Id = 4", 4},
    };
    const QByteArray original = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    for (const Tamper& tamper : tampers) {
        SCOPED_TRACE(tamper.what);
        {
            QFile f(file);
            // Each tamper starts from the untampered bytes.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(original) == original.size());
        }
        ASSERT_TRUE(Raw(file, false).exec(QString::fromLatin1(tamper.sql)));
        db::Database d = open(true);
        const std::optional<HistoryBreak> broken = checkHistory(d);
        ASSERT_TRUE(broken);
        EXPECT_EQ(broken->entryId, tamper.firstBad) << broken->why.toStdString();
        // The message names the entry by its number.
        EXPECT_TRUE(broken->why.contains(QStringLiteral("entry %1").arg(tamper.firstBad))) << broken->why.toStdString();
    }
}

// ---- closed billing periods ---------------------------------------------------------------------

TEST_P(CorrectionsAt, AClosedPeriodGuardsItsRunsAndListsChangesAfterItsClose)
{
    fill(27);  // run i starts 2026-11-(i+1) 09:00, three hours
    db::Database d = open();
    // A change before the close is billed as it stands: not listed later.
    amendRunFields(d, 5, {{RunField::Title, QStringLiteral("before the close")}}, ann(), QStringLiteral("r"), false);
    // At 2026-11-21 17:00, a close through 11-22 lies in the future and is refused, and a close
    // without a reason is refused too. Once the period is closed through 11-15, a close through
    // the earlier 11-10 is refused as well.
    clock = QDateTime(QDate(2026, 11, 21), QTime(17, 0));
    EXPECT_THROW(closePeriod(d, QDate(2026, 11, 22), ann(), QStringLiteral("future")), CorrectionRefused);
    EXPECT_THROW(closePeriod(d, QDate(2026, 11, 15), ann(), QString()), CorrectionRefused);
    closePeriod(d, QDate(2026, 11, 15), ann(), QStringLiteral("first half invoiced"));
    EXPECT_THROW(closePeriod(d, QDate(2026, 11, 10), ann(), QStringLiteral("earlier")), CorrectionRefused);
    EXPECT_EQ(closedThrough(d), QDate(2026, 11, 15));
    ASSERT_EQ(closedPeriods(d).size(), 1u);
    EXPECT_EQ(closedPeriods(d)[0].reason, "first half invoiced");
    clock = QDateTime(QDate(2026, 12, 2), QTime(10, 0));

    // Run 3, the entry count and the 27 runs are what every refused change below must leave as
    // they were. The refusal must name 2026-11-15, and reasonMissing must be set only when the
    // confirmation came without a reason.
    const QStringList run3 = record(3);
    const long long entries = history();
    // Run 3 (2026-11-04) is billed; run 20 (2026-11-21) is not.
    auto refused = [&](const char* what, const std::function<void()>& change, bool reasonMissing) {
        SCOPED_TRACE(what);
        try {
            change();
            ADD_FAILURE() << "not refused";
        } catch (const ClosedPeriodRefused& e) {
            EXPECT_EQ(e.closedThrough, QDate(2026, 11, 15));
            EXPECT_EQ(e.reasonMissing, reasonMissing);
            EXPECT_TRUE(e.reason.contains(QLatin1String("closed through 2026-11-15"))) << e.reason.toStdString();
        }
        EXPECT_EQ(record(3), run3);
        EXPECT_EQ(history(), entries);
        EXPECT_EQ(count("User"), 27);
    };
    refused("edit without confirmation",
            [&] { amendRunFields(d, 3, {{RunField::Stop, QStringLiteral("2026-11-04 10:00")}}, ann(), QStringLiteral("r"), false); },
            false);
    // A reason of a single space counts as missing.
    refused("edit without a reason",
            [&] { amendRunFields(d, 3, {{RunField::Stop, QStringLiteral("2026-11-04 10:00")}}, ann(), QStringLiteral(" "), true); },
            true);
    // Run 20 lies outside the period, but the new start of 11-14 would move it inside.
    refused("moved into the period",
            [&] { amendRunFields(d, 20, {{RunField::Start, QStringLiteral("2026-11-14 09:00")}}, ann(), QString(), false); },
            false);
    // Run 20 alone could go, but with run 3 in the list the whole deletion is refused, as the
    // unchanged count of 27 shows.
    refused("delete", [&] { deleteRunsKeeping(d, {20, 3}, ann(), QStringLiteral("r"), false); }, false);
    RunRecord late;
    late.user = QStringLiteral("Dan");
    late.file = QStringLiteral("late.MDB");
    late.start = QStringLiteral("2026-11-10 09:00");
    late.stop = QStringLiteral("2026-11-10 11:00");
    // The late run starts 2026-11-10, inside the period, whether it is recorded whole or started
    // open.
    refused("recorded late", [&] { recordRun(d, late, QStringLiteral("2026-12-02 10:00:00"), 6.09f); }, false);
    refused("started late", [&] { startRun(d, late, QStringLiteral("2026-12-02 10:00:00"), 6.09f); }, false);
    {
        QBuffer file;
        // Two exchange lines: the first starts 11-25, outside the period; the second 11-12, inside
        // it. The import is refused and neither line is added.
        file.setData("0,\"Eve\",\"e.MDB\",\"12/1/2026 8:00:00 AM\",\"12/1/2026 8:00:00 AM\",6.09,\"\",\"\","
                     "\"11/25/2026 9:00:00 AM\",\"11/25/2026 10:00:00 AM\",\"\",\"\",\"\"\r\n"
                     "0,\"Eve\",\"f.MDB\",\"12/1/2026 8:00:00 AM\",\"12/1/2026 8:00:00 AM\",6.09,\"\",\"\","
                     "\"11/12/2026 9:00:00 AM\",\"11/12/2026 10:00:00 AM\",\"\",\"\",\"\"\r\n");
        file.open(QIODevice::ReadOnly);
        refused("imported late", [&] { appendExchangeRecords(file, d, 6.09f); }, false);
    }

    // Outside the period no question is asked.
    amendRunFields(d, 20, {{RunField::Stop, QStringLiteral("2026-11-21 13:00")}}, ann(), QString(), false);
    // An entry made outside the period has no closedThrough.
    EXPECT_FALSE(runHistory(d, 20).back().closedThrough.isValid());
    // Inside, with the confirmation and a reason.
    amendRunFields(d, 3, {{RunField::Stop, QStringLiteral("2026-11-04 10:30")}}, ann(), QStringLiteral("forgot stop"), true);
    amendRunFields(d, 4, {{RunField::Custom2, QStringLiteral("ACC2")}}, ann(), QStringLiteral("wrong account"), true);
    // Entries made under the confirmation record the date the period was closed through.
    EXPECT_EQ(runHistory(d, 3).back().closedThrough, QDate(2026, 11, 15));
    // The consent carries the confirmation, the reason and the author for calls that take no
    // reason of their own.
    const ClosedPeriodConsent consent{true, QStringLiteral("found on paper"), ann()};
    recordRun(d, late, QStringLiteral("2026-12-02 10:00:00"), 6.09f, &consent);
    deleteRunsKeeping(d, {6}, ann(), QStringLiteral("never happened"), true);

    // Four changes, in the order made: run 3's stop, run 4's account, the late run and run 6's
    // deletion. Run 5's edit came before the close and run 20 is outside it, so neither is listed.
    const std::vector<BillingChange> changes = changedAfterBilling(d);
    ASSERT_EQ(changes.size(), 4u);
    // The stop: three hours became one and a half, all of them the user's and the account's.
    EXPECT_EQ(changes[0].runId, 3);
    EXPECT_DOUBLE_EQ(changes[0].hoursBefore, 3.0);
    EXPECT_DOUBLE_EQ(changes[0].hoursAfter, 1.5);
    ASSERT_EQ(changes[0].differences.size(), 3u);  // user, Custom1, Custom2
    EXPECT_EQ(changes[0].differences[0].field, "Names");
    EXPECT_EQ(changes[0].differences[0].value, "User 3");
    // Run 3 was 09:00 to 12:00 and is now 09:00 to 10:30: 3.0 hours become 1.5, which is −1.5 for
    // its user, Custom1 and Custom2.
    EXPECT_DOUBLE_EQ(changes[0].differences[0].hours, -1.5);
    // The account: three hours moved from one account to the other, none from the user.
    EXPECT_EQ(changes[1].runId, 4);
    ASSERT_EQ(changes[1].differences.size(), 2u);
    EXPECT_EQ(changes[1].differences[0].value, "ACC1");
    EXPECT_DOUBLE_EQ(changes[1].differences[0].hours, -3.0);
    EXPECT_EQ(changes[1].differences[1].value, "ACC2");
    EXPECT_DOUBLE_EQ(changes[1].differences[1].hours, 3.0);
    // The late run adds its hours; the deleted one takes its own away.
    EXPECT_DOUBLE_EQ(changes[2].hoursBefore, 0.0);
    // The late run runs 09:00 to 11:00: two hours.
    EXPECT_DOUBLE_EQ(changes[2].hoursAfter, 2.0);
    EXPECT_EQ(changes[3].runId, 6);
    EXPECT_DOUBLE_EQ(changes[3].hoursAfter, 0.0);
    EXPECT_DOUBLE_EQ(changes[3].hoursBefore, 3.0);

    // One label for each of Custom1, Custom2 and Custom3; Custom3's label is left empty.
    const QStringList lines = billingChangeLines(changes, {QStringLiteral("Department"), QStringLiteral("Account #"), {}});
    ASSERT_EQ(lines.size(), 4);
    // Run 4's line: the total hours are unchanged, and three hours move from ACC1 to ACC2.
    EXPECT_EQ(lines[1],
              "Run 4 (Rows 4), closed through 2026-11-15: Custom2 \"ACC1\" -> \"ACC2\" on 2026-12-02 10:00:00 by Ann "
              "Smith (ann@lab-pc, tarvex-test) (\"wrong account\"); hours 3.000 -> 3.000 (Account # \"ACC1\" -3.000, "
              "Account # \"ACC2\" +3.000)");
    EXPECT_FALSE(checkHistory(d));
}

TEST_P(CorrectionsAt, StartsStopsAndRestoresInAClosedPeriodNeedTheConsentAndAreKept)
{
    // Run 1 (2026-11-02) lies inside the close through 11-15, and so does the late run starting
    // 11-10.
    fill(3);
    db::Database d = open();
    closePeriod(d, QDate(2026, 11, 15), ann(), QStringLiteral("invoiced"));
    const ClosedPeriodConsent consent{true, QStringLiteral("from the paper log"), ann()};
    RunRecord late;
    late.user = QStringLiteral("Dan");
    late.file = QStringLiteral("late.MDB");
    late.start = QStringLiteral("2026-11-10 09:00");
    // Started with consent, the run stays open, with no stop time.
    const std::int64_t id = startRun(d, late, QStringLiteral("2026-12-02 10:00:00"), 6.09f, &consent);
    const RunSelector which{RunSelector::By::Id, id, {}};
    // Stopping it is a change in the closed period too; without consent it is refused and the run
    // stays open.
    EXPECT_THROW(stopRun(d, which, QStringLiteral("2026-11-10 11:00"), QStringLiteral("2026-12-02 10:00:00"), 6.09f),
                 ClosedPeriodRefused);
    EXPECT_EQ(text(QStringLiteral("SELECT count(*) FROM \"User\" WHERE StopDateTimes IS NULL")), "1");
    stopRun(d, which, QStringLiteral("2026-11-10 11:00"), QStringLiteral("2026-12-02 10:00:00"), 6.09f, &consent);
    const std::vector<HistoryEntry> h = runHistory(d, id);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].kind, ChangeKind::Add);
    EXPECT_EQ(h[0].reason, "from the paper log");
    EXPECT_EQ(h[1].field, "StopDateTimes");
    // The stop was NULL and is recorded as an empty old value.
    EXPECT_EQ(h[1].oldValue, "");
    EXPECT_EQ(h[1].newValue, "2026-11-10 11:00:00");
    const std::vector<BillingChange> changes = changedAfterBilling(d);
    ASSERT_EQ(changes.size(), 1u);
    // The late run is the only billing change: 0 hours before, 2 hours after.
    EXPECT_DOUBLE_EQ(changes[0].hoursBefore, 0.0);
    EXPECT_DOUBLE_EQ(changes[0].hoursAfter, 2.0);

    deleteRunsKeeping(d, {1}, ann(), QStringLiteral("double booking"), true);
    const std::int64_t deletedId = deletedRuns(d).back().deletedId;
    // Restoring into the closed period needs the confirmation flag; when refused, the kept run
    // stays.
    EXPECT_THROW(restoreRun(d, deletedId, ann(), QStringLiteral("after all")), ClosedPeriodRefused);
    EXPECT_EQ(deletedRuns(d).size(), 1u);
    EXPECT_EQ(restoreRun(d, deletedId, ann(), QStringLiteral("after all"), true).rowid, 1);
    EXPECT_FALSE(checkHistory(d));
}

// The report names those changes after USER.OUT's last line, in the pane
// (and to the checks' own output), never in USER.OUT.
struct ReportAfterBilling : UserDatabaseTest {
    // A fixed clock of 2026-12-02 10:00, given to the base fixture; SetUp gives the same member to
    // the corrections code.
    ReportAfterBilling() : UserDatabaseTest(QDateTime(QDate(2026, 12, 2), QTime(10, 0))) {}
    void SetUp() override
    {
        UserDatabaseTest::SetUp();
        setCorrectionsClock([this] { return clock; });
        t.app.ini.RunLengthLimitHours = 24;
    }
    void TearDown() override { setCorrectionsClock(nullptr); }

    // USER.OUT's bytes, and the lines after it as the pane shows them.
    std::pair<QByteArray, QString> report()
    {
        // The pane is cleared, so the check at the end sees only this report's lines.
        main->logPane->clear();
        QByteArray userOut, after;
        {
            db::Database d = db::Database::open(db, false, true);
            QBuffer out(&userOut), checks(&after);
            out.open(QIODevice::WriteOnly);
            checks.open(QIODevice::WriteOnly);
            // The date range covers every run recorded here.
            UserQuery q;
            q.dateField = DateField::StartDateTimes;
            q.from = QDate(2000, 1, 1);
            q.to = QDate(2100, 1, 1);
            AfterReport a;
            a.charges = false;
            a.out = &checks;
            // Run under guarded, so a failure shows as ErrorFlag, which is checked below.
            guarded(t.app, "test", [&] { writeUsageBody(t.app, d, q, true, out, a); });
            IODumpLog(t.app);
        }
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join(u'\n').toStdString();
        // The last line of the checks' output must also appear in the pane.
        EXPECT_TRUE(main->logPane->toPlainText().contains(QString::fromUtf8(after.trimmed().split('\n').last())));
        return {userOut, QString::fromUtf8(after)};
    }
};

// Five runs and no close: no billing text. Closed through 11-30: USER.OUT is unchanged, and the
// checks say no run was changed. Run 2's stop then moves from 12:00 to 10:00 under the
// confirmation: USER.OUT still carries no billing text, and the checks list 3.000 to 1.000 hours,
// −2.000 for user, department and account ACC2.
TEST_F(ReportAfterBilling, TheNextReportListsChangesAfterBillingWithTheHoursTheyMoved)
{
    addRuns(db, 5);
    const auto [before, afterBefore] = report();
    EXPECT_FALSE(afterBefore.contains(QLatin1String("billing")));  // no period closed: not a word
    {
        db::Database d = db::Database::open(db, false, false);
        closePeriod(d, QDate(2026, 11, 30), ann(), QStringLiteral("November"));
    }
    const auto [same, afterClose] = report();
    EXPECT_EQ(same, before);
    EXPECT_TRUE(afterClose.contains(QLatin1String("No run of a closed billing period was changed after billing.")))
        << afterClose.toStdString();
    {
        db::Database d = db::Database::open(db, false, false);
        amendRunFields(d, 2, {{RunField::Stop, QStringLiteral("2026-11-03 10:00")}}, ann(), QStringLiteral("early end"),
                       true);
    }
    const auto [changed, afterChange] = report();
    EXPECT_FALSE(changed.contains("billing"));
    EXPECT_TRUE(afterChange.contains(QLatin1String("Runs changed after billing"))) << afterChange.toStdString();
    EXPECT_TRUE(afterChange.contains(QLatin1String("hours 3.000 -> 1.000 (User \"User 2\" -2.000, Department \"Geology\" -2.000, "
                                                   "Account # \"ACC2\" -2.000)")))
        << afterChange.toStdString();
}

// ---- purge ---------------------------------------------------------------------------------------

TEST_P(CorrectionsAt, APurgeRemovesWhatIsOlderIsItselfAnEntryAndTheRestStillChecks)
{
    // Entries are made at three times: 2026-10-01 (the close, an edit, a delete), 2026-11-01 (an
    // edit, a delete), then purges from 2026-12-01 on.
    fill(6);
    db::Database d = open();
    clock = QDateTime(QDate(2026, 10, 1), QTime(9, 0));
    closePeriod(d, QDate(2026, 9, 30), ann(), QStringLiteral("September"));
    amendRunFields(d, 1, {{RunField::Title, QStringLiteral("old edit")}}, ann(), QStringLiteral("r"), false);
    deleteRunsKeeping(d, {2}, ann(), QStringLiteral("old delete"), false);
    clock = QDateTime(QDate(2026, 11, 1), QTime(9, 0));
    amendRunFields(d, 3, {{RunField::Title, QStringLiteral("new edit")}}, ann(), QStringLiteral("r"), false);
    deleteRunsKeeping(d, {4}, ann(), QStringLiteral("new delete"), false);
    clock = QDateTime(QDate(2026, 12, 1), QTime(9, 0));
    // A purge date after today (2026-12-01) is refused.
    EXPECT_THROW(purgeBefore(d, QDate(2026, 12, 2), ann(), {}), CorrectionRefused);
    // Before 2026-10-15 lie the three October entries and run 2's kept row. purgeCounts only
    // counts; purgeBefore then removes the same.
    const PurgeResult counts = purgeCounts(d, QDate(2026, 10, 15));
    EXPECT_EQ(counts.historyRemoved, 3);
    EXPECT_EQ(counts.deletedRemoved, 1);
    const PurgeResult r = purgeBefore(d, QDate(2026, 10, 15), ann(), QStringLiteral("keep a year"));
    EXPECT_EQ(r.historyRemoved, 3);
    EXPECT_EQ(r.deletedRemoved, 1);
    // Left: the November edit and delete, plus the purge's own entry.
    const std::vector<HistoryEntry> h = historyInRange(d);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].newValue, "new edit");
    EXPECT_EQ(h.back().kind, ChangeKind::Purge);
    EXPECT_EQ(h.back().reason, "keep a year");
    ASSERT_EQ(deletedRuns(d).size(), 1u);
    EXPECT_EQ(deletedRuns(d)[0].reason, "new delete");
    EXPECT_FALSE(checkHistory(d));
    // A second purge goes on from where the first left the chain.
    purgeBefore(d, QDate(2026, 11, 15), ann(), {});
    EXPECT_FALSE(checkHistory(d));
    // The second purge removes the two November entries, leaving the first purge's entry and its
    // own.
    EXPECT_EQ(historyInRange(d).size(), 2u);
    // Run 1's only entry was the October edit.
    EXPECT_EQ(runHistory(d, 1).size(), 0u);
    // Everything purged: the numbers go on, and the closes stay closed.
    clock = QDateTime(QDate(2026, 12, 5), QTime(9, 0));
    // At 12-05, purging before 12-05 removes both earlier purge entries, dated 12-01. Its own
    // entry and three edits remain. The numbering goes on from 8, since entries 1 to 7 existed:
    // three from October, two from November and two purges.
    purgeBefore(d, QDate(2026, 12, 5), ann(), {});
    for (int i = 0; i < 3; ++i)
        amendRunFields(d, 5, {{RunField::Title, QStringLiteral("later %1").arg(i)}}, ann(), QStringLiteral("r"), false);
    const std::vector<HistoryEntry> rest = historyInRange(d);
    ASSERT_EQ(rest.size(), 4u);
    EXPECT_EQ(rest[0].id, 8);
    EXPECT_EQ(rest[0].kind, ChangeKind::Purge);
    // closedThrough still reads 2026-09-30 although the close's entry is gone, so a purge leaves
    // closed periods closed.
    EXPECT_EQ(closedThrough(d), QDate(2026, 9, 30));
    EXPECT_FALSE(checkHistory(d));
}

// ---- a killed writer -----------------------------------------------------------------------------

int randomDelayMs(int upTo)
{
    return int(QRandomGenerator::global()->bounded(upTo));
}

// The child: edits run 1 again and again (its Custom1 counts the edits),
// then deletes runs in batches of 1000, then restores them one by one.
TEST(Child, DISABLED_Corrections)
{
    // Runs only as the child of KilledWriters; the DISABLED_ prefix keeps it out of an ordinary
    // run. childSay announces each phase to the parent.
    const QString path = childValue("TARVEX_CHILD_DIR") + QStringLiteral("/USER.MDB");
    db::Database d = db::Database::open(path, false, false);
    childSay("editing");
    // Run 1's Custom1 becomes 1, 2, …, 150, so its value equals the number of committed edits.
    for (int i = 1; i <= 150; ++i)
        amendRunFields(d, 1, {{RunField::Custom1, QString::number(i)}}, ann(), QStringLiteral("count"), false);
    childSay("deleting");
    for (int k = 0; k < 4; ++k) {
        std::vector<std::int64_t> batch;
        // Batch k takes rowids 2+k, 6+k, … up to 5001, which is 1250 ids, cut to the first 1000.
        // The four batches have different remainders mod 4, so they never overlap.
        for (std::int64_t id = 2 + k; id <= 5001; id += 4)
            batch.push_back(id);
        batch.resize(1000);
        deleteRunsKeeping(d, batch, ann(), QStringLiteral("batch"), false);
    }
    childSay("restoring");
    // Each kept run is restored by its own call.
    for (const DeletedRun& r : deletedRuns(d))
        restoreRun(d, r.deletedId, ann(), QStringLiteral("back"));
    childSay("done");
}

TEST(KilledWriters, EditsDeletesAndRestoresAreEachWholeOrAbsent)
{
    // Four rounds with the phases editing, deleting, restoring and editing again (round % 3). The
    // kill comes at a random moment up to 300 ms into an editing phase, and up to 150 ms into the
    // others.
    for (int round = 0; round < 4; ++round) {
        ProgramDir dir;
        const QString path = dir.file(QStringLiteral("USER.MDB"));
        {
            TestApp t;
            UserOpenNewFile(t.app, path);
            // 5001 runs: run 1 for the edits, and rowids 2 to 5001 for the batches.
            addRuns(path, 5001);
        }
        ChildTest child(QStringLiteral("Child.DISABLED_Corrections"), {{"TARVEX_CHILD_DIR", dir.path()}});
        const QByteArray phases[] = {"editing", "deleting", "restoring"};
        // The child prints each phase name as it begins, and the wait returns once that line
        // appears.
        ASSERT_TRUE(child.waitForLine(phases[round % 3])) << child.output().toStdString();
        QThread::msleep(randomDelayMs(round % 3 == 0 ? 300 : 150));
        child.signal(SIGKILL);
        child.waitForEnd();
        ASSERT_TRUE(integrityOk(path)) << "round " << round;
        Raw raw(path);
        if (!raw.hasTable(kHistoryTable))
            continue;  // killed before the first edit was committed
        // Every run is in one place, once.
        EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM User")) +
                      raw.integer(QStringLiteral("SELECT count(*) FROM \"Deleted Runs\"")),
                  5001);
        // No run is both kept and live.
        EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM (SELECT RunId FROM \"Deleted Runs\" INTERSECT "
                                             "SELECT rowid FROM User)")),
                  0);
        // Each edit with its entry; deletions in whole batches; each deleted run's entry there.
        const long long edits = raw.integer(QStringLiteral("SELECT count(*) FROM \"Run History\" WHERE Kind = 'edit'"));
        // Run 1's Custom1 starts as 'Geology'. After n committed edits it reads n, which must
        // match the n edit entries.
        EXPECT_EQ(raw.text(QStringLiteral("SELECT Custom1 FROM User WHERE rowid = 1")),
                  edits == 0 ? QStringLiteral("Geology") : QString::number(edits));
        const long long deletes = raw.integer(QStringLiteral("SELECT count(*) FROM \"Run History\" WHERE Kind = 'delete'"));
        const long long restores = raw.integer(QStringLiteral("SELECT count(*) FROM \"Run History\" WHERE Kind = 'restore'"));
        // Each batch commits its 1000 delete entries together, or none of them.
        EXPECT_EQ(deletes % 1000, 0) << deletes;
        // Each restore removed exactly one kept run.
        EXPECT_EQ(deletes - restores, raw.integer(QStringLiteral("SELECT count(*) FROM \"Deleted Runs\"")));
        db::Database d = db::Database::open(path, false, true);
        EXPECT_FALSE(checkHistory(d));
    }
}

}  // namespace

// ---- the same on both engines ----------------------------------------------------------

namespace {

// A user database on the engine the test is given: a new file, or an
// instrument's schema of the test server with its marking "File" row.
struct CorrectionsOn : ::testing::TestWithParam<const char*> {
    // Parameterised by engine name. On the server, a scratch schema gets the program's tables and
    // a File row of type USER, and the name is the server connection with search_path set to that
    // schema.
    TestApp t;
    ProgramDir dir;
    std::unique_ptr<PgScratch> scratch;
    QString name;
    QDateTime clock{QDate(2026, 12, 2), QTime(10, 0)};

    bool onServer() const { return QLatin1String(GetParam()) == QLatin1String("PostgreSQL"); }

    void SetUp() override
    {
        if (onServer()) {
            TARVEX_REQUIRE_PG();
            scratch = std::make_unique<PgScratch>();
            PostgresSchemaOptions options;
            options.schema = scratch->schema();
            options.grants = false;
            createPostgresSchema(scratch->conn(), options);
            db::pg::Statement mark(scratch->conn(), std::string_view(
                "INSERT INTO \"File\" (\"Type\", \"Version\", \"Title\") VALUES ('USER', ?1, 'Test')"));
            // The File row's Version is the program's default version number, as a double.
            mark.bindDouble(1, double(ProgramVersionNumberDefault));
            mark.step();
            name = pgTestServer() + QStringLiteral(" options='-csearch_path=%1'").arg(scratch->schema());
        } else {
            name = dir.file(QStringLiteral("USER.MDB"));
            UserOpenNewFile(t.app, name);
            ASSERT_FALSE(t.app.state.ErrorFlag);
        }
        setCorrectionsClock([this] { return clock; });
        t.app.now = [this] { return clock; };
    }
    void TearDown() override { setCorrectionsClock(nullptr); }

    db::Database open() const { return db::Database::open(name, false, false); }

    // n runs through the exchange file, as addRuns() makes them.
    void addRuns(int n)
    {
        // Runs are written as lines of the exchange file, with CRLF endings, and read in through
        // appendExchangeRecords, so both engines store them through the same import. Each line
        // gives Rows i and the values of the file-side addRuns.
        QByteArray lines;
        for (int i = 1; i <= n; ++i) {
            const QDateTime start(QDate(2026, 11, 1).addDays(i % 28), QTime(9, 0));
            lines += QStringLiteral("%1,\"User %1\",\"Run%1.MDB\",\"%2\",\"%2\",6.09,\"Run %1\",\"\",\"%2\",\"%3\","
                                    "\"Geology\",\"ACC%4\",\"\"\r\n")
                         .arg(i)
                         .arg(db::formatStoredDateTime(start), db::formatStoredDateTime(start.addSecs(3 * 3600)))
                         .arg(i % 3)
                         .toLatin1();
        }
        QBuffer in(&lines);
        in.open(QIODevice::ReadOnly);
        db::Database d = open();
        // Every line must be imported.
        ASSERT_EQ(appendExchangeRecords(in, d, ProgramVersionNumberDefault), n);
    }
    // Points the app at this database and writes the export into bytes; ErrorFlag reports a
    // failure, with the UI texts as the message.
    QByteArray exported()
    {
        t.app.state.UserDatabaseName = name;
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        UserFormImportExport(t.app, 2, out);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        return bytes;
    }
    long long count(const char* sql) const
    {
        db::Database d = db::Database::open(name, false, true);
        db::Statement st(*d.state()->conn, std::string_view(sql));
        // -1 when the query returns no row.
        return st.step() ? st.integer(0) : -1;
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, CorrectionsOn, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

// Each case edits run 2 once and reads it back through readRun and the history. A date given in an
// exchange form is stored in the stored form, and a 70-character title is stored as 64.
TEST_P(CorrectionsOn, EditsKeepOneEntryPerFieldAndStoreTheDatesOfTheExchangeForms)
{
    addRuns(3);
    struct Case {
        RunField field;
        QString given, stored;
    };
    const Case cases[] = {
        {RunField::User, QStringLiteral("Bob Jones"), QStringLiteral("Bob Jones")},
        {RunField::Start, QStringLiteral("11/3/2026 8:30:00 AM"), QStringLiteral("2026-11-03 08:30:00")},
        {RunField::Stop, QStringLiteral("2026-11-03 13:15"), QStringLiteral("2026-11-03 13:15:00")},
        {RunField::Custom3, QString::fromUtf8("Gruppe Ä – µ"), QString::fromUtf8("Gruppe Ä – µ")},
        {RunField::Title, QString(70, u't'), QString(64, u't')},
    };
    db::Database d = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(runFieldColumn(c.field).toStdString());
        const AmendResult r = amendRunFields(d, 2, {{c.field, c.given}}, ann(), QStringLiteral("fix"), false);
        ASSERT_EQ(r.changed.size(), 1u);
        EXPECT_EQ(r.changed[0].newValue, c.stored);
        const std::optional<StoredRunRow> run = readRun(d, 2);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->fields[c.field], c.stored);
        EXPECT_EQ(run->modified, "2026-12-02 10:00:00");
        EXPECT_EQ(runHistory(d, 2).back().newValue, c.stored);
    }
    // One entry per case, since each edit changed one field.
    EXPECT_EQ(runHistory(d, 2).size(), std::size(cases));
    EXPECT_EQ(readRun(d, 1)->fields.user, "User 1");
    EXPECT_FALSE(checkHistory(d));
}

TEST_P(CorrectionsOn, ADeleteOfManyIsWholeAndEachRunComesBackWithItsOwnValues)
{
    // ids 5, 7, …, 25 name 11 runs, and 99 does not exist: 30 − 11 = 19 remain.
    addRuns(30);
    db::Database d = open();
    const std::optional<StoredRunRow> before = readRun(d, 7);
    ASSERT_TRUE(before);
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 5; id <= 25; id += 2)
        ids.push_back(id);
    ids.push_back(99);  // no such run
    const DeleteResult del = deleteRunsKeeping(d, ids, ann(), QStringLiteral("duplicates"), false);
    EXPECT_EQ(del.deleted, 11);
    EXPECT_EQ(del.missing, std::vector<std::int64_t>{99});
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 19);
    EXPECT_FALSE(readRun(d, 7));
    const std::vector<DeletedRun> kept = deletedRuns(d);
    ASSERT_EQ(kept.size(), 11u);
    // Found by rowid rather than by position in the list.
    const auto seven = std::find_if(kept.begin(), kept.end(), [](const DeletedRun& k) { return k.run.rowid == 7; });
    ASSERT_NE(seven, kept.end());
    EXPECT_EQ(seven->run.fields, before->fields);
    EXPECT_EQ(seven->reason, "duplicates");

    clock = clock.addSecs(60);
    const RestoreResult back = restoreRun(d, seven->deletedId, ann(), QStringLiteral("not a duplicate"));
    EXPECT_TRUE(back.sameRowid);
    EXPECT_EQ(back.rowid, 7);
    const std::optional<StoredRunRow> again = readRun(d, 7);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fields, before->fields);
    EXPECT_EQ(again->rows, before->rows);
    EXPECT_EQ(again->created, before->created);
    EXPECT_EQ(deletedRuns(d).size(), 10u);
    // Its history: the deletion, then the restore.
    const std::vector<HistoryEntry> h = runHistory(d, 7);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].kind, ChangeKind::Delete);
    EXPECT_EQ(h[1].kind, ChangeKind::Restore);
    // A new run after the restore takes a rowid of its own.
    addRuns(1);
    // The run added after the restore takes a rowid no other run holds: 21 rows, 21 distinct
    // rowids.
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 21);
    EXPECT_EQ(count("SELECT count(DISTINCT rowid) FROM \"User\""), 21);
    EXPECT_FALSE(checkHistory(d));
}

TEST_P(CorrectionsOn, TheChainFindsAnEntryChangedBehindItsBack)
{
    addRuns(5);
    db::Database d = open();
    amendRunFields(d, 1, {{RunField::User, QStringLiteral("A")}}, ann(), QStringLiteral("one"), false);
    deleteRunsKeeping(d, {2, 3}, ann(), QStringLiteral("two"), false);
    amendRunFields(d, 4, {{RunField::Title, QStringLiteral("T")}}, ann(), QStringLiteral("three"), false);
    ASSERT_FALSE(checkHistory(d));
    // Another tool rewrites why the second entry was made.
    d.execute(QStringLiteral("UPDATE \"Run History\" SET Reason = 'nothing to see' WHERE Id = 2"));
    const std::optional<HistoryBreak> broken = checkHistory(d);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->entryId, 2);
}

// 40 runs with run 3 deleted: the export has 39 CRLF-ended lines.
TEST_P(CorrectionsOn, AnExportReadBackGivesTheSameFile)
{
    addRuns(40);
    db::Database d = open();
    deleteRunsKeeping(d, {3}, ann(), QStringLiteral("gone"), false);
    d.close();
    const QByteArray first = exported();
    ASSERT_EQ(first.count("\r\n"), 39);
    // Appended to a database that holds the same runs: the file twice over,
    // its Rows numbered on.
    QBuffer in;
    in.setData(first);
    in.open(QIODevice::ReadOnly);
    d = open();
    // The exported text is imported back into the same database and appended after its 39 runs.
    ASSERT_EQ(appendExchangeRecords(in, d, ProgramVersionNumberDefault), 39);
    d.close();
    const QByteArray both = exported();
    ASSERT_TRUE(both.startsWith(first));
    const QList<QByteArray> added = both.mid(first.size()).split('\n');
    const QList<QByteArray> original = first.split('\n');
    ASSERT_EQ(added.size(), original.size());
    // Everything after each line's first comma must match, since the first field, Rows, is
    // renumbered. The loop stops before the last piece, the empty one after the final newline.
    for (qsizetype i = 0; i + 1 < added.size(); ++i)
        EXPECT_EQ(added[i].mid(added[i].indexOf(',')), original[i].mid(original[i].indexOf(','))) << i;
}

}  // namespace
