/*
 * Lists the User table records that match the search criteria, as csv, json or an aligned table.
 * run checks options and criteria, loads the configuration and opens the destination, then inside
 * guarded runs the criteria's SQL and gives each column a Heading from headingOf and a value kind.
 * Each row goes to a CsvWriter, into a JsonWriter object, or to a PeopleTable, which holds up to
 * 1000 rows to size its columns before it prints. destination.commit comes after the last row; a
 * failure inside guarded sets ErrorFlag, which becomes ExitFailed.
 */
#include "cli/Command.h"
#include "cli/Criteria.h"
#include "cli/Destination.h"
#include "cli/Output.h"

#include "common/ErrorGuard.h"
#include "database/engine/DatabaseState.h"
#include "database/engine/Engine.h"

#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace tarvex::cli {
namespace {

// A field of the User table as the tables head it: the report's labels
// (the site's own for the custom fields) and its JSON keys.
struct Heading {
    QString label;
    QString key;
};

// Matched case-insensitively: a known field gets a fixed label and key, CustomN gets the site's
// label from ini with the key customN, and any other name is used as both, e.g. "Extra" gives
// {"Extra", "Extra"}.
Heading headingOf(const QString& field, const Settings& ini)
{
    static const std::pair<const char*, std::pair<const char*, const char*>> known[] = {
        {"Rows", {"Rows", "rows"}},
        {"Names", {"User", "user"}},
        {"Files", {"File Name", "file"}},
        {"CreatedDates", {"Created", "created"}},
        {"ModifiedDates", {"Modified", "modified"}},
        {"Versions", {"Version", "version"}},
        {"Titles", {"Title", "title"}},
        {"Descriptions", {"Description", "description"}},
        {"StartDateTimes", {"Start", "start"}},
        {"StopDateTimes", {"Stop", "stop"}},
    };
    for (const auto& [name, heading] : known)
        if (field.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return {QString::fromLatin1(heading.first), QString::fromLatin1(heading.second)};
    const QString customLabels[3] = {ini.CustomLabel1, ini.CustomLabel2, ini.CustomLabel3};
    for (int i = 0; i < 3; ++i)
        if (field.compare(QStringLiteral("Custom%1").arg(i + 1), Qt::CaseInsensitive) == 0)
            return {customLabels[i], QStringLiteral("custom%1").arg(i + 1)};
    return {field, field};
}

// The columns a person reads, in the order they read them.
const char* const kTableFields[] = {"Rows", "StartDateTimes", "StopDateTimes", "Names", "Files", "Titles",
                                    "Custom1", "Custom2", "Custom3"};

// Aligned columns for a terminal. Widths come from the first rows (a long
// list is not held to measure it); a later value that is wider is cut.
class PeopleTable {
public:
    // columns are indexes into the values each row() receives, in print order; heads holds the
    // labels for those columns in the same order.
    PeopleTable(QIODevice& out, std::vector<int> columns, QStringList heads)
        : out_(out), columns_(std::move(columns)), heads_(std::move(heads))
    {
    }
    // Until the widths are fixed, rows are only held; after that each row is printed at once at
    // the fixed widths.
    void row(const QStringList& values)
    {
        QStringList picked;
        for (const int c : columns_)
            picked << values[c];
        if (!widths_.empty()) {
            write(picked);
            return;
        }
        waiting_.push_back(picked);
        // At the 1000th held row the widths are fixed from those rows and everything held is
        // printed.
        if (waiting_.size() == kMeasured)
            measure();
    }
    // Must be called after the last row: with fewer than kMeasured rows nothing, not even the
    // heads, has been printed yet; with no rows only the heads are printed.
    void finish()
    {
        if (widths_.empty())
            measure();
    }

private:
    static constexpr std::size_t kMeasured = 1000;
    // Caps only the width a value asks for: a heading longer than this still sets its column's
    // width.
    static constexpr int kWidest = 40;

    void measure()
    {
        for (const QString& h : heads_)
            widths_.push_back(int(h.size()));
        for (const QStringList& r : waiting_)
            for (int i = 0; i < r.size(); ++i)
                widths_[std::size_t(i)] = std::max(widths_[std::size_t(i)], std::min(kWidest, int(shown(r[i]).size())));
        write(heads_);
        for (const QStringList& r : waiting_)
            write(r);
        waiting_.clear();
    }
    static QString shown(QString v)
    {
        // CRLF is replaced first so that it becomes one space rather than two.
        v.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\n', u' ').replace(u'\r', u' ');
        return v;
    }
    void write(const QStringList& values)
    {
        QString line;
        for (int i = 0; i < values.size(); ++i) {
            const int width = widths_[std::size_t(i)];
            QString v = shown(values[i]);
            // Cut to width - 1 characters plus an ellipsis so the cell is exactly width wide:
            // width 5 turns "abcdefgh" into "abcd…".
            if (v.size() > width)
                v = v.left(width - 1) + QChar(0x2026);
            const bool last = i + 1 == values.size();
            // The last column is not padded, and trailing spaces from empty values are trimmed
            // below.
            line += last ? v : v.leftJustified(width) + QStringLiteral("  ");
        }
        while (line.endsWith(u' '))
            line.chop(1);
        line += u'\n';
        const QByteArray bytes = line.toUtf8();
        // A short write throws OutputFailed instead of losing rows without notice.
        if (out_.write(bytes) != bytes.size())
            throw OutputFailed(out_.errorString());
    }

    QIODevice& out_;
    std::vector<int> columns_;
    QStringList heads_;
    std::vector<int> widths_;
    std::vector<QStringList> waiting_;
};

class ListCommand : public Command {
public:
    QString name() const override { return QStringLiteral("list"); }
    QString description() const override { return QStringLiteral("The records of a range, as csv, json or a table."); }
    void addOptions(QCommandLineParser& p) override
    {
        addCriteriaOptions(p, QStringLiteral("created"));
        addTableOptions(p, formats());
        p.addOption({QStringLiteral("ids"),
                     QStringLiteral("Adds each run's id first (what amend, delete and history take).")});
    }
    QString moreHelp() const override
    {
        return criteriaHelp() + QStringLiteral(
            "The records are those the search window lists for the same criteria, in its order. csv and json\n"
            "give every field of the User table, headed as report heads them (the site's labels for the\n"
            "custom fields), dates as yyyy-MM-dd hh:mm:ss; table gives the columns a person reads, aligned.\n"
            "--ids adds the run's id (Id) before them.\n");
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        const auto options = tableOptions(p, formats(), s.io.err);
        if (!options)
            return ExitUsage;
        const QString format = options->format;
        // --encoding is taken only with csv and json; with table it is a usage error.
        if (!refuseUnused(p, "encoding", format != QLatin1String("table"), QStringLiteral("--format csv and json"),
                          s.io.err))
            return ExitUsage;
        // Relative dates in the criteria are read against today's date.
        const auto query = criteriaQuery(p, s.app.now().date(), s.io.err);
        if (!query)
            return ExitUsage;
        if (!s.loadConfiguration(true))
            return ExitConfiguration;
        // A missing database ends the command before the destination is opened.
        if (!s.databaseExists(s.databasePath()))
            return ExitFailed;
        Destination destination(p.value(QStringLiteral("output")));
        if (!destination.ready(s.io.err))
            return ExitFailed;
        QIODevice& out = destination.device(s.io);
        guarded(s.app, "UserFormUpdateList", [&] {
            db::Database database = s.openForReading(s.databasePath());
            const db::Query sql = query->sql();
            db::Statement st(*database.state()->conn, sql.sql);
            st.bindAll(sql.params);
            // The count includes the rowid at column 0.
            const int columns = st.columnCount();
            // Column 0 is the rowid: the run's id, shown when asked for.
            const int first = p.isSet(QStringLiteral("ids")) ? 0 : 1;
            std::vector<Heading> heads;
            std::vector<db::ColumnKind> kinds;
            for (int c = first; c < columns; ++c) {
                // heads and kinds are indexed by c - first: index 0 is Id with --ids, and the
                // first field of the table without it.
                heads.push_back(c == 0 ? Heading{QStringLiteral("Id"), QStringLiteral("id")}
                                       : headingOf(st.columnName(c), s.app.ini));
                const db::ColumnKind kind = c == 0 ? db::ColumnKind::Long : st.declaredKind(c);
                // Numbers as numbers; every other value as its stored text.
                kinds.push_back(kind == db::ColumnKind::Long || kind == db::ColumnKind::Single ? kind
                                                                                                : db::ColumnKind::Text);
            }
            const bool csv = format == QLatin1String("csv");
            const bool json = format == QLatin1String("json");
            // Both writers are made, but only the one that matches the format is written to.
            CsvWriter table(out, options->windows1252, false, options->csv);
            JsonWriter jsonOut(out, options->windows1252);
            std::optional<PeopleTable> people;
            if (csv) {
                QStringList labels;
                for (const Heading& h : heads)
                    labels << h.label;
                table.row(labels);
            } else if (json) {
                jsonOut.begin();
                jsonOut.beginArray(QStringLiteral("records"));
            } else {
                std::vector<int> picked;
                QStringList labels;
                // The table starts with Id when --ids is given, then the kTableFields in their
                // order, each found case-insensitively among the columns; a field the query lacks
                // is left out.
                if (first == 0) {
                    picked.push_back(0);
                    labels << heads[0].label;
                }
                for (const char* field : kTableFields)
                    for (int c = 1; c < columns; ++c)
                        if (st.columnName(c).compare(QLatin1String(field), Qt::CaseInsensitive) == 0) {
                            // picked holds the index into values: without --ids, column 3 is
                            // stored as 2.
                            picked.push_back(c - first);
                            labels << heads[std::size_t(c - first)].label;
                        }
                people.emplace(out, std::move(picked), labels);
            }
            QStringList values;
            long long count = 0;
            while (st.step()) {
                values.clear();
                QJsonObject object;
                for (int c = first; c < columns; ++c) {
                    const db::ColumnKind kind = kinds[std::size_t(c - first)];
                    const db::Value v = st.column(c, kind);
                    // Single-precision fields read as the program shows them (6.09, not 6.0900001).
                    const QString text = v.kind() == db::Value::Kind::Float
                                             ? QString::number(double(v.toFloat()), 'g', 7)
                                             : v.toString();
                    // In csv a Single goes through the writer's number form; everything else in
                    // csv and table is the text as is.
                    if (csv && v.kind() == db::Value::Kind::Float) {
                        values << table.number(text);
                    } else if (!json) {
                        values << text;
                    } else if (v.isNull()) {
                        object.insert(heads[std::size_t(c - first)].key, QJsonValue::Null);
                    } else if (kind != db::ColumnKind::Text) {
                        object.insert(heads[std::size_t(c - first)].key, text.toDouble());
                    } else {
                        object.insert(heads[std::size_t(c - first)].key, text);
                    }
                }
                if (csv) {
                    try {
                        table.row(values);
                    } catch (const NotEncodable& e) {
                        // The Rows value sits at index 1 - first: 0 without --ids and 1 with them;
                        // value() gives an empty text if it is missing.
                        throw e.naming(QStringLiteral("The record with Rows %1").arg(values.value(1 - first)));
                    }
                } else if (json) {
                    jsonOut.element(object);
                } else {
                    people->row(values);
                }
                // Progress is reported every 10000 records.
                if (++count % 10000 == 0)
                    s.progress(QStringLiteral("records listed:"), count);
            }
            if (json) {
                jsonOut.endArray();
                jsonOut.end();
            } else if (people) {
                people->finish();
            }
            // Reached only after every record is written; a throw inside guarded skips it.
            destination.commit();
        });
        // ErrorFlag is set by guarded when the listing failed.
        return s.app.state.ErrorFlag ? ExitFailed : ExitOk;
    }

private:
    static QStringList formats() { return {QStringLiteral("csv"), QStringLiteral("json"), QStringLiteral("table")}; }
};

}  // namespace

std::unique_ptr<Command> makeListCommand()
{
    return std::make_unique<ListCommand>();
}

}  // namespace tarvex::cli
