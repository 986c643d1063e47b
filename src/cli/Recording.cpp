/*
 * Helpers for commands that write runs: options for the run's texts, the change's reason and
 * author, consent for closed billing periods, and --wait. Options are added before parsing and
 * read afterwards. writeWaiting opens the database for writing and calls the command's write,
 * retrying every 200 ms while another program holds the database, and turns each refusal the core
 * throws into a message and exit code through the failed callback. notRecorded is such a
 * callback's body: it prints why and the run as an exchange line.
 */
#include "cli/Recording.h"
#include "cli/Criteria.h"

#include "database/engine/Engine.h"
#include "database/engine/EngineError.h"

#include <QElapsedTimer>
#include <QThread>

namespace tarvex::cli {
namespace {

struct TextOption {
    const char* name;
    const char* help;
    // The limit in characters used only for the warning in runTexts; the text itself is not cut
    // here.
    int size;  // the field's
};
const TextOption kTextOptions[] = {
    {"user", "Who worked (Names).", 64},
    {"data-file", "The run's data file (Files).", 128},
    {"title", "The run's title (cut to 64 characters).", 64},
    {"description", "The run's description.", 255},
    {"custom1", "First site text (department).", 64},
    {"custom2", "Second site text (account).", 64},
    {"custom3", "Third site text (group).", 64},
};

}  // namespace

void addRunTextOptions(QCommandLineParser& parser)
{
    for (const TextOption& o : kTextOptions)
        parser.addOption({QString::fromLatin1(o.name), QString::fromLatin1(o.help), QStringLiteral("value")});
}

// Example: a 70-character --title gives "--title has 70 characters; only the first 64 are stored",
// yet r.title keeps all 70. Options not given yield empty strings.
RunRecord runTexts(const QCommandLineParser& parser, QTextStream& err)
{
    auto v = [&](const char* option) { return parser.value(QString::fromLatin1(option)); };
    // What does not fit its field is cut, and the script is told which option lost what.
    for (const TextOption& o : kTextOptions)
        if (v(o.name).size() > o.size)
            err << "tarvex-cli: warning: --" << o.name << " has " << v(o.name).size() << " characters; only the first "
                << o.size << " are stored" << Qt::endl;
    RunRecord r;
    r.user = v("user");
    r.file = v("data-file");
    r.title = v("title");
    r.description = v("description");
    r.custom[0] = v("custom1");
    r.custom[1] = v("custom2");
    r.custom[2] = v("custom3");
    return r;
}

void addReasonOptions(QCommandLineParser& parser, bool closedOk)
{
    parser.addOption({QStringLiteral("reason"), QStringLiteral("Why the change is made (kept in the history)."),
                      QStringLiteral("text")});
    parser.addOption({QStringLiteral("by"), QStringLiteral("Your name, kept in the history beside the login."),
                      QStringLiteral("name")});
    if (closedOk)
        parser.addOption({QStringLiteral("closed-ok"),
                          QStringLiteral("Confirms a change of a run in a closed billing period (with --reason).")});
}

ChangeAuthor cliAuthor(const QCommandLineParser& parser)
{
    ChangeAuthor a = thisProcessAuthor(parser.value(QStringLiteral("by")));
    a.program = QStringLiteral("tarvex-cli");
    return a;
}

ClosedPeriodConsent closedPeriodConsent(const QCommandLineParser& parser)
{
    ClosedPeriodConsent c;
    // Checked through optionNames, the options actually given, so a command that never added
    // --closed-ok does not ask the parser about an undefined option.
    c.closedOk = parser.optionNames().contains(QStringLiteral("closed-ok"));
    c.reason = parser.value(QStringLiteral("reason")).trimmed();
    c.author = cliAuthor(parser);
    return c;
}

QString closedPeriodHelp()
{
    return QStringLiteral(
        "A run that starts on or before the last day of a closed billing period (close-period) is billed: to\n"
        "add, change or delete one, give --closed-ok and --reason; without them nothing is written and the\n"
        "exit code is 2. Such changes are kept in the history and listed by report --checks.\n");
}

void addWaitOption(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("wait"),
                      QStringLiteral("Seconds to wait while another program holds the database: an exclusive "
                                     "operation, or a write in progress (default 30)."),
                      QStringLiteral("value")});
}

// Default 30 seconds; 0 is accepted and means one try, since the first DatabaseInUse then already
// meets the limit.
std::optional<int> waitSeconds(const QCommandLineParser& parser, QTextStream& err)
{
    if (!parser.isSet(QStringLiteral("wait")))
        return 30;
    bool ok = false;
    const int seconds = parser.value(QStringLiteral("wait")).toInt(&ok);
    if (!ok || seconds < 0) {
        err << "tarvex-cli: --wait takes a number of seconds" << Qt::endl;
        return std::nullopt;
    }
    return seconds;
}

// Each try opens the database afresh. Only DatabaseInUse is retried; every other exception ends
// the loop at once through failed, with ExitUsage for refusals of what was asked and ExitFailed
// otherwise. The specific refusals are caught before db::EngineError and std::exception, so the
// broad handlers take only what none of them match.
int writeWaiting(Session& s, int waitSeconds, const std::function<void(db::Database&)>& write,
                 const std::function<int(const QString& why, int code)>& failed)
{
    const QString path = s.databasePath();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        try {
            db::Database database = db::Database::open(path, false, false);
            // Another program's write holds the engine's own lock: that is waited for too, for the time left.
            database.setBusyWait(int(std::max<qint64>(0, qint64(waitSeconds) * 1000 - waited.elapsed())));
            write(database);
            // A throw from close reaches the same handlers, so ExitOk is returned only after close
            // returns.
            database.close();
            return ExitOk;
        } catch (const db::DatabaseInUse& e) {
            if (waited.elapsed() >= qint64(waitSeconds) * 1000)
                return failed(QStringLiteral("%1 Waited %2 seconds.").arg(e.description()).arg(waitSeconds), ExitBusy);
            QThread::msleep(200);
        } catch (const RunRefused& e) {
            // The core's field names become option names, so the script learns which option to
            // change.
            return failed(namedByOptions(e.reason), ExitUsage);
        } catch (const NoOpenRun& e) {
            return failed(e.reason, ExitFailed);
        } catch (const ClosedPeriodRefused& e) {
            // reasonMissing tells whether only --reason was missing or the consent as a whole.
            return failed(e.reasonMissing ? e.reason + QStringLiteral(" Give it with --reason.")
                                          : e.reason + QStringLiteral(" Give --closed-ok and --reason."),
                          ExitUsage);
        } catch (const CorrectionRefused& e) {
            return failed(e.reason, ExitUsage);
        } catch (const RunNotFound& e) {
            return failed(e.reason, ExitFailed);
        } catch (const db::EngineError& e) {
            // A busy engine error comes after the engine's own busy wait has used up the time
            // left, so it ends with ExitBusy without another try.
            if (e.isBusy())
                return failed(QStringLiteral("%1 Waited %2 seconds.").arg(e.description()).arg(waitSeconds), ExitBusy);
            return failed(e.description(), ExitFailed);
        } catch (const std::exception& e) {
            return failed(QString::fromUtf8(e.what()), ExitFailed);
        }
    }
}

// Returns code unchanged, so a command can return this straight from its failed callback; the
// exchange line lets the script keep the run for later.
int notRecorded(Session& s, const RunRecord& run, const QString& why, int code)
{
    s.io.err << "tarvex-cli: " << why << "\nnot recorded: " << runAsExchangeLine(run) << Qt::endl;
    return code;
}

}  // namespace tarvex::cli
