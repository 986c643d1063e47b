#pragma once
// The share of each hour of the week that runs used, over the days of the
// range, as a grid of grey shades: weekdays down, hours of the day across, a
// legend of the shades below.
#include "usage/UsageSummary.h"

#include <QDate>
#include <QFont>
#include <QWidget>

namespace tarvex {

class OccupancyView : public QWidget {
    Q_OBJECT
public:
    explicit OccupancyView(QWidget* parent = nullptr);

    // The hours used per weekday and hour, over the days first to last
    // (both whole); an invalid first day: no runs.
    void setGrid(const OccupancyGrid& hours, const QDate& first, const QDate& last);
    const OccupancyGrid& grid() const { return grid_; }
    void setChartFont(const QFont& font);

    // Percent of a weekday's hour used: its hours over the number of times
    // the range holds that hour; at most 100 (double bookings count once).
    double share(int weekday, int hour) const;
    // How many times the range holds each weekday (Monday first).
    int daysOf(int weekday) const { return days_[size_t(weekday)]; }
    QString title() const;

    // Shade levels: 0 is no use; the rest are bands of 20 percent.
    static constexpr int kLevels = 6;
    static int levelOf(double percent);
    static QString levelText(int level);

    // Draws the grid into any painter (the window, a picture, an SVG).
    void paint(QPainter& painter, const QRectF& area) const;

    QSize sizeHint() const override { return {640, 320}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OccupancyGrid grid_{};
    std::array<int, 7> days_{};
    QDate first_, last_;
    QFont font_;
};

}  // namespace tarvex
