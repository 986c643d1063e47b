/*
 * Formats numbers and date-times in fixed shapes that do not depend on the system locale. Numbers
 * start from std::to_chars' shortest round-trip form and are reshaped as the suite writes them;
 * dates go through the C locale. Stored "YYYY-MM-DD HH:MM:SS" text is parsed by splitStored, which
 * storedToUsDateTime and storedToDayNumber both call, so the two accept exactly the same texts.
 */
#include "util/Format.h"

#include <QLocale>
#include <charconv>
#include <cstdio>
#include <cmath>

namespace tarvex {

QString shortestNumber(float value)
{
    // This also catches -0.0, which compares equal, so both zeros give "0".
    if (value == 0.0f)
        return QStringLiteral("0");
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    QString s = QString::fromLatin1(buf, r.ptr - buf);
    // Written as the suite writes it: no exponent for ordinary magnitudes,
    // and no leading zero before the decimal point (.25).
    if (!s.contains(u'e')) {
        // -0.5 becomes "-.5"; a result in exponent form keeps its digits as to_chars wrote them.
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
    return value < 0 ? s : u' ' + s;
}

QString messageNumber(double value)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    QString s = QString::fromLatin1(buf, r.ptr - buf);
    // Unlike the float version, this one keeps the leading zero: 0.25 gives " 0.25".
    return value < 0 ? s : u' ' + s;
}

QString generalDateTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return {};
    const QLocale c = QLocale::c();
    // Only exactly midnight drops the time; one second later gives the full form.
    if (dt.time() == QTime(0, 0))
        return c.toString(dt.date(), QStringLiteral("M/d/yyyy"));
    return c.toString(dt, QStringLiteral("M/d/yyyy h:mm:ss AP"));
}

namespace {

struct StoredParts {
    int year, month, day, hour, minute, second;
};

bool splitStored(const char* p, int size, StoredParts& out)
{
    if (!p || size < 19)
        return false;
    // Each field must be all digits; the fixed separators stand at positions 4, 7, 10, 13 and 16.
    auto num = [p](int at, int digits, int& v) {
        v = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = p[at + i];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        return true;
    };
    // Only the first 19 characters are read, so longer text, such as fractions of a second, still
    // passes.
    return num(0, 4, out.year) && p[4] == '-' && num(5, 2, out.month) && p[7] == '-' && num(8, 2, out.day) &&
           p[10] == ' ' && num(11, 2, out.hour) && p[13] == ':' && num(14, 2, out.minute) && p[16] == ':' &&
           num(17, 2, out.second) && out.month >= 1 && out.month <= 12 && out.day >= 1 && out.day <= 31 &&
           out.hour < 24 && out.minute < 60 && out.second < 60;
}

}  // namespace

bool storedToUsDateTime(const char* text, int size, char out[19])
{
    StoredParts t;
    if (!splitStored(text, size, t))
        return false;
    // "MM/dd/yyyy hh:mm AP", written by hand: this runs once per listed record.
    const int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    auto two = [out](int at, int v) {
        out[at] = static_cast<char>('0' + v / 10);
        out[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(0, t.month);
    out[2] = '/';
    two(3, t.day);
    out[5] = '/';
    // The year is written as two pairs, so year 99 gives "0099".
    two(6, t.year / 100);
    two(8, t.year % 100);
    out[10] = ' ';
    two(11, h12);
    out[13] = ':';
    two(14, t.minute);
    out[16] = ' ';
    out[17] = t.hour < 12 ? 'A' : 'P';
    out[18] = 'M';
    return true;
}

QString storedToUsDateTime(const char* text, int size)
{
    char out[19];
    if (!storedToUsDateTime(text, size, out))
        return {};
    return QString::fromLatin1(out, 19);
}

bool storedToDayNumber(const char* text, int size, double& days)
{
    StoredParts t;
    if (!splitStored(text, size, t))
        return false;
    // Days from the civil date (proleptic Gregorian), counted from 1899-12-30 as the suite counts them.
    const int y = t.month <= 2 ? t.year - 1 : t.year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (t.month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + t.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in a 400-year Gregorian cycle.
    const long long epochDays = static_cast<long long>(era) * 146097 + doe - 719468;  // from 1970-01-01
    // 25569 moves the count from the 1970 start to the suite's start. The time adds a fraction of
    // 86400 seconds, so noon adds .5.
    days = static_cast<double>(epochDays + 25569) + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
    return true;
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
