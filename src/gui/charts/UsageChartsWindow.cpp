#include "charts/UsageChartsWindow.h"

#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "app/WindowPlacement.h"
#include "browser/SearchWindow.h"
#include "charts/ChartStyle.h"
#include "charts/CsvTable.h"
#include "charts/OccupancyView.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "util/AtomicFile.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QPushButton>
#include <QSplitter>
#include <QStackedBarSeries>
#include <QSvgGenerator>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarvex {

namespace {

constexpr double kPictureWidthCm = 16, kPictureHeightCm = 10;
constexpr int kPictureDpi = 300, kLayoutDpi = 96;

int pixelsFor(double cm, int dpi)
{
    return int(std::lround(cm / 2.54 * dpi));
}

QString hoursCell(double h)
{
    return QString::number(h, 'f', 3);
}

QString periodCaption(const QDate& start, Period period)
{
    return period == Period::Month ? QLocale::c().toString(start, QStringLiteral("MMM yyyy"))
                                   : start.toString(QStringLiteral("MM/dd/yyyy"));
}

QTableWidget* makeTable(QWidget* parent)
{
    auto* t = new QTableWidget(parent);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    t->verticalHeader()->setVisible(false);
    return t;
}

void setCell(QTableWidget& t, int row, int column, const QString& text, bool number)
{
    auto* item = new QTableWidgetItem(text);
    if (number)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    t.setItem(row, column, item);
}

void styleChart(QChart& chart, const QFont& font, const QString& title)
{
    chart.setAnimationOptions(QChart::NoAnimation);
    chart.setTheme(QChart::ChartThemeLight);
    chart.setBackgroundRoundness(0);
    QFont titleFont = font;
    titleFont.setBold(true);
    chart.setTitleFont(titleFont);
    chart.setTitle(title);
    chart.legend()->setFont(font);
    for (QAbstractAxis* axis : chart.axes()) {
        axis->setLabelsFont(font);
        axis->setTitleFont(font);
    }
}

}  // namespace

UsageChartsWindow::UsageChartsWindow(App& app, QWidget* parent) : QWidget(parent, Qt::Window), app_(app)
{
    setObjectName(QStringLiteral("UsageChartsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Usage Charts"));
    buildControls();
    resize(900, 680);
}

UsageChartsWindow::~UsageChartsWindow() = default;

QSize UsageChartsWindow::pictureSize()
{
    return {pixelsFor(kPictureWidthCm, kPictureDpi), pixelsFor(kPictureHeightCm, kPictureDpi)};
}

QSize UsageChartsWindow::pictureLayoutSize()
{
    return {pixelsFor(kPictureWidthCm, kLayoutDpi), pixelsFor(kPictureHeightCm, kLayoutDpi)};
}

void UsageChartsWindow::buildControls()
{
    const QFont font = chartFont(app_);
    fieldCombo = new QComboBox(this);
    fieldCombo->setObjectName(QStringLiteral("fieldCombo"));
    fieldCombo->setAccessibleName(QStringLiteral("Group by"));
    chargesCheck = new QCheckBox(QStringLiteral("Show &charges (RATES.CSV)"), this);
    chargesCheck->setObjectName(QStringLiteral("chargesCheck"));
    chargesCheck->setEnabled(false);
    summaryLabel = new QLabel(this);
    checksLabel = new QLabel(this);
    checksLabel->setObjectName(QStringLiteral("checksLabel"));
    unratedLabel = new QLabel(this);
    unratedLabel->setWordWrap(true);
    unratedLabel->hide();

    auto* groupLabel = new QLabel(QStringLiteral("&Group by:"), this);
    groupLabel->setBuddy(fieldCombo);
    auto* top = new QHBoxLayout;
    top->addWidget(groupLabel);
    top->addWidget(fieldCombo);
    top->addSpacing(16);
    top->addWidget(chargesCheck);
    top->addStretch(1);

    tabs = new QTabWidget(this);
    auto addTab = [&](QWidget* figure, QTableWidget*& table, const QString& name) {
        auto* split = new QSplitter(Qt::Vertical, tabs);
        figure->setParent(split);
        split->addWidget(figure);
        table = makeTable(split);
        split->addWidget(table);
        split->setStretchFactor(0, 3);
        split->setStretchFactor(1, 1);
        tabs->addTab(split, name);
    };
    periodView = new QChartView;
    topView = new QChartView;
    for (QChartView* v : {periodView, topView}) {
        v->setRenderHint(QPainter::Antialiasing);
        v->chart()->setAnimationOptions(QChart::NoAnimation);
    }
    occupancyView = new OccupancyView;
    occupancyView->setChartFont(font);
    periodView->setAccessibleName(QStringLiteral("Hours per period chart"));
    topView->setAccessibleName(QStringLiteral("Top values chart"));
    occupancyView->setAccessibleName(QStringLiteral("Occupancy by weekday and hour"));
    addTab(periodView, periodTable, QStringLiteral("Hours per Month"));
    addTab(topView, topTable, QStringLiteral("Top Values"));
    addTab(occupancyView, occupancyTable, QStringLiteral("Occupancy"));

    refreshButton = new QPushButton(QStringLiteral("&Refresh"), this);
    savePictureButton = new QPushButton(QStringLiteral("Save &Picture..."), this);
    saveTableButton = new QPushButton(QStringLiteral("Save &Table..."), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(refreshButton);
    buttons->addStretch(1);
    buttons->addWidget(savePictureButton);
    buttons->addWidget(saveTableButton);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(summaryLabel);
    layout->addWidget(checksLabel);
    layout->addWidget(tabs, 1);
    layout->addWidget(unratedLabel);
    layout->addLayout(buttons);

    connect(fieldCombo, &QComboBox::currentIndexChanged, this,
            [this] { eventStep(app_, "fieldCombo_Click", [&] { rebuild(); }); });
    connect(chargesCheck, &QCheckBox::toggled, this,
            [this] { eventStep(app_, "chargesCheck_Click", [&] { rebuild(); }); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(savePictureButton, &QPushButton::clicked, this, [this] { savePicture(); });
    connect(saveTableButton, &QPushButton::clicked, this, [this] { saveTable(); });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
}

QChart* UsageChartsWindow::periodChart() const
{
    return periodView->chart();
}

QChart* UsageChartsWindow::topChart() const
{
    return topView->chart();
}

GroupBy UsageChartsWindow::groupBy() const
{
    return fieldCombo->currentIndex() < 0 ? GroupBy::User : GroupBy(fieldCombo->currentData().toInt());
}

bool UsageChartsWindow::showingCharges() const
{
    return rates_ && chargesCheck->isChecked();
}

QString UsageChartsWindow::fieldLabel(GroupBy by) const
{
    switch (by) {
    case GroupBy::Custom1: return app_.ini.CustomLabel1;
    case GroupBy::Custom2: return app_.ini.CustomLabel2;
    case GroupBy::Custom3: return app_.ini.CustomLabel3;
    case GroupBy::User: break;
    }
    return QStringLiteral("User");
}

bool UsageChartsWindow::refresh()
{
    guarded(app_, "UsageCharts", [&] {
        if (!searchFormExists(app_) || !searchForm(app_).currentQuery() || app_.state.UserDatabaseName.isEmpty())
            throw Expected(QStringLiteral("Open a user database and list its runs in the search window first: the "
                                          "charts show the runs of its range and criteria."));
        // The usage report's selection: the search window's range and
        // criterion, on the date each run started.
        query_ = *searchForm(app_).currentQuery();
        query_.dateField = DateField::StartDateTimes;
        Hourglass busy(app_);
        db::Database database =
            db::Database::open(app_.state.UserDatabaseName, app_.state.DatabaseOpenExclusive[USER - 1], true);
        customs_ = fileTableVersion(database) >= CustomFieldsVersion;
        facts_ = scanUsage(database, query_, customs_);
    });
    if (app_.state.ErrorFlag)
        return false;
    loadRates();
    fillFieldCombo();
    rebuild();
    return true;
}

void UsageChartsWindow::loadRates()
{
    rates_.reset();
    const QString file = rateTableFileName(app_.ini.UserDataDirectory);
    if (QFileInfo::exists(file)) {
        QFile f(file);
        const QStringList labels = {app_.ini.CustomLabel1, app_.ini.CustomLabel2, app_.ini.CustomLabel3};
        if (!f.open(QIODevice::ReadOnly)) {
            app_.ui.message(MsgIcon::Warning, QStringLiteral("UsageCharts"),
                            QStringLiteral("Unable to read the rate table %1: %2\nThe charts show hours.")
                                .arg(QDir::toNativeSeparators(file), f.errorString()));
        } else {
            try {
                rates_ = parseRateTable(f.readAll(), labels);
            } catch (const RateTableError& e) {
                // The charts go on with hours; the staff learn which line to mend.
                app_.ui.message(MsgIcon::Warning, QStringLiteral("UsageCharts"),
                                QStringLiteral("The rate table %1 has an error on line %2: %3\nThe charts show hours.")
                                    .arg(QDir::toNativeSeparators(file))
                                    .arg(e.line)
                                    .arg(e.reason));
            }
        }
    }
    const QSignalBlocker quiet(chargesCheck);
    chargesCheck->setEnabled(rates_.has_value());
    if (!rates_)
        chargesCheck->setChecked(false);
    chargesCheck->setToolTip(rates_ ? QStringLiteral("Charges per %1 from %2").arg(fieldLabel(rates_->field), file)
                                    : QStringLiteral("No usable rate table %1").arg(file));
}

void UsageChartsWindow::fillFieldCombo()
{
    const QSignalBlocker quiet(fieldCombo);
    const int kept = fieldCombo->currentIndex() < 0 ? -1 : fieldCombo->currentData().toInt();
    fieldCombo->clear();
    if (customs_)
        for (GroupBy by : {GroupBy::Custom1, GroupBy::Custom2, GroupBy::Custom3})
            fieldCombo->addItem(fieldLabel(by), int(by));
    fieldCombo->addItem(fieldLabel(GroupBy::User), int(GroupBy::User));
    const int at = fieldCombo->findData(kept);
    fieldCombo->setCurrentIndex(at < 0 ? 0 : at);
}

void UsageChartsWindow::rebuild()
{
    const GroupBy by = groupBy();
    const QString label = fieldLabel(by);

    // Weeks when the runs found span less than three months: a default range
    // from 1995 would otherwise always give months.
    QDate first, last;
    for (const MeasuredRun& r : facts_.runs) {
        const QDate d = QDate(1899, 12, 30).addDays(qint64(std::floor(r.startDays)));
        if (!first.isValid() || d < first)
            first = d;
        if (!last.isValid() || d > last)
            last = d;
    }
    period_ = naturalPeriod(std::max(first, query_.from), std::min(last, query_.to));
    periods_ = hoursPerPeriod(facts_, by, period_);
    fillPeriodTable(periods_);

    topBars_.clear();
    auto keepTop = [&](std::vector<std::pair<QString, double>> all) {
        const double total = std::accumulate(all.begin(), all.end(), 0.0,
                                             [](double s, const auto& v) { return s + v.second; });
        if (int(all.size()) > kTopValues + 1) {
            const double rest = std::accumulate(all.begin() + kTopValues, all.end(), 0.0,
                                                [](double s, const auto& v) { return s + v.second; });
            all.resize(kTopValues);
            all.emplace_back(QStringLiteral("Other"), rest);
        }
        for (auto& [name, amount] : all)
            name = QStringLiteral("%1 (%2%)").arg(name).arg(total > 0 ? 100 * amount / total : 0, 0, 'f', 1);
        topBars_ = std::move(all);
    };
    if (showingCharges()) {
        {
            const QSignalBlocker quiet(fieldCombo);
            fieldCombo->setCurrentIndex(std::max(0, fieldCombo->findData(int(rates_->field))));
        }
        fieldCombo->setEnabled(false);
        const Charges bill = charges(facts_, *rates_);
        fillChargesTable(bill);
        std::vector<std::pair<QString, double>> rated;
        QStringList unrated;
        for (const Charge& c : bill.perValue) {
            if (c.amount)
                rated.emplace_back(c.value, *c.amount);
            else
                unrated << c.value;
        }
        std::stable_sort(rated.begin(), rated.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        keepTop(std::move(rated));
        unratedLabel->setText(unrated.isEmpty() ? QString()
                                                : QStringLiteral("Unrated %1 (no rate applies, not charged): %2")
                                                      .arg(fieldLabel(rates_->field), unrated.join(QStringLiteral(", "))));
        unratedLabel->setVisible(!unrated.isEmpty());
        tabs->setTabText(TopFigure, QStringLiteral("Charges"));
    } else {
        fieldCombo->setEnabled(true);
        const std::vector<ValueHours> values = topValues(facts_, by, 0);
        fillTopTable(values);
        std::vector<std::pair<QString, double>> all;
        for (const ValueHours& v : values)
            all.emplace_back(v.value, v.hours);
        keepTop(std::move(all));
        unratedLabel->hide();
        tabs->setTabText(TopFigure, by == GroupBy::User ? QStringLiteral("Top Users") : QStringLiteral("Top %1").arg(label));
    }
    tabs->setTabText(PeriodFigure, period_ == Period::Month ? QStringLiteral("Hours per Month")
                                                            : QStringLiteral("Hours per Week"));

    const OccupancyGrid grid = occupancy(facts_);
    occupancyView->setGrid(grid);
    fillOccupancyTable(grid);

    const RunChecks checks = checkRuns(facts_, app_.ini.RunLengthLimitHours, app_.now());
    summaryLabel->setText(QStringLiteral("Runs started %1 to %2%3: %4 runs, %5 hours%6")
                              .arg(query_.from.toString(QStringLiteral("MM/dd/yyyy")),
                                   query_.to.toString(QStringLiteral("MM/dd/yyyy")),
                                   query_.criterion != 0 ? QStringLiteral(" matching \"%1\"").arg(query_.match)
                                                         : QString())
                              .arg(facts_.runs.size())
                              .arg(hoursCell(facts_.totalHours))
                              .arg(facts_.leftOut > 0 ? QStringLiteral(" (%1 without a valid start or stop left out)")
                                                            .arg(facts_.leftOut)
                                                      : QString()));
    checksLabel->setText(QStringLiteral("Overlapping runs: %1    Stop before start: %2    Longer than %3 hours: %4")
                             .arg(checks.overlapping.size())
                             .arg(checks.stopBeforeStart.size())
                             .arg(double(app_.ini.RunLengthLimitHours))
                             .arg(checks.tooLong.size()));

    // The views own their charts but let go of the old one on replacement.
    for (auto [view, chart] : {std::pair{periodView, makePeriodChart()}, std::pair{topView, makeTopChart()}}) {
        QChart* old = view->chart();
        view->setChart(chart);
        delete old;
    }
}

void UsageChartsWindow::fillPeriodTable(const PeriodTable& table)
{
    periodTable->clear();
    periodTable->setColumnCount(int(table.values.size()) + 2);
    periodTable->setRowCount(int(table.periodStarts.size()));
    QStringList header{period_ == Period::Month ? QStringLiteral("Month") : QStringLiteral("Week of")};
    header << table.values << QStringLiteral("Total");
    periodTable->setHorizontalHeaderLabels(header);
    for (int r = 0; r < int(table.periodStarts.size()); ++r) {
        setCell(*periodTable, r, 0, periodCaption(table.periodStarts[size_t(r)], period_), false);
        double total = 0;
        for (int c = 0; c < int(table.values.size()); ++c) {
            const double h = table.hours[size_t(r)][size_t(c)];
            total += h;
            setCell(*periodTable, r, c + 1, hoursCell(h), true);
        }
        setCell(*periodTable, r, int(table.values.size()) + 1, hoursCell(total), true);
    }
    periodTable->resizeColumnsToContents();
}

void UsageChartsWindow::fillTopTable(const std::vector<ValueHours>& values)
{
    topTable->clear();
    topTable->setColumnCount(3);
    topTable->setRowCount(int(values.size()));
    topTable->setHorizontalHeaderLabels({fieldLabel(groupBy()), QStringLiteral("Hours"), QStringLiteral("Share %")});
    for (int r = 0; r < int(values.size()); ++r) {
        setCell(*topTable, r, 0, values[size_t(r)].value, false);
        setCell(*topTable, r, 1, hoursCell(values[size_t(r)].hours), true);
        setCell(*topTable, r, 2, QString::number(100 * values[size_t(r)].share, 'f', 1), true);
    }
    topTable->resizeColumnsToContents();
}

void UsageChartsWindow::fillChargesTable(const Charges& bill)
{
    topTable->clear();
    topTable->setColumnCount(4);
    topTable->setRowCount(int(bill.perValue.size()) + 1);
    topTable->setHorizontalHeaderLabels({fieldLabel(rates_->field), QStringLiteral("Hours"),
                                         QStringLiteral("Billed Hours"), QStringLiteral("Charge")});
    int r = 0;
    for (const Charge& c : bill.perValue) {
        setCell(*topTable, r, 0, c.value, false);
        setCell(*topTable, r, 1, hoursCell(c.hours), true);
        setCell(*topTable, r, 2, hoursCell(c.billedHours), true);
        setCell(*topTable, r, 3, c.amount ? QString::number(*c.amount, 'f', 2) : QStringLiteral("unrated"), true);
        ++r;
    }
    setCell(*topTable, r, 0, QStringLiteral("Total"), false);
    setCell(*topTable, r, 3, QString::number(bill.total, 'f', 2), true);
    topTable->resizeColumnsToContents();
}

void UsageChartsWindow::fillOccupancyTable(const OccupancyGrid& grid)
{
    occupancyTable->clear();
    occupancyTable->setColumnCount(25);
    occupancyTable->setRowCount(7);
    QStringList header{QStringLiteral("Weekday")};
    for (int h = 0; h < 24; ++h)
        header << QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0'));
    occupancyTable->setHorizontalHeaderLabels(header);
    for (int d = 0; d < 7; ++d) {
        setCell(*occupancyTable, d, 0, QLocale::c().dayName(d + 1), false);
        for (int h = 0; h < 24; ++h)
            setCell(*occupancyTable, d, h + 1, hoursCell(grid[size_t(d)][size_t(h)]), true);
    }
    occupancyTable->resizeColumnsToContents();
}

QChart* UsageChartsWindow::makePeriodChart() const
{
    auto* chart = new QChart;
    auto* series = new QStackedBarSeries;
    // Past a few values the stacks get unreadable: the smaller ones share "Other".
    const int n = int(periods_.values.size());
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::vector<double> totals(size_t(n), 0.0);
    for (const auto& row : periods_.hours)
        for (int c = 0; c < n; ++c)
            totals[size_t(c)] += row[size_t(c)];
    const bool grouped = n > kStackedValues;
    if (grouped) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return totals[size_t(a)] > totals[size_t(b)]; });
        order.resize(kStackedValues - 1);
        std::sort(order.begin(), order.end());
    }
    std::vector<bool> shown(size_t(n), !grouped);
    for (int c : order)
        shown[size_t(c)] = true;
    auto addSet = [&](const QString& name, auto hoursOf) {
        auto* set = new QBarSet(name);
        for (size_t r = 0; r < periods_.periodStarts.size(); ++r)
            *set << hoursOf(r);
        const int index = int(series->count());
        set->setColor(seriesColor(index));
        set->setBorderColor(Qt::black);
        series->append(set);
    };
    for (int c : order)
        addSet(periods_.values[c], [&](size_t r) { return periods_.hours[r][size_t(c)]; });
    if (grouped)
        addSet(QStringLiteral("Other"), [&](size_t r) {
            double sum = 0;
            for (int c = 0; c < n; ++c)
                if (!shown[size_t(c)])
                    sum += periods_.hours[r][size_t(c)];
            return sum;
        });
    chart->addSeries(series);
    QStringList categories;
    // Short week captions ("Mar 3"), the year in the axis title: full dates do not fit under the bars.
    for (const QDate& d : periods_.periodStarts)
        categories << (period_ == Period::Week ? QLocale::c().toString(d, QStringLiteral("MMM d"))
                                               : periodCaption(d, period_));
    auto* periodsAxis = new QBarCategoryAxis;
    periodsAxis->append(categories);
    if (period_ == Period::Week && !periods_.periodStarts.empty()) {
        const int firstYear = periods_.periodStarts.front().year(), lastYear = periods_.periodStarts.back().year();
        periodsAxis->setTitleText(firstYear == lastYear ? QStringLiteral("Week of (%1)").arg(firstYear)
                                                        : QStringLiteral("Week of (%1-%2)").arg(firstYear).arg(lastYear));
    }
    if (categories.size() > 12)
        periodsAxis->setLabelsAngle(-60);
    auto* hoursAxis = new QValueAxis;
    hoursAxis->setTitleText(QStringLiteral("Hours"));
    hoursAxis->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(periodsAxis, Qt::AlignBottom);
    chart->addAxis(hoursAxis, Qt::AlignLeft);
    series->attachAxis(periodsAxis);
    series->attachAxis(hoursAxis);
    hoursAxis->applyNiceNumbers();
    chart->legend()->setAlignment(Qt::AlignRight);
    styleChart(*chart, chartFont(app_),
               QStringLiteral("Hours per %1 by %2").arg(period_ == Period::Month ? QStringLiteral("month")
                                                                                 : QStringLiteral("week"),
                                                         fieldLabel(groupBy())));
    return chart;
}

QChart* UsageChartsWindow::makeTopChart() const
{
    auto* chart = new QChart;
    auto* series = new QHorizontalBarSeries;
    const bool money = showingCharges();
    auto* set = new QBarSet(money ? QStringLiteral("Charge") : QStringLiteral("Hours"));
    QStringList categories;
    // The axis lists from the bottom up; the most used value goes on top.
    for (auto it = topBars_.rbegin(); it != topBars_.rend(); ++it) {
        *set << it->second;
        categories << it->first;
    }
    set->setColor(seriesColor(2));
    set->setBorderColor(Qt::black);
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
    series->setLabelsFormat(QStringLiteral("@value"));
    series->setLabelsPrecision(4);
    set->setLabelColor(Qt::white);
    chart->addSeries(series);
    auto* valuesAxis = new QBarCategoryAxis;
    valuesAxis->append(categories);
    auto* amountAxis = new QValueAxis;
    amountAxis->setTitleText(money ? QStringLiteral("Charge") : QStringLiteral("Hours"));
    chart->addAxis(valuesAxis, Qt::AlignLeft);
    chart->addAxis(amountAxis, Qt::AlignBottom);
    series->attachAxis(valuesAxis);
    series->attachAxis(amountAxis);
    amountAxis->applyNiceNumbers();
    chart->legend()->hide();
    const GroupBy by = money ? rates_->field : groupBy();
    styleChart(*chart, chartFont(app_),
               money ? QStringLiteral("Charges per %1").arg(fieldLabel(by))
                     : QStringLiteral("%1 by hours (share of the total)")
                           .arg(by == GroupBy::User ? QStringLiteral("Users") : fieldLabel(by)));
    set->setLabelFont(chartFont(app_));
    return chart;
}

void UsageChartsWindow::paintFigure(Figure figure, QPainter& painter, const QRectF& area) const
{
    painter.fillRect(area, Qt::white);
    if (figure == OccupancyFigure) {
        occupancyView->paint(painter, area);
        return;
    }
    // A chart of its own, laid out at the page's size, so the picture does
    // not depend on the window's size.
    QGraphicsScene scene;
    QChart* chart = figure == PeriodFigure ? makePeriodChart() : makeTopChart();
    scene.addItem(chart);
    chart->setGeometry(area);
    if (chart->layout())
        chart->layout()->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, area, area);
}

QImage UsageChartsWindow::picture(Figure figure) const
{
    QImage image(pictureSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // Drawn at 96 dpi and scaled: fonts are sized by the image's own
        // resolution, which is set to 300 dpi only afterwards.
        image.setDotsPerMeterX(int(std::lround(kLayoutDpi / 0.0254)));
        image.setDotsPerMeterY(int(std::lround(kLayoutDpi / 0.0254)));
        QPainter p(&image);
        const QSize layout = pictureLayoutSize();
        p.scale(double(image.width()) / layout.width(), double(image.height()) / layout.height());
        paintFigure(figure, p, QRectF(QPointF(0, 0), QSizeF(layout)));
    }
    const int dotsPerMeter = int(std::lround(kPictureDpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return image;
}

void UsageChartsWindow::writePng(Figure figure, QIODevice& out) const
{
    if (!picture(figure).save(&out, "PNG"))
        throw OutputError(out.errorString().isEmpty() ? QStringLiteral("The picture could not be written.")
                                                      : out.errorString());
}

void UsageChartsWindow::writeSvg(Figure figure, QIODevice& out) const
{
    QSvgGenerator svg;
    svg.setOutputDevice(&out);
    const QSize layout = pictureLayoutSize();
    svg.setSize(layout);
    svg.setViewBox(QRect(QPoint(0, 0), layout));
    svg.setResolution(kLayoutDpi);
    svg.setTitle(figureName(figure));
    QPainter p;
    if (!p.begin(&svg))
        throw OutputError(QStringLiteral("The drawing could not be started."));
    paintFigure(figure, p, QRectF(QPointF(0, 0), QSizeF(layout)));
    p.end();
}

QString UsageChartsWindow::figureName(Figure figure) const
{
    return tabs->tabText(figure).remove(QLatin1Char('&'));
}

void UsageChartsWindow::saveThrough(const char* routine, const QString& path,
                                    const std::function<void(QIODevice&)>& write)
{
    guarded(app_, routine, [&] {
        const QString shown = QDir::toNativeSeparators(path);
        try {
            // Written beside the target and put in its place only when complete.
            AtomicFileDevice out(path);
            if (!out.isOpen())
                throw OutputError(out.errorString());
            write(out);
            out.commit();
        } catch (const OutputError& e) {
            throw Expected(QStringLiteral("Unable to save %1: %2").arg(shown, QString::fromUtf8(e.what())));
        }
    });
}

FileDialogResult UsageChartsWindow::chooseSaveFile(int figure, const QString& title, const QString& filter,
                                                  const QString& extension)
{
    FileDialogSpec request;
    request.title = title;
    request.filter = filter;
    request.initialDir = app_.ini.UserDataDirectory;
    request.fileName = figureName(Figure(figure)).toLower().replace(QLatin1Char(' '), QLatin1Char('-')) + u'.' +
                       extension;
    request.defaultExt = extension;
    request.overwritePrompt = true;
    return app_.ui.saveFileDialog(request);
}

void UsageChartsWindow::savePicture()
{
    const auto figure = Figure(tabs->currentIndex());
    const FileDialogResult chosen =
        chooseSaveFile(figure, QStringLiteral("Save Picture"),
                       QStringLiteral("PNG Picture, 300 dpi (*.png)|*.png|SVG Drawing (*.svg)|*.svg"),
                       QStringLiteral("png"));
    if (chosen.cancelled || chosen.path.isEmpty())
        return;
    const bool svg = QFileInfo(chosen.path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0;
    saveThrough("UsageChartsSavePicture", chosen.path,
                [&](QIODevice& out) { svg ? writeSvg(figure, out) : writePng(figure, out); });
}

void UsageChartsWindow::saveTable()
{
    const auto figure = Figure(tabs->currentIndex());
    const QTableWidget* table = figure == PeriodFigure ? periodTable : figure == TopFigure ? topTable : occupancyTable;
    const FileDialogResult chosen = chooseSaveFile(figure, QStringLiteral("Save Table"),
                                                   QStringLiteral("CSV Table (*.csv)|*.csv"), QStringLiteral("csv"));
    if (chosen.cancelled || chosen.path.isEmpty())
        return;
    const QByteArray text = csvTable(*table->model());
    saveThrough("UsageChartsSaveTable", chosen.path, [&](QIODevice& out) {
        if (out.write(text) != text.size())
            throw OutputError(out.errorString());
    });
}

void UsageChartsWindow::closeEvent(QCloseEvent* event)
{
    rememberWindowPlace(*this);
    event->accept();
}

void openUsageCharts(App& app)
{
    GuiWindows& windows = gui(app);
    const bool made = windows.usageChartsWindow.isNull();
    if (made)
        windows.usageChartsWindow = new UsageChartsWindow(app, windows.mainForm.data());
    UsageChartsWindow& w = *windows.usageChartsWindow;
    if (!w.refresh()) {
        if (made)
            delete &w;
        return;
    }
    if (made && !restoreWindowPlace(w) && windows.mainForm)
        w.move(besidePlace(windows.mainForm->frameGeometry(), w.frameSize(),
                           windows.mainForm->screen()->availableGeometry())
                   .topLeft());
    w.show();
    w.raise();
    w.activateWindow();
}

}  // namespace tarvex
