#pragma once
// The hours used in each hour of the week as a grid of grey shades: weekdays
// down, hours of the day across, a legend of the shades below.
#include "usage/UsageSummary.h"

#include <QFont>
#include <QWidget>

namespace tarvex {

class OccupancyView : public QWidget {
    Q_OBJECT
public:
    explicit OccupancyView(QWidget* parent = nullptr);

    void setGrid(const OccupancyGrid& grid);
    const OccupancyGrid& grid() const { return grid_; }
    void setChartFont(const QFont& font);

    // Shade levels: 0 is no use; the rest split the busiest hour's use evenly.
    static constexpr int kLevels = 6;
    int levelOf(double hours) const;
    double busiest() const { return busiest_; }

    // Draws the grid into any painter (the window, a picture, an SVG).
    void paint(QPainter& painter, const QRectF& area) const;

    QSize sizeHint() const override { return {640, 320}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OccupancyGrid grid_{};
    double busiest_ = 0;
    QFont font_;
};

}  // namespace tarvex
