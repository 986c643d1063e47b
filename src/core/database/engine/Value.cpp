/*
 * Converts between the kinds a Value holds, following Jet's rules. Dates become days counted from
 * 1899-12-30, with the time as a fraction of a day. Longs are rounded half to even, with overflow
 * checks. Text is parsed as a number or a date. Stored dates use one fixed text form, "yyyy-MM-dd
 * hh:mm:ss", which formatStoredDateTime writes and parseStoredDateTime reads. Failures throw
 * EngineError.
 */
#include "database/engine/Value.h"

#include "database/engine/EngineError.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tarvex::db {

namespace {

// Day 0 of the date serial, so 1899-12-31 is day 1 and 1900-01-01 is day 2.
const QDate kDayZero(1899, 12, 30);

[[noreturn]] void invalidUseOfNull()
{
    throw EngineError(QStringLiteral("Invalid use of Null: the field holds no value."));
}

[[noreturn]] void typeMismatch(const QString& text)
{
    throw EngineError(QStringLiteral("Type mismatch: \"%1\" is not a number.").arg(text));
}

template <typename T>
QString shortest(T v)
{
    // to_chars without a format gives the shortest text that reads back to the same value, with a
    // '.' in any locale: 0.1f gives "0.1", not "0.100000001".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, res.ptr - buf);
}

double textToDouble(const QString& text)
{
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok)
        typeMismatch(text);
    return d;
}

double dateTimeToDays(const QDateTime& dt)
{
    const qint64 days = kDayZero.daysTo(dt.date());
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Jet writes times before day zero as -(days + fraction).
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

QDateTime daysToDateTime(double v)
{
    if (!std::isfinite(v) || std::fabs(v) > 2958465.0)
        throw EngineError(QStringLiteral("Overflow: %1 is not a valid date.").arg(v));
    // The reverse of dateTimeToDays: -1.75 gives whole -1 and fraction 0.75, which is 64800 s, so
    // 1899-12-29 18:00. Time is rounded to the nearest second.
    const double whole = std::trunc(v);
    const double frac = std::fabs(v - whole);
    const qint64 secs = std::llround(frac * 86400.0);
    QDateTime dt(kDayZero.addDays(qint64(whole)), QTime(0, 0));
    return dt.addSecs(secs);
}

} // namespace

Value::Value(const QDateTime& v)
{
    // An invalid QDateTime leaves the value Null.
    if (v.isValid())
        m_data = v;
}

QString Value::toString() const
{
    switch (kind()) {
    case Kind::Null: return QString();
    case Kind::Long: return QString::number(std::get<std::int32_t>(m_data));
    case Kind::Float: return shortest(std::get<float>(m_data));
    case Kind::Double: return shortest(std::get<double>(m_data));
    case Kind::Text: return std::get<QString>(m_data);
    case Kind::DateTime: return formatStoredDateTime(std::get<QDateTime>(m_data));
    }
    return QString();
}

double Value::toDouble() const
{
    switch (kind()) {
    // Null throws rather than reading as 0.
    case Kind::Null: invalidUseOfNull();
    case Kind::Long: return std::get<std::int32_t>(m_data);
    case Kind::Float: return std::get<float>(m_data);
    case Kind::Double: return std::get<double>(m_data);
    case Kind::Text: return textToDouble(std::get<QString>(m_data));
    case Kind::DateTime: return dateTimeToDays(std::get<QDateTime>(m_data));
    }
    return 0;
}

std::int32_t Value::toLong() const
{
    if (kind() == Kind::Long)
        return std::get<std::int32_t>(m_data);
    // Jet rounds half to even when it makes a Long of a fraction.
    const double r = std::nearbyint(toDouble());
    if (!(r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max()))
        throw EngineError(QStringLiteral("Overflow: %1 does not fit a Long.").arg(toString()));
    return static_cast<std::int32_t>(r);
}

float Value::toFloat() const
{
    if (kind() == Kind::Float)
        return std::get<float>(m_data);
    const double d = toDouble();
    // Only a finite value beyond float's range throws, such as 1e39; infinities pass through as
    // float infinities.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        throw EngineError(QStringLiteral("Overflow: %1 does not fit a Single.").arg(toString()));
    return static_cast<float>(d);
}

QDateTime Value::toDateTime() const
{
    switch (kind()) {
    case Kind::Null: invalidUseOfNull();
    case Kind::DateTime: return std::get<QDateTime>(m_data);
    case Kind::Text: {
        const QString& t = std::get<QString>(m_data);
        // Text is tried first in the stored form, then as ISO 8601 such as "2020-01-02T03:04:05".
        // Numbers go through the day serial.
        QDateTime dt = parseStoredDateTime(t);
        if (!dt.isValid())
            dt = QDateTime::fromString(t.trimmed(), Qt::ISODate);
        if (!dt.isValid())
            throw EngineError(QStringLiteral("Type mismatch: \"%1\" is not a date.").arg(t));
        return dt;
    }
    default: return daysToDateTime(toDouble());
    }
}

QString formatStoredDateTime(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    char buf[32];
    // Seconds are the finest unit, so milliseconds are dropped; zero-padded fields make text order
    // match time order for four-digit years.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                  t.minute(), t.second());
    return QString::fromLatin1(buf);
}

QDateTime parseStoredDateTime(QStringView s)
{
    // The shape is checked strictly: exactly 19 characters, with separators at fixed places.
    if (s.size() != 19 || s[4] != u'-' || s[7] != u'-' || s[10] != u' ' || s[13] != u':' || s[16] != u':')
        return {};
    auto num = [&](int from, int len, int& out) {
        out = 0;
        for (int i = from; i < from + len; ++i) {
            const char16_t c = s[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + (c - u'0');
        }
        return true;
    };
    int y, mo, d, h, mi, se;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, se))
        return {};
    const QDate date(y, mo, d);
    const QTime time(h, mi, se);
    // A well-shaped text with impossible values, such as "2020-02-30 00:00:00", yields an invalid
    // QDateTime; callers then keep the text or try another form.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

} // namespace tarvex::db
