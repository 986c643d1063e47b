/*
 * Implements the copy command. It checks that --from and --to are both given and that neither is
 * standard input or output, turns each into a file path or a connection string with its
 * instrument, and hands both to copyUserDatabase. On success it prints the counts, the Rows range
 * and the checksum from the CopyResult. On failure it prints a refusal's reason as is; for any
 * other fault it says the target was rolled back, using whether the target existed before the copy
 * began.
 */
#include "cli/Command.h"

#include "database/CopyDatabase.h"
#include "database/engine/Postgres.h"
#include "database/PostgresSchema.h"

#include <QDir>
#include <QFileInfo>

namespace tarvex::cli {
namespace {

class CopyCommand : public Command {
public:
    QString name() const override { return QStringLiteral("copy"); }
    QString description() const override
    {
        return QStringLiteral("Copies a database's runs to a server, from a server to a file, or between two of "
                              "either.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        p.addOption({QStringLiteral("from"), QStringLiteral("The database to copy: a file or a server's connection "
                                                            "string. Only read."),
                     QStringLiteral("db")});
        p.addOption({QStringLiteral("to"), QStringLiteral("The database to copy to: a file (made when missing) or a "
                                                          "server's connection string (its instrument set up when "
                                                          "missing)."),
                     QStringLiteral("db")});
        p.addOption({QStringLiteral("append"), QStringLiteral("Adds the runs after those the target holds, numbering "
                                                              "their Rows on from its last.")});
        p.addOption({QStringLiteral("from-instrument"),
                     QStringLiteral("On a server: the instrument copied from (default: --instrument)."),
                     QStringLiteral("name")});
        p.addOption({QStringLiteral("to-instrument"),
                     QStringLiteral("On a server: the instrument copied to (default: --instrument)."),
                     QStringLiteral("name")});
    }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\nCopies the runs (table \"User\") and the database's own row (\"File\": title, user,\n"
            "description, custom texts) with their rowids and Rows, and the history of changes (edits,\n"
            "deleted runs, closed periods) when the target can hold it: a file always, a server when its\n"
            "instrument has those tables. Everything is written in one transaction on the target, which\n"
            "before it commits reads the runs back and compares their number and a SHA-256 checksum of\n"
            "their fields with the source's; a difference, or any fault (a full disk, a lost server),\n"
            "rolls the copy back and leaves the target as it was. The source is only read.\n"
            "A target that holds runs is refused unless --append is given; then the runs are added after\n"
            "its own, Rows numbered on from its last run's (as import --append does), and the source's\n"
            "history of changes is not copied. A run starting in a period the target has closed is\n"
            "refused. A missing file target is made as File > New makes one; a server instrument without\n"
            "tables is set up as init does it (tables, roles, grants; kept if the copy then fails).\n"
            "Examples:\n"
            "  tarvex-cli copy --from USER.MDB --to postgresql://db.lab/probe --to-instrument sx100\n"
            "  tarvex-cli copy --from 'service=lab' --from-instrument sx100 --to backup.mdb\n");
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        // Both options are required; neither has a default.
        if (!p.isSet(QStringLiteral("from")) || !p.isSet(QStringLiteral("to"))) {
            s.io.err << "tarvex-cli copy: give --from and --to" << Qt::endl;
            return ExitUsage;
        }
        if (!p.positionalArguments().isEmpty()) {
            s.io.err << "tarvex-cli copy: unexpected argument " << p.positionalArguments().first() << Qt::endl;
            return ExitUsage;
        }
        const QString source = databaseNamed(s, p, QStringLiteral("from"));
        const QString target = databaseNamed(s, p, QStringLiteral("to"));
        // The check runs on the resolved names, so "-" in either option is refused before anything
        // is opened.
        if (source == QLatin1String("-") || target == QLatin1String("-")) {
            s.io.err << "tarvex-cli copy: a database cannot be standard input or output" << Qt::endl;
            return ExitUsage;
        }
        CopyOptions options;
        options.append = p.isSet(QStringLiteral("append"));
        // The callback receives the running count of runs copied; endProgress is called on every
        // path before anything else is printed, so the progress line ends first.
        options.progress = [&s](long long done) { s.progress(QStringLiteral("Runs copied:"), done); };
        const QString shownTarget = shown(target);
        // This is taken before the copy, because a missing file target is created by it. A
        // connection string always counts as already there, so a failed copy to a server is
        // reported as "is as it was".
        const bool targetWasThere = db::pg::isConnectionString(target) || QFileInfo::exists(target);
        try {
            const CopyResult r = copyUserDatabase(s.app, source, target, options);
            s.endProgress();
            for (const QString& note : r.notes)
                s.io.err << "tarvex-cli: note: " << note << Qt::endl;
            // With 1 run this prints "Copied 1 run"; with 0 it prints "Copied 0 runs" and no Rows
            // range.
            s.io.out << "Copied " << r.runs << (r.runs == 1 ? " run" : " runs");
            if (r.runs > 0)
                s.io.out << " (Rows " << r.firstRows << " to " << r.lastRows << ")";
            s.io.out << " from " << shown(source) << " to " << shownTarget;
            if (r.targetCreated)
                s.io.out << (db::pg::isConnectionString(target) ? " (its tables set up)" : " (a new database)");
            s.io.out << ".\n";
            // The history line appears only when at least one of the three counts is above zero.
            if (r.historyEntries + r.deletedRuns + r.closedPeriods > 0)
                s.io.out << "With " << r.historyEntries << " history entries, " << r.deletedRuns
                         << " deleted runs and " << r.closedPeriods << " closed periods.\n";
            s.io.out << "Read back: " << r.runs << " runs, SHA-256 " << r.checksum << ", as in the source.\n"
                     << Qt::flush;
            return ExitOk;
        } catch (const CopyRefused& e) {
            s.endProgress();
            s.io.err << "tarvex-cli: " << e.reason << Qt::endl;
        } catch (const std::exception& e) {
            // The engine's faults (a full disk, a lost server) and any other.
            s.endProgress();
            // The fault text is trimmed and given a closing period, so "disk full" becomes "disk
            // full." before the next sentence is added.
            QString why = QString::fromUtf8(e.what()).trimmed();
            if (!why.endsWith(u'.'))
                why += u'.';
            s.io.err << "tarvex-cli: the copy to " << shownTarget << " failed and was rolled back: " << why << ' '
                     << shownTarget << (targetWasThere ? " is as it was" : " was not made")
                     << "; nothing was stored, and " << shown(source) << " was only read." << Qt::endl;
        }
        return ExitFailed;
    }

private:
    static QString shown(const QString& name)
    {
        // A connection string is printed in the form displayConnectionString gives; a file path is
        // printed with the platform's separators.
        return db::pg::isConnectionString(name) ? db::pg::displayConnectionString(name)
                                                : QDir::toNativeSeparators(name);
    }

    // --from or --to: a file as typed (relative to the working folder), or a
    // server with its instrument.
    static QString databaseNamed(Session& s, const QCommandLineParser& p, const QString& option)
    {
        const QString typed = p.value(option);
        // Anything that is not a connection string is treated as a file path.
        if (!db::pg::isConnectionString(typed))
            return Session::typedPath(typed);
        // This is only a warning; the copy still goes ahead with the same connection string.
        if (db::pg::passwordMayCrossInClear(typed))
            s.io.err << "tarvex-cli: warning: a password the server asks for would cross the network without "
                        "TLS; add sslmode=require (or verify-full) to "
                     << db::pg::displayConnectionString(typed) << Qt::endl;
        // "from" gives "from-instrument" and "to" gives "to-instrument". The side's own option
        // wins, then --instrument, then an empty name. So --from 'service=lab' --from-instrument
        // sx100 passes sx100 to withInstrumentSchema.
        const QString own = option + QStringLiteral("-instrument");
        const QString instrument = p.isSet(own) ? p.value(own)
                                   : p.isSet(QStringLiteral("instrument")) ? p.value(QStringLiteral("instrument"))
                                                                           : QString();
        return withInstrumentSchema(typed, instrument);
    }
};

}  // namespace

std::unique_ptr<Command> makeCopyCommand()
{
    return std::make_unique<CopyCommand>();
}

}  // namespace tarvex::cli
