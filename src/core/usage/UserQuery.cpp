/*
 * Turns a UserQuery into a parameterized SQL selection over the User table, and into Jet-dialect
 * text written only for display. It also parses dates typed by staff. sql, sqlSelecting and
 * rowidSql all go through build, and differ only in the columns they select. Dates are bound as
 * stored midnight text, and a criterion adds a JETLIKE test on the field it names.
 */
#include "usage/UserQuery.h"

#include "util/Format.h"

#include <QLocale>
#include <QRegularExpression>

namespace tarvex {

// An out-of-range enum value falls through the switch and gets CreatedDates, so the SQL always
// names a real column.
QString dateFieldName(DateField f)
{
    switch (f) {
    case DateField::CreatedDates: return QStringLiteral("CreatedDates");
    case DateField::ModifiedDates: return QStringLiteral("ModifiedDates");
    case DateField::StartDateTimes: return QStringLiteral("StartDateTimes");
    }
    return QStringLiteral("CreatedDates");
}

// Any number outside 1..4, including 0, gives an empty name, and build and jetText then add no
// criterion test.
QString criterionFieldName(int criterion)
{
    switch (criterion) {
    case 1: return QStringLiteral("Names");
    case 2: return QStringLiteral("Titles");
    case 3: return QStringLiteral("Files");
    case 4: return QStringLiteral("Descriptions");
    default: return {};
    }
}

// The match "it's" gives "*it?s*", so an apostrophe matches any single character.
QString UserQuery::pattern() const
{
    QString m = match;
    m.replace(u'\'', u'?');
    return u'*' + m + u'*';
}

namespace {

// Bound as text because stored date-times compare as text. Midnight in this form sorts before any
// later time on the same day.
QString storedMidnight(const QDate& d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
}

// With beforeTo false the test is "<= to 00:00:00": a run at to's midnight is selected, but one at
// 10:00 that day is not, since "… 10:00:00" sorts after "… 00:00:00".
db::Query build(const UserQuery& q, const QString& columns)
{
    const QString field = dateFieldName(q.dateField);
    // Stored date-times sort as text; Between takes in both ends.
    QString sql = QStringLiteral("SELECT %1 FROM \"User\" WHERE %2 >= ? AND %2 %3 ?")
                      .arg(columns, field, q.beforeTo ? QStringLiteral("<") : QStringLiteral("<="));
    // The parameters follow the order of the question marks: from, then to, then the pattern if a
    // criterion adds one.
    db::Query out;
    out.params = {storedMidnight(q.from), storedMidnight(q.to)};
    const QString criterion = criterionFieldName(q.criterion);
    if (!criterion.isEmpty()) {
        sql += QStringLiteral(" AND JETLIKE(%1, ?)").arg(criterion);
        out.params.push_back(q.pattern());
    }
    // rowid breaks ties between equal dates, so the order is the same on every run.
    sql += QStringLiteral(" ORDER BY %1, rowid").arg(field);
    out.sql = sql;
    return out;
}

}  // namespace

db::Query UserQuery::sql() const
{
    return build(*this, QStringLiteral("rowid, *"));
}

db::Query UserQuery::sqlSelecting(const QString& columns) const
{
    return build(*this, columns);
}

db::Query UserQuery::rowidSql() const
{
    return build(*this, QStringLiteral("rowid"));
}

QString UserQuery::jetText() const
{
    const QString field = QStringLiteral("User.") + dateFieldName(dateField);
    // The dates and the pattern are written into the text itself rather than bound.
    QString s = QStringLiteral("SELECT User.* FROM User WHERE %1 Between #%2# and #%3#")
                    .arg(field, usDate(from), usDate(to));
    const QString criterion = criterionFieldName(this->criterion);
    if (!criterion.isEmpty())
        s += QStringLiteral(" and User.%1 Like '%2'").arg(criterion, pattern());
    s += QStringLiteral(" ORDER BY %1").arg(field);
    return s;
}

// The US month-first form is tried before ISO, so "03-04-2021"-style text always reads as month
// then day.
std::optional<QDate> parseTypedDate(const QString& text)
{
    static const QRegularExpression us(
        QStringLiteral(R"(^\s*(\d{1,2})[/-](\d{1,2})[/-](\d{2}|\d{4})(?:\s+(\d{1,2})(?::(\d{2}))?(?::(\d{2}))?\s*([AaPp][Mm])?)?\s*$)"));
    static const QRegularExpression iso(
        QStringLiteral(R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$)"));
    int y = 0, m = 0, d = 0;
    QRegularExpressionMatch hit = us.match(text);
    QString hour, minute, second, ampm;
    if (hit.hasMatch()) {
        m = hit.captured(1).toInt();
        d = hit.captured(2).toInt();
        y = hit.captured(3).toInt();
        if (hit.captured(3).size() == 2)
            y += y < 30 ? 2000 : 1900;  // two-digit years as the desktop reads them
        hour = hit.captured(4);
        minute = hit.captured(5);
        second = hit.captured(6);
        ampm = hit.captured(7);
    } else {
        hit = iso.match(text);
        if (!hit.hasMatch())
            return std::nullopt;
        y = hit.captured(1).toInt();
        m = hit.captured(2).toInt();
        d = hit.captured(3).toInt();
        hour = hit.captured(4);
        minute = hit.captured(5);
        second = hit.captured(6);
    }
    // A typed time must itself be a time, even though it is dropped.
    if (!hour.isEmpty()) {
        const int h = hour.toInt();
        // With AM/PM the hour must be 1..12, otherwise 0..23. Missing minutes or seconds read as 0
        // and pass.
        if ((!ampm.isEmpty() && (h < 1 || h > 12)) || h > 23 || minute.toInt() > 59 || second.toInt() > 59)
            return std::nullopt;
    }
    // QDate rejects month 13 or a day past the month's end, and the function then returns nothing.
    const QDate date(y, m, d);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

}  // namespace tarvex
