// Corrections from scripts: edit a run, delete runs keeping them, list and
// restore deleted runs, the history of changes, closed billing periods, and
// the purge of old history.
#include "cli/Command.h"
#include "cli/Criteria.h"
#include "cli/Output.h"
#include "cli/Recording.h"

#include "database/Corrections.h"
#include "database/RecordRun.h"
#include "database/engine/EngineError.h"
#include "exchange/Exchange.h"

#include <QJsonObject>

#include <algorithm>

namespace tarvex::cli {
namespace {

// A day as scripts give it: yyyy-MM-dd, or a date the exchange file takes.
QDate dayOption(const QString& text)
{
    // The ISO form yyyy-MM-dd is tried first. The exchange file's conversion is used only when
    // that fails.
    const QString t = text.trimmed();
    QDate d = QDate::fromString(t, Qt::ISODate);
    if (d.isValid())
        return d;
    const QByteArray bytes = t.toUtf8();
    const auto stored = exchangeDateToStored(std::string_view(bytes.constData(), size_t(bytes.size())));
    // Only the first ten characters of the converted value are parsed, as yyyy-MM-dd; anything
    // after them is ignored. A missing or empty conversion leaves d invalid.
    if (stored && !stored->empty())
        d = QDate::fromString(QString::fromStdString(stored->substr(0, 10)), Qt::ISODate);
    return d;
}

// An option holding a day, checked; false after a message.
bool dayOf(const QCommandLineParser& p, const char* option, QDate& day, QTextStream& err)
{
    const QString name = QString::fromLatin1(option);
    // An unset option leaves day as it was, an invalid QDate in every caller, and counts as no
    // bound rather than an error.
    if (!p.isSet(name))
        return true;
    day = dayOption(p.value(name));
    if (!day.isValid()) {
        err << "tarvex-cli: --" << option << " \"" << p.value(name) << "\" is not a date" << Qt::endl;
        return false;
    }
    return true;
}

// A run's id as typed; 0 when it is none.
std::int64_t idArgument(const QString& text)
{
    bool ok = false;
    const std::int64_t id = text.toLongLong(&ok);
    // "12" gives 12; "0", "-3", "abc" and "" all give 0, so 0 always means "not an id".
    return ok && id > 0 ? id : 0;
}

void addFormatOption(QCommandLineParser& p)
{
    // The default is text. formatOk below accepts only these exact lower-case words, so "JSON" is
    // refused.
    p.addOption({QStringLiteral("format"), QStringLiteral("Output format: text, csv, json."), QStringLiteral("format"),
                 QStringLiteral("text")});
}

bool formatOk(const QCommandLineParser& p, QTextStream& err)
{
    const QString f = p.value(QStringLiteral("format"));
    if (f == QLatin1String("text") || f == QLatin1String("csv") || f == QLatin1String("json"))
        return true;
    err << "tarvex-cli: --format must be text, csv or json" << Qt::endl;
    return false;
}

// A listing in the chosen format: text in aligned columns for people, csv
// with a header row, json {"<key>": [objects]}.
struct Listing {
    QStringList heads;   // csv and text
    QStringList keys;    // json
    std::vector<QStringList> rows;
    // This holds one flag vector per row, parallel to rows; add keeps the two the same length.
    std::vector<std::vector<bool>> numeric;  // json: which values are numbers

    void add(const QStringList& row, std::vector<bool> numbers = {})
    {
        rows.push_back(row);
        // The flags are padded with false to the row's length, so {true, true, true} for a
        // ten-value row marks only the first three values as numbers.
        numbers.resize(std::size_t(row.size()), false);
        numeric.push_back(std::move(numbers));
    }

    void write(Session& s, const QString& format, const QString& arrayKey, const QString& none) const
    {
        if (format == QLatin1String("csv")) {
            // csv writes the header row even when there are no rows, so an empty listing is a
            // header line alone.
            CsvWriter table(s.io.outDevice, false);
            table.row(heads);
            for (const QStringList& r : rows)
                table.row(r);
            return;
        }
        if (format == QLatin1String("json")) {
            JsonWriter json(s.io.outDevice);
            json.begin();
            json.beginArray(arrayKey);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                QJsonObject o;
                // Each row must have at least as many values as keys, since values are read by the
                // key's index.
                for (qsizetype c = 0; c < keys.size(); ++c) {
                    const QString& v = rows[i][c];
                    // A numeric value that is not empty becomes a JSON number ("42" gives 42); an
                    // empty one stays the string "".
                    if (numeric[i][std::size_t(c)] && !v.isEmpty())
                        o.insert(keys[c], v.toDouble());
                    else
                        o.insert(keys[c], v);
                }
                json.element(o);
            }
            json.endArray();
            json.end();
            return;
        }
        // The none message is printed only for text; csv and json with no rows still write their
        // header or an empty array.
        if (rows.empty()) {
            s.io.out << none << Qt::endl;
            return;
        }
        // Each column is as wide as its widest value or heading.
        std::vector<qsizetype> width(std::size_t(heads.size()), 0);
        for (qsizetype c = 0; c < heads.size(); ++c)
            width[std::size_t(c)] = heads[c].size();
        for (const QStringList& r : rows)
            for (qsizetype c = 0; c < r.size(); ++c)
                width[std::size_t(c)] = std::max(width[std::size_t(c)], r[c].size());
        // Every column but the last is padded to its width and followed by two spaces. For
        // example, heads "Id", "User" and a row "7", "x" print "Id  User" and "7   x"; trimmed
        // drops the padding an empty last value would leave.
        auto line = [&](const QStringList& r) {
            QString text;
            for (qsizetype c = 0; c < r.size(); ++c)
                text += c + 1 == r.size() ? r[c] : r[c].leftJustified(width[std::size_t(c)]) + QStringLiteral("  ");
            s.io.out << text.trimmed() << '\n';
        };
        line(heads);
        for (const QStringList& r : rows)
            line(r);
        s.io.out << Qt::flush;
    }
};

// Reads the database for a listing; the exit code, ExitOk when read.
int readDatabase(Session& s, const std::function<void(db::Database&)>& read)
{
    // The configuration is loaded before databasePath is used. A failed load returns
    // ExitConfiguration, and a missing database returns ExitFailed without reading.
    if (!s.loadConfiguration(false))
        return ExitConfiguration;
    if (!s.databaseExists(s.databasePath()))
        return ExitFailed;
    try {
        db::Database database = s.openForReading(s.databasePath());
        read(database);
        return ExitOk;
    } catch (const db::DatabaseInUse& e) {
        s.io.err << "tarvex-cli: " << e.description() << Qt::endl;
        return ExitBusy;
    } catch (const std::exception& e) {
        s.io.err << "tarvex-cli: " << QString::fromUtf8(e.what()) << Qt::endl;
        return ExitFailed;
    }
}

// Writes through writeWaiting with a plain message for a failure.
int writeDatabase(Session& s, const QCommandLineParser& p, const std::function<void(db::Database&)>& write)
{
    // --wait is parsed first, so a bad value is a usage error before the configuration or database
    // is touched.
    const std::optional<int> wait = waitSeconds(p, s.io.err);
    if (!wait)
        return ExitUsage;
    if (!s.loadConfiguration(false))
        return ExitConfiguration;
    if (!s.databaseExists(s.databasePath()))
        return ExitFailed;
    // Every failure writeWaiting reports is printed with option names and "Nothing was changed.";
    // its exit code is returned unchanged.
    return writeWaiting(s, *wait, write, [&](const QString& why, int code) {
        s.io.err << "tarvex-cli: " << namedByOptions(why) << " Nothing was changed." << Qt::endl;
        return code;
    });
}

bool reasonGiven(const QCommandLineParser& p, const QString& command, QTextStream& err)
{
    // A reason made only of spaces counts as missing.
    if (!p.value(QStringLiteral("reason")).trimmed().isEmpty())
        return true;
    err << "tarvex-cli " << command << ": --reason is required: the history keeps why a change was made" << Qt::endl;
    return false;
}

QString kindText(const HistoryEntry& e)
{
    return changeKindName(e.kind);
}

QString whoText(const ChangeAuthor& a)
{
    return authorText(a);
}

class AmendCommand : public Command {
public:
    QString name() const override { return QStringLiteral("amend"); }
    QString description() const override { return QStringLiteral("Corrects fields of a run, keeping a history."); }
    void addOptions(QCommandLineParser& p) override
    {
        p.addPositionalArgument(QStringLiteral("ID"), QStringLiteral("The run's id (as list and start print it)."));
        addRunTextOptions(p);
        p.addOption({QStringLiteral("start"), QStringLiteral("When the run started."), QStringLiteral("time")});
        p.addOption({QStringLiteral("stop"), QStringLiteral("When the run stopped (\"\": not stopped)."),
                     QStringLiteral("time")});
        addReasonOptions(p);
        addWaitOption(p);
    }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\nThe fields given are changed, the others stay as they are; --reason is required. Dates are\n"
            "checked as the exchange file's are, texts cut to their fields with a warning. ModifiedDates is\n"
            "set, and the history keeps one entry per changed field (who, when, why, old and new value).\n"
            "Each changed field is printed as FIELD: \"old\" -> \"new\".\n") + closedPeriodHelp();
    }
    int run(Session& s, const QCommandLineParser& p) override
    {
        const QStringList args = p.positionalArguments();
        // Anything other than exactly one positional argument, or one that is not a positive
        // number, gives id 0 and a usage error.
        const std::int64_t id = args.size() == 1 ? idArgument(args[0]) : 0;
        if (id == 0) {
            s.io.err << "tarvex-cli amend: give the id of one run" << Qt::endl;
            return ExitUsage;
        }
        if (!reasonGiven(p, name(), s.io.err))
            return ExitUsage;
        std::vector<std::pair<RunField, QString>> values;
        // Every run field is checked for its option; only the options given are collected, in
        // field order.
        for (int i = 0; i < kRunFieldCount; ++i) {
            const RunField f = RunField(i);
            const QString option = runFieldOption(f);
            if (!p.isSet(option))
                continue;
            QString value = p.value(option);
            // Start and stop are converted by scriptDateTime against the application's current
            // time; the other texts are passed as typed.
            if (f == RunField::Start || f == RunField::Stop)
                value = scriptDateTime(value, s.app.now());
            values.emplace_back(f, value);
        }
        if (values.empty()) {
            s.io.err << "tarvex-cli amend: give at least one field to change (--user, --stop, ...)" << Qt::endl;
            return ExitUsage;
        }
        // The clock is set before the write, so the corrections record times from the same clock
        // the session uses.
        setCorrectionsClock(s.app.now);
        AmendResult result;
        // result is filled only inside the write; when the write fails it stays default-built,
        // with no warnings and no changes.
        const int code = writeDatabase(s, p, [&](db::Database& database) {
            result = amendRunFields(database, id, values, cliAuthor(p), p.value(QStringLiteral("reason")).trimmed(),
                                    p.isSet(QStringLiteral("closed-ok")));
        });
        // Warnings are printed before the exit code is checked.
        for (const QString& w : result.warnings)
            s.io.err << "tarvex-cli: warning: " << namedByOptions(w) << Qt::endl;
        if (code != ExitOk)
            return code;
        // An amend whose values all match what is stored changes nothing and says so; this is
        // still ExitOk.
        if (result.changed.empty())
            s.io.out << "Run " << id << " is unchanged." << Qt::endl;
        for (const FieldChange& c : result.changed)
            s.io.out << runFieldColumn(c.field) << ": \"" << c.oldValue << "\" -> \"" << c.newValue << "\"" << Qt::endl;
        return ExitOk;
    }
};

class DeleteCommand : public Command {
public:
    QString name() const override { return QStringLiteral("delete"); }
    QString description() const override
    {
        return QStringLiteral("Deletes runs, keeping them among the deleted runs for restore.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        p.addPositionalArgument(QStringLiteral("ID"), QStringLiteral("The runs' ids."), QStringLiteral("ID..."));
        addReasonOptions(p);
        addWaitOption(p);
    }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\nThe runs are moved, whole, to the deleted runs (deleted lists them, restore brings one back) with\n"
            "when, who and why, all in one transaction: all of them or none. --reason is required. An id that\n"
            "names no run is named on standard error and the exit code is 1; the others are deleted.\n") +
               closedPeriodHelp();
    }
    int run(Session& s, const QCommandLineParser& p) override
    {
        std::vector<std::int64_t> ids;
        // One bad id stops the whole command before the database is opened, so no run is deleted.
        for (const QString& a : p.positionalArguments()) {
            const std::int64_t id = idArgument(a);
            if (id == 0) {
                s.io.err << "tarvex-cli delete: \"" << a << "\" is not a run's id" << Qt::endl;
                return ExitUsage;
            }
            ids.push_back(id);
        }
        if (ids.empty()) {
            s.io.err << "tarvex-cli delete: give the ids of the runs to delete" << Qt::endl;
            return ExitUsage;
        }
        if (!reasonGiven(p, name(), s.io.err))
            return ExitUsage;
        setCorrectionsClock(s.app.now);
        DeleteResult result;
        const int code = writeDatabase(s, p, [&](db::Database& database) {
            result = deleteRunsKeeping(database, ids, cliAuthor(p), p.value(QStringLiteral("reason")).trimmed(),
                                       p.isSet(QStringLiteral("closed-ok")));
        });
        if (code != ExitOk)
            return code;
        // The count is printed before any missing ids, and any missing id makes the exit code
        // ExitFailed even though the others were deleted.
        s.io.out << result.deleted << (result.deleted == 1 ? " run" : " runs") << " deleted" << Qt::endl;
        for (std::int64_t id : result.missing)
            s.io.err << "tarvex-cli: there is no run " << id << Qt::endl;
        return result.missing.empty() ? ExitOk : ExitFailed;
    }
};

class DeletedCommand : public Command {
public:
    QString name() const override { return QStringLiteral("deleted"); }
    QString description() const override { return QStringLiteral("Lists the deleted runs, for restore."); }
    void addOptions(QCommandLineParser& p) override
    {
        p.addOption({QStringLiteral("from"), QStringLiteral("Deleted on or after this day."), QStringLiteral("date")});
        p.addOption({QStringLiteral("to"), QStringLiteral("Deleted on or before this day."), QStringLiteral("date")});
        addFormatOption(p);
    }
    QString moreHelp() const override
    {
        return QStringLiteral("\nThe deleted runs, oldest deletion first: the id restore takes, the run's id and "
                              "Rows, its user,\ndata file, start and stop, and when, by whom and why it was "
                              "deleted.\n");
    }
    int run(Session& s, const QCommandLineParser& p) override
    {
        QDate from, to;
        // The format is checked first, then --from, then --to; the first failure stops the rest,
        // so only one message is printed.
        if (!formatOk(p, s.io.err) || !dayOf(p, "from", from, s.io.err) || !dayOf(p, "to", to, s.io.err))
            return ExitUsage;
        std::vector<DeletedRun> runs;
        // Unset --from or --to reach deletedRuns as an invalid QDate.
        const int code = readDatabase(s, [&](db::Database& d) { runs = deletedRuns(d, from, to); });
        if (code != ExitOk)
            return code;
        Listing l;
        l.heads = QStringList{"Deleted Id", "Id", "Rows", "User", "File Name", "Start", "Stop", "Deleted", "By",
                              "Reason"};
        l.keys = QStringList{"deletedId", "id", "rows", "user", "file", "start", "stop", "deleted", "by", "reason"};
        for (const DeletedRun& d : runs)
            l.add({QString::number(d.deletedId), QString::number(d.run.rowid), QString::number(d.run.rows),
                   d.run.fields.user, d.run.fields.file, d.run.fields.start, d.run.fields.stop, d.deletedAt,
                   whoText(d.deletedBy), d.reason},
                  {true, true, true});
        l.write(s, p.value(QStringLiteral("format")), QStringLiteral("deleted"), QStringLiteral("No run is deleted."));
        return ExitOk;
    }
};

class RestoreCommand : public Command {
public:
    QString name() const override { return QStringLiteral("restore"); }
    QString description() const override { return QStringLiteral("Brings a deleted run back; prints its id."); }
    void addOptions(QCommandLineParser& p) override
    {
        p.addPositionalArgument(QStringLiteral("ID"), QStringLiteral("The deleted run's id, as deleted lists it."));
        addReasonOptions(p);
        addWaitOption(p);
    }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\nThe run comes back with its own values (Rows and dates too) under its old id when that is free;\n"
            "when another run has it now, under a new id, which standard error names. The id is printed.\n") +
               closedPeriodHelp();
    }
    int run(Session& s, const QCommandLineParser& p) override
    {
        const QStringList args = p.positionalArguments();
        const std::int64_t id = args.size() == 1 ? idArgument(args[0]) : 0;
        if (id == 0) {
            s.io.err << "tarvex-cli restore: give the id of one deleted run (as deleted lists it)" << Qt::endl;
            return ExitUsage;
        }
        setCorrectionsClock(s.app.now);
        RestoreResult result;
        const int code = writeDatabase(s, p, [&](db::Database& database) {
            result = restoreRun(database, id, cliAuthor(p), p.value(QStringLiteral("reason")).trimmed(),
                                p.isSet(QStringLiteral("closed-ok")));
        });
        if (code != ExitOk)
            return code;
        // The note goes to standard error, so standard output holds only the id a script reads.
        if (!result.sameRowid)
            s.io.err << "tarvex-cli: another run has the id " << result.oldRowid << " now; the run is restored as " << result.rowid
                     << Qt::endl;
        s.io.out << result.rowid << Qt::endl;
        return ExitOk;
    }
};

class HistoryCommand : public Command {
public:
    QString name() const override { return QStringLiteral("history"); }
    QString description() const override
    {
        return QStringLiteral("The changes of a run, or all changes made in a range of days.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        p.addPositionalArgument(QStringLiteral("ID"), QStringLiteral("A run's id: its changes."), QStringLiteral("[ID]"));
        p.addOption({QStringLiteral("from"), QStringLiteral("Changes made on or after this day."), QStringLiteral("date")});
        p.addOption({QStringLiteral("to"), QStringLiteral("Changes made on or before this day."), QStringLiteral("date")});
        addFormatOption(p);
    }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\nOldest first: the entry's number, when, what (edit, delete, restore, add, close-period, purge), the\n"
            "run and its Rows, the field with its old and new value, who (name, login@host, program), why, and\n"
            "the closed-through day when a billed run was changed. A deleted run's entry holds the whole record.\n"
            "A run's history follows it through a deletion and restore, also under a new id.\n");
    }
    int run(Session& s, const QCommandLineParser& p) override
    {
        const QStringList args = p.positionalArguments();
        QDate from, to;
        if (!formatOk(p, s.io.err) || !dayOf(p, "from", from, s.io.err) || !dayOf(p, "to", to, s.io.err))
            return ExitUsage;
        std::int64_t id = 0;
        // With one argument, id is parsed inside the condition; a value that is not a positive
        // number gives 0 and fails. More than one argument also fails.
        if (args.size() > 1 || (args.size() == 1 && (id = idArgument(args[0])) == 0)) {
            s.io.err << "tarvex-cli history: give the id of one run, or none" << Qt::endl;
            return ExitUsage;
        }
        // The options are tested, not the parsed days, so even an unset-looking --from= counts as
        // given with an id.
        if (id != 0 && (p.isSet(QStringLiteral("from")) || p.isSet(QStringLiteral("to")))) {
            s.io.err << "tarvex-cli history: --from and --to apply only without a run's id" << Qt::endl;
            return ExitUsage;
        }
        // The order is checked only when both days are given; either one alone is an open range.
        if (from.isValid() && to.isValid() && to < from) {
            s.io.err << "tarvex-cli history: --to is before --from" << Qt::endl;
            return ExitUsage;
        }
        std::vector<HistoryEntry> entries;
        const int code = readDatabase(s, [&](db::Database& d) {
            entries = id != 0 ? runHistory(d, id) : historyInRange(d, from, to);
        });
        if (code != ExitOk)
            return code;
        // A whole record is summed up for people; csv and json keep every value.
        const bool people = p.value(QStringLiteral("format")) == QLatin1String("text");
        Listing l;
        l.heads = QStringList{"Entry", "When", "Change", "Id", "Rows", "Field", "Old", "New", "By", "Reason",
                              "Closed Through"};
        l.keys = QStringList{"entry", "when", "change", "id", "rows", "field", "old", "new", "by", "reason",
                             "closedThrough"};
        for (const HistoryEntry& e : entries)
            l.add({QString::number(e.id), e.when, kindText(e), e.runId ? QString::number(e.runId) : QString(),
                   e.rows ? QString::number(*e.rows) : QString(), e.field,
                   people ? recordSummaryText(e.oldValue) : e.oldValue,
                   people ? recordSummaryText(e.newValue) : e.newValue, whoText(e.who),
                   e.reason, e.closedThrough.isValid() ? e.closedThrough.toString(Qt::ISODate) : QString()},
                  {true, false, false, true, true});
        l.write(s, p.value(QStringLiteral("format")), QStringLiteral("history"),
                id != 0 ? QStringLiteral("Run %1 has no changes.").arg(id) : QStringLiteral("No changes."));
        return ExitOk;
    }
};

class ClosePeriodCommand : public Command {
public:
    QString name() const override { return QStringLiteral("close-period"); }
    QString description() const override
    {
        return QStringLiteral("Records that the runs up to a day are billed.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        p.addOption({QStringLiteral("through"), QStringLiteral("The last day of the billed period."),
                     QStringLiteral("date")});
        addReasonOptions(p, false);
        addWaitOption(p);
    }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\n--through and --reason are required; the day must be after the one already closed, and not after\n"
            "today. From then on a run starting on or before that day is billed: adding, changing or deleting\n"
            "one needs --closed-ok and --reason, and is listed by report --checks as changed after billing.\n");
    }
    int run(Session& s, const QCommandLineParser& p) override
    {
        QDate through;
        // The explicit check is needed because dayOf accepts an unset option.
        if (!p.isSet(QStringLiteral("through"))) {
            s.io.err << "tarvex-cli close-period: --through is required" << Qt::endl;
            return ExitUsage;
        }
        if (!dayOf(p, "through", through, s.io.err) || !reasonGiven(p, name(), s.io.err))
            return ExitUsage;
        setCorrectionsClock(s.app.now);
        const int code = writeDatabase(s, p, [&](db::Database& database) {
            closePeriod(database, through, cliAuthor(p), p.value(QStringLiteral("reason")).trimmed());
        });
        // The closed day is printed only after a successful write; any failure has already been
        // reported by writeDatabase.
        if (code == ExitOk)
            s.io.out << "Closed through " << through.toString(Qt::ISODate) << Qt::endl;
        return code;
    }
};

class PeriodsCommand : public Command {
public:
    QString name() const override { return QStringLiteral("periods"); }
    QString description() const override { return QStringLiteral("Lists the closed billing periods."); }
    void addOptions(QCommandLineParser& p) override { addFormatOption(p); }
    QString moreHelp() const override
    {
        return QStringLiteral("\nEach close, oldest first: the last day it closed, when, by whom and why.\n");
    }
    int run(Session& s, const QCommandLineParser& p) override
    {
        if (!formatOk(p, s.io.err))
            return ExitUsage;
        std::vector<ClosedPeriod> periods;
        const int code = readDatabase(s, [&](db::Database& d) { periods = closedPeriods(d); });
        if (code != ExitOk)
            return code;
        Listing l;
        l.heads = QStringList{"Through", "Closed", "By", "Reason"};
        l.keys = QStringList{"through", "closed", "by", "reason"};
        // No numeric flags are given, so every value is a JSON string, including the day.
        for (const ClosedPeriod& c : periods)
            l.add({c.through.toString(Qt::ISODate), c.closedAt, whoText(c.closedBy), c.reason});
        l.write(s, p.value(QStringLiteral("format")), QStringLiteral("periods"),
                QStringLiteral("No billing period is closed."));
        return ExitOk;
    }
};

class PurgeCommand : public Command {
public:
    QString name() const override { return QStringLiteral("purge"); }
    QString description() const override
    {
        return QStringLiteral("Removes history entries and deleted runs older than a day.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        p.addOption({QStringLiteral("before"), QStringLiteral("Removes what is older than this day."),
                     QStringLiteral("date")});
        p.addOption({QStringLiteral("yes"), QStringLiteral("Removes without asking.")});
        addReasonOptions(p, false);
        addWaitOption(p);
    }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\nHistory entries made and deleted runs deleted before --before (required) are removed for good;\n"
            "the purge itself is a history entry, and the rest of the history still checks (check --history).\n"
            "On a terminal it asks first, unless --yes is given; without a terminal --yes is required.\n");
    }
    int run(Session& s, const QCommandLineParser& p) override
    {
        QDate before;
        // As with close-period, dayOf alone would accept a missing --before.
        if (!p.isSet(QStringLiteral("before"))) {
            s.io.err << "tarvex-cli purge: --before is required" << Qt::endl;
            return ExitUsage;
        }
        if (!dayOf(p, "before", before, s.io.err))
            return ExitUsage;
        const bool yes = p.isSet(QStringLiteral("yes"));
        // Asking needs an input device, with both standard input and standard error on a terminal,
        // since the question is written to standard error.
        const bool canAsk = s.io.in && s.io.inIsTerminal && s.io.errIsTerminal;
        if (!yes && !canAsk) {
            s.io.err << "tarvex-cli purge: removes history for good; give --yes to do it without a terminal to ask on"
                     << Qt::endl;
            return ExitUsage;
        }
        if (!yes) {
            PurgeResult counts;
            // The preview counts come from a separate read; the numbers printed at the end come
            // from the purge itself.
            const int code = readDatabase(s, [&](db::Database& d) { counts = purgeCounts(d, before); });
            if (code != ExitOk)
                return code;
            s.io.err << "Remove " << counts.historyRemoved << " history entries and " << counts.deletedRemoved
                     << " deleted runs from before " << before.toString(Qt::ISODate)
                     << " for good? Type yes to remove them: " << Qt::flush;
            const QString answer = QString::fromLocal8Bit(s.io.in->readLine()).trimmed();
            // Only "yes" or "y", in any case and after trimming, goes on; anything else, including
            // an empty line, removes nothing and returns ExitFailed.
            if (answer.compare(QLatin1String("yes"), Qt::CaseInsensitive) != 0
                && answer.compare(QLatin1String("y"), Qt::CaseInsensitive) != 0) {
                s.io.err << "Nothing was removed." << Qt::endl;
                return ExitFailed;
            }
        }
        setCorrectionsClock(s.app.now);
        PurgeResult result;
        // purge does not call reasonGiven, so an empty reason is passed on as is.
        QString reason = p.value(QStringLiteral("reason")).trimmed();
        const int code = writeDatabase(s, p, [&](db::Database& database) {
            result = purgeBefore(database, before, cliAuthor(p), reason);
        });
        if (code == ExitOk)
            s.io.out << result.historyRemoved << " history entries and " << result.deletedRemoved
                     << " deleted runs removed" << Qt::endl;
        return code;
    }
};

}  // namespace

// Each factory returns a new command object; allCommands calls each one once.
std::unique_ptr<Command> makeAmendCommand()
{
    return std::make_unique<AmendCommand>();
}
std::unique_ptr<Command> makeDeleteCommand()
{
    return std::make_unique<DeleteCommand>();
}
std::unique_ptr<Command> makeDeletedCommand()
{
    return std::make_unique<DeletedCommand>();
}
std::unique_ptr<Command> makeRestoreCommand()
{
    return std::make_unique<RestoreCommand>();
}
std::unique_ptr<Command> makeHistoryCommand()
{
    return std::make_unique<HistoryCommand>();
}
std::unique_ptr<Command> makeClosePeriodCommand()
{
    return std::make_unique<ClosePeriodCommand>();
}
std::unique_ptr<Command> makePeriodsCommand()
{
    return std::make_unique<PeriodsCommand>();
}
std::unique_ptr<Command> makePurgeCommand()
{
    return std::make_unique<PurgeCommand>();
}

}  // namespace tarvex::cli
