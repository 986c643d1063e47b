// The usage charts window over a small user database: the runs it takes (the
// usage report's), the bars and sets of each chart, the run checks, charges
// from a rate table, and saving pictures and tables.
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "charts/ChartStyle.h"
#include "charts/CsvTable.h"
#include "charts/OccupancyView.h"
#include "charts/UsageChartsWindow.h"
#include "util/AtomicFile.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"

#include <QAbstractBarSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QStackedBarSeries>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <cerrno>

using namespace tarvex;
using namespace tarvex::test;

// Readable failures for texts and lists of them.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

struct Charts : UserDatabaseTest {
    Charts() : UserDatabaseTest(at(2003, 4, 1, 12, 0)) {}

    void SetUp() override
    {
        UserDatabaseTest::SetUp();
        t.app.state.UserDatabaseName = db;
    }
    void TearDown() override { failOutputWritesAfter(-1, 0); }

    // Five runs in March 2003: two overlap (Cara's and Ann's second), one
    // crosses midnight, one has no department.
    void fixture()
    {
        add(1, "Ann", at(2003, 3, 3, 9, 0), at(2003, 3, 3, 10, 30), "Physics");
        add(2, "Bob", at(2003, 3, 4, 23, 0), at(2003, 3, 5, 1, 0), "Geology");
        add(3, "Cara", at(2003, 3, 6, 10, 0), at(2003, 3, 6, 10, 15), "Physics");
        add(4, "Ann", at(2003, 3, 6, 10, 10), at(2003, 3, 6, 11, 0), "Geology");
        add(5, "Dan", at(2003, 3, 20, 14, 0), at(2003, 3, 20, 16, 0), "");
    }
    void add(int n, const QString& user, const QDateTime& start, const QDateTime& stop, const QString& department,
             const QDateTime& created = {})
    {
        const QDateTime made = created.isValid() ? created : start;
        addRun(db, {1, user, QStringLiteral("Run%1.MDB").arg(n), made, made, 6.09f, QStringLiteral("Run %1").arg(n),
                    QString(), start, stop, department, QStringLiteral("4711"), QString()});
    }
    UsageChartsWindow& open()
    {
        UserFormLoadSearch(t.app, 1);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        openUsageCharts(t.app);
        EXPECT_TRUE(gui(t.app).usageChartsWindow) << t.ui.texts().join("\n").toStdString();
        return *gui(t.app).usageChartsWindow;
    }
    void chooseField(UsageChartsWindow& w, const QString& label)
    {
        const int i = w.fieldCombo->findText(label);
        ASSERT_GE(i, 0) << label.toStdString();
        w.fieldCombo->setCurrentIndex(i);
    }
};

QAbstractBarSeries* barsOf(QChart* chart)
{
    return chart->series().isEmpty() ? nullptr : qobject_cast<QAbstractBarSeries*>(chart->series().first());
}

QStringList categoriesOf(QChart* chart)
{
    for (QAbstractAxis* axis : chart->axes())
        if (auto* c = qobject_cast<QBarCategoryAxis*>(axis))
            return c->categories();
    return {};
}

QStringList setNames(QAbstractBarSeries* series)
{
    QStringList names;
    for (QBarSet* s : series->barSets())
        names << s->label();
    return names;
}

// Some pixel differs from the first: the figure drew something.
bool painted(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 5)
        for (int x = 0; x < image.width(); x += 5)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

QStringList column(const QTableWidget& t, int c)
{
    QStringList out;
    for (int r = 0; r < t.rowCount(); ++r)
        out << (t.item(r, c) ? t.item(r, c)->text() : QString());
    return out;
}

}  // namespace

TEST_F(Charts, FiguresFollowTheChosenField)
{
    fixture();
    UsageChartsWindow& w = open();
    // March only: weeks, from the week of the first run to that of the last.
    EXPECT_EQ(w.period(), Period::Week);
    EXPECT_EQ(w.query().dateField, DateField::StartDateTimes);
    EXPECT_EQ(w.tabs->tabText(UsageChartsWindow::PeriodFigure), "Hours per Week");
    const QStringList weeks{"Mar 3", "Mar 10", "Mar 17"};

    struct Case {
        const char* field;
        QStringList sets;   // stacked, one per value in first-met order
        QStringList bars;   // top chart, from the top down
    };
    const Case cases[] = {
        {"Department", {"Physics", "Geology", "Unknown"},
         {"Geology (43.0%)", "Unknown (30.4%)", "Physics (26.6%)"}},
        {"User", {"Ann", "Bob", "Cara", "Dan"},
         {"Ann (35.4%)", "Bob (30.4%)", "Dan (30.4%)", "Cara (3.8%)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        chooseField(w, c.field);
        auto* stacked = qobject_cast<QStackedBarSeries*>(barsOf(w.periodChart()));
        ASSERT_TRUE(stacked);
        EXPECT_EQ(setNames(stacked), c.sets);
        EXPECT_EQ(categoriesOf(w.periodChart()), weeks);
        for (QBarSet* s : stacked->barSets())
            EXPECT_EQ(s->count(), weeks.size());
        // Table: the period, a column per value, the total.
        EXPECT_EQ(w.periodTable->columnCount(), c.sets.size() + 2);
        EXPECT_EQ(column(*w.periodTable, 0), (QStringList{"03/03/2003", "03/10/2003", "03/17/2003"}));

        QAbstractBarSeries* top = barsOf(w.topChart());
        ASSERT_TRUE(top);
        ASSERT_EQ(top->barSets().size(), 1);
        EXPECT_EQ(top->barSets().first()->count(), c.bars.size());
        QStringList fromTop = categoriesOf(w.topChart());
        std::reverse(fromTop.begin(), fromTop.end());
        EXPECT_EQ(fromTop, c.bars);
        EXPECT_EQ(w.topTable->rowCount(), c.bars.size());

        for (auto figure : {UsageChartsWindow::PeriodFigure, UsageChartsWindow::TopFigure,
                            UsageChartsWindow::OccupancyFigure}) {
            const QImage image = w.picture(figure);
            EXPECT_EQ(image.size(), QSize(1890, 1181)) << figure;
            EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 300, 0.5);
            EXPECT_TRUE(painted(image)) << figure;
        }
    }

    // Cara's run and Ann's second share 10:10 to 10:15.
    EXPECT_TRUE(w.checksLabel->text().contains("Overlapping runs: 2")) << w.checksLabel->text().toStdString();
    // Occupancy: Monday 9:00 to 10:30, spread over the hours it covers.
    const OccupancyGrid& grid = w.occupancyView->grid();
    EXPECT_DOUBLE_EQ(grid[0][9], 1.0);
    EXPECT_DOUBLE_EQ(grid[0][10], 0.5);
    EXPECT_EQ(w.occupancyTable->rowCount(), 7);
    EXPECT_EQ(w.occupancyTable->item(0, 10)->text(), "1.000");
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

TEST_F(Charts, ManyValuesAreGroupedAsOther)
{
    // Twelve users over five months: months, at most 8 stacked sets and 10 bars + Other.
    for (int i = 0; i < 12; ++i) {
        const QDate day = QDate(2002, 11, 2 + i).addMonths(i % 5);
        add(i + 1, QStringLiteral("User %1").arg(i + 1, 2, 10, QLatin1Char('0')), QDateTime(day, QTime(9, 0)),
            QDateTime(day, QTime(10 + i, 0)), "Physics");
    }
    UsageChartsWindow& w = open();
    chooseField(w, "User");
    EXPECT_EQ(w.period(), Period::Month);
    EXPECT_EQ(categoriesOf(w.periodChart()), (QStringList{"Nov 2002", "Dec 2002", "Jan 2003", "Feb 2003", "Mar 2003"}));
    QAbstractBarSeries* stacked = barsOf(w.periodChart());
    ASSERT_TRUE(stacked);
    EXPECT_EQ(stacked->count(), UsageChartsWindow::kStackedValues);
    EXPECT_EQ(stacked->barSets().last()->label(), "Other");
    // Other holds the five smallest users (1..5 hours).
    double other = 0;
    for (int i = 0; i < stacked->barSets().last()->count(); ++i)
        other += stacked->barSets().last()->at(i);
    EXPECT_DOUBLE_EQ(other, 1 + 2 + 3 + 4 + 5);
    EXPECT_EQ(w.periodTable->columnCount(), 12 + 2);  // the table keeps every user

    QBarSet* bars = barsOf(w.topChart())->barSets().first();
    EXPECT_EQ(bars->count(), UsageChartsWindow::kTopValues + 1);
    EXPECT_EQ(bars->at(0), 1 + 2);  // the bottom bar: Other, users 1 and 2
    EXPECT_TRUE(categoriesOf(w.topChart()).first().startsWith("Other ("));
    EXPECT_EQ(w.topTable->rowCount(), 12);
}

TEST_F(Charts, TakeTheRunsTheUsageReportWould)
{
    fixture();
    // Made in February, started in March: the report (and the charts) go by the start.
    add(6, "Eve", at(2003, 3, 12, 8), at(2003, 3, 12, 9), "Physics", at(2003, 2, 20, 8));
    UserFormLoadSearch(t.app, 1);
    SearchWindow& f = searchForm(t.app);
    f.dateFromEdit->setText("03/01/2003");
    f.dateToEdit->setText("03/31/2003");
    f.matchStringEdit->setText("a");  // Ann, Cara, Dan; not Bob nor Eve
    UserFormUpdateList(t.app, 1);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    openUsageCharts(t.app);
    ASSERT_TRUE(gui(t.app).usageChartsWindow);
    UsageChartsWindow& w = *gui(t.app).usageChartsWindow;
    chooseField(w, "User");
    EXPECT_EQ(setNames(barsOf(w.periodChart())), (QStringList{"Ann", "Cara", "Dan"}));

    f.matchStringEdit->setText("Eve");
    UserFormUpdateList(t.app, 1);
    ASSERT_TRUE(w.refresh());
    EXPECT_EQ(setNames(barsOf(w.periodChart())), QStringList{"Eve"});
    EXPECT_EQ(w.fieldCombo->currentText(), "User");  // the choice survives a refresh
}

TEST_F(Charts, MenuOpensTheWindowOnlyOverListedRuns)
{
    fixture();
    main->menuOutputUsageCharts->trigger();
    EXPECT_FALSE(gui(t.app).usageChartsWindow);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_TRUE(t.ui.messages[0].text.contains("search window")) << t.ui.texts().join("\n").toStdString();
    t.ui.messages.clear();

    UserFormLoadSearch(t.app, 1);
    main->menuOutputUsageCharts->trigger();
    ASSERT_TRUE(gui(t.app).usageChartsWindow);
    EXPECT_TRUE(gui(t.app).usageChartsWindow->isVisible());
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
    // Text in the charts is in the log font.
    const QFont font = gui(t.app).usageChartsWindow->periodChart()->legend()->font();
    EXPECT_EQ(font.pointSize(), t.app.ini.LogWindowFontSize > 0 ? t.app.ini.LogWindowFontSize : 10);
}

TEST_F(Charts, NoRunsInTheRangeGiveEmptyFigures)
{
    fixture();
    UserFormLoadSearch(t.app, 1);
    SearchWindow& f = searchForm(t.app);
    f.dateFromEdit->setText("01/01/2000");
    f.dateToEdit->setText("01/31/2000");
    UserFormUpdateList(t.app, 0);
    openUsageCharts(t.app);
    ASSERT_TRUE(gui(t.app).usageChartsWindow) << t.ui.texts().join("\n").toStdString();
    UsageChartsWindow& w = *gui(t.app).usageChartsWindow;
    EXPECT_EQ(barsOf(w.periodChart())->count(), 0);
    EXPECT_EQ(barsOf(w.topChart())->barSets().first()->count(), 0);
    EXPECT_EQ(w.periodTable->rowCount(), 0);
    EXPECT_TRUE(w.summaryLabel->text().contains("0 runs")) << w.summaryLabel->text().toStdString();
    EXPECT_TRUE(w.checksLabel->text().contains("Overlapping runs: 0"));
    for (auto figure : {UsageChartsWindow::PeriodFigure, UsageChartsWindow::TopFigure,
                        UsageChartsWindow::OccupancyFigure})
        EXPECT_EQ(w.picture(figure).size(), UsageChartsWindow::pictureSize()) << figure;
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

TEST_F(Charts, ChargesFromTheRateTable)
{
    fixture();
    dir.write("RATES.CSV", "field,value,rate,minimum,rounding\nDepartment,Physics,10\n");
    UsageChartsWindow& w = open();
    ASSERT_TRUE(w.chargesCheck->isEnabled());
    chooseField(w, "User");
    w.chargesCheck->setChecked(true);
    EXPECT_TRUE(w.showingCharges());
    // Charges are per value of the rated field, whatever was chosen.
    EXPECT_EQ(w.fieldCombo->currentText(), "Department");
    EXPECT_FALSE(w.fieldCombo->isEnabled());
    EXPECT_EQ(w.tabs->tabText(UsageChartsWindow::TopFigure), "Charges");
    QBarSet* bars = barsOf(w.topChart())->barSets().first();
    ASSERT_EQ(bars->count(), 1);  // Physics only: the others are unrated
    EXPECT_DOUBLE_EQ(bars->at(0), 17.5);
    EXPECT_TRUE(w.unratedLabel->text().contains("Geology, Unknown")) << w.unratedLabel->text().toStdString();
    EXPECT_EQ(column(*w.topTable, 3), (QStringList{"17.50", "unrated", "unrated", "17.50"}));

    w.chargesCheck->setChecked(false);
    EXPECT_TRUE(w.fieldCombo->isEnabled());
    EXPECT_EQ(barsOf(w.topChart())->barSets().first()->count(), 3);
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

TEST_F(Charts, BrokenRateTableNamesItsLineAndHoursGoOn)
{
    fixture();
    dir.write("RATES.CSV", "field,value,rate,minimum,rounding\nDepartment,Physics,10\nDepartment,Geology,-3\n");
    UsageChartsWindow& w = open();
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
    EXPECT_TRUE(t.ui.messages[0].text.contains("line 3")) << t.ui.texts().join("\n").toStdString();
    EXPECT_TRUE(t.ui.messages[0].text.contains("RATES.CSV"));
    EXPECT_FALSE(w.chargesCheck->isEnabled());
    EXPECT_FALSE(w.showingCharges());
    EXPECT_EQ(barsOf(w.periodChart())->count(), 3);
}

TEST_F(Charts, SavesPicturesAndTables)
{
    fixture();
    UsageChartsWindow& w = open();
    chooseField(w, "User");
    w.tabs->setCurrentIndex(UsageChartsWindow::TopFigure);

    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("top.png")));
    w.savePicture();
    ASSERT_EQ(t.ui.fileRequests.size(), 1u);
    EXPECT_EQ(t.ui.fileRequests[0].defaultExt, "png");
    QImage png;
    ASSERT_TRUE(png.load(dir.file("top.png"), "PNG"));
    EXPECT_EQ(png.size(), UsageChartsWindow::pictureSize());
    EXPECT_NEAR(png.dotsPerMeterX() * 0.0254, 300, 0.5);

    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("top.svg")));
    w.savePicture();
    const QByteArray svg = dir.read("top.svg");
    EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
    EXPECT_TRUE(svg.contains("Cara (3.8%)"));

    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("top.csv")));
    w.saveTable();
    EXPECT_EQ(dir.read("top.csv"), "User,Hours,Share %\r\nAnn,2.333,35.4\r\nBob,2.000,30.4\r\nDan,2.000,30.4\r\nCara,0.250,3.8\r\n");
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();

    // A cancelled dialog writes nothing.
    w.saveTable();
    EXPECT_EQ(t.ui.fileRequests.size(), 4u);
    EXPECT_TRUE(t.ui.messages.empty());
}

// A full disk midway through any save leaves no file, an earlier file as it
// was, and says why.
TEST_F(Charts, FailedSavesLeaveNoFile)
{
    fixture();
    UsageChartsWindow& w = open();
    w.tabs->setCurrentIndex(UsageChartsWindow::OccupancyFigure);
    struct Case {
        const char* name;
        bool picture;
        bool earlier;  // a file of the name is there already
    };
    for (const Case& c : {Case{"occupancy.csv", false, false}, Case{"occupancy.png", true, false},
                          Case{"occupancy.svg", true, true}}) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        if (c.earlier)
            dir.write(name, "last month");
        t.ui.messages.clear();
        failOutputWritesAfter(10, ENOSPC);
        t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file(name)));
        c.picture ? w.savePicture() : w.saveTable();
        failOutputWritesAfter(-1, 0);
        if (c.earlier)
            EXPECT_EQ(dir.read(name), "last month");
        else
            EXPECT_FALSE(dir.exists(name));
        EXPECT_EQ(QDir(dir.path()).entryList({"." + name + "*"}, QDir::Files | QDir::Hidden), QStringList{});
        ASSERT_EQ(t.ui.messages.size(), 1u);
        EXPECT_TRUE(t.ui.messages[0].text.contains("Unable to save " + QDir::toNativeSeparators(dir.file(name))))
            << t.ui.texts().join("\n").toStdString();
        EXPECT_TRUE(t.ui.messages[0].text.contains("No space left on device"));
    }
}

TEST(ChartsCsv, QuotesOnlyWhatNeedsIt)
{
    struct Case { QStringList fields; QByteArray line; };
    const Case cases[] = {
        {{"Physics", "1.500"}, "Physics,1.500\r\n"},
        {{"Account #", "47,11"}, "Account #,\"47,11\"\r\n"},
        {{"say \"hi\"", ""}, "\"say \"\"hi\"\"\",\r\n"},
        {{"two\nlines", "cr\r"}, "\"two\nlines\",\"cr\r\"\r\n"},
        {{"Géologie"}, "G\xc3\xa9ologie\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(csvRow(c.fields), c.line) << c.fields.join('|').toStdString();

    QStandardItemModel model(1, 2);
    model.setHorizontalHeaderLabels({"Value", "Hours"});
    model.setItem(0, 0, new QStandardItem("a,b"));
    model.setItem(0, 1, new QStandardItem("2.000"));
    EXPECT_EQ(csvTable(model), "Value,Hours\r\n\"a,b\",2.000\r\n");
}

TEST(ChartsStyle, ColoursStayApartInGrey)
{
    // Any two stacked colours, and any two occupancy shades, print as clearly different greys.
    for (int a = 0; a < seriesColorCount(); ++a)
        for (int b = a + 1; b < seriesColorCount(); ++b)
            EXPECT_GE(std::abs(printedGrey(seriesColor(a)) - printedGrey(seriesColor(b))), 20) << a << " " << b;
    for (int a = 0; a < OccupancyView::kLevels; ++a)
        for (int b = a + 1; b < OccupancyView::kLevels; ++b)
            EXPECT_GE(std::abs(printedGrey(occupancyShade(a, OccupancyView::kLevels)) -
                               printedGrey(occupancyShade(b, OccupancyView::kLevels))),
                      30)
                << a << " " << b;
}
