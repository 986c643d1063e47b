/*
 * Formats floats, doubles and date-times as text of one fixed shape. Numbers go through
 * std::to_chars, which gives the shortest text that reads back to the same value. Dates go through
 * the C locale, so the user's locale never changes the output.
 */
#include "util/Format.h"

#include <QLocale>
#include <charconv>
#include <cmath>

namespace tarvex {

QString shortestNumber(float value)
{
    if (value == 0.0f)
        return QStringLiteral("0");
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    QString s = QString::fromLatin1(buf, r.ptr - buf);
    // Written as the suite writes it: no exponent for ordinary magnitudes,
    // and no leading zero before the decimal point (.25).
    if (!s.contains(u'e')) {
        // 0.25f comes out of to_chars as "0.25" and leaves as ".25", and -0.25f leaves as "-.25";
        // text with an exponent is kept as it is.
        if (s.startsWith(QLatin1String("0.")))
            s.remove(0, 1);
        else if (s.startsWith(QLatin1String("-0.")))
            s.remove(1, 1);
    }
    return s;
}

QString messageNumber(float value)
{
    const QString s = shortestNumber(value);
    // A non-negative value gets a space where a negative one has its minus sign: 2 gives " 2", and
    // -1.5 gives "-1.5".
    return value < 0 ? s : u' ' + s;
}

QString messageNumber(double value)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    QString s = QString::fromLatin1(buf, r.ptr - buf);
    // This overload keeps the leading zero, so 0.5 gives " 0.5".
    return value < 0 ? s : u' ' + s;
}

QString generalDateTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return {};
    const QLocale c = QLocale::c();
    // A time of exactly midnight prints the date alone.
    if (dt.time() == QTime(0, 0))
        return c.toString(dt.date(), QStringLiteral("M/d/yyyy"));
    return c.toString(dt, QStringLiteral("M/d/yyyy h:mm:ss AP"));
}

QString usDate(const QDate& d)
{
    return d.isValid() ? QLocale::c().toString(d, QStringLiteral("MM/dd/yyyy")) : QString();
}

QString usDateTime(const QDateTime& dt)
{
    return dt.isValid() ? QLocale::c().toString(dt, QStringLiteral("MM/dd/yyyy hh:mm AP")) : QString();
}

}  // namespace tarvex
