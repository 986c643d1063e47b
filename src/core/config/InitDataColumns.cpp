/*
 * Formats numbers and texts into fixed-width columns and finds names in 1-based lists whose entry
 * 0 is unused; the App-taking forms only run the plain ones under guarded.
 */
#include "config/InitDataColumns.h"

#include "common/ErrorGuard.h"
#include "util/Misc.h"

#include <cmath>

namespace tarvex {

// Entry 0 is empty and never searched, so the six line names sit at positions 1 to 6.
const QString XrayLineNames[7] = {QString(),          QStringLiteral("ka"), QStringLiteral("kb"),
                                  QStringLiteral("la"), QStringLiteral("lb"), QStringLiteral("ma"),
                                  QStringLiteral("mb")};

QString TextColumn8(const QString& text)
{
    return text.size() >= 8 ? text : QString(8 - text.size(), u' ') + text;
}

QString LeftTextColumn(const QString& text, int width)
{
    return text.size() >= width ? text : text + QString(width - text.size(), u' ');
}

QString NumberColumn8(double value, int decimals)
{
    // For example 0.5 with 3 decimals becomes ".500", -0.25 with 2 becomes "-.25", and 12 with 0
    // becomes "12.".
    QString s = QString::number(value, 'f', decimals);
    if (decimals == 0)
        s += u'.';
    if (s.startsWith(QLatin1String("0.")))
        s.remove(0, 1);
    else if (s.startsWith(QLatin1String("-0.")))
        s.remove(1, 1);
    return s;
}

int ipos1(int count, const QString& text, std::span<const QString> list)
{
    // count is clamped to the last index of list, so a large count never reads past it.
    const int last = std::min<int>(count, static_cast<int>(list.size()) - 1);
    for (int i = 1; i <= last; ++i)
        if (stringsAreSame(list[i], text))
            return i;
    return 0;
}

int IPOS1(App& app, int count, const QString& text, std::span<const QString> list)
{
    return guarded(app, "IPOS1", [&] { return ipos1(count, text, list); });
}

QString autoFormat(float value)
{
    const double v = value;
    const double a = std::fabs(v);
    int decimals;
    // 3.14159 gets 5 decimals and TextColumn8 pads "3.14159" to 8 positions; a negative value
    // gives up one decimal to its sign.
    if (a < 1)
        decimals = 6;
    else if (a < 10)
        decimals = 5;
    else if (a < 100)
        decimals = 4;
    else if (a < 1000)
        decimals = 3;
    else if (a < 10000)
        decimals = 2;
    else if (a < 100000)
        decimals = 1;
    else
        decimals = 0;
    if (v < 0)
        decimals = std::max(0, decimals - 1);
    return TextColumn8(NumberColumn8(v, decimals));
}

QString MiscAutoFormat(App& app, float value)
{
    return guarded(app, "MiscAutoFormat", [&] { return autoFormat(value); });
}

}  // namespace tarvex
