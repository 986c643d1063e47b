// The usage charts window over a small user database: the runs it takes (the
// usage report's), the bars and sets of each chart, the run checks, charges
// from a rate table, and saving pictures and tables.
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "charts/ChartAxes.h"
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
#include <QClipboard>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <functional>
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

// Every chart test starts at 1 April 2003 12:00 on the test's clock, and runs without a stop are
// measured up to that moment.
struct Charts : UserDatabaseTest {
    Charts() : UserDatabaseTest(at(2003, 4, 1, 12, 0)) {}

    void SetUp() override
    {
        UserDatabaseTest::SetUp();
        // Makes the test's database the current user database in the shared state before any
        // search runs.
        t.app.state.UserDatabaseName = db;
    }
    // Ends injected write failures with the same call FailedSavesLeaveNoFile uses after each save,
    // so a test that leaves early does not leave later writes failing.
    void TearDown() override { failOutputWritesAfter(-1, 0); }

    // Five runs in March 2003: two overlap (Cara's and Ann's second), one
    // crosses midnight, one has no department.
    void fixture()
    {
        // Hours: Ann 1.5 and 0.833, Bob 2, Cara 0.25 and Dan 2, 6.583 in all. By department that
        // is Geology 2.833, Unknown 2 (Dan's blank department) and Physics 1.75.
        add(1, "Ann", at(2003, 3, 3, 9, 0), at(2003, 3, 3, 10, 30), "Physics");
        add(2, "Bob", at(2003, 3, 4, 23, 0), at(2003, 3, 5, 1, 0), "Geology");
        add(3, "Cara", at(2003, 3, 6, 10, 0), at(2003, 3, 6, 10, 15), "Physics");
        add(4, "Ann", at(2003, 3, 6, 10, 10), at(2003, 3, 6, 11, 0), "Geology");
        add(5, "Dan", at(2003, 3, 20, 14, 0), at(2003, 3, 20, 16, 0), "");
    }
    void add(int n, const QString& user, const QDateTime& start, const QDateTime& stop, const QString& department,
             const QDateTime& created = {})
    {
        // The creation date follows the start unless one is given, so only a test that passes it
        // can separate the two.
        const QDateTime made = created.isValid() ? created : start;
        // Fields follow Run's order: one row, the user as the name, a RunN.MDB file, the
        // department in Custom1 (captioned Department) and 4711 in Custom2.
        addRun(db, {1, user, QStringLiteral("Run%1.MDB").arg(n), made, made, 6.09f, QStringLiteral("Run %1").arg(n),
                    QString(), start, stop, department, QStringLiteral("4711"), QString()});
    }
    UsageChartsWindow& open()
    {
        // The charts take their runs from the search window, so that is loaded first. EXPECT is
        // used rather than ASSERT because a helper that returns a reference cannot use ASSERT.
        UserFormLoadSearch(t.app, 1);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        openUsageCharts(t.app);
        EXPECT_TRUE(gui(t.app).usageChartsWindow) << t.ui.texts().join("\n").toStdString();
        return *gui(t.app).usageChartsWindow;
    }
    void chooseField(UsageChartsWindow& w, const QString& label)
    {
        const int i = w.fieldCombo->findText(label);
        // A failing ASSERT here leaves only this void helper; the test goes on with the field
        // unchanged.
        ASSERT_GE(i, 0) << label.toStdString();
        w.fieldCombo->setCurrentIndex(i);
    }
};

QAbstractBarSeries* barsOf(QChart* chart)
{
    // Only the first series is looked at; the result is null when the chart has none, as in empty
    // figures, or when that series is not a bar series.
    return chart->series().isEmpty() ? nullptr : qobject_cast<QAbstractBarSeries*>(chart->series().first());
}

QStringList categoriesOf(QChart* chart)
{
    // The categories come from the first bar category axis; a chart without one gives an empty
    // list.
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
    // Samples every fifth pixel in both directions against the top-left pixel; an image of one
    // colour gives false.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 5)
        for (int x = 0; x < image.width(); x += 5)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// Every text a chart shows (Qt's axes, title and labels, and its decor), with where it stands.
std::vector<std::pair<QString, QRectF>> shownTexts(QChart* chart)
{
    std::vector<std::pair<QString, QRectF>> out;
    std::function<void(QGraphicsItem*)> walk = [&](QGraphicsItem* item) {
        // dynamic_cast is used because graphics items are not QObjects. An invisible item returns
        // before its children are walked, so nothing under a hidden item is counted.
        if (!item->isVisible())
            return;
        QString text;
        if (auto* t = dynamic_cast<QGraphicsTextItem*>(item))
            text = t->toPlainText();
        else if (auto* s = dynamic_cast<QGraphicsSimpleTextItem*>(item))
            text = s->text();
        // Positions are in scene coordinates, so texts with different parents can be tested
        // against each other for overlap.
        if (!text.isEmpty())
            out.emplace_back(text, item->sceneBoundingRect());
        for (QGraphicsItem* child : item->childItems())
            walk(child);
    };
    walk(chart);
    return out;
}

QStringList textsOf(QChart* chart)
{
    QStringList out;
    for (const auto& [text, rect] : shownTexts(chart))
        out << text;
    return out;
}

QStringList column(const QTableWidget& t, int c)
{
    QStringList out;
    // A missing item reads as an empty string, so there is still one entry per row.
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
    // The runs fall from 3 to 20 March, so the week of 10 March gets a category even though it has
    // no runs.
    const QStringList weeks{"2003-03-03", "2003-03-10", "2003-03-17"};

    struct Case {
        const char* field;
        QStringList sets;   // stacked, one per value in first-met order
        QStringList bars;   // top chart, from the top down
    };
    // Shares are of 6.583 hours. Geology 2.833 gives 43.0%, Unknown 2 gives 30.4% and Physics 1.75
    // gives 26.6%; by user, Ann 2.333 gives 35.4% and Cara 0.25 gives 3.8%.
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
        // Department gives 3 sets and therefore 5 columns; User gives 4 sets and 6 columns.
        EXPECT_EQ(column(*w.periodTable, 0), weeks);

        QAbstractBarSeries* top = barsOf(w.topChart());
        ASSERT_TRUE(top);
        // A set per bar, each in its value's colour.
        ASSERT_EQ(top->barSets().size(), c.bars.size());
        // The category axis lists the bottom bar first, so reversing it gives the on-screen order
        // from the top.
        QStringList fromTop = categoriesOf(w.topChart());
        std::reverse(fromTop.begin(), fromTop.end());
        EXPECT_EQ(fromTop, c.bars);
        EXPECT_EQ(w.topTable->rowCount(), c.bars.size());

        for (auto figure : {UsageChartsWindow::PeriodFigure, UsageChartsWindow::TopFigure,
                            UsageChartsWindow::OccupancyFigure}) {
            const QImage image = w.picture(figure);
            // 1890 x 1181 pixels at 300 dots per inch, about 6.3 x 3.9 inches; multiplying
            // dotsPerMeterX by 0.0254 metres per inch gives dots per inch.
            EXPECT_EQ(image.size(), QSize(1890, 1181)) << figure;
            EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 300, 0.5);
            EXPECT_TRUE(painted(image)) << figure;
        }
    }

    // Cara's run and Ann's second share 10:10 to 10:15.
    EXPECT_EQ(w.checkLabels[UsageChartsWindow::Overlaps]->text(), "Overlapping runs: 2");
    // Occupancy: Monday 9:00 to 10:30, spread over the hours it covers.
    const OccupancyGrid& grid = w.occupancyView->grid();
    // Grid rows are weekdays with Monday at 0, and columns are hours. Ann's 9:00 to 10:30 fills
    // hour 9 and half of hour 10.
    EXPECT_DOUBLE_EQ(grid[0][9], 1.0);
    EXPECT_DOUBLE_EQ(grid[0][10], 0.5);
    EXPECT_EQ(w.occupancyTable->rowCount(), 7);
    // Mondays 3, 10 and 17 March: 1.5 hours of the three 9:00s and 10:00s.
    EXPECT_EQ(w.occupancyTable->item(0, 10)->text(), "33.3");
    EXPECT_EQ(w.occupancyTable->item(0, 11)->text(), "16.7");
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

TEST_F(Charts, ManyValuesAreGroupedAsOther)
{
    // Twelve users over five months: months, at most 8 stacked sets and 10 bars + Other.
    for (int i = 0; i < 12; ++i) {
        // User i+1 runs from 9:00 for i+1 hours, on day 2+i of the month that lies i % 5 months
        // after November 2002. The months therefore run from November to March, and user 1 is the
        // smallest.
        const QDate day = QDate(2002, 11, 2 + i).addMonths(i % 5);
        add(i + 1, QStringLiteral("User %1").arg(i + 1, 2, 10, QLatin1Char('0')), QDateTime(day, QTime(9, 0)),
            QDateTime(day, QTime(10 + i, 0)), "Physics");
    }
    UsageChartsWindow& w = open();
    chooseField(w, "User");
    EXPECT_EQ(w.period(), Period::Month);
    EXPECT_EQ(categoriesOf(w.periodChart()), (QStringList{"2002-11", "2002-12", "2003-01", "2003-02", "2003-03"}));
    QAbstractBarSeries* stacked = barsOf(w.periodChart());
    ASSERT_TRUE(stacked);
    // Twelve users exceed the stacked limit: the five smallest (1 to 5 hours) go to Other, leaving
    // seven named sets plus Other.
    EXPECT_EQ(stacked->count(), UsageChartsWindow::kStackedValues);
    EXPECT_EQ(stacked->barSets().last()->label(), "Other");
    // Other holds the five smallest users (1..5 hours).
    double other = 0;
    for (int i = 0; i < stacked->barSets().last()->count(); ++i)
        other += stacked->barSets().last()->at(i);
    EXPECT_DOUBLE_EQ(other, 1 + 2 + 3 + 4 + 5);
    EXPECT_EQ(w.periodTable->columnCount(), 12 + 2);  // the table keeps every user

    const QList<QBarSet*> bars = barsOf(w.topChart())->barSets();
    // The top chart keeps kTopValues named bars and puts users 1 and 2, with 3 hours together,
    // into Other as the bottom bar in a colour of its own.
    ASSERT_EQ(bars.size(), UsageChartsWindow::kTopValues + 1);
    EXPECT_EQ(bars.first()->label(), "Other");
    // at(0) is read because each top bar is its own set with a single value.
    EXPECT_EQ(bars.first()->at(0), 1 + 2);  // the bottom bar: Other, users 1 and 2
    EXPECT_EQ(bars.first()->color(), otherColor());
    EXPECT_TRUE(categoriesOf(w.topChart()).first().startsWith("Other ("));
    EXPECT_EQ(w.topTable->rowCount(), 12);
}

TEST_F(Charts, TakeTheRunsTheUsageReportWould)
{
    fixture();
    // Made in February, started in March: the report (and the charts) go by the start.
    add(6, "Eve", at(2003, 3, 12, 8), at(2003, 3, 12, 9), "Physics", at(2003, 2, 20, 8));
    // Eve's run was created on 20 February and started on 12 March; the report goes by the start,
    // so her run counts as March.
    UserFormLoadSearch(t.app, 1);
    SearchWindow& f = searchForm(t.app);
    f.dateFromEdit->setText("03/01/2003");
    f.dateToEdit->setText("03/31/2003");
    // The match ignores case, as Ann's capital A shows; Bob and Eve contain no a.
    f.matchStringEdit->setText("a");  // Ann, Cara, Dan; not Bob nor Eve
    f.setOptionSearchCriteria(1);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    openUsageCharts(t.app);
    ASSERT_TRUE(gui(t.app).usageChartsWindow);
    UsageChartsWindow& w = *gui(t.app).usageChartsWindow;
    chooseField(w, "User");
    EXPECT_EQ(setNames(barsOf(w.periodChart())), (QStringList{"Ann", "Cara", "Dan"}));

    // Typed and not yet listed: the charts take what the boxes say, as Calculate Usage does.
    f.matchStringEdit->setText("Eve");
    // refresh reads the search boxes again rather than the last listed runs, and returns true when
    // the figures are made.
    ASSERT_TRUE(w.refresh());
    EXPECT_EQ(setNames(barsOf(w.periodChart())), QStringList{"Eve"});
    EXPECT_EQ(w.fieldCombo->currentText(), "User");  // the choice survives a refresh
}

TEST_F(Charts, MenuOpensTheWindowOnlyOverListedRuns)
{
    fixture();
    main->menuOutputUsageCharts->trigger();
    // Without a search list the menu only shows a message naming the search window, and makes no
    // window.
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
    // A log font size of 0 or less falls back to 10 points.
    EXPECT_EQ(font.pointSize(), t.app.ini.LogWindowFontSize > 0 ? t.app.ini.LogWindowFontSize : 10);
}

TEST_F(Charts, NoRunsInTheRangeGiveEmptyFigures)
{
    fixture();
    UserFormLoadSearch(t.app, 1);
    SearchWindow& f = searchForm(t.app);
    f.dateFromEdit->setText("01/01/2000");
    f.dateToEdit->setText("01/31/2000");
    // Lists the empty range before the window opens.
    UserFormUpdateList(t.app, 0);
    openUsageCharts(t.app);
    ASSERT_TRUE(gui(t.app).usageChartsWindow) << t.ui.texts().join("\n").toStdString();
    UsageChartsWindow& w = *gui(t.app).usageChartsWindow;
    EXPECT_EQ(w.periodTable->rowCount(), 0);
    EXPECT_TRUE(w.summaryLabel->text().contains("0 runs")) << w.summaryLabel->text().toStdString();
    EXPECT_TRUE(w.summaryLabel->text().contains("No runs in this range"));
    EXPECT_EQ(w.checkLabels[UsageChartsWindow::Overlaps]->text(), "Overlapping runs: 0");
    // Each figure says so instead of showing an empty plot, on screen and in the saved drawing.
    for (QChart* chart : {w.periodChart(), w.topChart()}) {
        EXPECT_TRUE(chart->series().isEmpty());
        EXPECT_TRUE(textsOf(chart).contains("No runs in this range")) << textsOf(chart).join('|').toStdString();
    }
    EXPECT_EQ(w.occupancyView->title(), "No runs in this range");
    // Each of the three tabs is saved as SVG into the same file, and every drawing has to carry
    // the message.
    for (int figure = 0; figure < 3; ++figure) {
        w.tabs->setCurrentIndex(figure);
        t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("empty.svg")));
        w.savePicture();
        EXPECT_TRUE(dir.read("empty.svg").contains("No runs in this range")) << figure;
    }
    // Empty figures still come out at the full picture size.
    for (auto figure : {UsageChartsWindow::PeriodFigure, UsageChartsWindow::TopFigure,
                        UsageChartsWindow::OccupancyFigure})
        EXPECT_EQ(w.picture(figure).size(), UsageChartsWindow::pictureSize()) << figure;
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

TEST_F(Charts, ChargesFromTheRateTable)
{
    fixture();
    // Fay's run has no stop, so she is listed but not charged.
    add(6, "Fay", at(2003, 3, 30, 8), QDateTime(), "Physics");  // still open: named, not charged
    // The table has one rate line, Physics at 10 per hour. Ann's 1.5 hours and Cara's 0.25 make
    // 1.75, charged 17.50, and the other departments have no line, so they are unrated.
    dir.write("RATES.CSV", "field,value,rate,minimum,rounding\nDepartment,Physics,10\n");
    UsageChartsWindow& w = open();
    ASSERT_TRUE(w.chargesCheck->isEnabled());
    chooseField(w, "User");
    w.chargesCheck->setChecked(true);
    EXPECT_TRUE(w.showingCharges());
    // Charges are per value of the rated field, whatever was chosen.
    EXPECT_EQ(w.fieldCombo->currentText(), "Department");
    // Choosing User before turning charges on makes no difference: the field switches to
    // Department and stays locked.
    EXPECT_FALSE(w.fieldCombo->isEnabled());
    EXPECT_EQ(w.tabs->tabText(UsageChartsWindow::TopFigure), "Charges");
    const QList<QBarSet*> bars = barsOf(w.topChart())->barSets();
    ASSERT_EQ(bars.size(), 1);  // Physics only: the others are unrated
    EXPECT_DOUBLE_EQ(bars.first()->at(0), 17.5);
    EXPECT_TRUE(textsOf(w.topChart()).contains("17.50")) << textsOf(w.topChart()).join('|').toStdString();
    EXPECT_TRUE(w.unratedLabel->text().contains("Geology, Unknown")) << w.unratedLabel->text().toStdString();
    // The command line's headings for the same figure.
    EXPECT_EQ(w.topTable->horizontalHeaderItem(4)->text(), "Charge");
    // The rows are the rated value, then the unrated ones, the total, and finally the run left
    // out, named by its rowid 6 with the reason in column 5.
    EXPECT_EQ(column(*w.topTable, 0), (QStringList{"Physics", "Geology", "Unknown", "Total", "Rowid 6"}));
    EXPECT_EQ(column(*w.topTable, 4), (QStringList{"17.50", "", "", "17.50", ""}));
    EXPECT_EQ(column(*w.topTable, 5), (QStringList{"", "unrated", "unrated", "", "not charged: not stopped"}));

    w.chargesCheck->setChecked(false);
    EXPECT_TRUE(w.fieldCombo->isEnabled());
    // Turning charges off gives back the three department bars of hours.
    EXPECT_EQ(barsOf(w.topChart())->barSets().size(), 3);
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
    // Hours are still charted as three department sets, with charges neither shown nor offered.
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
    // A picture of the top tab is offered as png by default.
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
    // Hours have three decimals and shares four, largest first, with CRLF line ends; Ann's 2.333
    // of 6.583 gives 0.3544.
    EXPECT_EQ(dir.read("top.csv"), "User,Hours,Share\r\nAnn,2.333,0.3544\r\nBob,2.000,0.3038\r\nDan,2.000,0.3038\r\nCara,0.250,0.0380\r\n");
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();

    // A cancelled dialog writes nothing.
    w.saveTable();
    // Nothing is queued, so the fourth request is cancelled; it writes nothing and shows no
    // message.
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
    // The cases are a table, a picture, and a picture over an earlier file of the same name, each
    // with a write failing partway.
    for (const Case& c : {Case{"occupancy.csv", false, false}, Case{"occupancy.png", true, false},
                          Case{"occupancy.svg", true, true}}) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        if (c.earlier)
            dir.write(name, "last month");
        t.ui.messages.clear();
        // Turns on the injected failure with ENOSPC, whose system text the message must quote; it
        // is turned off right after the save.
        failOutputWritesAfter(10, ENOSPC);
        t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file(name)));
        c.picture ? w.savePicture() : w.saveTable();
        failOutputWritesAfter(-1, 0);
        if (c.earlier)
            EXPECT_EQ(dir.read(name), "last month");
        else
            EXPECT_FALSE(dir.exists(name));
        // No hidden file made of a dot followed by the target's name may be left in the directory.
        EXPECT_EQ(QDir(dir.path()).entryList({"." + name + "*"}, QDir::Files | QDir::Hidden), QStringList{});
        ASSERT_EQ(t.ui.messages.size(), 1u);
        // The path in the message uses native separators.
        EXPECT_TRUE(t.ui.messages[0].text.contains("Unable to save " + QDir::toNativeSeparators(dir.file(name))))
            << t.ui.texts().join("\n").toStdString();
        EXPECT_TRUE(t.ui.messages[0].text.contains("No space left on device"));
    }
}

TEST(ChartsCsv, QuotesOnlyWhatNeedsIt)
{
    struct Case { QStringList fields; QByteArray line; };
    // A comma, a quote or a line break puts a field in quotes, with inner quotes doubled. Other
    // fields stay bare, including non-ASCII text written as UTF-8, an empty field is nothing after
    // its comma, and every row ends in CRLF.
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
    // The header labels form the first row, and every cell is quoted by the same rules.
    EXPECT_EQ(csvTable(model), "Value,Hours\r\n\"a,b\",2.000\r\n");
}

// Every pair of colours, not only neighbours, must differ by at least 20 grey levels.
TEST(ChartsStyle, ColoursStayApartInGrey)
{
    // Any two stacked colours, and any two occupancy shades, print as clearly different greys.
    for (int a = 0; a < seriesColorCount(); ++a)
        for (int b = a + 1; b < seriesColorCount(); ++b)
            EXPECT_GE(std::abs(printedGrey(seriesColor(a)) - printedGrey(seriesColor(b))), 20) << a << " " << b;
    // Every pair of occupancy shades must differ by at least 30 grey levels, more than the stacked
    // colours need.
    for (int a = 0; a < OccupancyView::kLevels; ++a)
        for (int b = a + 1; b < OccupancyView::kLevels; ++b)
            EXPECT_GE(std::abs(printedGrey(occupancyShade(a, OccupancyView::kLevels)) -
                               printedGrey(occupancyShade(b, OccupancyView::kLevels))),
                      30)
                << a << " " << b;
}

namespace {

// A lab's use as a manager sees it: 25 users in 11 departments, a few runs
// a week over the months or weeks given, ending in March 2003.
struct BusyLab : Charts {
    // Adds four runs per period and then writes a rate table that rates the line with value * at
    // 1234.5 per hour, so charges run into thousands.
    void runs(int periods, bool weeks, QDate end = QDate(2003, 3, 24))
    {
        static const char* const departments[] = {
            "Earth and Planetary Sciences", "Physics", "Chemistry", "Materials Science and Engineering",
            "Geology", "Mineralogy", "Archaeology", "Metallurgy", "Ceramics", "Volcanology", "Outside Users"};
        int n = 0;
        for (int p = 0; p < periods; ++p) {
            // Period p counts back from end by 7 days or by one month per step, so the last period
            // starts at end.
            const QDate base = weeks ? end.addDays(-7 * (periods - 1 - p)) : end.addMonths(-(periods - 1 - p));
            for (int k = 0; k < 4; ++k) {
                const QDate day = base.addDays(k);
                // The user moves on by 7 each period and by 3 each run, modulo 25, and the
                // department is the user modulo 11. A run starts at 8+k:00 and stops at
                // 9+k+u%5:30; for example, p 0 and k 1 give User 03 in Materials Science and
                // Engineering, from 9:00 to 13:30.
                const int u = (p * 7 + k * 3) % 25;
                add(++n, QStringLiteral("User %1").arg(u, 2, 10, QLatin1Char('0')), QDateTime(day, QTime(8 + k, 0)),
                    QDateTime(day, QTime(9 + k + u % 5, 30)), QString::fromLatin1(departments[u % 11]));
            }
        }
        // Charges in the thousands: separators and fixed decimals.
        dir.write("RATES.CSV", "field,value,rate,minimum,rounding\nDepartment,*,1234.5\n");
    }
};

// No label cut to "…", none over another: every visible text of a chart.
void expectReadable(QChart* chart, const std::string& where)
{
    const auto texts = shownTexts(chart);
    ASSERT_FALSE(texts.empty()) << where;
    for (size_t i = 0; i < texts.size(); ++i) {
        const QString& text = texts[i].first;
        // Either U+2026 or three dots at the end counts as a cut label.
        EXPECT_FALSE(text.endsWith(QChar(0x2026)) || text.endsWith("...")) << where << ": " << text.toStdString();
        // Each rectangle first shrinks by a pixel on every side, so texts whose edges merely touch
        // do not count as overlapping.
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_FALSE(texts[i].second.adjusted(1, 1, -1, -1).intersects(texts[j].second.adjusted(1, 1, -1, -1)))
                << where << ": \"" << text.toStdString() << "\" over \"" << texts[j].first.toStdString() << "\"";
    }
}

QStringList textsOfKind(QChart* chart, const char* kind)
{
    QStringList out;
    // Reads only the chart's direct children tagged with the kind in data(0); the cast takes each
    // tagged item to be a simple text item.
    for (QGraphicsItem* item : chart->childItems())
        if (item->data(0).toString() == QLatin1String(kind) && item->isVisible())
            out << static_cast<QGraphicsSimpleTextItem*>(item)->text();
    return out;
}

}  // namespace

TEST_F(BusyLab, FiguresReadAtAnySizeOnScreenAndInPictures)
{
    struct Case {
        int periods;
        bool weeks;
        QDate end;
        const char* firstYear;
    };
    // Both across a new year.
    for (const Case& c : {Case{30, false, QDate(2003, 3, 24), "2000"}, Case{12, true, QDate(2003, 1, 20), "2002"}}) {
        // Thirty months to March 2003 start in October 2000, and twelve weeks to 20 January 2003
        // start on 4 November 2002, so both ranges cross a new year.
        SCOPED_TRACE(c.weeks ? "12 weeks" : "30 months");
        // Each case uses its own database: the first the test's database, the second the file the
        // previous case opened at its end.
        t.app.state.UserDatabaseName = db;
        runs(c.periods, c.weeks, c.end);
        UsageChartsWindow& w = open();
        chooseField(w, "Department");
        ASSERT_EQ(w.period(), c.weeks ? Period::Week : Period::Month);
        for (bool money : {false, true}) {
            w.chargesCheck->setChecked(money);
            for (QSize size : {QSize(900, 680), QSize(1600, 1000)}) {
                const std::string where = std::to_string(size.width()) + (money ? " charges" : " hours");
                w.resize(size);
                w.show();
                for (int figure = 0; figure < 2; ++figure) {
                    w.tabs->setCurrentIndex(figure);
                    // A few passes of the event loop let the resized, shown window lay out the tab
                    // before its texts are measured.
                    for (int i = 0; i < 5; ++i)
                        QCoreApplication::processEvents();
                    QChart* chart = figure == 0 ? w.periodChart() : w.topChart();
                    expectReadable(chart, where + (figure == 0 ? " periods" : " top"));
                }
                // Years once, month names short, never the full list when crowded.
                const QStringList time = textsOfKind(w.periodChart(), "time");
                ASSERT_FALSE(time.isEmpty());
                // Time texts never number more than two per period.
                EXPECT_LE(time.size(), 2 * c.periods);
                // October 2000 to March 2003 shows four years and the weeks case two, each year
                // written once.
                EXPECT_EQ(time.filter(QRegularExpression("^(19|20)\\d\\d$")).size(),
                          c.weeks ? 2 : 4) << time.join('|').toStdString();
                // The legend names every stacked value whole.
                EXPECT_EQ(textsOfKind(w.periodChart(), "legend").size(), UsageChartsWindow::kStackedValues);
            }
            // Pictures lay the figures out at their own size: the same rules hold there.
            for (int figure = 0; figure < 2; ++figure) {
                QGraphicsScene scene;
                // Lays a figure out in a scene of the picture layout size, so the same readability
                // checks cover saved pictures.
                QChart* chart = w.layoutChart(UsageChartsWindow::Figure(figure), scene,
                                              QRectF(QPointF(0, 0), QSizeF(UsageChartsWindow::pictureLayoutSize())));
                expectReadable(chart, std::string("picture ") + (money ? "charges " : "hours ") + std::to_string(figure));
                const QByteArray svgName = QByteArray("f") + QByteArray::number(figure) + ".svg";
                w.tabs->setCurrentIndex(figure);
                t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file(QString::fromLatin1(svgName))));
                w.savePicture();
                const QByteArray svg = dir.read(QString::fromLatin1(svgName));
                // The ellipsis may appear as UTF-8 bytes or as a decimal or hexadecimal character
                // reference in the SVG.
                EXPECT_FALSE(svg.contains("\xe2\x80\xa6") || svg.contains("&#8230;") || svg.contains("&#x2026;"))
                    << svgName.toStdString();
                // The period figure names Physics in its legend; the top figure labels its bar
                // Physics followed by a bracketed figure.
                EXPECT_TRUE(svg.contains(figure == 0 ? "Physics" : "Physics (")) << svgName.toStdString();
                t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("figure.png")));
                w.savePicture();
                QImage png;
                ASSERT_TRUE(png.load(dir.file("figure.png"), "PNG"));
                EXPECT_EQ(png.size(), UsageChartsWindow::pictureSize());
            }
        }
        // Money with two decimals and thousands grouped, at the bars and on the axis.
        const QStringList amounts = textsOfKind(w.topChart(), "amount");
        ASSERT_FALSE(amounts.isEmpty());
        for (const QString& a : amounts)
            EXPECT_TRUE(QRegularExpression("^\\d{1,3}(,\\d{3})*\\.\\d\\d$").match(a).hasMatch()) << a.toStdString();
        EXPECT_TRUE(std::any_of(amounts.begin(), amounts.end(), [](const QString& a) { return a.contains(','); }));
        for (const QString& text : textsOf(w.topChart()))
            EXPECT_FALSE(text.contains("e+")) << text.toStdString();
        w.chargesCheck->setChecked(false);
        // With hours back on, the first year label is the year the case starts in: 2000 or 2002.
        EXPECT_EQ(textsOfKind(w.periodChart(), "time").filter(QRegularExpression("^(19|20)\\d\\d$")).first(),
                  c.firstYear);
        // Deletes the window so that the next case's open() builds a new one over the new
        // database.
        delete &w;
        // A new empty database for the next case, stored in db so that the loop's first step makes
        // it current.
        UserOpenNewFile(t.app, db = dir.file(c.weeks ? "W.MDB" : "M.MDB"));
        t.ui.messages.clear();
    }
}

TEST_F(BusyLab, AValueKeepsItsColourInEveryChart)
{
    runs(30, false);
    UsageChartsWindow& w = open();
    chooseField(w, "Department");
    auto coloursOf = [](QChart* chart) {
        QHash<QString, QColor> colours;
        for (QBarSet* set : barsOf(chart)->barSets())
            colours.insert(set->label(), set->color());
        return colours;
    };
    const QHash<QString, QColor> stacked = coloursOf(w.periodChart()), top = coloursOf(w.topChart());
    int shared = 0;
    for (auto it = stacked.begin(); it != stacked.end(); ++it)
        if (top.contains(it.key())) {
            ++shared;
            EXPECT_EQ(top[it.key()], it.value()) << it.key().toStdString();
            // colorOf is the window's own lookup for a value's colour, and it has to agree with
            // the bars.
            EXPECT_EQ(w.colorOf(it.key()), it.value());
        }
    // The largest values named in the stacked chart also lead the top chart, so at least
    // kStackedValues - 1 labels are shared.
    EXPECT_GE(shared, UsageChartsWindow::kStackedValues - 1);
    // Different values, different colours.
    QSet<QRgb> distinct;
    for (const QColor& c : top)
        distinct.insert(c.rgb());
    // Distinct colours mean as many RGB values as there are top-chart labels.
    EXPECT_EQ(distinct.size(), top.size());
    // Charges (by the same field) keep the colours too.
    w.chargesCheck->setChecked(true);
    // With charges on, each value must keep the colour it had in the hours charts.
    const QHash<QString, QColor> charged = coloursOf(w.topChart());
    for (auto it = charged.begin(); it != charged.end(); ++it)
        if (stacked.contains(it.key()))
            EXPECT_EQ(it.value(), stacked[it.key()]) << it.key().toStdString();
}

TEST_F(Charts, OccupancyIsTheShareOfEachHourInTheRange)
{
    // Monday 3 to Sunday 9 March 2003: one of each weekday.
    add(1, "Ann", at(2003, 3, 3, 9, 0), at(2003, 3, 3, 9, 45), "Physics");     // 75% of Monday 9:00
    // Bob's half hour overlaps Ann's 9:00 to 9:45, and their union fills hour 9 once: 100%, not
    // 75% + 50%.
    add(2, "Bob", at(2003, 3, 3, 9, 30), at(2003, 3, 3, 10, 0), "Physics");    // overlaps: still at most 100%
    // Wednesday 23:00 to midnight fills the last hour of weekday 2, and the hour after fills the
    // first hour of weekday 3.
    add(3, "Cara", at(2003, 3, 5, 23, 0), at(2003, 3, 6, 1, 0), "Geology");    // crosses midnight
    // Sunday is weekday 6; half an hour of it is 50%.
    add(4, "Dan", at(2003, 3, 9, 12, 0), at(2003, 3, 9, 12, 30), "Geology");
    UserFormLoadSearch(t.app, 1);
    SearchWindow& f = searchForm(t.app);
    f.dateFromEdit->setText("03/03/2003");
    // The view's range ends on the 9th, where the last run stops, so each weekday is counted once
    // despite the typed 16th.
    f.dateToEdit->setText("03/16/2003");  // two of each weekday; the last run stops on the 9th
    openUsageCharts(t.app);
    ASSERT_TRUE(gui(t.app).usageChartsWindow) << t.ui.texts().join("\n").toStdString();
    UsageChartsWindow& w = *gui(t.app).usageChartsWindow;
    const OccupancyView& v = *w.occupancyView;
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(v.daysOf(d), 1) << d;
    struct Case {
        int weekday, hour;
        double percent;
    };
    for (const Case& c : {Case{0, 9, 100}, Case{0, 10, 0}, Case{2, 23, 100}, Case{3, 0, 100}, Case{6, 12, 50},
                          Case{6, 13, 0}})
        EXPECT_DOUBLE_EQ(v.share(c.weekday, c.hour), c.percent) << c.weekday << " " << c.hour;
    // Row 6 is Sunday and column 13 is hour 12, which holds Dan's 50%.
    EXPECT_EQ(w.occupancyTable->item(6, 13)->text(), "50.0");
    EXPECT_EQ(v.title(), "Share of each hour used, 3 Mar 2003 to 9 Mar 2003");

    // A longer range counts every weekday it holds.
    OccupancyView wide;
    // From 3 to 17 March there are three Mondays and two Sundays, so Dan's half hour on a Sunday
    // becomes 0.5 / 2 = 25%.
    wide.setGrid(v.grid(), QDate(2003, 3, 3), QDate(2003, 3, 17));  // three Mondays, two of the rest
    EXPECT_EQ(wide.daysOf(0), 3);
    EXPECT_EQ(wide.daysOf(6), 2);
    EXPECT_DOUBLE_EQ(wide.share(6, 12), 25);
    // levelOf maps a percentage to a shade: 0 gives level 0, 19.9 already gives 1, and 100 gives
    // the last level.
    EXPECT_EQ(OccupancyView::levelOf(0), 0);
    EXPECT_EQ(OccupancyView::levelOf(19.9), 1);
    EXPECT_EQ(OccupancyView::levelOf(100), OccupancyView::kLevels - 1);
}

TEST_F(Charts, TheTypedRangeIsUsedNotTheLastList)
{
    fixture();
    UserFormLoadSearch(t.app, 1);  // lists everything
    SearchWindow& f = searchForm(t.app);
    f.dateFromEdit->setText("03/05/2003");
    // The to-box accepts an ISO date as well as month/day/year.
    f.dateToEdit->setText("2003-03-10");
    openUsageCharts(t.app);
    ASSERT_TRUE(gui(t.app).usageChartsWindow) << t.ui.texts().join("\n").toStdString();
    UsageChartsWindow& w = *gui(t.app).usageChartsWindow;
    EXPECT_EQ(w.query().from, QDate(2003, 3, 5));
    EXPECT_EQ(w.query().to, QDate(2003, 3, 10));
    chooseField(w, "User");
    // Started on the 5th to the 10th: Cara and Ann's second; Bob started on the 4th.
    EXPECT_EQ(setNames(barsOf(w.periodChart())), (QStringList{"Cara", "Ann"}));  // first met
    // Bob started on the 4th, so he is out although his run ends on the 5th; the sets follow
    // first-met order, Cara then Ann. The summary writes both dates as month/day/year, however
    // they were typed.
    EXPECT_TRUE(w.summaryLabel->text().startsWith("Runs started 03/05/2003 to 03/10/2003"));
    // The list shows the same range, as after Calculate Usage.
    EXPECT_EQ(f.currentQuery()->from, QDate(2003, 3, 5));

    // A date the boxes cannot read is said, and the charts are not made.
    f.dateFromEdit->setText("03/32/2003");
    // Day 32 is refused: refresh returns false and a message says "invalid date".
    EXPECT_FALSE(w.refresh());
    ASSERT_FALSE(t.ui.messages.empty());
    EXPECT_TRUE(t.ui.messages.back().text.contains("invalid date"));
}

TEST_F(Charts, ACheckCountListsItsRunsToCopy)
{
    fixture();
    // From 10 March 8:00 to 12 March 9:00 is 48 + 1 = 49 hours.
    add(6, "Eve", at(2003, 3, 10, 8), at(2003, 3, 12, 9), "Physics");  // 49 hours
    // With no stop, the run is measured to the test clock's 1 April 12:00: 48 hours to 1 April
    // 8:00 plus 4, 52 hours.
    add(7, "Fay", at(2003, 3, 30, 8), QDateTime(), "Physics");            // still open, 52 hours on
    UsageChartsWindow& w = open();
    EXPECT_EQ(w.checkLabels[UsageChartsWindow::TooLong]->text(), "Longer than 24 hours: 2");
    // Double-clicking a check's count opens the dialog that lists its runs.
    QTest::mouseDClick(w.checkLabels[UsageChartsWindow::Overlaps], Qt::LeftButton);
    ASSERT_TRUE(w.checkRunsDialog);
    EXPECT_TRUE(w.checkRunsDialog->isVisible());
    EXPECT_EQ(w.checkRunsDialog->windowTitle(), "Overlapping runs (2)");
    const QTableWidget& table = *w.checkRunsTable;
    EXPECT_EQ(column(table, 1), (QStringList{"Cara", "Ann"}));
    EXPECT_EQ(column(table, 2), (QStringList{"2003-03-06 10:00:00", "2003-03-06 10:10:00"}));
    EXPECT_EQ(column(table, 4), (QStringList{"0.250", "0.833"}));
    // Cara is rowid 3 and Ann's second run rowid 4, in the order the runs were added, and each
    // names the other.
    EXPECT_EQ(column(table, 5), (QStringList{"4", "3"}));  // each names the run it collides with

    auto* copy = w.checkRunsDialog->findChild<QPushButton*>("copyButton");
    ASSERT_TRUE(copy);
    copy->click();
    // Copy puts the header and every row on the clipboard, tab-separated, each line ending in a
    // newline.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "Rowid\tUser\tStart\tStop\tHours\tOverlaps Rowid\n"
              "3\tCara\t2003-03-06 10:00:00\t2003-03-06 10:15:00\t0.250\t4\n"
              "4\tAnn\t2003-03-06 10:10:00\t2003-03-06 11:00:00\t0.833\t3\n");

    // The same dialog lists another check's runs.
    EXPECT_EQ(w.showCheckRuns(UsageChartsWindow::TooLong), w.checkRunsDialog.data());
    // showCheckRuns reuses the open dialog and returns it.
    EXPECT_EQ(column(table, 1), (QStringList{"Eve", "Fay"}));
    // An open run shows "open" in place of hours, and without the overlap column the table has
    // five columns.
    EXPECT_EQ(column(table, 4), (QStringList{"49.000", "open"}));
    EXPECT_EQ(table.columnCount(), 5);
    EXPECT_EQ(w.checkRunsDialog->windowTitle(), "Longer than 24 hours (2)");
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

TEST_F(Charts, SavedTablesReadTheSameInAnyLocale)
{
    fixture();
    UsageChartsWindow& w = open();
    chooseField(w, "User");
    struct Case {
        int delimiter;  // Comma, Semicolon, Tab
        bool decimalComma;
        QByteArray header, firstRow;
    };
    // Dan's run is in the week of 17 March, so the first week shows 0.000 for him; the total 4.583
    // is 2.333 + 2 + 0.25.
    const Case cases[] = {
        {0, false, "Week Of,Ann,Bob,Cara,Dan,Total", "2003-03-03,2.333,2.000,0.250,0.000,4.583"},
        {1, true, "Week Of;Ann;Bob;Cara;Dan;Total", "2003-03-03;2,333;2,000;0,250;0,000;4,583"},
        {2, false, "Week Of\tAnn\tBob\tCara\tDan\tTotal", "2003-03-03\t2.333\t2.000\t0.250\t0.000\t4.583"},
    };
    w.tabs->setCurrentIndex(UsageChartsWindow::PeriodFigure);
    for (const Case& c : cases) {
        w.delimiterCombo->setCurrentIndex(c.delimiter);
        w.decimalCommaCheck->setChecked(c.decimalComma);
        t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("weeks.csv")));
        w.saveTable();
        // Splitting at LF leaves each line's CR in place, so the expected lines end in one.
        const QList<QByteArray> lines = dir.read("weeks.csv").split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], c.header + "\r");
        EXPECT_EQ(lines[1], c.firstRow + "\r");
    }
    // A decimal comma never goes with a comma delimiter.
    w.delimiterCombo->setCurrentIndex(0);
    // Set false first so that setting true is a change; with a comma delimiter, that moves the
    // delimiter to Semicolon, index 1.
    w.decimalCommaCheck->setChecked(false);
    w.decimalCommaCheck->setChecked(true);
    EXPECT_EQ(w.delimiterCombo->currentIndex(), 1);
}

TEST(ChartsPlace, BesideTheSearchWindowAndOnTheScreen)
{
    // The window wants 900 x 680 and needs at least 560 x 420, beside a search window of 830 x 540
    // at the origin.
    const QSize wanted(900, 680), least(560, 420);
    const QRect search(0, 0, 830, 540);
    struct Case {
        const char* name;
        QRect available, expected;
    };
    // At 1920 wide there are 1090 pixels on the right. At 1440 there are 610, above the least
    // width, so the window narrows. At 1280 there are 450, so it goes below into 1000 - 540 = 460
    // of height. At 1300 x 600 there is room neither beside nor below, so the least size goes at
    // 1300 - 560 = 740.
    const Case cases[] = {
        {"wide: to its right", QRect(0, 0, 1920, 1040), QRect(830, 0, 900, 680)},
        {"right, narrowed to the room", QRect(0, 0, 1440, 860), QRect(830, 0, 610, 680)},
        {"below, short of the wanted height", QRect(0, 0, 1280, 1000), QRect(0, 540, 900, 460)},
        {"no room beside it: the top right corner, never off the screen", QRect(0, 0, 1300, 600),
         QRect(740, 0, 560, 420)},
    };
    for (const Case& c : cases) {
        const QRect r = chartsPlace(c.available, search, wanted, least);
        EXPECT_EQ(r, c.expected) << c.name;
        // Each result must also lie inside the available area.
        EXPECT_TRUE(c.available.contains(r)) << c.name;
    }
}

TEST(ChartAxes, TimeLabelsThinOutOrTurnRatherThanBeCut)
{
    QFont font;
    font.setFamilies({"DejaVu Sans Mono"});
    font.setPixelSize(12);
    const QFontMetricsF fm(font);
    auto monthsFrom = [](QDate d, int n) {
        std::vector<QDate> out;
        for (int i = 0; i < n; ++i)
            out.push_back(d.addMonths(i));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<QDate> starts;
        bool months;
        double width;
        int step;
        bool upright;
        QStringList first;  // the first labels
    };
    // Room per month, from what a label with its year needs level ("Jan" over
    // "2025" beside "Dec", a gap between) and upright (a line and a little).
    const double level = (fm.horizontalAdvance("2025") + fm.horizontalAdvance("Dec")) / 2 + fm.averageCharWidth() * 1.5;
    const double upright = fm.height() * 1.3;
    const auto thirty = monthsFrom(QDate(2024, 7, 1), 30);
    // Widths just above level, level/2 and level/3 per month give steps 1, 2 and 3. At level/4 the
    // labels turn upright, and the step is the number of slots one upright label needs, rounded
    // up.
    const Case cases[] = {
        {"a few months, every one level", monthsFrom(QDate(2024, 11, 1), 5), true, 5 * (level + 1), 1, false,
         {"Nov\n2024", "Dec", "Jan\n2025", "Feb"}},
        {"30 months, half the room: every second month", thirty, true, 30 * (level / 2 + 1), 2, false,
         {"Jul\n2024", "Sep", "Nov", "Jan\n2025"}},
        {"30 months, a third of the room: quarters", thirty, true, 30 * (level / 3 + 1), 3, false,
         {"Jul\n2024", "Oct", "Jan\n2025", "Apr"}},
        {"30 months, less: upright, every month that fits", thirty, true, 30 * (level / 4), 
         int(std::ceil(upright / (level / 4))), true, {"Jul 2024"}},
        {"weeks: month and day, the year once", {QDate(2002, 12, 23), QDate(2002, 12, 30), QDate(2003, 1, 6)}, false,
         600, 1, false, {"Dec 23\n2002", "Dec 30", "Jan 6\n2003"}},
    };
    for (const Case& c : cases) {
        const TimeAxisLayout l = layoutTimeAxis(c.starts, c.months, fm, c.width);
        QStringList texts;
        for (const TimeLabel& t : l.labels)
            texts << t.text;
        EXPECT_EQ(l.step, c.step) << c.name << ": " << texts.join('|').toStdString();
        EXPECT_EQ(l.upright, c.upright) << c.name;
        EXPECT_EQ(texts.mid(0, c.first.size()), c.first) << c.name;
        EXPECT_GT(l.height, 0) << c.name;
        // Every label keeps its whole text, and none touches the next.
        const double slot = c.width / c.starts.size();
        // Neighbouring labels must be apart by at least half of each one's first line when level,
        // as they are centred on their slots, or by a line height when upright.
        for (size_t i = 1; i < l.labels.size(); ++i) {
            const double room = (l.labels[i].index - l.labels[i - 1].index) * slot;
            const double need = l.upright ? fm.height()
                                          : (fm.horizontalAdvance(l.labels[i].text.section('\n', 0, 0)) +
                                             fm.horizontalAdvance(l.labels[i - 1].text.section('\n', 0, 0))) / 2;
            EXPECT_GE(room, need) << c.name << " " << i;
        }
    }
}

TEST(ChartAxes, ScalesStopAtRoundNumbersWithRoomForTheirLabels)
{
    struct Case {
        double largest;
        int most;
        double top;
        int ticks, decimals;
    };
    for (const Case& c : {Case{16, 10, 16, 9, 0}, Case{16, 5, 20, 5, 0}, Case{83328.75, 5, 100000, 6, 0},
                          Case{83328.75, 10, 90000, 10, 0}, Case{0.7, 4, 0.8, 5, 1}, Case{0, 5, 1, 2, 0}}) {
        // 16 with at most 10 ticks counts in 2s to 16, 9 ticks with 0; with at most 5 it counts in
        // 5s to 20. 83328.75 goes in 20000s to 100000 or in 10000s to 90000, and 0.7 goes in 0.2s
        // to 0.8 with one decimal. 0 gets a scale up to 1.
        const ValueScale s = niceScale(c.largest, c.most);
        EXPECT_DOUBLE_EQ(s.top, c.top) << c.largest << " " << c.most;
        EXPECT_EQ(s.ticks, c.ticks) << c.largest << " " << c.most;
        EXPECT_EQ(s.decimals, c.decimals) << c.largest << " " << c.most;
    }
    EXPECT_EQ(amountText(1234567.891, 2), "1,234,567.89");
    EXPECT_EQ(amountText(80000, 0), "80,000");

    // Labels side by side get fewer ticks on a short axis.
    QFont font;
    // fittingScale chooses the ticks for an axis length in pixels, with labels side by side.
    font.setPixelSize(12);
    const QFontMetricsF fm(font);
    const ValueScale narrow = fittingScale(83328.75, 300, true, fm), wide = fittingScale(83328.75, 1200, true, fm);
    EXPECT_LT(narrow.ticks, wide.ticks);
    // Each tick's share of 300 pixels must hold the top amount's label.
    EXPECT_GE(300 / narrow.ticks, fm.horizontalAdvance(amountText(narrow.top, narrow.decimals)));
}

TEST(ChartAxes, LegendsWrapIntoRows)
{
    QFont font;
    font.setPixelSize(12);
    const QFontMetricsF fm(font);
    const QStringList names{"Materials Science and Engineering", "Physics", "Earth and Planetary Sciences", "Other"};
    const LegendLayout one = layoutLegend(names, fm, 2000), rows = layoutLegend(names, fm, 300);
    // One row at 2000 pixels is 1.3 line spacings high; at 300 pixels the four names need two rows
    // or more.
    EXPECT_EQ(one.height, fm.lineSpacing() * 1.3);
    EXPECT_GE(rows.height, 2 * one.height);
    EXPECT_GT(rows.positions.back().y(), 0);
    for (size_t i = 0; i < size_t(names.size()); ++i) {
        // An entry's right edge is its x plus the swatch and its name; one pixel of slack is
        // allowed past 300.
        const double right = rows.positions[i].x() + rows.swatch + fm.horizontalAdvance(names[int(i)]);
        EXPECT_LE(right, 300 + 1) << names[int(i)].toStdString();
    }
}
