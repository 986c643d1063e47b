#pragma once
// Output > Usage Charts: the runs the usage report would list (the range and
// criteria typed in the search window, by date started) as charts, each with
// the table behind it: hours per month or week stacked by a chosen field, the
// values with the most hours, the share of each weekday's hours used, and,
// when a rate table is at hand, charges instead of hours. A value has one
// colour in every chart; the run checks' counts list their runs. Further
// databases (files and servers: a facility's instruments) can be added to
// the figures, which then sum them and group by instrument as well.
#include "common/App.h"
#include "usage/UsageSummary.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QChart;
class QChartView;
class QComboBox;
class QGraphicsScene;
class QDialog;
class QIODevice;
class QLabel;
class QPainter;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace tarvex {

class OccupancyView;

class UsageChartsWindow : public QWidget {
    Q_OBJECT
public:
    explicit UsageChartsWindow(App& app, QWidget* parent = nullptr);
    ~UsageChartsWindow() override;

    enum Figure { PeriodFigure = 0, TopFigure = 1, OccupancyFigure = 2 };

    // Reads the runs again for the search window's current query, and the
    // rate table. False (with a message shown) when there is nothing to read.
    bool refresh();

    // Adds a database (a file's name or a server's connection string) to the
    // figures and reads them again; false, with a message, when it cannot be
    // read or is shown already. The checks and charges take one database:
    // they are off while others are added.
    bool addDatabase(const QString& name);
    // Asks for a database to add: a file (Browse...) or a connection string.
    void clickAddDatabase();
    // Back to the open database alone.
    void removeAddedDatabases();
    const QStringList& addedDatabases() const { return added_; }
    // The instruments shown, the open database's first.
    const QStringList& instruments() const { return instruments_; }

    // Saves the shown figure as a picture (PNG or SVG by the chosen name) or
    // its table as CSV, asking for the name through the UI port.
    void savePicture();
    void saveTable();

    // A figure as a picture of 16 x 10 cm at 300 dpi.
    QImage picture(Figure figure) const;
    static QSize pictureSize();
    // The same figure as drawn for a 96 dpi page (the SVG's size).
    static QSize pictureLayoutSize();
    void writePng(Figure figure, QIODevice& out) const;
    void writeSvg(Figure figure, QIODevice& out) const;

    // The field the figures are grouped by, and whether charges are shown.
    GroupBy groupBy() const;
    bool showingCharges() const;
    Period period() const { return period_; }
    const UserQuery& query() const { return query_; }
    // Charts group the values past the first few into "Other".
    static constexpr int kStackedValues = 8;
    static constexpr int kTopValues = 10;

    // The colour a value of the grouping shown has in every chart.
    QColor colorOf(const QString& value) const;

    // The runs behind a check's count, in a table that can be copied.
    enum Check { Overlaps = 0, StopBeforeStart = 1, TooLong = 2 };
    QDialog* showCheckRuns(Check check);
    QPointer<QDialog> checkRunsDialog;
    QTableWidget* checkRunsTable = nullptr;
    QLabel* checkLabels[3] = {};

    QComboBox* fieldCombo;
    QCheckBox* chargesCheck;
    QLabel* summaryLabel;
    QLabel* unratedLabel;
    QTabWidget* tabs;
    QChartView* periodView;
    QChartView* topView;
    OccupancyView* occupancyView;
    QTableWidget* periodTable;
    QTableWidget* topTable;
    QTableWidget* occupancyTable;
    QLabel* databasesLabel;
    QPushButton* addDatabaseButton;
    QPushButton* removeDatabasesButton;
    QPushButton* refreshButton;
    QPushButton* savePictureButton;
    QPushButton* saveTableButton;
    QComboBox* delimiterCombo;    // for Save Table
    QCheckBox* decimalCommaCheck;
    QPushButton* closeButton;

    QChart* periodChart() const;
    QChart* topChart() const;
    // A chart figure laid out at a size of its own in a scene (which owns
    // it), as pictures are drawn.
    QChart* layoutChart(Figure figure, QGraphicsScene& scene, const QRectF& area) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void loadRates();
    void showDatabases();
    void fillFieldCombo();
    // Makes the charts and tables again from the runs read last.
    void rebuild();
    void fillPeriodTable(const PeriodTable& table);
    void fillTopTable(const std::vector<ValueHours>& values);
    void fillChargesTable(const Charges& bill);
    void fillOccupancyTable();
    QChart* makePeriodChart() const;
    QChart* makeTopChart() const;
    void paintFigure(Figure figure, QPainter& painter, const QRectF& area) const;
    void copyCheckRuns() const;
    QString fieldLabel(GroupBy by) const;
    QString figureName(Figure figure) const;
    // The save dialog for a figure, proposing its name with the extension.
    FileDialogResult chooseSaveFile(int figure, const QString& title, const QString& filter, const QString& extension);
    void saveThrough(const char* routine, const QString& path, const std::function<void(QIODevice&)>& write);

    App& app_;
    QStringList added_;        // as typed, in the order added
    QStringList instruments_;  // of the databases read last
    UserQuery query_;
    bool customs_ = false;
    UsageFacts facts_;
    std::optional<RateTable> rates_;
    Period period_ = Period::Month;
    PeriodTable periods_;
    // Bars of the top chart, most first: the value, its caption (with its
    // share), its amount (hours or charges) and colour.
    struct TopBar {
        QString value, caption;
        double amount = 0;
        QColor color;
    };
    std::vector<TopBar> topBars_;
    // Rank in hours of each value of the grouping shown (its colour).
    QHash<QString, int> ranks_;
    RunChecks checks_;
};

// Where the charts window first opens: beside the search window, to its
// right or below it, whichever holds it, at most the wanted size and never
// off the screen; where neither does, at the screen's top right corner.
QRect chartsPlace(const QRect& available, const QRect& searchFrame, const QSize& wanted, const QSize& least);

// Opens (or brings up and refreshes) the charts window over the search window's query.
void openUsageCharts(App& app);

}  // namespace tarvex
