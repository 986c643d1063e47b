// record, start and stop on a database server that cannot be reached: the
// run is kept in the user's spool, exit 5, and flush reports what it holds.
// Run as a process, with data folders of its own.
#include "database/Spool.h"
#include "support/CliProcess.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

using Result = ProcessResult;

struct CliSpool : ::testing::Test {
    QTemporaryDir root;
    QString prog, data;
    // A socket folder with no server in it: connections are refused at once.
    QString away;

    void SetUp() override
    {
        prog = root.filePath(QStringLiteral("prog"));
        data = root.filePath(QStringLiteral("data"));
        // The password is in the URL so the tests can check it never shows in messages or in the
        // spool path; host names a folder, which libpq takes as a socket directory.
        away = QStringLiteral("postgresql://rec:s3cret@/probe?host=%1").arg(root.filePath(QStringLiteral("nosock")));
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("nosock"))));
        // The ASSERTs in SetUp end the test at once if the socket folder or the program copy
        // cannot be made.
        ASSERT_TRUE(copySampleProgramDir(prog));
    }

    Result cli(const QStringList& args, const QString& dataHome = {}) const
    {
        // The config folder is always under the temporary root, and the data home is the fixture's
        // own unless a test passes another, so no run touches the real user's folders.
        const CliProcess process{root.filePath(QStringLiteral("config")), dataHome.isEmpty() ? data : dataHome, {}, {}};
        // The command name must stay first, so --program-dir is put in after it and before the
        // rest; args must therefore hold at least the command name.
        return process.run(QStringList{args.front(), QStringLiteral("--program-dir"), prog} + args.mid(1));
    }

    // This is the spool the program picks for the unreachable URL under the default data home; the
    // messages and entries below are checked against this exact path, so it only holds for runs
    // that use `data`.
    QString spoolPath() const { return spoolPathFor(away, data + QStringLiteral("/Tarvex/spool")); }
};

}  // namespace

TEST_F(CliSpool, RunsForAServerThatIsAwayAreKeptInOrderAndExitFive)
{
    struct Step {
        QStringList args;
        const char* kept;
    };
    // kept is the word the error message uses for that step's kind: the order here is also the
    // order the spool must hold.
    const Step steps[] = {
        {{"record", "--user", "Ann", "--data-file", "A.DAT", "--start", "2026-12-01T09:00:00", "--stop",
          "2026-12-01T10:00:00"},
         "run"},
        {{"start", "--user", "Bob", "--data-file", "B.DAT", "--at", "2026-12-01T10:30:00"}, "start"},
        {{"stop", "--user", "Bob", "--at", "2026-12-01T11:15:00", "--closed-ok", "--reason", "late", "--by", "Eve"},
         "stop"},
    };
    for (const Step& step : steps) {
        // Every step gets the same unreachable --db, with --wait 1 so each attempt gives up after
        // one unit instead of the default wait.
        const Result r = cli(step.args + QStringList{QStringLiteral("--db"), away, QStringLiteral("--wait"), QStringLiteral("1")});
        // Any failure in this pass is labelled with the command name, since the checks are the
        // same for all three steps.
        SCOPED_TRACE(step.args.front().toStdString());
        EXPECT_EQ(r.code, 5) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("the %1 is kept locally, will be sent: %2")
                                       .arg(QLatin1String(step.kept), spoolPath())))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QLatin1String("s3cret"))) << r.err.toStdString();
        // "not recorded" only belongs to the case where the spool also fails, so it must not
        // appear while keeping succeeds.
        EXPECT_FALSE(r.err.contains(QLatin1String("not recorded"))) << r.err.toStdString();
    }
    EXPECT_FALSE(spoolPath().contains(QLatin1String("s3cret")));
    // The spool is read straight from its file after the three runs, not through the command line.
    const std::vector<SpoolEntry> kept = Spool(spoolPath()).entries();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].kind, SpoolEntry::Kind::Record);
    EXPECT_EQ(kept[0].run.user, QStringLiteral("Ann"));
    // A run kept offline still carries a non-empty created value.
    EXPECT_FALSE(kept[0].run.created.isEmpty());
    EXPECT_EQ(kept[1].kind, SpoolEntry::Kind::Start);
    EXPECT_EQ(kept[1].run.file, QStringLiteral("B.DAT"));
    EXPECT_EQ(kept[2].kind, SpoolEntry::Kind::Stop);
    EXPECT_EQ(kept[2].selector.text, QStringLiteral("Bob"));
    // Its consent goes with it, for a stop in a closed period.
    EXPECT_TRUE(kept[2].closedOk);
    EXPECT_EQ(kept[2].reason, QStringLiteral("late"));
    EXPECT_EQ(kept[2].by, QStringLiteral("Eve"));
    // Consent is only stored for the stop that asked for it: the record step never had
    // --closed-ok.
    EXPECT_FALSE(kept[0].closedOk);
    // Each entry gets its own key, so two kept runs are never taken for one.
    EXPECT_NE(kept[0].key, kept[1].key);

    // Still away: flush sends nothing and keeps everything.
    const Result flush = cli({"flush", "--db", away, "--wait", "1"});
    // flush keeps exit 5 while the server is away and reports both counts, and the spool file is
    // left with all three entries.
    EXPECT_EQ(flush.code, 5) << flush.err.toStdString();
    EXPECT_EQ(flush.out.trimmed(), "0 sent, 3 still kept");
    EXPECT_EQ(Spool(spoolPath()).entries().size(), 3u);
}

TEST_F(CliSpool, ARunThatCannotBeKeptEitherIsPrintedForTheScriptToKeep)
{
    // The data folder is a file: no spool can be made there.
    const QString blocked = root.filePath(QStringLiteral("blocked"));
    // An empty regular file stands where the data home should be, so nothing can be created
    // beneath it.
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const Result r = cli({"record", "--db", away, "--user", "Ann", "--data-file", "A.DAT", "--start",
                          "2026-12-01T09:00:00", "--stop", "2026-12-01T10:00:00", "--wait", "1"},
                         blocked);
    // When keeping fails too, the exit is 1 rather than 5, and the run's fields are printed on
    // stderr so the calling script can keep them itself.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("could not be kept locally either"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("not recorded: 0,\"Ann\",\"A.DAT\""))) << r.err.toStdString();
}

TEST_F(CliSpool, FlushOnADatabaseFileHasNothingToSend)
{
    // USER.MDB from the sample program is a database file, not a server URL, so there is no spool
    // for it: exit 0 and only "0 sent", without a "still kept" part.
    const Result r = cli({"flush", "--db", prog + QStringLiteral("/USER.MDB")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), "0 sent");
}

TEST_F(CliSpool, HelpNamesFlushAndExitFive)
{
    // flush's help must mention the .rejected name, and record's help must list exit 5 and the
    // kept-locally message.
    const Result flush = cli({"flush", "--help"});
    EXPECT_EQ(flush.code, 0);
    EXPECT_TRUE(flush.out.contains(".rejected")) << flush.out.toStdString();
    const Result record = cli({"record", "--help"});
    EXPECT_TRUE(record.out.contains("5 the database server could not be reached")) << record.out.toStdString();
    EXPECT_TRUE(record.out.contains("kept locally, will be sent")) << record.out.toStdString();
}
