// Correcting runs from scripts: tarvex-cli amend, delete, deleted, restore,
// history, close-period, periods, purge and check --history, run as a
// process over a program directory of its own.
#include "database/Corrections.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "support/CliProcess.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

using Result = ProcessResult;

// Each test gets its own temporary root: a copy of the sample program directory under prog, and a
// fresh USER.MDB inside it. QTemporaryDir deletes the whole tree when the fixture is destroyed.
struct CorrectionScript : ::testing::Test {
    QTemporaryDir root;
    QString prog, db;

    void SetUp() override
    {
        prog = root.filePath(QStringLiteral("prog"));
        // A fatal assertion in SetUp stops the test body from running, so no test runs against a
        // half-built program directory.
        ASSERT_TRUE(copySampleProgramDir(prog));
        db = prog + QStringLiteral("/USER.MDB");
        // The database is created in-process through TestApp before any CLI run, so every command
        // opens an existing, empty USER.MDB.
        TestApp t;
        UserOpenNewFile(t.app, db);
        ASSERT_FALSE(t.app.state.ErrorFlag);
    }

    Result cli(const QStringList& args, const QByteArray& input = {}) const
    {
        // Every call starts a new process. Its config and data directories both point inside root,
        // next to the copied program directory.
        const CliProcess process{root.filePath(QStringLiteral("config")), root.filePath(QStringLiteral("data")), prog,
                                 root.path()};
        return process.run(args, input);
    }
    // Records a run of November 2026; returns its output (Rows).
    void record(const char* user, const char* start, const char* stop, const QStringList& more = {}) const
    {
        // The data file is named after the user, so "Ann" gives "Ann.MDB". Custom2 is always ACC1,
        // which later checks expect as the old account value.
        const Result r = cli(QStringList{"record", "--user", user, "--data-file", QStringLiteral("%1.MDB").arg(user),
                                         "--start", start, "--stop", stop, "--custom2", "ACC1"} +
                             more);
        // This ASSERT only returns from this void helper. The calling test goes on after a failed
        // record.
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    // Opens the database read-only and returns column 0 of the first row. Returns -1 if the
    // statement fails to prepare or yields no row.
    long long integer(const QString& sql) const
    {
        sqlite3* d = nullptr;
        sqlite3_open_v2(QFile::encodeName(db).constData(), &d, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        long long v = -1;
        if (sqlite3_prepare_v2(d, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(d);
        return v;
    }
    // Returns the raw bytes of the database, or an empty array if it cannot be opened. Comparing
    // two snapshots proves that a refused command wrote nothing.
    QByteArray file() const
    {
        QFile f(db);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(CorrectionScript, ARunIsCorrectedDeletedAndRestoredWithItsHistory)
{
    record("Ann", "2026-11-02T09:00", "2026-11-02T12:00");
    record("Bob", "2026-11-03T09:00", "2026-11-03T10:00");

    // The ids the corrections take, from the list.
    Result listed = cli({"list", "--from", "2026-11-01", "--to", "2026-11-30", "--sort", "start", "--format", "json", "--ids"});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const QJsonArray records = QJsonDocument::fromJson(listed.out).object().value("records").toArray();
    ASSERT_EQ(records.size(), 2);
    // Ids follow the order of recording: Ann's run is 1 and Bob's is 2. Every later "amend 1" and
    // "delete 2" relies on this.
    EXPECT_EQ(records[1].toObject().value("id").toDouble(), 2);
    EXPECT_EQ(records[1].toObject().value("user").toString(), "Bob");
    listed = cli({"list", "--from", "2026-11-01", "--to", "2026-11-30", "--sort", "start", "--format", "table", "--ids"});
    EXPECT_TRUE(listed.out.startsWith("Id  Rows  Start")) << listed.out.toStdString();

    // A correction without a reason, or without a field, changes nothing.
    const QByteArray untouched = file();
    // The cases are: a missing reason, a missing field, a non-numeric id, and a delete without a
    // reason. All are usage errors with exit 2.
    for (const QStringList& args : {QStringList{"amend", "1", "--custom2", "ACC2"}, QStringList{"amend", "1", "--reason", "x"},
                                    QStringList{"amend", "x", "--title", "t", "--reason", "x"},
                                    QStringList{"delete", "1"}}) {
        const Result r = cli(args);
        EXPECT_EQ(r.code, 2) << args.join(u' ').toStdString() << ": " << r.err.toStdString();
    }
    EXPECT_EQ(file(), untouched);

    // amend prints one line per changed field, as old -> new. The times are normalized to seconds
    // with a space separator.
    Result r = cli({"amend", "1", "--stop", "2026-11-02T13:30", "--custom2", "ACC2", "--reason", "wrong account", "--by",
                    "Mia Lab"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "StopDateTimes: \"2026-11-02 12:00:00\" -> \"2026-11-02 13:30:00\"\n"
                     "Custom2: \"ACC1\" -> \"ACC2\"\n");
    // A stop of 08:00 falls before the 09:00 start. It is refused with the usage exit code 2.
    r = cli({"amend", "1", "--stop", "2026-11-02T08:00", "--reason", "typo"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("--stop 2026-11-02 08:00:00 is before the start"))) << r.err.toStdString();
    // A well-formed request for an unknown run exits 1, not 2. This separates a run that is not
    // there from input that is malformed.
    r = cli({"amend", "9", "--title", "x", "--reason", "typo"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("There is no run 9"))) << r.err.toStdString();

    r = cli({"history", "1", "--format", "json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The two entries come in the same order amend printed its changes: the stop time first, then
    // Custom2.
    const QJsonArray entries = QJsonDocument::fromJson(r.out).object().value("history").toArray();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].toObject().value("field").toString(), "StopDateTimes");
    EXPECT_EQ(entries[1].toObject().value("new").toString(), "ACC2");
    EXPECT_EQ(entries[1].toObject().value("reason").toString(), "wrong account");
    // "by" holds the name given with --by, followed by a parenthesized suffix that ends in the
    // tool name.
    EXPECT_TRUE(entries[1].toObject().value("by").toString().startsWith(QLatin1String("Mia Lab (")));
    EXPECT_TRUE(entries[1].toObject().value("by").toString().endsWith(QLatin1String(", tarvex-cli)")));
    EXPECT_EQ(entries[1].toObject().value("id").toDouble(), 1);

    // A partial success: the known id is deleted and counted in the output, while the unknown one
    // sets exit 1.
    r = cli({"delete", "2", "7", "--reason", "test run"});
    EXPECT_EQ(r.code, 1);  // 7 is no run; 2 is deleted all the same
    EXPECT_EQ(r.out, "1 run deleted\n");
    EXPECT_TRUE(r.err.contains(QLatin1String("there is no run 7"))) << r.err.toStdString();
    r = cli({"deleted", "--format", "csv"});
    ASSERT_EQ(r.code, 0);
    // The CSV rows end in CRLF, so splitting on '\n' leaves '\r' at the end of each line. The row
    // starts with deleted id 1, then run id 2 and Rows 2.
    const QList<QByteArray> lines = r.out.split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "Deleted Id,Id,Rows,User,File Name,Start,Stop,Deleted,By,Reason\r");
    EXPECT_TRUE(lines[1].startsWith("1,2,2,Bob,Bob.MDB,2026-11-03 09:00:00,2026-11-03 10:00:00,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(",test run\r"));

    // restore takes the deleted id (1) and prints the id of the run it brings back (2).
    r = cli({"restore", "1"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "2\n");
    EXPECT_EQ(cli({"restore", "1"}).code, 1);  // restored already
    r = cli({"history", "2"});
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains("delete")) << r.out.toStdString();
    // The history of run 2 keeps the delete entry, with a one-line snapshot of the run as it was.
    EXPECT_TRUE(r.out.contains("Rows 2: Bob, Bob.MDB, 2026-11-03 09:00:00 to 10:00:00, ACC1")) << r.out.toStdString();
    r = cli({"deleted"});
    EXPECT_EQ(r.out, "No run is deleted.\n");
    // The history chain still verifies after an amend, a delete and a restore.
    EXPECT_EQ(cli({"check", "--history"}).code, 0);
}

TEST_F(CorrectionScript, BilledRunsNeedAReasonAndConfirmationAndAreListedAfterTheReport)
{
    record("Ann", "2026-11-02T09:00", "2026-11-02T12:00");
    // Bob's run is in December, outside the period about to be closed. It is used later to show
    // that no confirmation is asked there.
    record("Bob", "2026-12-01T09:00", "2026-12-01T10:00");
    EXPECT_EQ(cli({"close-period", "--through", "2026-11-30"}).code, 2);  // no reason
    Result r = cli({"close-period", "--through", "2026-11-30", "--reason", "November invoiced"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Closed through 2026-11-30\n");
    r = cli({"periods", "--format", "json"});
    const QJsonArray periods = QJsonDocument::fromJson(r.out).object().value("periods").toArray();
    ASSERT_EQ(periods.size(), 1);
    EXPECT_EQ(periods[0].toObject().value("through").toString(), "2026-11-30");
    EXPECT_EQ(periods[0].toObject().value("reason").toString(), "November invoiced");

    // Inside the period: refused with exit 2 and nothing written, until confirmed with a reason.
    const QByteArray before = file();
    // Each case pairs its arguments with a fragment expected on stderr. A null fragment marks the
    // confirmed amend, which is skipped in the loop and run later as cases[1].
    struct Case {
        QStringList args;
        const char* says;
    };
    QFile late(root.filePath(QStringLiteral("late.txt")));
    ASSERT_TRUE(late.open(QIODevice::WriteOnly));
    // One import line whose run times fall on 20 November, inside the closed period.
    late.write("0,\"Cara\",\"c.MDB\",\"12/1/2026 8:00:00 AM\",\"12/1/2026 8:00:00 AM\",6.09,\"\",\"\","
               "\"11/20/2026 9:00:00 AM\",\"11/20/2026 11:00:00 AM\",\"\",\"ACC3\",\"\"\r\n");
    late.close();
    const Case cases[] = {
        {{"amend", "1", "--stop", "2026-11-02T10:00", "--reason", "forgot stop"}, "Give --closed-ok and --reason."},
        {{"amend", "1", "--stop", "2026-11-02T10:00", "--closed-ok", "--reason", "forgot stop", "--start",
          "2026-11-02T09:00", "--user", "Ann", "--custom1", "", "--title", ""}, nullptr},
        {{"delete", "1", "--reason", "gone"}, "Give --closed-ok and --reason."},
        {{"record", "--user", "Dan", "--data-file", "d", "--start", "2026-11-05T09:00", "--stop", "2026-11-05T10:00"},
         "not recorded:"},
        {{"record", "--user", "Dan", "--data-file", "d", "--start", "2026-11-05T09:00", "--stop", "2026-11-05T10:00",
          "--closed-ok"},
         "a change there needs a reason. Give it with --reason."},
        {{"import", "--append", late.fileName()}, "holds record 1 of"},
    };
    for (const Case& c : cases) {
        if (!c.says)
            continue;
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        r = cli(c.args);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("closed through 2026-11-30"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        // Each refused case must leave the database byte for byte as it was before.
        EXPECT_EQ(file(), before);
    }
    // Outside it: no question.
    r = cli({"amend", "2", "--stop", "2026-12-01T11:00", "--reason", "late stop"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // Confirmed: written, each kept with the closed day.
    r = cli(cases[1].args);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    r = cli({"import", "--append", late.fileName(), "--closed-ok", "--reason", "paper log"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The count of 2 expects one stamped entry each from the confirmed amend and the confirmed
    // import.
    EXPECT_EQ(integer(QStringLiteral("SELECT count(*) FROM \"Run History\" WHERE ClosedThrough = '2026-11-30'")), 2);

    const QString out = root.filePath(QStringLiteral("USER.OUT"));
    r = cli({"report", "--from", "2026-11-01", "--to", "2026-12-31", "--checks", "--output", out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Runs changed after billing")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Run 1 (Rows 1), closed through 2026-11-30: StopDateTimes \"2026-11-02 12:00:00\" -> "
                               "\"2026-11-02 10:00:00\""))
        << r.out.toStdString();
    // 09:00 to 12:00 is 3 hours and 09:00 to 10:00 is 1 hour. The difference of -2 is charged to
    // both user Ann and account ACC1.
    EXPECT_TRUE(r.out.contains("hours 3.000 -> 1.000 (User \"Ann\" -2.000, Account # \"ACC1\" -2.000)"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("added on")) << r.out.toStdString();
    // Run 2 was amended, but its December date is not in a closed period, so it is not listed.
    EXPECT_FALSE(r.out.contains("Run 2 ")) << r.out.toStdString();  // changed, but not billed
    QFile report(out);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // The billing section goes only to standard output, never into the report file.
    EXPECT_FALSE(report.readAll().contains("billing"));
}

TEST_F(CorrectionScript, CheckHistoryNamesTheFirstEntryAnotherToolChanged)
{
    record("Ann", "2026-11-02T09:00", "2026-11-02T12:00");
    Result r = cli({"check", "--history"});
    EXPECT_EQ(r.code, 0);
    // Recording a run adds no history entry. Only corrections do.
    EXPECT_EQ(r.out, "The history (0 entries) matches its hashes.\n");
    for (const char* title : {"a", "b", "c"})
        ASSERT_EQ(cli({"amend", "1", "--title", title, "--reason", "retitled"}).code, 0);
    r = cli({"check", "--history"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "The history (3 entries) matches its hashes.\n");

    // An edit made with the sqlite3 tool (here its C API), outside Tarvex.
    sqlite3* d = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(db).constData(), &d, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // NewValue of entry 2 is changed without updating any hash. This is the mismatch that check
    // must find.
    ASSERT_EQ(sqlite3_exec(d, "UPDATE \"Run History\" SET NewValue = 'z' WHERE Id = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(d);
    r = cli({"check", "--history"});
    // The mismatch gives exit 1 with empty stdout, and stderr names entry 2, the first entry that
    // does not match.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains(QLatin1String("history entry 2 "))) << r.err.toStdString();
}

TEST_F(CorrectionScript, PurgeWithoutATerminalNeedsYes)
{
    record("Ann", "2026-11-02T09:00", "2026-11-02T12:00");
    ASSERT_EQ(cli({"amend", "1", "--title", "t", "--reason", "r"}).code, 0);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QByteArray before = file();
    // The "yes" on piped input is ignored, because only a terminal is asked. Without --yes the
    // purge is refused and nothing is written.
    Result r = cli({"purge", "--before", today}, "yes\n");  // standard input is no terminal: never asked
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("--yes"))) << r.err.toStdString();
    EXPECT_EQ(file(), before);
    // A cutoff two days ahead is refused too, even with --yes, when no --reason is given.
    EXPECT_EQ(cli({"purge", "--before", QDate::currentDate().addDays(2).toString(Qt::ISODate), "--yes"}).code, 2);
    r = cli({"purge", "--before", today, "--yes", "--reason", "yearly"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The amend was made today, so it is not before a cutoff of today, and nothing is removed.
    EXPECT_EQ(r.out, "0 history entries and 0 deleted runs removed\n");
    // The purge itself is logged as a history entry of kind 'purge' carrying its reason.
    EXPECT_EQ(integer(QStringLiteral("SELECT count(*) FROM \"Run History\" WHERE Kind = 'purge' AND Reason = 'yearly'")), 1);
    // The chain still verifies once the purge entry has been added.
    EXPECT_EQ(cli({"check", "--history"}).code, 0);
}

}  // namespace
