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

void OccupancyView::setGrid(const OccupancyGrid& grid)
{
    grid_ = grid;
    busiest_ = 0;
    for (const auto& day : grid_)
        for (double h : day)
            busiest_ = std::max(busiest_, h);
    update();
}

void OccupancyView::setChartFont(const QFont& font)
{
    font_ = font;
    update();
}

int OccupancyView::levelOf(double hours) const
{
    if (hours <= 0 || busiest_ <= 0)
        return 0;
    return 1 + std::min(kLevels - 2, int((kLevels - 1) * hours / busiest_));
}

void OccupancyView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    paint(p, QRectF(rect()));
}

void OccupancyView::paint(QPainter& p, const QRectF& area) const
{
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
    p.drawText(QRectF(r.left(), r.top(), r.width(), line), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("Hours used by weekday and hour of day"));
    p.setFont(font_);
    r.setTop(r.top() + line * 1.5);

    QStringList days;
    for (int d = 1; d <= 7; ++d)
        days << QLocale::c().dayName(d, QLocale::ShortFormat);
    double dayWidth = 0;
    for (const QString& d : days)
        dayWidth = std::max(dayWidth, fm.horizontalAdvance(d));
    dayWidth += margin;
    // Below the grid: the hour labels, then one line of legend.
    const QRectF gridArea(r.left() + dayWidth, r.top(), r.width() - dayWidth, r.height() - line * 3);
    const double cw = gridArea.width() / 24, ch = gridArea.height() / 7;
    p.setPen(QPen(QColor(160, 160, 160), 0));
    for (int d = 0; d < 7; ++d) {
        p.setPen(Qt::black);
        p.drawText(QRectF(r.left(), gridArea.top() + d * ch, dayWidth - margin, ch), Qt::AlignRight | Qt::AlignVCenter,
                   days[d]);
        p.setPen(QPen(QColor(160, 160, 160), 0));
        for (int h = 0; h < 24; ++h) {
            p.setBrush(occupancyShade(levelOf(grid_[size_t(d)][size_t(h)]), kLevels));
            p.drawRect(QRectF(gridArea.left() + h * cw, gridArea.top() + d * ch, cw, ch));
        }
    }
    p.setPen(Qt::black);
    for (int h = 0; h < 24; h += 3)
        p.drawText(QRectF(gridArea.left() + h * cw, gridArea.bottom(), cw * 3, line), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(h));

    // Legend: a swatch per level with the hours it stands for.
    double x = gridArea.left();
    const double y = gridArea.bottom() + line * 1.5;
    const double step = busiest_ / (kLevels - 1);
    for (int level = 0; level < kLevels; ++level) {
        QString text = level == 0 ? QStringLiteral("none")
                                  : QStringLiteral("%1-%2 h")
                                        .arg(step * (level - 1), 0, 'f', 1)
                                        .arg(step * level, 0, 'f', 1);
        if (level > 0 && busiest_ <= 0)
            break;
        p.setPen(QPen(QColor(160, 160, 160), 0));
        p.setBrush(occupancyShade(level, kLevels));
        p.drawRect(QRectF(x, y + line * 0.15, line * 1.2, line * 0.7));
        p.setPen(Qt::black);
        x += line * 1.5;
        p.drawText(QRectF(x, y, fm.horizontalAdvance(text) + 1, line), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += fm.horizontalAdvance(text) + line;
    }
    p.restore();
}

}  // namespace tarvex
