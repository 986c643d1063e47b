#pragma once
// How the charts' axes and legends fit the room they have: time labels that
// thin out or turn upright instead of being cut, value scales whose labels
// never touch, legends that wrap into rows.
#include <QDate>
#include <QFontMetricsF>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <vector>

namespace tarvex {

// A label under one period's bar; text may hold a second line (the year).
struct TimeLabel {
    int index = 0;
    QString text;
};
struct TimeAxisLayout {
    std::vector<TimeLabel> labels;
    bool upright = false;  // turned a quarter left, read from the bottom up
    int step = 1;          // periods from one label to the next
    double height = 0;     // room the labels take below the plot
};
// Labels for bars of the given width, one per period start: short month
// names (or month and day for weeks) with the year on the first label and
// wherever it changes. Every label keeps its whole text: crowded axes get a
// label every few periods (quarters, half years; every few weeks), and turn
// the labels upright where that keeps more of them.
TimeAxisLayout layoutTimeAxis(const std::vector<QDate>& starts, bool months, const QFontMetricsF& metrics,
                              double plotWidth);

// A value axis from 0: its top, its number of ticks and the decimals its
// labels need, at most maxIntervals steps of 1, 2 or 5 times a power of ten.
struct ValueScale {
    double top = 1;
    int ticks = 2;
    int decimals = 0;
};
ValueScale niceScale(double largest, int maxIntervals);
// The scale for an axis of the given length whose labels (as formatted by
// amountText) stand side by side (across) or above each other.
ValueScale fittingScale(double largest, double length, bool across, const QFontMetricsF& metrics);

// Numbers as the charts show them: fixed decimals, thousands grouped.
QLocale chartLocale();
QString amountText(double value, int decimals);

// A legend's entries flowed into rows no wider than width: each entry is a
// swatch and its whole name. Gives each entry's top left and the height.
struct LegendLayout {
    std::vector<QPointF> positions;
    double height = 0;
    double swatch = 0;  // side of the colour square
};
LegendLayout layoutLegend(const QStringList& names, const QFontMetricsF& metrics, double width);

}  // namespace tarvex
