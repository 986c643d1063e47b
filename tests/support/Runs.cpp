/*
 * Appends one run to a user database. It opens the file through the program's engine, adds a
 * record to the User table, copies each Run field into its column and saves the record with
 * update().
 */
#include "support/Runs.h"

#include "database/engine/Engine.h"

namespace tarvex::test {

QDateTime at(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

void addRun(const QString& databasePath, const Run& run)
{
    db::Database d = db::Database::open(databasePath, false, false);
    db::TableRecordSet rs = d.openTable(QStringLiteral("User"));
    rs.addNew();
    // An invalid QDateTime, as a default Run holds, is stored as a default Value rather than as an
    // invalid date.
    auto date = [](const QDateTime& dt) { return dt.isValid() ? db::Value(dt) : db::Value(); };
    rs.setField(QStringLiteral("Rows"), run.rows);
    rs.setField(QStringLiteral("Names"), run.name);
    rs.setField(QStringLiteral("Files"), run.file);
    rs.setField(QStringLiteral("CreatedDates"), date(run.created));
    rs.setField(QStringLiteral("ModifiedDates"), date(run.modified));
    rs.setField(QStringLiteral("Versions"), run.version);
    rs.setField(QStringLiteral("Titles"), run.title);
    rs.setField(QStringLiteral("Descriptions"), run.description);
    rs.setField(QStringLiteral("StartDateTimes"), date(run.start));
    rs.setField(QStringLiteral("StopDateTimes"), date(run.stop));
    rs.setField(QStringLiteral("Custom1"), run.custom1);
    rs.setField(QStringLiteral("Custom2"), run.custom2);
    rs.setField(QStringLiteral("Custom3"), run.custom3);
    rs.update();
}

}  // namespace tarvex::test
