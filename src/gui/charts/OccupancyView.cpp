/*
 * Draws a week as a grid of 7 days by 24 hours, each cell shaded by the share of that hour that
 * runs used. setGrid stores the hours and counts how often each weekday falls in the range. share
 * divides by that count, and levelOf turns the percent into a band for occupancyShade. paint lays
 * out the title, the grid, the hour labels and the legend into any painter, for the widget and for
 * saved pictures alike.
 */
#include "charts/OccupancyView.h"

#include "charts/ChartStyle.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <algorithm>

namespace tarvex {

OccupancyView::OccupancyView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(360, 200);
}

// Also counts each weekday's days in the range; an invalid or reversed range leaves all counts 0,
// so every share is 0.
void OccupancyView::setGrid(const OccupancyGrid& hours, const QDate& first, const QDate& last)
{
    grid_ = hours;
    first_ = first;
    last_ = last;
    // Cleared first, so a grid for a new range never keeps the old counts.
    days_ = {};
    if (first.isValid() && last.isValid() && first <= last) {
        // Inclusive: a range from a day to the same day spans 1.
        const qint64 span = first.daysTo(last) + 1;
        for (int d = 0; d < 7; ++d) {
            // The first date of this weekday in the range, then every seventh.
            const qint64 offset = ((d + 1) - first.dayOfWeek() + 7) % 7;
            // Index 0 is Monday. From a Wednesday (day 3), Monday's offset is (1 - 3 + 7) % 7 = 5;
            // over a 10-day span that gives (10 - 1 - 5) / 7 + 1 = 1 Monday. An offset at or past
            // the span means the weekday never occurs.
            days_[size_t(d)] = offset < span ? int((span - 1 - offset) / 7 + 1) : 0;
        }
    }
    update();
}

void OccupancyView::setChartFont(const QFont& font)
{
    font_ = font;
    update();
}

double OccupancyView::share(int weekday, int hour) const
{
    const int days = days_[size_t(weekday)];
    // A weekday the range never holds has no share, and there is no division by zero.
    if (days <= 0)
        return 0;
    // 3 hours over 2 Mondays would be 150%; the cap keeps it at 100.
    return std::min(100.0, 100.0 * grid_[size_t(weekday)][size_t(hour)] / days);
}

int OccupancyView::levelOf(double percent)
{
    if (percent <= 0)
        return 0;
    // Any use under 20% is level 1, 20 up to 40 is level 2, and so on; 80% and up, 100 included,
    // is level 5 (kLevels - 1).
    return 1 + std::min(kLevels - 2, int(percent / 20.0));
}

QString OccupancyView::levelText(int level)
{
    if (level <= 0)
        return QStringLiteral("unused");
    if (level == 1)
        return QStringLiteral("under 20%");
    // Level 2 reads "20-40%", level 4 "60-80%", and the top level "80-100%".
    return level == kLevels - 1 ? QStringLiteral("80-100%") : QStringLiteral("%1-%2%").arg(20 * (level - 1)).arg(20 * level);
}

QString OccupancyView::title() const
{
    if (!first_.isValid())
        return QStringLiteral("No runs in this range");
    // The C locale gives English month names in the title on every system.
    const QLocale c = QLocale::c();
    return QStringLiteral("Share of each hour used, %1 to %2")
        .arg(c.toString(first_, QStringLiteral("d MMM yyyy")), c.toString(last_, QStringLiteral("d MMM yyyy")));
}

void OccupancyView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    paint(p, QRectF(rect()));
}

void OccupancyView::paint(QPainter& p, const QRectF& area) const
{
    // The painter's state is saved and restored on every way out, so callers painting into a
    // picture keep their own pen, font and brush.
    p.save();
    p.setFont(font_);
    p.setPen(Qt::black);
    const QFontMetricsF fm(font_);
    const double line = fm.height();
    const double margin = line * 0.5;
    QRectF r = area.adjusted(margin, margin, -margin, -margin);

    QFont bold = font_;
    bold.setBold(true);
    p.setFont(bold);
    const QString heading = title();
    // A title too long for a narrow picture wraps rather than being cut.
    const QRectF titleBox = QFontMetricsF(bold).boundingRect(QRectF(r.left(), r.top(), r.width(), line * 3),
                                                             Qt::AlignHCenter | Qt::TextWordWrap, heading);
    // Drawn in a box as tall as the wrapped title measured, so the grid below starts right after
    // its last line.
    p.drawText(QRectF(r.left(), r.top(), r.width(), titleBox.height()), Qt::AlignHCenter | Qt::TextWordWrap, heading);
    p.setFont(font_);
    // With no range there is only the title.
    if (!first_.isValid()) {
        p.restore();
        return;
    }
    r.setTop(r.top() + titleBox.height() + line * 0.5);

    QStringList days;
    for (int d = 1; d <= 7; ++d)
        days << QLocale::c().dayName(d, QLocale::ShortFormat);
    double dayWidth = 0;
    for (const QString& d : days)
        dayWidth = std::max(dayWidth, fm.horizontalAdvance(d));
    // The margin added to the widest day name is the gap between the names and the grid.
    dayWidth += margin;

    // The legend's rows first: they wrap to the width, the grid takes the rest.
    struct Entry {
        QString text;
        double width;
    };
    std::vector<Entry> legend;
    // Each entry takes a swatch slot of 1.5 lines, its text and a line's gap after it.
    for (int level = 0; level < kLevels; ++level)
        legend.push_back({levelText(level), line * 1.5 + fm.horizontalAdvance(levelText(level)) + line});
    // Counted with the same width and wrapping rule the drawing loop uses below, so the room kept
    // matches the rows drawn.
    int rows = 1;
    double x = 0;
    for (const Entry& e : legend) {
        if (x > 0 && x + e.width > r.width() - dayWidth) {
            ++rows;
            x = 0;
        }
        x += e.width;
    }
    // Rows are 1.3 lines apart.
    const double legendHeight = rows * line * 1.3;
    // Below the grid stay 1.5 lines for the hour labels, then the legend rows.
    const QRectF gridArea(r.left() + dayWidth, r.top(), r.width() - dayWidth, r.height() - line * 1.5 - legendHeight);
    // Each cell is a 24th of the width and a 7th of the height.
    const double cw = gridArea.width() / 24, ch = gridArea.height() / 7;
    for (int d = 0; d < 7; ++d) {
        p.setPen(Qt::black);
        p.drawText(QRectF(r.left(), gridArea.top() + d * ch, dayWidth - margin, ch), Qt::AlignRight | Qt::AlignVCenter,
                   days[d]);
        p.setPen(QPen(QColor(160, 160, 160), 0));
        for (int h = 0; h < 24; ++h) {
            // The percent goes to a band and the band to a shade, the same bands the legend names.
            p.setBrush(occupancyShade(levelOf(share(d, h)), kLevels));
            p.drawRect(QRectF(gridArea.left() + h * cw, gridArea.top() + d * ch, cw, ch));
        }
    }
    // Hour labels as often as they fit without touching.
    p.setPen(Qt::black);
    // Room for a two-digit hour plus a character's gap.
    const double hourWidth = fm.horizontalAdvance(QStringLiteral("00")) + fm.averageCharWidth();
    int every = 1;
    // Takes the smallest step whose cells are wide enough: with cells 10 wide and labels needing
    // 25, steps 1 and 2 give 10 and 20, so every third hour is labelled. If none fits, the step
    // stays 12.
    for (int step : {1, 2, 3, 4, 6, 12})
        if ((every = step) * cw >= hourWidth)
            break;
    // Each label is centred on the line where its hour begins, in a box every cells wide.
    for (int h = 0; h < 24; h += every)
        p.drawText(QRectF(gridArea.left() + h * cw - cw * every / 2, gridArea.bottom(), cw * every, line * 1.5),
                   Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')));

    x = gridArea.left();
    double y = gridArea.bottom() + line * 1.5;
    for (int level = 0; level < kLevels; ++level) {
        const Entry& e = legend[size_t(level)];
        // Wraps at the right edge of the area, starting again under the grid's left edge.
        if (x > gridArea.left() && x + e.width > r.right()) {
            x = gridArea.left();
            y += line * 1.3;
        }
        p.setPen(QPen(QColor(160, 160, 160), 0));
        p.setBrush(occupancyShade(level, kLevels));
        p.drawRect(QRectF(x, y + line * 0.15, line * 1.2, line * 0.7));
        p.setPen(Qt::black);
        p.drawText(QRectF(x + line * 1.5, y, fm.horizontalAdvance(e.text) + 1, line), Qt::AlignLeft | Qt::AlignVCenter,
                   e.text);
        x += e.width;
    }
    p.restore();
}

}  // namespace tarvex
