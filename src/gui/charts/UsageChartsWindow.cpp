/*
 * The usage charts window. refresh takes the search window's range and criterion, opens the user
 * database and any added ones, and scans their runs into facts_. rebuild derives from these the
 * hours per period, the top values or charges, the occupancy grid and the run checks; it fills the
 * tables and replaces both charts. ChartDecor draws the labels, legend, names and amounts over
 * each QChart and fits its scale and margins again whenever the plot moves. Pictures lay out a
 * fresh chart on a fixed 16 × 10 cm page at 96 dpi, scaled to a 300 dpi PNG or drawn as SVG, and
 * tables save as CSV. refresh must run before rebuild.
 */
#include "charts/UsageChartsWindow.h"

#include "database/UserDatabase.h"
#include "app/GuiWindows.h"
#include "app/HelpIds.h"
#include "app/MainWindow.h"
#include "app/ServerDatabases.h"
#include "app/WindowPlacement.h"
#include "browser/SearchWindow.h"
#include "charts/ChartAxes.h"
#include "charts/ChartStyle.h"
#include "charts/CsvTable.h"
#include "charts/OccupancyView.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "database/engine/BulkRows.h"
#include "database/engine/Postgres.h"
#include "util/AtomicFile.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalStackedBarSeries>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QPushButton>
#include <QShortcut>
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
#include <unordered_map>

namespace tarvex {

namespace {

// A picture's printed size, whatever the window's size.
constexpr double kPictureWidthCm = 16, kPictureHeightCm = 10;
constexpr int kPictureDpi = 300, kLayoutDpi = 96;

int pixelsFor(double cm, int dpi)
{
    // 16 cm at 300 dpi is 16 / 2.54 × 300 = 1889.8, so 1890 pixels; at 96 dpi it is 605.
    return int(std::lround(cm / 2.54 * dpi));
}

QString hoursCell(double h)
{
    // Three decimals with a dot from QString::number: 1.5 hours reads "1.500".
    return QString::number(h, 'f', 3);
}

// As the command line writes periods: spreadsheets read them the same anywhere.
QString periodCaption(const QDate& start, Period period)
{
    // Months read "yyyy-MM", weeks the date the week starts.
    return start.toString(period == Period::Month ? QStringLiteral("yyyy-MM") : QStringLiteral("yyyy-MM-dd"));
}

// Read-only tables without row numbers, used for all three figures and the check list.
QTableWidget* makeTable(QWidget* parent)
{
    auto* t = new QTableWidget(parent);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    t->verticalHeader()->setVisible(false);
    return t;
}

// Number cells are right-aligned and marked with kNumberRole, so csvTable gives them the decimal
// comma and leaves text cells alone.
void setCell(QTableWidget& t, int row, int column, const QString& text, bool number)
{
    auto* item = new QTableWidgetItem(text);
    if (number) {
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        item->setData(kNumberRole, true);
    }
    t.setItem(row, column, item);
}

// Called after the axes are added, as it sets the font only on the axes the chart has at that
// moment.
void styleChart(QChart& chart, const QFont& font, const QString& title)
{
    chart.setAnimationOptions(QChart::NoAnimation);
    chart.setTheme(QChart::ChartThemeLight);
    chart.setBackgroundRoundness(0);
    chart.setLocale(chartLocale());
    chart.setLocalizeNumbers(true);
    QFont titleFont = font;
    titleFont.setBold(true);
    chart.setTitleFont(titleFont);
    chart.setTitle(title);
    chart.legend()->setFont(font);
    // The font of Qt's own value axis labels and titles; the decor's labels take their font from
    // the decor.
    for (QAbstractAxis* axis : chart.axes()) {
        axis->setLabelsFont(font);
        axis->setTitleFont(font);
    }
}


// What the charts draw beside Qt's own axes: the time labels under the
// bars, the legend, the amounts at the bars' ends and the empty range's
// message, placed again whenever the plot area moves, and the value axis's
// scale chosen for its length. Qt's own labels would be cut to "…" when
// crowded and its legend cut rather than wrapped.
class ChartDecor : public QObject {
public:
    // A child of the chart, so it is deleted with it; the metrics are made once from the font and
    // used for every measure.
    ChartDecor(QChart& chart, const QFont& font) : QObject(&chart), chart_(chart), font_(font), fm_(font)
    {
        // Either signal lays everything out again.
        connect(&chart, &QChart::plotAreaChanged, this, [this] { relayout(); });
        connect(&chart, &QGraphicsWidget::geometryChanged, this, [this] { relayout(); });
    }

    // Periods under the bars of a category axis (whose own labels are hidden).
    void setPeriods(std::vector<QDate> starts, bool months)
    {
        starts_ = std::move(starts);
        months_ = months;
    }
    // Names and colours pair by index.
    void setLegend(const QStringList& names, const std::vector<QColor>& colors)
    {
        legendNames_ = names;
        legendColors_ = colors;
    }
    // across is true when the value axis runs horizontally, so its labels stand side by side.
    void setValueAxis(QValueAxis* axis, double largest, bool across)
    {
        valueAxis_ = axis;
        largest_ = largest;
        across_ = across;
    }
    // An amount at the end of each bar of a horizontal series, bars by category index.
    void setBarAmounts(QAbstractSeries* series, std::vector<double> amounts, int decimals)
    {
        // The amounts' indices are the series' category indices.
        barSeries_ = series;
        amounts_ = std::move(amounts);
        decimals_ = decimals;
    }
    void setBarColors(std::vector<QColor> colors) { barColors_ = std::move(colors); }
    // Names left of a horizontal series' bars (whose axis labels are
    // hidden), by category index: a long one wraps onto more lines.
    void setBarNames(const QStringList& names) { barNames_ = names; }
    void setMessage(const QString& text) { message_ = text; }

    // Changing the scale or the margins inside a pass can emit plotAreaChanged at once; the nested
    // call only marks again_. The loop then runs the pass again, at most 4 times.
    void relayout()
    {
        // A new scale can move the plot at once: then the pass runs again.
        if (busy_) {
            again_ = true;
            return;
        }
        // Set before the first pass, so signals emitted during it only ask for another pass.
        busy_ = true;
        for (int pass = 0; pass < 4; ++pass) {
            again_ = false;
            relayoutOnce();
            if (!again_)
                break;
        }
        busy_ = false;
    }

private:
    // Picks the value scale, then clears the old items, then places the time labels, the legend,
    // the bar names, the amounts and any message, and last sets the margins that hold them.
    void relayoutOnce()
    {
        const QRectF plot = chart_.plotArea();
        if (valueAxis_) {
            const ValueScale s = fittingScale(largest_, across_ ? plot.width() : plot.height(), across_, fm_);
            // Changed only when different, so a pass that chooses the same scale does not move the
            // plot again.
            if (valueAxis_->max() != s.top || valueAxis_->tickCount() != s.ticks) {
                valueAxis_->setRange(0, s.top);
                valueAxis_->setTickCount(s.ticks);
                // The decimals go into a printf-like format: 1 decimal gives "%.1f".
                valueAxis_->setLabelFormat(QStringLiteral("%.%1f").arg(s.decimals));
            }
        }
        // Every pass draws afresh; items of the pass before are deleted.
        clearItems();
        const double pad = fm_.height() * 0.3;
        const double side = fm_.averageCharWidth() * 2;
        double below = pad;
        // A chart with no periods or no plot width gets no time labels.
        if (!starts_.empty() && plot.width() > 0) {
            const TimeAxisLayout axis = layoutTimeAxis(starts_, months_, fm_, plot.width());
            // Each period gets an equal slot across the plot; a label sits under its slot's
            // centre.
            const double slot = plot.width() / double(starts_.size());
            for (const TimeLabel& l : axis.labels) {
                const double center = plot.left() + (l.index + 0.5) * slot;
                if (axis.upright) {
                    // Rotated by -90 about its top left, the text then runs upwards from its
                    // position by its width and to the right by its height.
                    auto* item = addText(l.text, QStringLiteral("time"));
                    const QRectF box = item->boundingRect();
                    item->setRotation(-90);
                    // So the text's upper end sits pad below the plot and it is centred on its
                    // bar.
                    item->setPos(center - box.height() / 2, plot.bottom() + pad + box.width());
                } else {
                    // One item per line, each centred under its bar, kept inside the chart.
                    double y = plot.bottom() + pad;
                    for (const QString& line : l.text.split(QLatin1Char('\n'))) {
                        auto* item = addText(line, QStringLiteral("time"));
                        const double w = item->boundingRect().width();
                        // Labels near the ends slide inward rather than being cut at the chart's
                        // edge; a label wider than the chart starts at 0.
                        const double x = std::clamp(center - w / 2, 0.0, std::max(0.0, chart_.size().width() - w));
                        item->setPos(x, y);
                        y += fm_.lineSpacing();
                    }
                }
            }
            // The room taken below the plot grows by the labels' height and a pad.
            below += axis.height + pad;
        }
        double legendHeight = 0;
        if (!legendNames_.isEmpty()) {
            // The legend flows within the chart's width less a margin on each side.
            const LegendLayout legend = layoutLegend(legendNames_, fm_, chart_.size().width() - 2 * side);
            const double top = plot.bottom() + below + pad;
            for (int i = 0; i < legendNames_.size(); ++i) {
                const QPointF at = legend.positions[size_t(i)] + QPointF(side, top);
                // The swatch is centred on the line of its name.
                auto* swatch = new QGraphicsRectItem(at.x(), at.y() + (fm_.height() - legend.swatch) / 2,
                                                     legend.swatch, legend.swatch, &chart_);
                swatch->setBrush(legendColors_[size_t(i)]);
                swatch->setPen(QPen(Qt::black, 0));
                items_.push_back(swatch);
                addText(legendNames_[i], QStringLiteral("legend"))
                    ->setPos(at.x() + legend.swatch + fm_.averageCharWidth() * 0.8, at.y());
            }
            // Room for the legend is kept only when it has names.
            legendHeight = legend.height + pad;
        }
        if (!barNames_.isEmpty()) {
            // A name wraps past 40% of the chart's width.
            const double most = chart_.size().width() * 0.4;
            double widest = 0;
            // Category 0 is the lowest bar of a horizontal series, so names are placed from the
            // bottom up.
            const double slot = plot.height() / barNames_.size();
            for (int i = 0; i < barNames_.size(); ++i) {
                const QStringList lines = wrapped(barNames_[i], most);
                const double center = plot.bottom() - (i + 0.5) * slot;
                // The block of lines is centred on its bar.
                double y = center - lines.size() * fm_.lineSpacing() / 2;
                for (const QString& line : lines) {
                    auto* item = addText(line, QStringLiteral("name"));
                    const double w = item->boundingRect().width();
                    widest = std::max(widest, w);
                    item->setPos(plot.left() - pad - w, y);
                    y += fm_.lineSpacing();
                }
            }
            // Room at the left for the widest name.
            const int left = int(std::ceil(widest + 2 * pad));
            // The left margin follows the widest name.
            QMargins m = chart_.margins();
            // A change of a pixel is let be: rounding would otherwise move the plot back and forth
            // between passes.
            if (std::abs(m.left() - left) > 1) {
                m.setLeft(left);
                chart_.setMargins(m);
            }
        }
        if (barSeries_) {
            for (size_t i = 0; i < amounts_.size(); ++i) {
                // The point (amount, index) on the series gives the bar's end.
                const QPointF end = chart_.mapToPosition(QPointF(amounts_[i], double(i)), barSeries_);
                auto* item = addText(amountText(amounts_[i], decimals_), QStringLiteral("amount"));
                const QRectF box = item->boundingRect();
                // A bar longer than its amount text and two pads holds the text inside its end; a
                // shorter one has it just to the right.
                const bool inside = end.x() - plot.left() > box.width() + 2 * pad;
                const QColor bar = i < barColors_.size() ? barColors_[i] : otherColor();
                // Inside dark bars (printed grey under 128) the text turns white; outside it stays
                // black.
                item->setBrush(inside && printedGrey(bar) < 128 ? Qt::white : Qt::black);
                // Vertically centred on the bar.
                item->setPos(inside ? end.x() - pad - box.width() : end.x() + pad, end.y() - box.height() / 2);
            }
        }
        if (!message_.isEmpty()) {
            QFont big = font_;
            // The message is 1.4 times the chart's text, centred on the whole chart.
            big.setPointSizeF(font_.pointSizeF() * 1.4);
            auto* item = addText(message_, QStringLiteral("message"));
            item->setFont(big);
            const QRectF box = item->boundingRect();
            item->setPos((chart_.size().width() - box.width()) / 2, (chart_.size().height() - box.height()) / 2);
        }
        // Room below the plot for the labels and the legend.
        const int bottom = int(std::ceil(below + legendHeight + pad));
        QMargins m = chart_.margins();
        // Set only when different, so an unchanged layout emits no signal that starts another
        // pass.
        if (m.bottom() != bottom) {
            m.setBottom(bottom);
            chart_.setMargins(m);
        }
    }

    // A name in lines of whole words no wider than most where it can be.
    QStringList wrapped(const QString& text, double most) const
    {
        // A word wider than most stays whole on its own line; an empty name gives one empty line.
        QStringList lines;
        QString line;
        for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString longer = line.isEmpty() ? word : line + u' ' + word;
            // A line breaks only once it holds a word, so no line is ever empty between words.
            if (!line.isEmpty() && fm_.horizontalAdvance(longer) > most) {
                lines << line;
                line = word;
            } else {
                line = longer;
            }
        }
        lines << line;
        return lines;
    }

    // Each text item is a child of the chart, drawn above the series and kept for deletion on the
    // next pass.
    QGraphicsSimpleTextItem* addText(const QString& text, const QString& kind)
    {
        auto* item = new QGraphicsSimpleTextItem(text, &chart_);
        item->setFont(font_);
        // The kind (time, legend, name, amount or message) is stored in data slot 0 to tell the
        // items apart.
        item->setData(0, kind);
        item->setZValue(10);
        items_.push_back(item);
        return item;
    }
    void clearItems()
    {
        // Deleting an item also takes it off the chart.
        for (QGraphicsItem* item : items_)
            delete item;
        items_.clear();
    }

    QChart& chart_;
    QFont font_;
    QFontMetricsF fm_;
    std::vector<QDate> starts_;
    bool months_ = true;
    QStringList legendNames_;
    std::vector<QColor> legendColors_;
    // Null until setValueAxis: the scale is left alone on charts without one.
    QValueAxis* valueAxis_ = nullptr;
    double largest_ = 0;
    bool across_ = false;
    QAbstractSeries* barSeries_ = nullptr;
    std::vector<double> amounts_;
    std::vector<QColor> barColors_;
    QStringList barNames_;
    int decimals_ = 1;
    QString message_;
    // Every item this decor added, swatches included, so clearItems removes exactly these.
    std::vector<QGraphicsItem*> items_;
    // busy_ marks a layout in progress; again_ asks for another pass.
    bool busy_ = false, again_ = false;
};
}  // namespace

// The window deletes itself when closed.
UsageChartsWindow::UsageChartsWindow(App& app, QWidget* parent) : QWidget(parent, Qt::Window), app_(app)
{
    setObjectName(QStringLiteral("UsageChartsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Usage Charts"));
    installHelpKey(app, *this, QStringLiteral("FormCHARTS"));
    buildControls();
    resize(900, 680);
}

UsageChartsWindow::~UsageChartsWindow() = default;

// 1890 × 1181 pixels: 16 × 10 cm at 300 dpi.
QSize UsageChartsWindow::pictureSize()
{
    return {pixelsFor(kPictureWidthCm, kPictureDpi), pixelsFor(kPictureHeightCm, kPictureDpi)};
}

// 605 × 378 pixels: the same page at 96 dpi, where fonts and layout are measured.
QSize UsageChartsWindow::pictureLayoutSize()
{
    return {pixelsFor(kPictureWidthCm, kLayoutDpi), pixelsFor(kPictureHeightCm, kLayoutDpi)};
}

// Builds every widget and layout; the figures stay empty until refresh.
void UsageChartsWindow::buildControls()
{
    const QFont font = chartFont(app_);
    fieldCombo = new QComboBox(this);
    fieldCombo->setObjectName(QStringLiteral("fieldCombo"));
    fieldCombo->setAccessibleName(QStringLiteral("Group by"));
    chargesCheck = new QCheckBox(QStringLiteral("Show &charges (RATES.CSV)"), this);
    chargesCheck->setObjectName(QStringLiteral("chargesCheck"));
    // Enabled only by loadRates, once a rate table has been read.
    chargesCheck->setEnabled(false);
    summaryLabel = new QLabel(this);
    auto* checksRow = new QHBoxLayout;
    const char* checkNames[] = {"overlapsLabel", "stopBeforeStartLabel", "tooLongLabel"};
    for (int i = 0; i < 3; ++i) {
        checkLabels[i] = new QLabel(this);
        checkLabels[i]->setObjectName(QLatin1String(checkNames[i]));
        checkLabels[i]->setToolTip(QStringLiteral("Double-click to list these runs"));
        // The window's eventFilter opens the runs behind a check label on a double-click.
        checkLabels[i]->installEventFilter(this);
        checksRow->addWidget(checkLabels[i]);
        checksRow->addSpacing(24);
    }
    checksRow->addStretch(1);
    unratedLabel = new QLabel(this);
    unratedLabel->setWordWrap(true);
    unratedLabel->hide();

    databasesLabel = new QLabel(this);
    databasesLabel->setObjectName(QStringLiteral("databasesLabel"));
    databasesLabel->setWordWrap(true);
    databasesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addDatabaseButton = new QPushButton(QStringLiteral("&Add Database..."), this);
    addDatabaseButton->setObjectName(QStringLiteral("addDatabaseButton"));
    addDatabaseButton->setToolTip(QStringLiteral("Adds the runs of another instrument's database (a file or a server)"));
    removeDatabasesButton = new QPushButton(QStringLiteral("Re&move Added"), this);
    removeDatabasesButton->setObjectName(QStringLiteral("removeDatabasesButton"));
    removeDatabasesButton->setEnabled(false);

    auto* groupLabel = new QLabel(QStringLiteral("&Group by:"), this);
    groupLabel->setBuddy(fieldCombo);
    auto* top = new QHBoxLayout;
    top->addWidget(groupLabel);
    top->addWidget(fieldCombo);
    top->addSpacing(16);
    top->addWidget(chargesCheck);
    top->addStretch(1);
    top->addWidget(addDatabaseButton);
    top->addWidget(removeDatabasesButton);

    tabs = new QTabWidget(this);
    // Each tab is a splitter with the figure above its table.
    auto addTab = [&](QWidget* figure, QTableWidget*& table, const QString& name) {
        auto* split = new QSplitter(Qt::Vertical, tabs);
        figure->setParent(split);
        split->addWidget(figure);
        table = makeTable(split);
        split->addWidget(table);
        // The figure takes three quarters of the height, the table one.
        split->setStretchFactor(0, 3);
        split->setStretchFactor(1, 1);
        tabs->addTab(split, name);
    };
    // Made without a parent: addTab makes the splitter their parent.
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
    // How Save Table writes numbers, for the spreadsheet that reads it; a
    // decimal comma locale starts with a semicolon and a decimal comma.
    delimiterCombo = new QComboBox(this);
    delimiterCombo->setObjectName(QStringLiteral("delimiterCombo"));
    delimiterCombo->addItem(QStringLiteral("Comma"), QStringLiteral(","));
    delimiterCombo->addItem(QStringLiteral("Semicolon"), QStringLiteral(";"));
    delimiterCombo->addItem(QStringLiteral("Tab"), QStringLiteral("\t"));
    auto* delimiterLabel = new QLabel(QStringLiteral("Tables saved with &delimiter:"), this);
    delimiterLabel->setBuddy(delimiterCombo);
    decimalCommaCheck = new QCheckBox(QStringLiteral("Decimal co&mma"), this);
    decimalCommaCheck->setObjectName(QStringLiteral("decimalCommaCheck"));
    // The system locale's decimal mark chooses the start: a comma gives Semicolon and the decimal
    // comma.
    const bool commaLocale = QLocale().decimalPoint() == QStringLiteral(",");
    delimiterCombo->setCurrentIndex(commaLocale ? 1 : 0);
    decimalCommaCheck->setChecked(commaLocale);
    // A decimal comma with the Comma delimiter would put the delimiter in every number, so the
    // delimiter turns to Semicolon; switching the box off leaves the delimiter as it is.
    connect(decimalCommaCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (on && delimiterCombo->currentIndex() == 0)
            delimiterCombo->setCurrentIndex(1);
    });
    // On a row of their own: the window stays narrow enough for a laptop's
    // screen beside the search window.
    auto* tableOptions = new QHBoxLayout;
    tableOptions->addStretch(1);
    tableOptions->addWidget(delimiterLabel);
    tableOptions->addWidget(delimiterCombo);
    tableOptions->addWidget(decimalCommaCheck);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(refreshButton);
    buttons->addStretch(1);
    buttons->addWidget(savePictureButton);
    buttons->addWidget(saveTableButton);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(databasesLabel);
    layout->addWidget(summaryLabel);
    layout->addLayout(checksRow);
    layout->addWidget(tabs, 1);
    layout->addWidget(unratedLabel);
    layout->addLayout(tableOptions);
    layout->addLayout(buttons);

    // A new grouping rebuilds every figure from the runs already read; nothing is read again.
    connect(fieldCombo, &QComboBox::currentIndexChanged, this,
            [this] { eventStep(app_, "fieldCombo_Click", [&] { rebuild(); }); });
    connect(chargesCheck, &QCheckBox::toggled, this,
            [this] { eventStep(app_, "chargesCheck_Click", [&] { rebuild(); }); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(addDatabaseButton, &QPushButton::clicked, this, [this] { clickAddDatabase(); });
    connect(removeDatabasesButton, &QPushButton::clicked, this, [this] { removeAddedDatabases(); });
    connect(savePictureButton, &QPushButton::clicked, this, [this] { savePicture(); });
    connect(saveTableButton, &QPushButton::clicked, this, [this] { saveTable(); });
    // With WA_DeleteOnClose, closing also deletes the window.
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
    // Each entry's data holds its GroupBy as an int; an empty combo groups by user.
    return fieldCombo->currentIndex() < 0 ? GroupBy::User : GroupBy(fieldCombo->currentData().toInt());
}

bool UsageChartsWindow::showingCharges() const
{
    // Charges need a parsed rate table, a single database and the box checked.
    return rates_ && added_.isEmpty() && chargesCheck->isChecked();
}

// The custom fields take their labels from the INI.
QString UsageChartsWindow::fieldLabel(GroupBy by) const
{
    switch (by) {
    case GroupBy::Custom1: return app_.ini.CustomLabel1;
    case GroupBy::Custom2: return app_.ini.CustomLabel2;
    case GroupBy::Custom3: return app_.ini.CustomLabel3;
    case GroupBy::Instrument: return QStringLiteral("Instrument");
    case GroupBy::User: break;
    }
    return QStringLiteral("User");
}

// Reads the runs again and rebuilds everything. It returns false with the figures as they were
// when the database or the search window's list cannot be used.
bool UsageChartsWindow::refresh()
{
    // Anything thrown inside is handled by guarded; the ErrorFlag checked after it tells whether
    // the step failed.
    guarded(app_, "UsageCharts", [&] {
        if (!searchFormExists(app_) || !searchForm(app_).currentQuery() || app_.state.UserDatabaseName.isEmpty())
            throw Expected(QStringLiteral("Open a user database and list its runs in the search window first: the "
                                          "charts show the runs of its range and criteria."));
        // The range and criterion typed in the search window, taken as
        // Calculate Usage takes them (the list follows them too), on the
        // date each run started, as the usage report selects.
        SearchWindow& f = searchForm(app_);
        // The list is brought up to date first; a negative criterion counts as 0.
        UserFormUpdateList(app_, std::max(0, f.optionSearchCriteria()));
        stopIfFailed(app_);
        // A copy of the search's query, changed to select runs on their start date.
        query_ = *f.currentQuery();
        query_.dateField = DateField::StartDateTimes;
        Hourglass busy(app_);
        std::vector<db::Database> databases;
        // Only the user database may be opened exclusively; added ones are opened with false.
        databases.push_back(
            db::Database::open(app_.state.UserDatabaseName, opensExclusively(app_, app_.state.UserDatabaseName), true));
        // One opened since in the window is not counted twice.
        const QString open = db::shownName(app_.state.UserDatabaseName);
        // An added database that names the user database by its shown name is dropped, so its runs
        // are not counted twice.
        added_.removeIf([&](const QString& name) { return db::shownName(name) == open; });
        for (const QString& name : added_)
            databases.push_back(db::Database::open(name, false, true));
        // Named and summed as the command line's summary does it.
        const std::vector<UsageSource> sources = usageSources(databases);
        // Any source with custom fields puts the custom groupings in the combo.
        customs_ = std::any_of(sources.begin(), sources.end(), [](const UsageSource& u) { return u.hasCustomFields; });
        instruments_.clear();
        // One instrument per source, in the order of the databases, the user database first, which
        // showDatabases relies on.
        for (const UsageSource& u : sources)
            instruments_ << u.instrument;
        facts_ = scanUsage(sources, query_);
    });
    if (app_.state.ErrorFlag)
        return false;
    // The order matters: loadRates looks at added_, fillFieldCombo at customs_ and added_, and
    // rebuild at all of these and at rates_.
    showDatabases();
    loadRates();
    fillFieldCombo();
    rebuild();
    return true;
}

// A missing rate table quietly leaves the charts in hours; one that cannot be read or has a bad
// line warns and does the same.
void UsageChartsWindow::loadRates()
{
    // Cleared first, so a table removed or broken since the last refresh is no longer used.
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
    // Changing the box here starts no rebuild: refresh calls rebuild itself.
    const QSignalBlocker quiet(chargesCheck);
    // With added databases the charges stay off, whatever the table.
    chargesCheck->setEnabled(rates_.has_value() && added_.isEmpty());
    if (!rates_)
        chargesCheck->setChecked(false);
    chargesCheck->setToolTip(rates_ ? QStringLiteral("Charges per %1 from %2").arg(fieldLabel(rates_->field), file)
                                    : QStringLiteral("No usable rate table %1").arg(file));
}

// Shows or hides what only applies to a single database.
void UsageChartsWindow::showDatabases()
{
    const bool several = !added_.isEmpty();
    removeDatabasesButton->setEnabled(several);
    // Rowids are each database's own: the checks would name runs of another.
    for (QLabel* check : checkLabels)
        check->setVisible(!several);
    // With one database the list of databases is hidden.
    if (!several) {
        databasesLabel->hide();
        return;
    }
    QStringList shown;
    // The user database comes first, as in refresh, so names pair with instruments_ by index.
    const QStringList names = QStringList{app_.state.UserDatabaseName} + added_;
    // Pairs stop at the shorter list, so a failed refresh that left fewer instruments shows only
    // those.
    for (qsizetype k = 0; k < names.size() && k < instruments_.size(); ++k)
        shown << QStringLiteral("%1 (%2)").arg(instruments_[k], db::shownName(names[k]));
    databasesLabel->setText(QStringLiteral("Instruments: %1. Checks and charges take one database.")
                                .arg(shown.join(QStringLiteral(", "))));
    databasesLabel->show();
}

// Checks the name, then opens the database once to see that it holds runs. Only then is it added
// and the charts read again; it returns false when any step fails.
bool UsageChartsWindow::addDatabase(const QString& typed)
{
    // Connection strings are kept as typed, trimmed; file paths are cleaned.
    const QString name = db::pg::isConnectionString(typed.trimmed()) ? typed.trimmed()
                                                                      : QDir::cleanPath(typed.trimmed());
    bool readable = false;
    guarded(app_, "UsageChartsAddDatabase", [&] {
        if (typed.trimmed().isEmpty())
            throw Expected(QStringLiteral("Name a database file or a server's connection string to add."));
        const QString shown = db::shownName(name);
        // Duplicates are found by shown name, both against the user database and against those
        // already added.
        for (const QString& there : QStringList{app_.state.UserDatabaseName} + added_)
            if (db::shownName(there) == shown)
                throw Expected(QStringLiteral("The database %1 is in the charts already.").arg(shown));
        // A file must exist; a server is only reached when it is opened.
        if (!db::pg::isConnectionString(name) && !QFileInfo::exists(name))
            throw Expected(QStringLiteral("The database %1 does not exist.").arg(QDir::toNativeSeparators(name)));
        Hourglass busy(app_);
        db::Database database = db::Database::open(name, false, true);
        // A database without a User table is refused.
        if (!database.hasTable(QStringLiteral("User")))
            throw Expected(QStringLiteral("%1 holds no runs: it is not a user database.").arg(shown));
        readable = true;
    });
    if (!readable)
        return false;
    // The warning comes only once the database has been opened.
    if (db::pg::isConnectionString(name))
        warnOfPasswordInClear(app_, name);
    added_ << name;
    // On failure the database is taken off again and the charts read with the databases they had
    // before.
    if (refresh())
        return true;
    // The figures stay as they were.
    added_.removeLast();
    refresh();
    return false;
}

void UsageChartsWindow::removeAddedDatabases()
{
    added_.clear();
    refresh();
}

// A modal dialog for a file or a connection string; Browse fills the line with a chosen file.
void UsageChartsWindow::clickAddDatabase()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("addDatabaseDialog"));
    dialog.setWindowTitle(QStringLiteral("Add a Database to the Charts"));
    auto* about = new QLabel(QStringLiteral("Another instrument's user database: a file, or a server's connection "
                                            "string (postgresql://host/dbname?options=-csearch_path%3Dinstrument, "
                                            "service=NAME). Passwords come from the server's own means (.pgpass)."),
                             &dialog);
    about->setWordWrap(true);
    auto* edit = new QLineEdit(&dialog);
    edit->setObjectName(QStringLiteral("databaseEdit"));
    edit->setAccessibleName(QStringLiteral("Database"));
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 60);
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), &dialog);
    browse->setObjectName(QStringLiteral("browseButton"));
    connect(browse, &QPushButton::clicked, &dialog, [this, edit] {
        FileDialogSpec request;
        request.title = QStringLiteral("Add a Database to the Charts");
        request.filter = QStringLiteral("*.MDB (*.MDB)|*.MDB|All Files (*.*)|*.*|");
        request.defaultExt = QStringLiteral("MDB");
        request.initialDir = app_.ini.UserDataDirectory;
        request.fileMustExist = true;
        const FileDialogResult chosen = app_.ui.openFileDialog(request);
        if (!chosen.cancelled && !chosen.path.isEmpty())
            edit->setText(QDir::toNativeSeparators(chosen.path));
    });
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(browse);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(about);
    layout->addLayout(row);
    layout->addWidget(box);
    // Cancel adds nothing.
    if (app_.ui.execModal(dialog) != QDialog::Accepted)
        return;
    addDatabase(edit->text());
}

// Lists the groupings the runs allow, keeping the one selected before if it is still listed, else
// the first.
void UsageChartsWindow::fillFieldCombo()
{
    // Refilling starts no rebuild; refresh calls it next.
    const QSignalBlocker quiet(fieldCombo);
    // The GroupBy is kept rather than the index: the entries move when the custom fields come or
    // go.
    const int kept = fieldCombo->currentIndex() < 0 ? -1 : fieldCombo->currentData().toInt();
    fieldCombo->clear();
    // Custom fields come first, then User, then Instrument only when there are added databases.
    if (customs_)
        for (GroupBy by : {GroupBy::Custom1, GroupBy::Custom2, GroupBy::Custom3})
            fieldCombo->addItem(fieldLabel(by), int(by));
    fieldCombo->addItem(fieldLabel(GroupBy::User), int(GroupBy::User));
    if (!added_.isEmpty())
        fieldCombo->addItem(fieldLabel(GroupBy::Instrument), int(GroupBy::Instrument));
    const int at = fieldCombo->findData(kept);
    fieldCombo->setCurrentIndex(at < 0 ? 0 : at);
}

// Works out every figure from the runs already read: periods, top values or charges, occupancy and
// the run checks, then new charts.
void UsageChartsWindow::rebuild()
{
    // Charges are per value of the rated field: every chart groups by it then.
    if (showingCharges()) {
        // Setting the rated field starts no second rebuild; a field not listed falls back to the
        // first entry.
        const QSignalBlocker quiet(fieldCombo);
        fieldCombo->setCurrentIndex(std::max(0, fieldCombo->findData(int(rates_->field))));
    }
    const GroupBy by = groupBy();
    const QString label = fieldLabel(by);

    // Weeks when the runs found span less than three months: a default range
    // from 1995 would otherwise always give months.
    QDate first, last, lastStop;
    const QDate dayZero(1899, 12, 30);
    for (const MeasuredRun& r : facts_.runs) {
        // The day number's fraction is the time of day; the floor keeps the day, so 45000.1 and
        // 45000.9 fall on the same date.
        const QDate d = dayZero.addDays(qint64(std::floor(r.startDays)));
        const QDate stop = dayZero.addDays(qint64(std::floor(r.stopDays)));
        if (!first.isValid() || d < first)
            first = d;
        if (!last.isValid() || d > last)
            last = d;
        if (!lastStop.isValid() || stop > lastStop)
            lastStop = stop;
    }
    // The period is chosen from the runs' own dates within the range.
    period_ = naturalPeriod(std::max(first, query_.from), std::min(last, query_.to));
    // periods_ feeds both the table and the stacked chart.
    periods_ = hoursPerPeriod(facts_, by, period_);
    fillPeriodTable(periods_);

    topBars_.clear();
    // Keeps the kTopValues largest as bars. A single value left over gets a bar of its own under
    // its own name; two or more share an "Other" bar with their sum.
    auto keepTop = [&](std::vector<std::pair<QString, double>> all) {
        const double total = std::accumulate(all.begin(), all.end(), 0.0,
                                             [](double s, const auto& v) { return s + v.second; });
        for (int i = 0; i < int(all.size()) && i < kTopValues; ++i)
            topBars_.push_back({all[size_t(i)].first, QString(), all[size_t(i)].second, colorOf(all[size_t(i)].first)});
        if (int(all.size()) == kTopValues + 1)
            topBars_.push_back({all.back().first, QString(), all.back().second, colorOf(all.back().first)});
        else if (int(all.size()) > kTopValues + 1)
            topBars_.push_back({QStringLiteral("Other"), QString(),
                                std::accumulate(all.begin() + kTopValues, all.end(), 0.0,
                                                [](double s, const auto& v) { return s + v.second; }),
                                otherColor()});
        // Each caption is the value and its percent of the total of all values, not only those
        // shown, to one decimal.
        for (TopBar& bar : topBars_)
            bar.caption = QStringLiteral("%1 (%2%)").arg(bar.value).arg(total > 0 ? 100 * bar.amount / total : 0, 0, 'f', 1);
    };
    // A value's colour follows its rank in hours over the whole range, the
    // same in the stacks, the bars and the charges.
    ranks_.clear();
    {
        // A value's position in this list is its rank for colorOf, whatever the chart shows.
        const std::vector<ValueHours> ranked = topValues(facts_, by, 0);
        for (int i = 0; i < int(ranked.size()); ++i)
            ranks_.insert(ranked[size_t(i)].value, i);
    }
    // Here the top chart shows charges: values with a rate become bars and the others are listed
    // below.
    if (showingCharges()) {
        // The grouping follows the rate table's field while charges are shown.
        fieldCombo->setEnabled(false);
        const Charges bill = charges(facts_, *rates_);
        fillChargesTable(bill);
        std::vector<std::pair<QString, double>> rated;
        QStringList unrated;
        // A charge without an amount had no rate that applied.
        for (const Charge& c : bill.perValue) {
            if (c.amount)
                rated.emplace_back(c.value, *c.amount);
            else
                unrated << c.value;
        }
        // The largest charge first; equal charges keep the bill's order.
        std::stable_sort(rated.begin(), rated.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        keepTop(std::move(rated));
        unratedLabel->setText(unrated.isEmpty() ? QString()
                                                : QStringLiteral("Unrated %1 (no rate applies, not charged): %2")
                                                      .arg(fieldLabel(rates_->field), unrated.join(QStringLiteral(", "))));
        unratedLabel->setVisible(!unrated.isEmpty());
        // figureName reads the tab text, so saved files are named after it.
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
        // For users the tab reads "Top Users", for other fields "Top" and the field's label.
        tabs->setTabText(TopFigure, by == GroupBy::User ? QStringLiteral("Top Users") : QStringLiteral("Top %1").arg(label));
    }
    tabs->setTabText(PeriodFigure, period_ == Period::Month ? QStringLiteral("Hours per Month")
                                                            : QStringLiteral("Hours per Week"));

    // The share of the time: over the days from the range's start (or the
    // first run, when later) to the last run's stop (or the range's end).
    const QDate shareFrom = first.isValid() ? std::max(first, query_.from) : QDate();
    // The range closes no earlier than the last run's start, nor later than the range's end; no
    // runs give an invalid range, which the view shows as empty.
    const QDate shareTo = first.isValid() ? std::max(last, std::min(lastStop, query_.to)) : QDate();
    // Must come before fillOccupancyTable, which reads the shares from the view.
    occupancyView->setGrid(occupancy(facts_), shareFrom, shareTo);
    fillOccupancyTable();

    // Kept for showCheckRuns, which lists the runs behind each count.
    checks_ = checkRuns(facts_, app_.ini.RunLengthLimitHours, app_.now());
    const RunChecks& checks = checks_;
    // Dates in month/day/year order; the criterion appears only when one is set.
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
    // Added after the counts so the summary still says how many were left out.
    if (facts_.runs.empty())
        summaryLabel->setText(summaryLabel->text() + QStringLiteral(". No runs in this range."));
    // The label text before the colon becomes the title of its list of runs.
    checkLabels[Overlaps]->setText(QStringLiteral("Overlapping runs: %1").arg(checks.overlapping.size()));
    checkLabels[StopBeforeStart]->setText(QStringLiteral("Stop before start: %1").arg(checks.stopBeforeStart.size()));
    checkLabels[TooLong]->setText(QStringLiteral("Longer than %1 hours: %2")
                                      .arg(double(app_.ini.RunLengthLimitHours))
                                      .arg(checks.tooLong.size()));

    // The views own their charts but let go of the old one on replacement.
    for (auto [view, chart] : {std::pair{periodView, makePeriodChart()}, std::pair{topView, makeTopChart()}}) {
        QChart* old = view->chart();
        view->setChart(chart);
        delete old;
    }
}

// One row per period; columns are the period, each value and the row's total.
void UsageChartsWindow::fillPeriodTable(const PeriodTable& table)
{
    periodTable->clear();
    // The two extra columns hold the period and the total.
    periodTable->setColumnCount(int(table.values.size()) + 2);
    periodTable->setRowCount(int(table.periodStarts.size()));
    QStringList header{period_ == Period::Month ? QStringLiteral("Month") : QStringLiteral("Week Of")};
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

// One row per value with its hours and its share, as given by topValues.
void UsageChartsWindow::fillTopTable(const std::vector<ValueHours>& values)
{
    topTable->clear();
    topTable->setColumnCount(3);
    topTable->setRowCount(int(values.size()));
    topTable->setHorizontalHeaderLabels({fieldLabel(groupBy()), QStringLiteral("Hours"), QStringLiteral("Share")});
    for (int r = 0; r < int(values.size()); ++r) {
        setCell(*topTable, r, 0, values[size_t(r)].value, false);
        setCell(*topTable, r, 1, hoursCell(values[size_t(r)].hours), true);
        // The share stays the fraction topValues gives, to four decimals.
        setCell(*topTable, r, 2, QString::number(values[size_t(r)].share, 'f', 4), true);
    }
    topTable->resizeColumnsToContents();
}

// Fills the top table with the bill: a row per value, a total row, then a row per run that could
// not be charged.
void UsageChartsWindow::fillChargesTable(const Charges& bill)
{
    topTable->clear();
    // The command line's headings (summary --charges).
    topTable->setColumnCount(6);
    // One row per value, one for the total and one per run left out of the bill.
    topTable->setRowCount(int(bill.perValue.size() + 1 + bill.notCharged.size()));
    topTable->setHorizontalHeaderLabels({fieldLabel(rates_->field), QStringLiteral("Runs"), QStringLiteral("Hours"),
                                         QStringLiteral("Billed Hours"), QStringLiteral("Charge"),
                                         QStringLiteral("Note")});
    int r = 0;
    for (const Charge& c : bill.perValue) {
        setCell(*topTable, r, 0, c.value, false);
        setCell(*topTable, r, 1, QString::number(c.runs), true);
        setCell(*topTable, r, 2, hoursCell(c.hours), true);
        // Unrated values show their runs and hours but no billed hours and no charge.
        setCell(*topTable, r, 3, c.amount ? hoursCell(c.billedHours) : QString(), true);
        setCell(*topTable, r, 4, c.amount ? QString::number(*c.amount, 'f', 2) : QString(), true);
        setCell(*topTable, r, 5, c.amount ? QString() : QStringLiteral("unrated"), false);
        ++r;
    }
    // The total row fills only the charge column.
    setCell(*topTable, r, 0, QStringLiteral("Total"), false);
    setCell(*topTable, r, 4, QString::number(bill.total, 'f', 2), true);
    // Runs without a valid duration: named, so that the bill can be mended.
    for (const std::int64_t rowid : bill.notCharged) {
        ++r;
        // A run counts as open when its rowid is among the open runs; otherwise it stops before it
        // starts.
        const bool open = std::any_of(facts_.open.begin(), facts_.open.end(),
                                      [&](const auto& o) { return o.first == rowid; });
        setCell(*topTable, r, 0, QStringLiteral("Rowid %1").arg(rowid), false);
        setCell(*topTable, r, 5,
                open ? QStringLiteral("not charged: not stopped") : QStringLiteral("not charged: stops before it starts"),
                false);
    }
    topTable->resizeColumnsToContents();
}

// Reads its percents from the view, so the view's grid must be set first.
void UsageChartsWindow::fillOccupancyTable()
{
    // The figure's numbers: percent of each weekday's hour used in the range.
    occupancyTable->clear();
    occupancyTable->setColumnCount(25);
    occupancyTable->setRowCount(7);
    // Percent here, hours in the command line's weekday-hour table: the
    // headings say which.
    QStringList header{QStringLiteral("Weekday (% used)")};
    for (int h = 0; h < 24; ++h)
        header << QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
    occupancyTable->setHorizontalHeaderLabels(header);
    for (int d = 0; d < 7; ++d) {
        // Index 0 is Monday, which the C locale numbers 1.
        setCell(*occupancyTable, d, 0, QLocale::c().dayName(d + 1), false);
        // One decimal, matching the percents the figure bands.
        for (int h = 0; h < 24; ++h)
            setCell(*occupancyTable, d, h + 1, QString::number(occupancyView->share(d, h), 'f', 1), true);
    }
    occupancyTable->resizeColumnsToContents();
}

QColor UsageChartsWindow::colorOf(const QString& value) const
{
    const auto it = ranks_.constFind(value);
    // Values not ranked take rank -1, which valueColor gives the shared light grey.
    return valueColor(it == ranks_.constEnd() ? -1 : *it);
}

// Builds a new chart each time, owned by the caller; the decor built with it goes with it.
QChart* UsageChartsWindow::makePeriodChart() const
{
    auto* chart = new QChart;
    const QFont font = chartFont(app_);
    auto* decor = new ChartDecor(*chart, font);
    const QString title = QStringLiteral("Hours per %1 by %2")
                              .arg(period_ == Period::Month ? QStringLiteral("month") : QStringLiteral("week"),
                                   fieldLabel(groupBy()));
    // With no runs the chart holds only the title and the message.
    if (facts_.runs.empty()) {
        decor->setMessage(QStringLiteral("No runs in this range"));
        chart->legend()->hide();
        styleChart(*chart, font, title);
        return chart;
    }
    auto* series = new QStackedBarSeries;
    // Past a few values the stacks get unreadable: the smaller ones share "Other".
    const int n = int(periods_.values.size());
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::vector<double> totals(size_t(n), 0.0);
    for (const auto& row : periods_.hours)
        for (int c = 0; c < n; ++c)
            totals[size_t(c)] += row[size_t(c)];
    // More values than kStackedValues are grouped: the kStackedValues - 1 largest by total keep
    // their own sets and the rest share "Other", so kStackedValues sets in all.
    const bool grouped = n > kStackedValues;
    if (grouped) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return totals[size_t(a)] > totals[size_t(b)]; });
        // stable_sort keeps the column order between equal totals before the cut.
        order.resize(kStackedValues - 1);
        // Back to column order, so the stacks keep the table's order of values.
        std::sort(order.begin(), order.end());
    }
    // Without grouping every value is shown; with it only those kept in order.
    std::vector<bool> shown(size_t(n), !grouped);
    for (int c : order)
        shown[size_t(c)] = true;
    QStringList names;
    std::vector<QColor> colors;
    // Each set also adds its name and colour to the decor's legend, in stack order.
    auto addSet = [&](const QString& name, const QColor& color, auto hoursOf) {
        auto* set = new QBarSet(name);
        for (size_t r = 0; r < periods_.periodStarts.size(); ++r)
            *set << hoursOf(r);
        set->setColor(color);
        set->setBorderColor(Qt::black);
        series->append(set);
        names << name;
        colors.push_back(color);
    };
    // Each value keeps its own colour by rank, the same in every chart.
    for (int c : order)
        addSet(periods_.values[c], colorOf(periods_.values[c]), [&](size_t r) { return periods_.hours[r][size_t(c)]; });
    // Other stacks on top, summing per period every value not kept.
    if (grouped)
        addSet(QStringLiteral("Other"), otherColor(), [&](size_t r) {
            double sum = 0;
            for (int c = 0; c < n; ++c)
                if (!shown[size_t(c)])
                    sum += periods_.hours[r][size_t(c)];
            return sum;
        });
    chart->addSeries(series);
    QStringList categories;
    for (const QDate& d : periods_.periodStarts)
        categories << periodCaption(d, period_);
    auto* periodsAxis = new QBarCategoryAxis;
    periodsAxis->append(categories);
    // The decor names the periods: it thins and turns them to fit.
    periodsAxis->setLabelsVisible(false);
    auto* hoursAxis = new QValueAxis;
    hoursAxis->setTitleText(QStringLiteral("Hours"));
    chart->addAxis(periodsAxis, Qt::AlignBottom);
    chart->addAxis(hoursAxis, Qt::AlignLeft);
    series->attachAxis(periodsAxis);
    series->attachAxis(hoursAxis);
    // The highest stack sets the top of the scale.
    double largest = 0;
    for (const auto& row : periods_.hours)
        largest = std::max(largest, std::accumulate(row.begin(), row.end(), 0.0));
    // Qt's legend stays hidden: the decor draws one that wraps.
    chart->legend()->hide();
    decor->setPeriods(periods_.periodStarts, period_ == Period::Month);
    decor->setLegend(names, colors);
    // The hours axis is vertical, so its labels stack above each other.
    decor->setValueAxis(hoursAxis, largest, false);
    styleChart(*chart, font, title);
    return chart;
}

// One horizontal bar per kept value, the largest at the top, with its amount at the bar's end. It
// shows charges when showingCharges holds, otherwise hours.
QChart* UsageChartsWindow::makeTopChart() const
{
    auto* chart = new QChart;
    const QFont font = chartFont(app_);
    auto* decor = new ChartDecor(*chart, font);
    const bool money = showingCharges();
    const GroupBy by = money ? rates_->field : groupBy();
    const QString title = money ? QStringLiteral("Charges per %1").arg(fieldLabel(by))
                                : QStringLiteral("%1 by hours (share of the total)")
                                      .arg(by == GroupBy::User ? QStringLiteral("Users") : fieldLabel(by));
    chart->legend()->hide();
    // No bars means no runs or, with charges, no rated runs; the message says which.
    if (topBars_.empty()) {
        decor->setMessage(facts_.runs.empty() ? QStringLiteral("No runs in this range")
                                              : QStringLiteral("No rated runs in this range"));
        styleChart(*chart, font, title);
        return chart;
    }
    // A set per bar, each in its value's colour: a stacked series with one
    // bar of its own per set.
    auto* series = new QHorizontalStackedBarSeries;
    QStringList categories;
    std::vector<double> amounts;
    std::vector<QColor> colors;
    const int bars = int(topBars_.size());
    // The axis lists from the bottom up; the most used value goes on top.
    for (int b = 0; b < bars; ++b) {
        // Taken from the end, as the axis lists from the bottom up.
        const TopBar& bar = topBars_[size_t(bars - 1 - b)];
        auto* set = new QBarSet(bar.value);
        // Each set holds its amount at its own category and 0 elsewhere: with three bars, set 1 is
        // (0, amount, 0), so every bar has its own colour.
        for (int i = 0; i < bars; ++i)
            *set << (i == b ? bar.amount : 0.0);
        set->setColor(bar.color);
        set->setBorderColor(Qt::black);
        series->append(set);
        categories << bar.caption;
        amounts.push_back(bar.amount);
        colors.push_back(bar.color);
    }
    chart->addSeries(series);
    auto* valuesAxis = new QBarCategoryAxis;
    valuesAxis->append(categories);
    auto* amountAxis = new QValueAxis;
    amountAxis->setTitleText(money ? QStringLiteral("Charge") : QStringLiteral("Hours"));
    chart->addAxis(valuesAxis, Qt::AlignLeft);
    chart->addAxis(amountAxis, Qt::AlignBottom);
    series->attachAxis(valuesAxis);
    series->attachAxis(amountAxis);
    // Cannot be empty here: the empty case returned above.
    decor->setValueAxis(amountAxis, *std::max_element(amounts.begin(), amounts.end()), true);
    // Amounts show 2 decimals for money, 1 for hours.
    decor->setBarAmounts(series, std::move(amounts), money ? 2 : 1);
    decor->setBarColors(std::move(colors));
    // The category labels are hidden: the decor draws the captions as wrapped names.
    valuesAxis->setLabelsVisible(false);
    decor->setBarNames(categories);
    styleChart(*chart, font, title);
    return chart;
}

// The occupancy grid paints straight into the painter; the charts are built again at the given
// size.
void UsageChartsWindow::paintFigure(Figure figure, QPainter& painter, const QRectF& area) const
{
    painter.fillRect(area, Qt::white);
    // The grid has no chart to lay out.
    if (figure == OccupancyFigure) {
        occupancyView->paint(painter, area);
        return;
    }
    // A chart of its own, laid out at the page's size, so the picture does
    // not depend on the window's size.
    QGraphicsScene scene;
    layoutChart(figure, scene, area);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, area, area);
}

// The chart is added to the scene, which owns it from then on and deletes it with the scene.
QChart* UsageChartsWindow::layoutChart(Figure figure, QGraphicsScene& scene, const QRectF& area) const
{
    QChart* chart = figure == TopFigure ? makeTopChart() : makePeriodChart();
    // The decor needs the chart in a scene to place its items.
    scene.addItem(chart);
    chart->setGeometry(area);
    // The decor's margins and scales settle in a few layout passes.
    for (int pass = 0; pass < 4; ++pass) {
        if (chart->layout())
            chart->layout()->activate();
        // Layout requests posted while activating are handled at once, so the decor's passes run
        // before the scene is rendered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    return chart;
}

// A 1890 × 1181 image drawn from the 605 × 378 layout scaled up about 3.1 times, then marked as
// 300 dpi.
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
        // The painter scales the 96 dpi layout up to the image's pixels.
        p.scale(double(image.width()) / layout.width(), double(image.height()) / layout.height());
        paintFigure(figure, p, QRectF(QPointF(0, 0), QSizeF(layout)));
    }
    // 300 dots per inch is 11811 dots per metre.
    const int dotsPerMeter = int(std::lround(kPictureDpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return image;
}

// An empty error string from the device gets a plain message of its own.
void UsageChartsWindow::writePng(Figure figure, QIODevice& out) const
{
    if (!picture(figure).save(&out, "PNG"))
        throw OutputError(out.errorString().isEmpty() ? QStringLiteral("The picture could not be written.")
                                                      : out.errorString());
}

// Drawn at the 96 dpi layout size; the view box lets viewers scale it.
void UsageChartsWindow::writeSvg(Figure figure, QIODevice& out) const
{
    QSvgGenerator svg;
    svg.setOutputDevice(&out);
    const QSize layout = pictureLayoutSize();
    // The size and the view box match, so a unit is a layout pixel.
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

// The tab's text without any mnemonic ampersand.
QString UsageChartsWindow::figureName(Figure figure) const
{
    return tabs->tabText(figure).remove(QLatin1Char('&'));
}

// Any OutputError while writing becomes a message naming the file.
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
            // The target is replaced only when write returns without throwing.
            out.commit();
        } catch (const OutputError& e) {
            // The error turns into an Expected, which guarded reports.
            throw Expected(QStringLiteral("Unable to save %1: %2").arg(shown, QString::fromUtf8(e.what())));
        }
    });
}

// Suggests a file named after the figure: "Hours per Month" gives "hours-per-month.png".
FileDialogResult UsageChartsWindow::chooseSaveFile(int figure, const QString& title, const QString& filter,
                                                  const QString& extension)
{
    FileDialogSpec request;
    request.title = title;
    request.filter = filter;
    request.initialDir = app_.ini.UserDataDirectory;
    // The name is made lowercase with hyphens for spaces, then the extension is added.
    request.fileName = figureName(Figure(figure)).toLower().replace(QLatin1Char(' '), QLatin1Char('-')) + u'.' +
                       extension;
    request.defaultExt = extension;
    request.overwritePrompt = true;
    return app_.ui.saveFileDialog(request);
}

// Saves the current tab's figure; the path's suffix chooses the format.
void UsageChartsWindow::savePicture()
{
    const auto figure = Figure(tabs->currentIndex());
    const FileDialogResult chosen =
        chooseSaveFile(figure, QStringLiteral("Save Picture"),
                       QStringLiteral("PNG Picture, 300 dpi (*.png)|*.png|SVG Drawing (*.svg)|*.svg"),
                       QStringLiteral("png"));
    if (chosen.cancelled || chosen.path.isEmpty())
        return;
    // Only an svg suffix, in any case, gives SVG; anything else writes PNG.
    const bool svg = QFileInfo(chosen.path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0;
    saveThrough("UsageChartsSavePicture", chosen.path,
                [&](QIODevice& out) { svg ? writeSvg(figure, out) : writePng(figure, out); });
}

// Saves the current tab's table as CSV with the delimiter and decimal mark chosen below the tabs.
void UsageChartsWindow::saveTable()
{
    const auto figure = Figure(tabs->currentIndex());
    // The table under the current figure.
    const QTableWidget* table = figure == PeriodFigure ? periodTable : figure == TopFigure ? topTable : occupancyTable;
    const FileDialogResult chosen = chooseSaveFile(figure, QStringLiteral("Save Table"),
                                                   QStringLiteral("CSV Table (*.csv)|*.csv"), QStringLiteral("csv"));
    if (chosen.cancelled || chosen.path.isEmpty())
        return;
    CsvStyle style;
    // Comma and Semicolon take the first character of their entry's data; Tab, at index 2, takes a
    // tab.
    style.delimiter = delimiterCombo->currentIndex() == 2 ? QLatin1Char('\t') : delimiterCombo->currentData().toString().at(0);
    style.decimalComma = decimalCommaCheck->isChecked();
    // Built from the table's model before the file is opened.
    const QByteArray text = csvTable(*table->model(), style);
    saveThrough("UsageChartsSaveTable", chosen.path, [&](QIODevice& out) {
        // A short write fails like any other.
        if (out.write(text) != text.size())
            throw OutputError(out.errorString());
    });
}

// A double-click on one of the three check labels opens its list of runs and is consumed; other
// events pass on.
bool UsageChartsWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick)
        for (int i = 0; i < 3; ++i)
            if (watched == checkLabels[i]) {
                showCheckRuns(Check(i));
                return true;
            }
    return QWidget::eventFilter(watched, event);
}

// Lists the runs behind a check, read from the user database by rowid. Returns the dialog, or null
// when the database cannot be read.
QDialog* UsageChartsWindow::showCheckRuns(Check check)
{
    const std::vector<std::int64_t>& rowids =
        check == Overlaps ? checks_.overlapping : check == StopBeforeStart ? checks_.stopBeforeStart : checks_.tooLong;
    // "Overlapping runs: 3" gives "Overlapping runs".
    const QString title = checkLabels[check]->text().section(QLatin1Char(':'), 0, 0);
    // Points into facts_.runs, so the map is only used within this call.
    std::unordered_map<std::int64_t, const MeasuredRun*> measured;
    for (const MeasuredRun& r : facts_.runs)
        measured.emplace(r.rowid, &r);
    struct Row {
        std::int64_t rowid;
        QString user, start, stop;
    };
    std::vector<Row> rows;
    // The rowids go to one reader; rows come back in their order, and a rowid not found keeps
    // empty text.
    guarded(app_, "UsageChartsCheckRuns", [&] {
        Hourglass busy(app_);
        db::Database database =
            db::Database::open(app_.state.UserDatabaseName, opensExclusively(app_, app_.state.UserDatabaseName), true);
        // All of them in one read.
        db::RowidReader reader(database, QStringLiteral("User"),
                               {QStringLiteral("Names"), QStringLiteral("StartDateTimes"), QStringLiteral("StopDateTimes")},
                               rowids.data(), rowids.size());
        size_t i = 0;
        while (reader.next()) {
            // Rows pair with rowids by position.
            Row row{rowids[i++], {}, {}, {}};
            if (reader.found()) {
                auto text = [&](int c) {
                    const std::string_view v = reader.text(c);
                    return QString::fromUtf8(v.data(), qsizetype(v.size()));
                };
                row.user = text(0);
                row.start = text(1);
                row.stop = text(2);
            }
            rows.push_back(std::move(row));
        }
    });
    // Nothing is shown when reading failed.
    if (app_.state.ErrorFlag)
        return nullptr;

    // Made once and reused; each call fills its table again.
    if (!checkRunsDialog) {
        checkRunsDialog = new QDialog(this);
        checkRunsDialog->setObjectName(QStringLiteral("checkRunsDialog"));
        checkRunsTable = makeTable(checkRunsDialog);
        checkRunsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
        auto* box = new QDialogButtonBox(QDialogButtonBox::Close, checkRunsDialog);
        QPushButton* copy = box->addButton(QStringLiteral("&Copy"), QDialogButtonBox::ActionRole);
        copy->setObjectName(QStringLiteral("copyButton"));
        connect(copy, &QPushButton::clicked, this, [this] { copyCheckRuns(); });
        connect(box, &QDialogButtonBox::rejected, checkRunsDialog, &QDialog::close);
        // Ctrl+C copies while the focus is in the table or its children.
        auto* copyKey = new QShortcut(QKeySequence::Copy, checkRunsTable);
        copyKey->setContext(Qt::WidgetWithChildrenShortcut);
        connect(copyKey, &QShortcut::activated, this, [this] { copyCheckRuns(); });
        auto* layout = new QVBoxLayout(checkRunsDialog);
        layout->addWidget(checkRunsTable);
        layout->addWidget(box);
        checkRunsDialog->resize(640, 360);
    }
    // The title counts the rows listed.
    checkRunsDialog->setWindowTitle(QStringLiteral("%1 (%2)").arg(title).arg(rows.size()));
    QTableWidget& t = *checkRunsTable;
    t.clear();
    // Each overlapping run names the runs it collides with: the pairs to act on.
    std::unordered_map<std::int64_t, QStringList> partners;
    // Each pair is noted under both rowids, so either run names the other.
    if (check == Overlaps)
        for (const Overlap& o : checks_.overlaps) {
            partners[o.first] << QString::number(o.second);
            partners[o.second] << QString::number(o.first);
        }
    // Overlaps add a column for the partners.
    t.setColumnCount(check == Overlaps ? 6 : 5);
    t.setRowCount(int(rows.size()));
    QStringList headings = {QStringLiteral("Rowid"), QStringLiteral("User"), QStringLiteral("Start"),
                            QStringLiteral("Stop"), QStringLiteral("Hours")};
    if (check == Overlaps)
        headings << QStringLiteral("Overlaps Rowid");
    t.setHorizontalHeaderLabels(headings);
    for (int r = 0; r < int(rows.size()); ++r) {
        const Row& row = rows[size_t(r)];
        setCell(t, r, 0, QString::number(row.rowid), true);
        setCell(t, r, 1, row.user, false);
        setCell(t, r, 2, row.start, false);
        setCell(t, r, 3, row.stop, false);
        // A run still open has no hours yet: it says so.
        const auto m = measured.find(row.rowid);
        const bool open = std::any_of(facts_.open.begin(), facts_.open.end(),
                                      [&](const auto& o) { return o.first == row.rowid; });
        // Hours come from the measured run as days × 24; a run still open shows "open", and any
        // other shows nothing. Only measured hours count as numbers.
        setCell(t, r, 4,
                m != measured.end() ? hoursCell((m->second->stopDays - m->second->startDays) * 24)
                                    : open ? QStringLiteral("open") : QString(),
                m != measured.end());
        if (check == Overlaps)
            setCell(t, r, 5, partners[row.rowid].join(QStringLiteral(", ")), false);
    }
    t.resizeColumnsToContents();
    checkRunsDialog->show();
    checkRunsDialog->raise();
    checkRunsDialog->activateWindow();
    return checkRunsDialog;
}

// Header line first, then a line per row, cells tab-separated and the text ending in a line break.
void UsageChartsWindow::copyCheckRuns() const
{
    // The selected rows, or all of them, with the headings: tab-delimited, as spreadsheets paste.
    const QTableWidget& t = *checkRunsTable;
    QStringList lines;
    QStringList header;
    for (int c = 0; c < t.columnCount(); ++c)
        header << t.horizontalHeaderItem(c)->text();
    lines << header.join(QLatin1Char('\t'));
    // Without a selection every row is copied.
    const bool some = !t.selectionModel()->selectedRows().isEmpty();
    for (int r = 0; r < t.rowCount(); ++r) {
        // Rows not selected are skipped when some are.
        if (some && !t.selectionModel()->isRowSelected(r, QModelIndex()))
            continue;
        QStringList cells;
        for (int c = 0; c < t.columnCount(); ++c)
            cells << (t.item(r, c) ? t.item(r, c)->text() : QString());
        lines << cells.join(QLatin1Char('\t'));
    }
    // Cells missing from the table copy as empty text.
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

// Places the charts window beside the search window. It goes to the right when at least
// least.width() is free there, else below when least.height() is free, else at least size in the
// available area's top right corner.
QRect chartsPlace(const QRect& available, const QRect& searchFrame, const QSize& wanted, const QSize& least)
{
    const QSize most = wanted.boundedTo(available.size());
    const int right = available.right() - searchFrame.right();
    const int below = available.bottom() - searchFrame.bottom();
    // With 1920 pixels available from 0 and the search window ending at 1199, 720 are free: the
    // window starts at 1200, at most 720 wide.
    if (right >= least.width())
        return {QPoint(searchFrame.right() + 1, available.top()), QSize(std::min(most.width(), right), most.height())};
    // Below the search window, as wide as wanted and no taller than the room.
    if (below >= least.height())
        return {QPoint(available.left(), searchFrame.bottom() + 1), QSize(most.width(), std::min(most.height(), below))};
    // Neither side has room: the least size at the top right, over the search window.
    const QSize size = least.boundedTo(available.size());
    return {QPoint(available.right() + 1 - size.width(), available.top()), size};
}

// The place is stored so the next window opens there.
void UsageChartsWindow::closeEvent(QCloseEvent* event)
{
    rememberWindowPlace(*this);
    event->accept();
}

// Opens the charts window, or brings forward the one already open, after reading its runs again.
void openUsageCharts(App& app)
{
    GuiWindows& windows = gui(app);
    // A window already held is reused and only refreshed.
    const bool made = windows.usageChartsWindow.isNull();
    if (made)
        windows.usageChartsWindow = new UsageChartsWindow(app, windows.mainForm.data());
    UsageChartsWindow& w = *windows.usageChartsWindow;
    // A new window whose first refresh fails is deleted rather than shown empty; an old one keeps
    // its figures.
    if (!w.refresh()) {
        if (made)
            delete &w;
        return;
    }
    // Only a new window with no stored place is placed beside the search window.
    if (made && !restoreWindowPlace(w)) {
        QScreen* screen = windows.searchWindow && windows.searchWindow->screen() ? windows.searchWindow->screen()
                                                                                   : QGuiApplication::primaryScreen();
        // With no screen at all, a 1024 × 768 area is assumed.
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        const QRect search = windows.searchWindow ? windows.searchWindow->frameGeometry() : QRect();
        // Sizes are frame sizes, so the wanted 900 × 680 client size and the least size include
        // the frame.
        const QRect frame = chartsPlace(available, search, frameSizeFor(w, QSize(900, 680)),
                                        frameSizeFor(w, w.minimumSizeHint().expandedTo(QSize(480, 360))));
        // The frame's own size, from frameSizeFor of 0 × 0, is taken off to give the client size.
        w.resize(frame.size() - (frameSizeFor(w, QSize(0, 0))));
        w.move(frame.topLeft());
    }
    w.show();
    w.raise();
    w.activateWindow();
}

}  // namespace tarvex
