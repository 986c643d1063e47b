#include "charts/ChartStyle.h"

#include <QFontDatabase>
#include <algorithm>

namespace tarvex {

QFont chartFont(const App& app)
{
    QFont f;
    const QString name = app.ini.LogWindowFontName.isEmpty() ? QStringLiteral("Courier New") : app.ini.LogWindowFontName;
    if (QFontDatabase::families().contains(name, Qt::CaseSensitive))
        f.setFamilies({name});
    else
        f.setStyleHint(QFont::TypeWriter);
    f.setPointSizeF(app.ini.LogWindowFontSize > 0 ? app.ini.LogWindowFontSize : 10);
    return f;
}

namespace {
constexpr int kSeriesColors = 10;
}  // namespace

QColor seriesColor(int index)
{
    // Each colour is found for its grey: the greys step evenly from dark to
    // light, and the hues turn by the golden angle so neighbours differ in hue too.
    const int i = index % kSeriesColors;
    const int wantedGrey = 25 + i * (220 - 25) / (kSeriesColors - 1);
    const int hue = (210 + i * 137) % 360;
    int low = 0, high = 255;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (printedGrey(QColor::fromHsl(hue, 170, mid)) < wantedGrey)
            low = mid + 1;
        else
            high = mid;
    }
    return QColor::fromHsl(hue, 170, low);
}

int seriesColorCount()
{
    return kSeriesColors;
}

QColor otherColor()
{
    return QColor(236, 236, 236);
}

QColor valueColor(int rank)
{
    return rank >= 0 && rank < kSeriesColors ? seriesColor(rank) : otherColor();
}

int printedGrey(const QColor& c)
{
    return (299 * c.red() + 587 * c.green() + 114 * c.blue()) / 1000;
}

QColor occupancyShade(int level, int levels)
{
    if (levels <= 1 || level <= 0)
        return Qt::white;
    // From a light grey for the least use to near black for the most.
    const int grey = 225 - (205 * (level - 1)) / std::max(1, levels - 2);
    return QColor(grey, grey, grey);
}

}  // namespace tarvex
