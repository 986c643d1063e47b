/*
 * Fits a chart's axes and legend to the room they have. layoutTimeAxis tries label steps from the
 * finest to the coarsest. For each step, buildTimeAxis makes the captions and fits checks that
 * neighbours keep apart, and it also sets the height the labels take. The first pass tries level
 * labels, the second upright ones, and the last level ones at any step. niceScale gives a 0-based
 * scale in 1, 2 or 5 steps, and fittingScale asks it for fewer intervals until the widest label
 * has its share. layoutLegend flows swatch-and-name entries into rows.
 */
#include "charts/ChartAxes.h"

#include <QPointF>
#include <algorithm>
#include <cmath>

namespace tarvex {

namespace {

// Width of the widest line, so a two-line caption such as a month over its year measures as its
// longer line.
double textWidth(const QFontMetricsF& fm, const QString& text)
{
    double w = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        w = std::max(w, fm.horizontalAdvance(line));
    return w;
}

// The C locale keeps month names English whatever the system's locale; weeks show month and day,
// months the month alone.
QString timeCaption(const QDate& d, bool months, bool withYear, bool upright)
{
    const QLocale c = QLocale::c();
    const QString base = c.toString(d, months ? QStringLiteral("MMM") : QStringLiteral("MMM d"));
    if (!withYear)
        return base;
    // Upright labels stay on one line, so the year follows on it; level labels put it on a second
    // line under the month.
    if (upright)
        return months ? base + u' ' + QString::number(d.year()) : base + QStringLiteral(", ") + QString::number(d.year());
    return base + u'\n' + QString::number(d.year());
}

TimeAxisLayout buildTimeAxis(const std::vector<QDate>& starts, bool months, int step, bool upright)
{
    TimeAxisLayout layout;
    layout.step = step;
    layout.upright = upright;
    // Starts at 0 so the first label shown always carries its year.
    int lastYear = 0;
    for (int i = 0; i < int(starts.size()); ++i) {
        const QDate& d = starts[size_t(i)];
        // Months keep to calendar steps (quarters start in January, April...).
        const bool shown = months ? (d.year() * 12 + d.month() - 1) % step == 0 : i % step == 0;
        // With step 3, year*12 is a multiple of 3, so only January, April, July and October pass;
        // weeks count bars from the first instead, so step 4 keeps bars 0, 4, 8 and so on.
        if (!shown)
            continue;
        // The year is compared with the last label shown, not the period before it, so a year that
        // changes under hidden periods still shows on the next label.
        layout.labels.push_back({i, timeCaption(d, months, lastYear != d.year(), upright)});
        lastYear = d.year();
    }
    // A step that no period lands on (say 12 over a range from March to November) would leave the
    // axis bare: the first period then gets a label with its year.
    if (layout.labels.empty() && !starts.empty())
        layout.labels.push_back({0, timeCaption(starts.front(), months, true, upright)});
    return layout;
}

// Checks the distance between neighbouring label centres, (index gap) × slot, against what the two
// labels need. On success it stores the height the labels take below the plot; on failure the
// layout's height is left as it was.
bool fits(TimeAxisLayout& layout, size_t periods, const QFontMetricsF& fm, double plotWidth)
{
    // The max keeps an empty list of periods from dividing by zero.
    const double slot = plotWidth / double(std::max<size_t>(1, periods));
    const double gap = layout.upright ? fm.height() * 0.3 : fm.averageCharWidth() * 1.5;
    double height = 0;
    for (size_t i = 0; i < layout.labels.size(); ++i) {
        const TimeLabel& l = layout.labels[i];
        const double w = textWidth(fm, l.text);
        // Upright labels take their text length downwards; level ones take a line spacing per
        // line, so a caption with its year takes two.
        height = std::max(height, layout.upright ? w : fm.lineSpacing() * (1 + l.text.count(QLatin1Char('\n'))));
        if (i == 0)
            continue;
        const TimeLabel& before = layout.labels[i - 1];
        // Level labels need half of each width plus the gap: captions 24 and 30 wide with slots 10
        // wide and labels two periods apart give 20 < 27 + gap, so that step fails.
        const double need = layout.upright ? fm.height() + gap : (w + textWidth(fm, before.text)) / 2 + gap;
        if ((l.index - before.index) * slot < need)
            return false;
    }
    // Set only when every pair fits, so a failed attempt leaves no height behind.
    layout.height = height;
    return true;
}

}  // namespace

// Returns the first layout that fits, trying finer steps before coarser ones within each pass, so
// the axis keeps as many labels as it can.
TimeAxisLayout layoutTimeAxis(const std::vector<QDate>& starts, bool months, const QFontMetricsF& fm, double plotWidth)
{
    // Month steps are calendar spans from a month up to twenty years; week steps run from one week
    // up to ten years of weeks.
    static const int monthSteps[] = {1, 2, 3, 6, 12, 24, 60, 120, 240};
    static const int weekSteps[] = {1, 2, 4, 8, 13, 26, 52, 104, 260, 520};
    std::vector<int> steps = months ? std::vector<int>(std::begin(monthSteps), std::end(monthSteps))
                                    : std::vector<int>(std::begin(weekSteps), std::end(weekSteps));
    // Level labels while a label every quarter (or every four weeks) fits;
    // past that upright ones keep more periods named.
    const int mostLevel = months ? 3 : 4;
    // First pass: level labels, but only up to a label every quarter or every four weeks.
    for (int step : steps) {
        if (step > mostLevel)
            break;
        TimeAxisLayout l = buildTimeAxis(starts, months, step, false);
        if (fits(l, starts.size(), fm, plotWidth))
            return l;
    }
    // Second pass: upright labels at any step, as they need only a line's height across each slot.
    for (int step : steps) {
        TimeAxisLayout l = buildTimeAxis(starts, months, step, true);
        if (fits(l, starts.size(), fm, plotWidth))
            return l;
    }
    // Third pass: level labels at the coarser steps the first pass skipped, for when upright ones
    // fit at no step.
    for (int step : steps) {
        TimeAxisLayout l = buildTimeAxis(starts, months, step, false);
        if (fits(l, starts.size(), fm, plotWidth))
            return l;
    }
    // Nothing fits: only the first label of the coarsest step is kept; min(1, size) leaves none
    // when there are no periods.
    TimeAxisLayout l = buildTimeAxis(starts, months, steps.back(), false);
    l.labels.resize(std::min<size_t>(1, l.labels.size()));
    // With a single label fits cannot fail, so this call only sets the height.
    fits(l, starts.size(), fm, plotWidth);
    return l;
}

// Tries step multipliers of 1, 2 and 5 times a power of ten, from the smallest up, and takes the
// first that covers largest in at most maxIntervals steps.
ValueScale niceScale(double largest, int maxIntervals)
{
    maxIntervals = std::max(1, maxIntervals);
    // Zero, negative and NaN amounts all give the plain 0..1 scale with two ticks.
    if (!(largest > 0))
        return {1, 2, 0};
    // The power of ten at or below one interval's share: 37 over 5 intervals is 7.4, so base 1.
    const double base = std::pow(10.0, std::floor(std::log10(largest / maxIntervals)));
    for (double mult : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0}) {
        const double step = mult * base;
        // For 37 and base 1, multiplier 1 gives 37 intervals, 2 gives 19, 5 gives 8 and 10 gives
        // 4, so the scale is 0..40 with 5 ticks. The 1e-9 keeps an exact fit such as 40/10 from
        // rounding up to an extra interval.
        const int n = std::max(1, int(std::ceil(largest / step - 1e-9)));
        if (n <= maxIntervals) {
            // Decimals follow the step's power of ten: step 0.2 gives 1 decimal, 0.05 gives 2, and
            // any step of 1 or more gives 0.
            const int decimals = std::max(0, -int(std::floor(std::log10(step) + 1e-9)));
            return {n * step, n + 1, decimals};
        }
    }
    return {largest, 2, 2};
}

// Starts at 10 intervals and asks for one fewer each time until each tick's share of the axis
// holds a label.
ValueScale fittingScale(double largest, double length, bool across, const QFontMetricsF& fm)
{
    for (int most = 10; most > 1; --most) {
        const ValueScale s = niceScale(largest, most);
        // Qt gives each tick's label an even share of the axis and cuts
        // what does not fit it: the widest label needs its share and a gap.
        const double per = length / double(s.ticks);
        // Side by side, the wider of the top and zero labels plus four characters must fit each
        // share; stacked labels need 1.8 line heights each.
        const double need = across ? std::max(fm.horizontalAdvance(amountText(s.top, s.decimals)),
                                              fm.horizontalAdvance(amountText(0, s.decimals))) +
                                         fm.averageCharWidth() * 4
                                   : fm.height() * 1.8;
        if (per >= need)
            return s;
    }
    // When even two intervals are too many, the axis shows only 0 and the top.
    return niceScale(largest, 1);
}

// A fixed English (US) locale: a comma groups thousands and a dot marks decimals on every system.
QLocale chartLocale()
{
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

// For example 1234.5 with one decimal gives "1,234.5".
QString amountText(double value, int decimals)
{
    return chartLocale().toString(value, 'f', decimals);
}

// Entries go left to right; one that would pass the width starts a new row.
LegendLayout layoutLegend(const QStringList& names, const QFontMetricsF& fm, double width)
{
    LegendLayout layout;
    // The swatch is a little smaller than a line so rows do not touch.
    layout.swatch = fm.height() * 0.8;
    const double row = fm.lineSpacing() * 1.3;
    const double space = fm.averageCharWidth() * 2.5;
    double x = 0, y = 0;
    for (const QString& name : names) {
        const double w = layout.swatch + fm.averageCharWidth() * 0.8 + fm.horizontalAdvance(name);
        // The x > 0 test keeps a name wider than the whole width on a row of its own rather than
        // wrapping forever.
        if (x > 0 && x + w > width) {
            x = 0;
            y += row;
        }
        layout.positions.emplace_back(x, y);
        x += w + space;
    }
    // No names take no room; otherwise the last row's top plus one row.
    layout.height = names.isEmpty() ? 0 : y + row;
    return layout;
}

}  // namespace tarvex
