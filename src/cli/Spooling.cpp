/*
 * Sends record, start and stop entries to a server database, or keeps them in a local spool when
 * they cannot be sent. sendOrKeep first flushes the spool through sendSpooled, which hands each
 * kept entry to sendEntry. Only when nothing is left waiting does the new entry go to
 * writeWaiting; otherwise it joins the spool behind the others, so the order is kept. sendEntry
 * opens its own connection, replays the entry through storeEntry, and turns each failure into an
 * outcome: already stored, refused, held or unreachable.
 */
#include "cli/Spooling.h"
#include "cli/Recording.h"

#include "database/Corrections.h"
#include "database/RecordRun.h"
#include "database/engine/EngineError.h"
#include "database/engine/Postgres.h"

#include <QDir>

namespace tarvex::cli {
namespace {

// Server faults that say the entry itself will never be taken (bad data, a
// rule it breaks, no right to store it), rather than that now is a bad time.
bool isFinal(const QString& sqlState)
{
    // Each entry is a two-character SQLSTATE class matched as a prefix: a state such as 23505
    // begins with 23 and is final, while 40001 matches no prefix and neither whole code below, so
    // its entry stays held.
    static const char* classes[] = {"22", "23", "42", "44", "2F", "P0"};
    for (const char* c : classes)
        if (sqlState.startsWith(QLatin1String(c)))
            return true;
    // Only these two whole codes are final within their class; other states that begin with 28 are
    // not.
    return sqlState == QLatin1String("28000") || sqlState == QLatin1String("28P01");
}

// Stores one spooled entry: the work record, start or stop would have done.
void storeEntry(Session& s, db::Database& database, const SpoolEntry& e)
{
    // The time stored is the moment the entry is sent, read from the application's clock, not the
    // moment it was kept.
    const QString now = db::formatStoredDateTime(s.app.now());
    const float version = s.app.state.ProgramVersionNumber;
    ClosedPeriodConsent consent;
    consent.closedOk = e.closedOk;
    consent.reason = e.reason;
    // The author is rebuilt from the kept --by text, and the program is then set to tarvex-cli
    // whatever thisProcessAuthor put there.
    consent.author = thisProcessAuthor(e.by);
    consent.author.program = QStringLiteral("tarvex-cli");
    switch (e.kind) {
    case SpoolEntry::Kind::Record:
        recordRun(database, e.run, now, version, &consent, e.key);
        break;
    case SpoolEntry::Kind::Start:
        startRun(database, e.run, now, version, &consent, e.key);
        break;
    case SpoolEntry::Kind::Stop:
        stopRun(database, e.selector, e.stop, now, version, &consent, e.key);
        break;
    }
}

// One try, without waiting: a held database or a fault not known to be
// final keeps the entry for the next try.
SendResult sendEntry(Session& s, const QString& conninfo, const SpoolEntry& e, int waitSeconds)
{
    using O = SendResult::Outcome;
    try {
        // Each try opens its own connection; the lock wait is waitSeconds turned into
        // milliseconds, so 30 becomes 30000.
        db::Database database = db::Database::open(conninfo, false, false);
        database.setBusyWait(waitSeconds * 1000);
        storeEntry(s, database, e);
        database.close();
        return {};
    } catch (const RunAlreadyStored&) {
        return {O::AlreadyStored, {}};
    } catch (const RunRefused& r) {
        return {O::Refused, r.reason};
    } catch (const NoOpenRun& r) {
        return {O::Refused, r.reason};
    } catch (const CorrectionError& r) {
        return {O::Refused, r.reason};
    } catch (const DatabaseRefused& r) {
        return {O::Held, QString::fromUtf8(r.what())};
    } catch (const db::pg::ServerError& r) {
        // A lost connection is checked before the SQL state, so it counts as Unreachable whatever
        // state came with it.
        if (r.connectionLost())
            return {O::Unreachable, r.description()};
        return {isFinal(r.sqlState()) ? O::Refused : O::Held, r.description()};
    } catch (const std::exception& r) {
        // Any other fault counts as Held, so the entry stays in the spool for a later try.
        return {O::Held, QString::fromUtf8(r.what())};
    }
}

QString kindName(SpoolEntry::Kind kind)
{
    switch (kind) {
    case SpoolEntry::Kind::Record: return QStringLiteral("run");
    case SpoolEntry::Kind::Start: return QStringLiteral("start");
    case SpoolEntry::Kind::Stop: return QStringLiteral("stop");
    }
    return {};
}

}  // namespace

bool isServerDatabase(const QString& path)
{
    return db::pg::isConnectionString(path);
}

Spool sessionSpool(const QString& conninfo)
{
    return Spool(spoolPathFor(conninfo));
}

FlushReport sendSpooled(Session& s, const QString& conninfo, int waitSeconds)
{
    const Spool spool = sessionSpool(conninfo);
    const FlushReport r =
        flushSpool(spool, [&](const SpoolEntry& e) { return sendEntry(s, conninfo, e, waitSeconds); }, waitSeconds * 1000);
    const QString rejected = QDir::toNativeSeparators(spool.rejectedPath());
    for (const QString& refusal : r.refusals)
        s.io.err << "tarvex-cli: a kept entry was refused by the server and moved to " << rejected << ": " << refusal
                 << Qt::endl;
    if (r.torn > 0)
        s.io.err << "tarvex-cli: " << r.torn << " half-written entr" << (r.torn == 1 ? "y" : "ies")
                 << " (a recorder stopped while keeping a run) moved to " << rejected << ", not sent" << Qt::endl;
    // This line is printed only when sending stopped part way. For example, 3 sent and 2 left
    // prints "3 kept entries sent, 2 still kept", while all sent or none sent prints nothing here.
    if (r.sent > 0 && r.left > 0)
        s.io.err << "tarvex-cli: " << r.sent << " kept entr" << (r.sent == 1 ? "y" : "ies") << " sent, " << r.left
                 << " still kept" << Qt::endl;
    return r;
}

int sendOrKeep(Session& s, const SpoolEntry& entry, int waitSeconds, const std::function<void(db::Database&)>& write,
               const std::function<int(const QString& why, int code)>& failed)
{
    const QString conninfo = s.databasePath();
    const Spool spool = sessionSpool(conninfo);
    // keep appends the new entry and returns ExitKeptLocally. If the append throws, failed gets
    // the first reason with the spool's error added, and ExitFailed.
    auto keep = [&](const QString& why) {
        try {
            spool.append(entry);
        } catch (const SpoolError& e) {
            return failed(QStringLiteral("%1 The %2 could not be kept locally either: %3")
                              .arg(why, kindName(entry.kind), QString::fromUtf8(e.what())),
                          ExitFailed);
        }
        s.io.err << "tarvex-cli: " << why << "\ntarvex-cli: the " << kindName(entry.kind)
                 << " is kept locally, will be sent: " << QDir::toNativeSeparators(spool.path()) << Qt::endl;
        return int(ExitKeptLocally);
    };
    const FlushReport before = sendSpooled(s, conninfo, waitSeconds);
    // What was kept before goes first: this one waits behind it.
    if (before.left > 0)
        return keep(before.why.isEmpty() ? QStringLiteral("Runs kept earlier are still waiting to be sent.")
                                         : before.why);
    // Only with an empty spool does the entry go straight to the server; writeWaiting also
    // receives keep.
    return writeWaiting(s, waitSeconds, write, failed, keep);
}

void keepConsent(SpoolEntry& entry, const QCommandLineParser& parser)
{
    // Only the consent's choices and the raw --by text are kept; storeEntry builds the author from
    // them when the entry is sent.
    const ClosedPeriodConsent consent = closedPeriodConsent(parser);
    entry.closedOk = consent.closedOk;
    entry.reason = consent.reason;
    entry.by = parser.value(QStringLiteral("by"));
}

QString spoolHelp()
{
    return QStringLiteral(
        "On a database server (--db postgresql://... or service=NAME) that cannot be reached, the run is kept\n"
        "in this machine's spool and the exit code is 5 (\"kept locally, will be sent\"); every later record,\n"
        "start or stop on that database, and flush, sends what is kept first, in order.\n");
}

}  // namespace tarvex::cli
