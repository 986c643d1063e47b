// Runs kept on this machine while the server is away: the spool file, its
// sending in order, and the keys that keep a resent run from being stored
// twice. The server tests start a PostgreSQL server of their own (stopped
// and started again in the middle) and skip without TARVEX_TEST_PG.
#include "database/PostgresSchema.h"
#include "database/Spool.h"
#include "database/engine/Postgres.h"
#include "support/ChildTest.h"
#include "support/PgServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace tarvex;
namespace pg = tarvex::db::pg;

namespace {

SpoolEntry recordEntry(const QString& user, const QString& start = QStringLiteral("2026-12-01 09:00:00"))
{
    SpoolEntry e = newSpoolEntry(SpoolEntry::Kind::Record);
    e.run.user = user;
    e.run.file = QStringLiteral("ANALYSIS.DAT");
    e.run.start = start;
    e.run.stop = QStringLiteral("2026-12-01 10:00:00");
    return e;
}

SpoolEntry stopEntry(RunSelector::By by, const QString& text, const QString& at)
{
    SpoolEntry e = newSpoolEntry(SpoolEntry::Kind::Stop);
    e.selector.by = by;
    e.selector.text = text;
    e.stop = at;
    return e;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void appendRaw(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Keeps what it was sent, as a server would store it.
struct FakeServer {
    std::mutex mutex;
    QStringList stored;  // users (or "stop:<text>"), in the order stored
    QStringList keys;
    std::function<SendResult(const SpoolEntry&)> before;  // a fault to inject, or nothing

    SpoolSender sender()
    {
        return [this](const SpoolEntry& e) {
            if (before) {
                SendResult r = before(e);
                if (r.outcome != SendResult::Outcome::Stored)
                    return r;
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (keys.contains(e.key))
                return SendResult{SendResult::Outcome::AlreadyStored, {}};
            keys << e.key;
            stored << (e.kind == SpoolEntry::Kind::Stop ? QStringLiteral("stop:") + e.selector.text : e.run.user);
            return SendResult{};
        };
    }
};

class SpoolTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("spool/db.spool")); }
    Spool spool{path()};
};

}  // namespace

// ---- the file -----------------------------------------------------------------

TEST_F(SpoolTest, EntriesComeBackAsKeptWhateverTheirTextsHold)
{
    struct Case {
        const char* what;
        SpoolEntry entry;
    };
    SpoolEntry odd = recordEntry(QStringLiteral("Zoë, \"Ana\"\tdup\\\nline two"));
    odd.run.title = QStringLiteral("Fe-Mg, olivine\r\n#2");
    odd.run.description = QStringLiteral("日本語 ✓");
    odd.run.custom[2] = QStringLiteral("group 3");
    odd.run.created = QStringLiteral("2026-12-01 08:59:00");
    odd.run.version = 2.5f;
    SpoolEntry start = newSpoolEntry(SpoolEntry::Kind::Start);
    start.run.user = QStringLiteral("mk");
    start.run.file = QStringLiteral("A.DAT");
    start.run.start = QStringLiteral("12/1/2026 9:30:00 AM");
    SpoolEntry byId = stopEntry(RunSelector::By::Id, {}, QStringLiteral("2026-12-01T11:00:00+01:00"));
    byId.selector.id = 4711;
    byId.closedOk = true;
    byId.reason = QStringLiteral("late stop,\tforgotten\nover the weekend");
    byId.by = QStringLiteral("Zoë");
    odd.closedOk = true;
    odd.reason = QStringLiteral("billed again");
    const Case cases[] = {
        {"texts with commas, quotes, tabs, line ends and Unicode", odd},
        {"a start", start},
        {"a stop of the only open run", stopEntry(RunSelector::By::Only, {}, QStringLiteral("now"))},
        {"a stop by id", byId},
        {"a stop by user", stopEntry(RunSelector::By::User, QStringLiteral("Zoë\tK"), QStringLiteral("now"))},
        {"a stop by data file", stopEntry(RunSelector::By::File, QStringLiteral("B.DAT"), QStringLiteral("now"))},
    };
    for (const Case& c : cases)
        spool.append(c.entry);
    int torn = -1;
    const std::vector<SpoolEntry> back = spool.entries(&torn);
    EXPECT_EQ(torn, 0);
    ASSERT_EQ(back.size(), std::size(cases));
    // One line each, whatever the texts hold.
    EXPECT_EQ(fileBytes(path()).count('\n'), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const SpoolEntry &want = cases[i].entry, &got = back[i];
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.key, want.key);
        EXPECT_EQ(got.spooledAt, want.spooledAt);
        EXPECT_EQ(int(got.selector.by), int(want.selector.by));
        EXPECT_EQ(got.selector.id, want.selector.id);
        EXPECT_EQ(got.selector.text, want.selector.text);
        EXPECT_EQ(got.stop, want.stop);
        EXPECT_EQ(got.closedOk, want.closedOk);
        EXPECT_EQ(got.reason, want.reason);
        EXPECT_EQ(got.by, want.by);
        if (want.kind == SpoolEntry::Kind::Stop)
            continue;
        // The exchange line turns double quotes into single ones; all else is kept.
        EXPECT_EQ(got.run.user, QString(want.run.user).replace(u'"', u'\''));
        EXPECT_EQ(got.run.file, want.run.file);
        EXPECT_EQ(got.run.title, want.run.title);
        EXPECT_EQ(got.run.description, want.run.description);
        EXPECT_EQ(got.run.start, want.run.start);
        EXPECT_EQ(got.run.stop, want.run.stop);
        EXPECT_EQ(got.run.created, want.run.created);
        EXPECT_EQ(got.run.custom[2], want.run.custom[2]);
        EXPECT_EQ(got.run.version, want.run.version);
    }
}

TEST(SpoolPath, OnePerDatabaseAndNoPasswordInTheName)
{
    const QString folder = QStringLiteral("/data/spool");
    const QString a = spoolPathFor(QStringLiteral("postgresql://rec:s3cret@db.lab/probe?options=-csearch_path=jxa"), folder);
    EXPECT_TRUE(a.startsWith(folder + u'/'));
    EXPECT_FALSE(a.contains(QLatin1String("s3cret"))) << a.toStdString();
    // The same database with another password is the same spool.
    EXPECT_EQ(a, spoolPathFor(QStringLiteral("postgresql://rec:other@db.lab/probe?options=-csearch_path=jxa"), folder));
    const QString kv = spoolPathFor(QStringLiteral("host=db.lab dbname=probe password=s3cret"), folder);
    EXPECT_FALSE(kv.contains(QLatin1String("s3cret"))) << kv.toStdString();
    // Another instrument or database, another spool.
    EXPECT_NE(a, spoolPathFor(QStringLiteral("postgresql://rec@db.lab/probe?options=-csearch_path=sem"), folder));
    EXPECT_NE(a, spoolPathFor(QStringLiteral("postgresql://rec@db.lab/probe2?options=-csearch_path=jxa"), folder));
    EXPECT_FALSE(QFileInfo(a).fileName().contains(u'/'));
}

TEST_F(SpoolTest, AnAppendThatCannotBeWrittenSaysWhyAndLeavesTheSpoolAsItWas)
{
    spool.append(recordEntry(QStringLiteral("first")));
    const QByteArray before = fileBytes(path());
    // The folder is a file: nothing can be made in it.
    QFile::remove(dir.filePath(QStringLiteral("blocked")));
    appendRaw(dir.filePath(QStringLiteral("blocked")), "x");
    Spool blocked(dir.filePath(QStringLiteral("blocked/db.spool")));
    try {
        blocked.append(recordEntry(QStringLiteral("second")));
        FAIL() << "an append that could not be written went unnoticed";
    } catch (const SpoolError& e) {
        EXPECT_TRUE(QString::fromStdString(e.what()).contains(QLatin1String("blocked"))) << e.what();
    }
    EXPECT_EQ(fileBytes(path()), before);
}

// A recorder killed in the middle of its write leaves half a line: it is set
// aside with its reason, never sent, and the entries around it are.
TEST_F(SpoolTest, AHalfWrittenLineIsSetAsideAndNeverSent)
{
    spool.append(recordEntry(QStringLiteral("before")));
    Spool other(dir.filePath(QStringLiteral("other.spool")));
    other.append(recordEntry(QStringLiteral("torn")));
    const QByteArray whole = fileBytes(other.path());
    appendRaw(path(), whole.left(whole.size() / 2));
    spool.append(recordEntry(QStringLiteral("after")));

    int torn = 0;
    EXPECT_EQ(spool.entries(&torn).size(), 2u);
    EXPECT_EQ(torn, 1);
    FakeServer server;
    const FlushReport report = flushSpool(spool, server.sender(), 1000);
    EXPECT_EQ(server.stored, (QStringList{QStringLiteral("before"), QStringLiteral("after")}));
    EXPECT_EQ(report.sent, 2);
    EXPECT_EQ(report.torn, 1);
    EXPECT_EQ(report.left, 0);
    const QByteArray rejected = fileBytes(spool.rejectedPath());
    EXPECT_TRUE(rejected.contains(whole.left(whole.size() / 2))) << rejected.toStdString();
    EXPECT_TRUE(rejected.contains("half written")) << rejected.toStdString();
    EXPECT_TRUE(fileBytes(path()).isEmpty());
}

// In the child: appends entries until killed, saying which were kept.
TEST(SpoolChild, DISABLED_AppendsUntilKilled)
{
    Spool spool(test::childValue("SPOOL"));
    for (int i = 0;; ++i) {
        spool.append(recordEntry(QStringLiteral("run %1").arg(i)));
        test::childSay("kept " + QByteArray::number(i));
    }
}

TEST_F(SpoolTest, ARecorderKilledWhileAppendingLosesNothingItWasToldWasKept)
{
    test::ChildTest child(QStringLiteral("SpoolChild.DISABLED_AppendsUntilKilled"), {{QStringLiteral("SPOOL"), path()}});
    ASSERT_TRUE(child.waitForLine("kept 20"));
    child.signal(SIGKILL);
    child.waitForEnd();
    const QList<QByteArray> said = child.output().split('\n');
    int lastKept = -1;
    for (const QByteArray& line : said)
        if (line.startsWith("kept "))
            lastKept = line.mid(5).toInt();
    spool.append(recordEntry(QStringLiteral("afterwards")));
    const std::vector<SpoolEntry> back = spool.entries();
    ASSERT_GE(int(back.size()), lastKept + 2);
    for (int i = 0; i <= lastKept; ++i)
        EXPECT_EQ(back[std::size_t(i)].run.user, QStringLiteral("run %1").arg(i));
    EXPECT_EQ(back.back().run.user, QStringLiteral("afterwards"));
}

// ---- sending ------------------------------------------------------------------

TEST_F(SpoolTest, SendingStopsWhereTheServerIsAwayAndGoesOnInOrderLater)
{
    for (const char* user : {"a", "b", "c", "d"})
        spool.append(recordEntry(QString::fromLatin1(user)));
    FakeServer server;
    server.before = [](const SpoolEntry& e) {
        return e.run.user == QLatin1String("c")
                   ? SendResult{SendResult::Outcome::Unreachable, QStringLiteral("connection refused")}
                   : SendResult{};
    };
    FlushReport report = flushSpool(spool, server.sender(), 1000);
    EXPECT_TRUE(report.unreachable);
    EXPECT_EQ(report.why, QStringLiteral("connection refused"));
    EXPECT_EQ(report.sent, 2);
    EXPECT_EQ(report.left, 2);
    spool.append(recordEntry(QStringLiteral("e")));
    server.before = nullptr;
    report = flushSpool(spool, server.sender(), 1000);
    EXPECT_FALSE(report.unreachable);
    EXPECT_EQ(report.sent, 3);
    EXPECT_EQ(report.left, 0);
    EXPECT_EQ(server.stored.join(u','), QStringLiteral("a,b,c,d,e"));
}

TEST_F(SpoolTest, AnEntryTheServerRefusesIsMovedAsideWithItsReasonAndNotRetried)
{
    spool.append(recordEntry(QStringLiteral("ok1")));
    spool.append(recordEntry(QStringLiteral("closed")));
    spool.append(recordEntry(QStringLiteral("ok2")));
    FakeServer server;
    int refusedTries = 0;
    server.before = [&](const SpoolEntry& e) {
        if (e.run.user != QLatin1String("closed"))
            return SendResult{};
        ++refusedTries;
        return SendResult{SendResult::Outcome::Refused, QStringLiteral("the run starts in a closed billing period")};
    };
    const FlushReport report = flushSpool(spool, server.sender(), 1000);
    EXPECT_EQ(report.sent, 2);
    EXPECT_EQ(report.rejected, 1);
    ASSERT_EQ(report.refusals.size(), 1);
    EXPECT_TRUE(report.refusals[0].contains(QLatin1String("closed billing period")));
    EXPECT_EQ(server.stored.join(u','), QStringLiteral("ok1,ok2"));
    const QByteArray rejected = fileBytes(spool.rejectedPath());
    EXPECT_TRUE(rejected.contains("closed billing period"));
    EXPECT_TRUE(rejected.contains("closed"));
    flushSpool(spool, server.sender(), 1000);
    EXPECT_EQ(refusedTries, 1);
}

// The server stored the run, but the spool could not be rewritten: the entry
// stays and is sent again, and the server knows its key.
TEST_F(SpoolTest, ASpoolThatCannotBeRewrittenKeepsTheEntryAndTheResendIsRecognised)
{
    spool.append(recordEntry(QStringLiteral("once")));
    const QString temp = path() + QStringLiteral(".new");
    ASSERT_TRUE(QDir().mkpath(temp + QStringLiteral("/occupied")));
    FakeServer server;
    FlushReport report = flushSpool(spool, server.sender(), 1000);
    EXPECT_TRUE(report.why.contains(QLatin1String("db.spool.new"))) << report.why.toStdString();
    EXPECT_EQ(report.left, 1);
    EXPECT_EQ(spool.entries().size(), 1u);
    ASSERT_TRUE(QDir(temp).removeRecursively());
    report = flushSpool(spool, server.sender(), 1000);
    EXPECT_EQ(report.sent, 1);
    EXPECT_EQ(report.left, 0);
    EXPECT_EQ(server.stored, QStringList{QStringLiteral("once")});
}

TEST_F(SpoolTest, TwoFlushesAtOnceSendEachEntryOnce)
{
    for (int i = 0; i < 40; ++i)
        spool.append(recordEntry(QStringLiteral("run %1").arg(i, 2, 10, QChar(u'0'))));
    FakeServer server;
    std::atomic<int> sends{0};
    server.before = [&](const SpoolEntry&) {
        ++sends;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return SendResult{};
    };
    FlushReport reports[2];
    std::thread other([&] { reports[1] = flushSpool(spool, server.sender(), 30000); });
    reports[0] = flushSpool(spool, server.sender(), 30000);
    other.join();
    EXPECT_EQ(sends.load(), 40);
    EXPECT_EQ(reports[0].sent + reports[1].sent, 40);
    EXPECT_EQ(server.stored.size(), 40);
    QStringList sorted = server.stored;
    sorted.sort();
    EXPECT_EQ(server.stored, sorted);
}

TEST_F(SpoolTest, AFlushThatFindsTheSpoolBeingSentWaitsAtMostItsTime)
{
    spool.append(recordEntry(QStringLiteral("slow")));
    FakeServer server;
    std::atomic<bool> inside{false}, release{false};
    server.before = [&](const SpoolEntry&) {
        inside = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return SendResult{};
    };
    std::thread sender([&] { flushSpool(spool, server.sender(), 1000); });
    while (!inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FakeServer second;
    const FlushReport report = flushSpool(spool, second.sender(), 100);
    EXPECT_TRUE(report.busy);
    EXPECT_FALSE(report.why.isEmpty());
    EXPECT_TRUE(second.stored.isEmpty());
    release = true;
    sender.join();
    EXPECT_EQ(server.stored, QStringList{QStringLiteral("slow")});
}

// ---- against a server ---------------------------------------------------------

namespace {

// Stores an entry as a recorder would: the run and its key in one
// transaction, the key looked up first. lostReply: the server stores it, but
// the answer never arrives.
SendResult sendToServer(const QString& conninfo, const SpoolEntry& e, bool lostReply = false)
{
    try {
        pg::Connection c(conninfo, QStringLiteral("probe"));
        pg::Savepoint tx(c);
        if (runKeyStored(c, e.key))
            return {SendResult::Outcome::AlreadyStored, {}};
        std::int64_t rowid = 0;
        if (e.kind == SpoolEntry::Kind::Stop) {
            pg::Statement up(c, std::string_view("UPDATE \"User\" SET \"StopDateTimes\" = ?::timestamp "
                                                 "WHERE \"StopDateTimes\" IS NULL AND \"Names\" = ? RETURNING rowid"));
            up.bindText(1, e.stop.toStdString());
            up.bindText(2, e.selector.text.toStdString());
            if (!up.step())
                return {SendResult::Outcome::Refused, QStringLiteral("no open run of %1").arg(e.selector.text)};
            rowid = up.integer(0);
        } else {
            pg::Statement ins(c, std::string_view(
                                     "INSERT INTO \"User\" (\"Rows\", \"Names\", \"StartDateTimes\", \"StopDateTimes\") "
                                     "SELECT coalesce(max(\"Rows\"), 0) + 1, ?, ?::timestamp, ?::timestamp FROM \"User\" "
                                     "RETURNING rowid"));
            ins.bindText(1, e.run.user.toStdString());
            ins.bindText(2, e.run.start.toStdString());
            if (e.kind == SpoolEntry::Kind::Start)
                ins.bindNull(3);
            else
                ins.bindText(3, e.run.stop.toStdString());
            ins.step();
            rowid = ins.integer(0);
        }
        storeRunKey(c, e.key, rowid);
        tx.release();
        if (lostReply)
            return {SendResult::Outcome::Unreachable, QStringLiteral("the reply was lost")};
        return {};
    } catch (const pg::ServerError& err) {
        if (err.connectionLost())
            return {SendResult::Outcome::Unreachable, err.description()};
        return {SendResult::Outcome::Refused, err.description()};
    }
}

QString usersInOrder(const QString& conninfo)
{
    pg::Connection c(conninfo, QStringLiteral("probe"));
    pg::Statement s(c, std::string_view("SELECT coalesce(string_agg(\"Names\" || ':' || \"Rows\" || ':' || "
                                        "coalesce(to_char(\"StopDateTimes\", 'HH24:MI'), 'open'), ',' ORDER BY rowid), '') "
                                        "FROM \"User\""));
    s.step();
    return QString::fromUtf8(s.text(0).data(), qsizetype(s.text(0).size()));
}

long long keysStored(const QString& conninfo)
{
    pg::Connection c(conninfo, QStringLiteral("probe"));
    pg::Statement s(c, std::string_view("SELECT count(*) FROM \"Run Keys\""));
    s.step();
    return s.integer(0);
}

}  // namespace

// Recording while the server is stopped, then once it is back: every run
// stored once and in order, a start's stop after it, and a run whose reply
// was lost not stored again when it is resent.
TEST_F(SpoolTest, RunsKeptWhileTheServerWasAwayAreStoredOnceInOrderWhenItIsBack)
{
    TARVEX_REQUIRE_PG();
    test::OwnServer server;
    ASSERT_TRUE(server.ok());
    {
        pg::Connection c(server.conninfo(), QStringLiteral("probe"));
        createPostgresSchema(c, {QStringLiteral("probe"), false, {}});
    }
    const QString conninfo = server.conninfo();
    // What a recorder does: send what the spool holds first, then its own
    // run; when the server cannot be reached, keep it.
    auto recordNow = [&](const SpoolEntry& e) {
        const FlushReport before = flushSpool(spool, [&](const SpoolEntry& s) { return sendToServer(conninfo, s); }, 5000);
        if (!before.unreachable && before.left == 0) {
            const SendResult r = sendToServer(conninfo, e);
            if (r.outcome != SendResult::Outcome::Unreachable)
                return r.outcome;
        }
        spool.append(e);
        return SendResult::Outcome::Unreachable;
    };

    EXPECT_EQ(recordNow(recordEntry(QStringLiteral("up"))), SendResult::Outcome::Stored);
    ASSERT_EQ(server.run("halt"), 0);
    EXPECT_EQ(recordNow(recordEntry(QStringLiteral("down1"), QStringLiteral("2026-12-01 09:10:00"))),
              SendResult::Outcome::Unreachable);
    SpoolEntry start = newSpoolEntry(SpoolEntry::Kind::Start);
    start.run.user = QStringLiteral("open");
    start.run.start = QStringLiteral("2026-12-01 09:20:00");
    EXPECT_EQ(recordNow(start), SendResult::Outcome::Unreachable);
    EXPECT_EQ(recordNow(stopEntry(RunSelector::By::User, QStringLiteral("open"), QStringLiteral("2026-12-01 09:45:00"))),
              SendResult::Outcome::Unreachable);
    EXPECT_EQ(recordNow(recordEntry(QStringLiteral("down2"), QStringLiteral("2026-12-01 09:50:00"))),
              SendResult::Outcome::Unreachable);
    EXPECT_EQ(spool.entries().size(), 4u);
    ASSERT_EQ(server.run("resume"), 0);

    // The first send after the return stores its run, and the reply is lost.
    int sends = 0;
    FlushReport report = flushSpool(
        spool, [&](const SpoolEntry& e) { return sendToServer(conninfo, e, ++sends == 1); }, 5000);
    EXPECT_TRUE(report.unreachable);
    EXPECT_EQ(report.left, 4);
    EXPECT_EQ(recordNow(recordEntry(QStringLiteral("later"), QStringLiteral("2026-12-01 11:00:00"))),
              SendResult::Outcome::Stored);
    EXPECT_TRUE(spool.entries().empty());
    EXPECT_EQ(usersInOrder(conninfo),
              QStringLiteral("up:1:10:00,down1:2:10:00,open:3:09:45,down2:4:10:00,later:5:10:00"));
    // One key for each entry, the stop's among them.
    EXPECT_EQ(keysStored(conninfo), 6);
}

// A key is stored once: a second run with it fails on the server and
// changes nothing, so two sends at once cannot both store a run.
TEST(RunKeys, AKeyIsStoredOnceOnTheServer)
{
    TARVEX_REQUIRE_PG();
    test::PgScratch scratch;
    createPostgresSchema(scratch.conn(), {scratch.schema(), true, scratch.rolePrefix()});
    const QString key = newSpoolEntry(SpoolEntry::Kind::Record).key;
    EXPECT_FALSE(runKeyStored(scratch.conn(), key));
    storeRunKey(scratch.conn(), key, 1);
    EXPECT_TRUE(runKeyStored(scratch.conn(), key));
    try {
        storeRunKey(scratch.conn(), key, 2);
        FAIL() << "a key stored twice";
    } catch (const pg::ServerError& e) {
        EXPECT_EQ(e.sqlState(), QStringLiteral("23505"));
    }
    // Recorders may add keys (with their runs).
    pg::Savepoint tx(scratch.conn());
    scratch.conn().exec(QStringLiteral("SET LOCAL ROLE \"%1recorders\"").arg(scratch.rolePrefix()).toUtf8().constData());
    EXPECT_NO_THROW(storeRunKey(scratch.conn(), newSpoolEntry(SpoolEntry::Kind::Record).key, 3));
}
