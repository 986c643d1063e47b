#include "database/RecordRun.h"

#include "database/FileInfoData.h"

#include "database/engine/DatabaseState.h"
#include "exchange/Exchange.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace tarvex {
namespace {

// The text as given, cut to its field's size in UTF-16 units, as the
// engine counts them; a character of two units is kept whole or dropped.
QString cut(const QString& text, qsizetype size)
{
    if (text.size() <= size)
        return text;
    return text.left(text.at(size - 1).isHighSurrogate() ? size - 1 : size);
}

QString storedDate(const QString& text, const char* field, const QString& blank)
{
    if (text.trimmed().isEmpty())
        return blank;
    const QByteArray bytes = text.trimmed().toUtf8();
    const auto stored = exchangeDateToStored(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!stored || stored->empty())
        throw RunRefused{QStringLiteral("%1 \"%2\" is not a date").arg(QLatin1String(field), text)};
    return QString::fromStdString(*stored);
}

}  // namespace

std::int32_t recordRun(db::Database& database, const RunRecord& run, const QString& nowStored, float programVersion)
{
    const QString user = cut(run.user, 64);
    const QString file = cut(run.file, 128);
    const QString title = cut(run.title, 64);
    const QString description = cut(run.description, 255);
    QString custom[3];
    for (int i = 0; i < 3; ++i)
        custom[i] = cut(run.custom[i], 64);
    const QString start = storedDate(run.start, "StartDateTimes", QString());
    const QString stop = storedDate(run.stop, "StopDateTimes", QString());
    const QString created = storedDate(run.created, "CreatedDates", nowStored);
    const QString modified = storedDate(run.modified, "ModifiedDates", nowStored);
    // A value that export could write but import not read back is no value.
    if (run.version && !std::isfinite(*run.version))
        throw RunRefused{QStringLiteral("Versions (%1) is not a finite number").arg(double(*run.version))};
    if (start.isEmpty())
        throw RunRefused{QStringLiteral("StartDateTimes is blank")};
    if (stop.isEmpty())
        throw RunRefused{QStringLiteral("StopDateTimes is blank")};

    db::DatabaseState& st = *database.state();
    st.requireWritable();
    db::Connection& conn = *st.conn;
    // Immediate: the last Rows is read under the write lock, so two
    // recorders at once never give one number twice.
    conn.exec("BEGIN IMMEDIATE");
    try {
        // Only into a database that File > Open would open.
        {
            db::Statement info(conn, std::string_view("SELECT Type, Version FROM \"File\" LIMIT 1"));
            if (!info.step())
                throw DatabaseRefused(QStringLiteral("The File table of %1 holds no row").arg(database.fileName()));
            const QString why = databaseRefusal(database.fileName(), info.column(0, db::ColumnKind::Text).toString(),
                                                QStringLiteral("USER"),
                                                info.column(1, db::ColumnKind::Single).toFloat(), programVersion);
            if (!why.isEmpty())
                throw DatabaseRefused(why);
        }
        std::int32_t rows = 1;
        {
            db::Statement last(conn, std::string_view("SELECT Rows FROM \"User\" ORDER BY rowid DESC LIMIT 1"));
            if (last.step() && sqlite3_column_type(last.get(), 0) != SQLITE_NULL) {
                const sqlite3_int64 next = sqlite3_column_int64(last.get(), 0) + 1;
                // Rows is a Long: a number past its range is refused, not wrapped.
                if (next > std::numeric_limits<std::int32_t>::max())
                    throw RunRefused{QStringLiteral("the last record's Rows (%1) leaves no next number").arg(next - 1)};
                rows = static_cast<std::int32_t>(next);
            }
        }
        // Databases older than the custom fields have no place for them.
        const bool customs =
            sqlite3_table_column_metadata(conn.get(), nullptr, "User", "Custom1", nullptr, nullptr, nullptr, nullptr,
                                          nullptr) == SQLITE_OK;
        db::Statement insert(conn, customs ? std::string_view(
            "INSERT INTO \"User\" (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, Descriptions, "
            "StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)")
                                           : std::string_view(
            "INSERT INTO \"User\" (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, Descriptions, "
            "StartDateTimes, StopDateTimes) VALUES (?,?,?,?,?,?,?,?,?,?)"));
        std::vector<db::Value> values = {db::Value(rows), user, file, created, modified,
                                         db::Value(run.version.value_or(programVersion)), title, description, start, stop};
        if (customs)
            values.insert(values.end(), {custom[0], custom[1], custom[2]});
        insert.bindAll(values);
        insert.step();
        insert = db::Statement();
        st.touchTables({QStringLiteral("User")});
        conn.exec("COMMIT");
        return rows;
    } catch (...) {
        sqlite3_exec(conn.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

QString runAsExchangeLine(const RunRecord& run)
{
    auto q = [](const QString& s) {
        QString t = s;
        t.replace(u'"', u'\'');
        return u'"' + t + u'"';
    };
    const QString version = run.version ? QString::number(double(*run.version)) : QString();
    return QStringList{QStringLiteral("0"), q(run.user), q(run.file), q(run.created), q(run.modified), version,
                       q(run.title), q(run.description), q(run.start), q(run.stop), q(run.custom[0]),
                       q(run.custom[1]), q(run.custom[2])}
        .join(u',');
}

}  // namespace tarvex
