#include "cli/Command.h"
#include "cli/Criteria.h"
#include "cli/Destination.h"
#include "cli/Output.h"

#include "common/ErrorGuard.h"
#include "database/engine/DatabaseState.h"
#include "database/engine/Engine.h"

#include <QJsonObject>
#include <sqlite3.h>

namespace tarvex::cli {
namespace {

class ListCommand : public Command {
public:
    QString name() const override { return QStringLiteral("list"); }
    QString description() const override { return QStringLiteral("The records of a range, as csv or json."); }
    void addOptions(QCommandLineParser& p) override
    {
        addCriteriaOptions(p, QStringLiteral("created"));
        addTableOptions(p, {QStringLiteral("csv"), QStringLiteral("json")});
    }
    QString moreHelp() const override
    {
        return criteriaHelp() + QStringLiteral(
            "The records are those the search window lists for the same criteria, in its order; every field\n"
            "of the User table, dates as yyyy-MM-dd hh:mm:ss.\n");
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        const auto options = tableOptions(p, {QStringLiteral("csv"), QStringLiteral("json")}, s.io.err);
        if (!options)
            return ExitUsage;
        const QString format = options->format;
        const auto query = criteriaQuery(p, s.app.now().date(), s.io.err);
        if (!query)
            return ExitUsage;
        if (!s.loadConfiguration(false))
            return ExitConfiguration;
        Destination destination(p.value(QStringLiteral("output")));
        if (!destination.ready(s.io.err))
            return ExitFailed;
        QIODevice& out = destination.device(s.io);
        guarded(s.app, "UserFormUpdateList", [&] {
            db::Database database = s.openForReading(s.databasePath());
            const db::Query sql = query->sql();
            db::Statement st(*database.state()->conn, sql.sql);
            st.bindAll(sql.params);
            const int columns = st.columnCount();
            QStringList names;
            for (int c = 1; c < columns; ++c)
                names << st.columnName(c);
            const bool csv = format == QLatin1String("csv");
            CsvWriter table(out, options->windows1252);
            JsonWriter json(out);
            if (csv) {
                table.row(names);
            } else {
                json.begin();
                json.beginArray(QStringLiteral("records"));
            }
            QStringList values;
            long long count = 0;
            while (st.step()) {
                values.clear();
                QJsonObject object;
                for (int c = 1; c < columns; ++c) {
                    const int type = sqlite3_column_type(st.get(), c);
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), c));
                    // Single-precision fields read as the program shows them (6.09, not 6.0900001).
                    const QString value = type == SQLITE_FLOAT
                                              ? QString::number(double(float(sqlite3_column_double(st.get(), c))), 'g', 7)
                                          : text ? QString::fromUtf8(text, sqlite3_column_bytes(st.get(), c))
                                                 : QString();
                    if (csv) {
                        values << value;
                    } else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                        object.insert(names[c - 1], value.toDouble());
                    } else if (type == SQLITE_NULL) {
                        object.insert(names[c - 1], QJsonValue::Null);
                    } else {
                        object.insert(names[c - 1], value);
                    }
                }
                if (csv) {
                    try {
                        table.row(values);
                    } catch (const NotEncodable& e) {
                        throw e.naming(QStringLiteral("The record with Rows %1").arg(values.value(0)));
                    }
                } else
                    json.element(object);
                if (++count % 10000 == 0)
                    s.progress(QStringLiteral("records listed:"), count);
            }
            if (!csv) {
                json.endArray();
                json.end();
            }
            destination.commit();
        });
        return s.app.state.ErrorFlag ? ExitFailed : ExitOk;
    }
};

}  // namespace

std::unique_ptr<Command> makeListCommand()
{
    return std::make_unique<ListCommand>();
}

}  // namespace tarvex::cli
