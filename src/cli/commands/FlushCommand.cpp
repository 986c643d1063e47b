// Sends the runs kept on this machine while the database server was away.
#include "cli/Command.h"
#include "cli/Recording.h"
#include "cli/Spooling.h"

#include <QDir>

namespace tarvex::cli {
namespace {

// Sends the spool of a server database and sums up the outcome in one line plus an exit code.
class FlushCommand : public Command {
public:
    QString name() const override { return QStringLiteral("flush"); }
    QString description() const override
    {
        return QStringLiteral("Sends the runs kept while the database server could not be reached; prints how many.");
    }
    void addOptions(QCommandLineParser& p) override { addWaitOption(p); }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\nThe runs, starts and stops that record, start and stop kept in this machine's spool (exit code 5)\n"
            "are sent to the --db server in the order they were kept; each is stored once, also when an earlier\n"
            "send reached the server and its answer was lost. One the server refuses (a closed billing period, a\n"
            "stop with no open run) is moved to the spool's .rejected file with the reason and named here (exit\n"
            "code 1); while the server cannot be reached the rest stays kept (exit code 5). Database files keep\n"
            "nothing: their runs are stored or refused at once.\n");
    }

    // The --wait value is parsed first, so a bad value is a usage error even before the
    // configuration loads.
    int run(Session& s, const QCommandLineParser& p) override
    {
        const std::optional<int> wait = waitSeconds(p, s.io.err);
        if (!wait)
            return ExitUsage;
        if (!s.loadConfiguration(false))
            return ExitConfiguration;
        const QString path = s.databasePath();
        // Only server databases keep a spool, so a database file always reports "0 sent" and
        // succeeds.
        if (!isServerDatabase(path)) {
            s.io.out << "0 sent" << Qt::endl;
            return ExitOk;
        }
        const FlushReport r = sendSpooled(s, path, *wait);
        QString line = QStringLiteral("%1 sent").arg(r.sent);
        // Refused and torn entries are counted together. For example, rejected 1 and torn 2 print
        // "3 refused or incomplete" and name the .rejected file.
        if (r.rejected + r.torn > 0)
            line += QStringLiteral(", %1 refused or incomplete (see %2)")
                        .arg(r.rejected + r.torn)
                        .arg(QDir::toNativeSeparators(sessionSpool(path).rejectedPath()));
        if (r.left > 0)
            line += QStringLiteral(", %1 still kept").arg(r.left);
        s.io.out << line << Qt::endl;
        if (r.left > 0) {
            s.io.err << "tarvex-cli: " << r.why << Qt::endl;
            // Unreachable takes precedence over busy. For example, sent 3 and left 2 with the
            // server unreachable print "3 sent, 2 still kept" and exit with ExitKeptLocally.
            return r.unreachable ? ExitKeptLocally : r.busy ? ExitBusy : ExitFailed;
        }
        // Once nothing is left, any refused or torn entry still makes the run fail.
        return r.rejected + r.torn > 0 ? ExitFailed : ExitOk;
    }
};

}  // namespace

std::unique_ptr<Command> makeFlushCommand()
{
    return std::make_unique<FlushCommand>();
}

}  // namespace tarvex::cli
