#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "app/WindowPlacement.h"
#include "browser/SearchWindow.h"
#include "support/ChildTest.h"
#include "support/Fixture.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// A search window of the design size and a main window wide enough for a
// report line, both with a title bar, on the screens the laboratory has.
const QSize SearchFrame(817, 537);
const QSize MainFrame(1281, 333);
constexpr int MainMinHeight = 194;

struct ScreenCase {
    const char* name;
    QRect available;
    bool sideBySide;
};

const ScreenCase Screens[] = {
    {"laptop 1366x768", {0, 0, 1366, 768}, false},
    {"laptop with a panel", {0, 27, 1366, 741}, false},
    {"full HD", {0, 0, 1920, 1080}, false},
    {"full HD, second monitor", {1920, 0, 1920, 1080}, false},
    {"1280x1024", {0, 0, 1280, 1024}, false},
    {"wide 2560x1440", {0, 0, 2560, 1440}, true},
    {"small 1024x600", {0, 0, 1024, 600}, false},
};

}  // namespace

TEST(StartPlaces, NeitherWindowCoversTheOtherOnEveryScreen)
{
    for (const ScreenCase& c : Screens) {
        SCOPED_TRACE(c.name);
        const StartPlaces p = startPlaces(c.available, SearchFrame, MainFrame, MainMinHeight);
        EXPECT_FALSE(p.search.intersects(p.main)) << "search " << p.search.x() << "," << p.search.y();
        EXPECT_TRUE(c.available.contains(p.search));
        EXPECT_TRUE(c.available.contains(p.main));
        EXPECT_EQ(p.search.topLeft(), c.available.topLeft());
        // The log keeps its whole report width wherever the screen has it.
        EXPECT_EQ(p.main.width(), std::min(MainFrame.width(), c.available.width()));
        EXPECT_GE(p.main.height(), MainMinHeight);
        if (c.sideBySide) {
            EXPECT_EQ(p.main.left(), p.search.right() + 1);
            EXPECT_EQ(p.main.top(), p.search.top());
        } else {
            // Below the search window, down to the bottom of the screen.
            EXPECT_EQ(p.main.top(), p.search.bottom() + 1);
            EXPECT_EQ(p.main.bottom(), c.available.bottom());
        }
    }
}

TEST(StartPlaces, ALowScreenShortensTheSearchWindowNotTheLog)
{
    const QRect low(0, 0, 1024, 600);
    const StartPlaces p = startPlaces(low, SearchFrame, MainFrame, 200);
    EXPECT_EQ(p.main.height(), 200);
    EXPECT_EQ(p.search.height(), 400);
    EXPECT_EQ(p.search.width(), SearchFrame.width());
}

TEST(ShownOnScreens, OnlyWhereTheTitleBarAndMostOfTheWindowAreSeen)
{
    const QList<QRect> one{{0, 0, 1920, 1080}};
    const QList<QRect> two{{0, 0, 1920, 1080}, {1920, 0, 1366, 768}};
    struct Case {
        const char* name;
        QRect frame;
        QList<QRect> screens;
        bool shown;
    } const cases[] = {
        {"inside", {100, 100, 800, 500}, one, true},
        {"on the second monitor", {2000, 100, 800, 500}, two, true},
        {"on a monitor now gone", {2000, 100, 800, 500}, one, false},
        {"title bar above the screen", {100, -40, 800, 500}, one, false},
        {"mostly below the screen", {100, 900, 800, 500}, one, false},
        {"a quarter hanging off the bottom", {100, 705, 800, 500}, one, true},
        {"astride two monitors, mostly on the first", {1500, 100, 800, 500}, two, true},
        {"no place kept", {}, one, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownOnScreens(c.frame, c.screens), c.shown) << c.name;
}

TEST(BesidePlace, HelpGoesBesideTheWindowItServes)
{
    const QRect screen(0, 0, 1366, 768);
    const QSize help(640, 520);
    struct Case {
        const char* name;
        QRect served;
        QRect expected;
    } const cases[] = {
        {"room on the right", {100, 100, 527, 520}, {627, 100, 640, 520}},
        {"room on the left only", {700, 100, 527, 520}, {60, 100, 640, 520}},
        {"no room either side: over its right-hand side", {300, 100, 900, 520}, {726, 100, 640, 520}},
        {"low on the screen: lifted to stay on it", {100, 500, 527, 200}, {627, 248, 640, 520}},
    };
    for (const Case& c : cases) {
        const QRect r = besidePlace(c.served, help, screen);
        EXPECT_EQ(r, c.expected) << c.name << ": " << r.x() << "," << r.y();
        EXPECT_TRUE(screen.contains(r)) << c.name;
    }
}

namespace {

// The program's two windows as the start-up makes them: the main window
// loaded and shown, the configuration read, then the search window.
struct Windows {
    TestApp t;
    QTemporaryDir lockDir;
    std::unique_ptr<MainWindow> main;
    SearchWindow* search = nullptr;

    explicit Windows(const QString& programDir)
    {
        t.app.state.ProgramPath = programDir + u'/';
        t.app.ini.LogWindowFontName = QStringLiteral("Courier New");
        t.app.ini.LogWindowFontSize = 10;
        t.app.ini.LogWindowFontBold = true;
        main = std::make_unique<MainWindow>(t.app);
        main->setStartupBegun();
        SingleInstance instance(QStringLiteral("/opt/lab/tarvex"), lockDir.path());
        EXPECT_TRUE(main->load(instance));
        main->show();
        main->settleStartPlace();
        search = &searchForm(t.app);
        search->show();
        QApplication::processEvents();
    }
    ~Windows()
    {
        delete search;
        main.reset();
    }
    // The part of the log pane that shows text, in screen coordinates.
    QRect logArea() const
    {
        QWidget* view = main->logPane->viewport();
        return {view->mapToGlobal(QPoint(0, 0)), view->size()};
    }
};

void checkStartPlaces(const Windows& w)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect log = w.logArea();
    EXPECT_FALSE(w.search->frameGeometry().intersects(log));
    EXPECT_FALSE(w.main->frameGeometry().intersects(w.search->frameGeometry()));
    EXPECT_TRUE(available.contains(w.main->frameGeometry()));
    EXPECT_TRUE(available.contains(w.search->frameGeometry()));
    // A whole report line and some lines of the log are seen.
    const QFontMetrics metrics(w.main->logFont());
    EXPECT_GE(log.width(), metrics.horizontalAdvance(QString(MainWindow::ReportColumns, u'0')));
    EXPECT_GE(log.height(), 5 * metrics.lineSpacing());
    // Its start size (at least the design's), less the height a low screen
    // keeps for the main window below it, never below its least size.
    const QSize start = w.search->startSize();
    EXPECT_EQ(start, start.expandedTo(SearchWindow::designSize()));
    EXPECT_EQ(w.search->width(), start.width());
    EXPECT_LE(w.search->height(), start.height());
    EXPECT_GE(w.search->height(), w.search->minimumHeight());
    if (w.main->frameGeometry().top() < w.search->frameGeometry().bottom())
        EXPECT_EQ(w.search->height(), start.height());  // beside the main window, whole

    // A report line in the log font needs no scrolling sideways.
    QTextCharFormat format;
    format.setFont(w.main->logFont());
    QTextCursor(w.main->logPane->document()).insertText(QString(MainWindow::ReportColumns, u'W'), format);
    QApplication::processEvents();
    EXPECT_EQ(w.main->logPane->horizontalScrollBar()->maximum(), 0);
}

}  // namespace

// Runs in a child process whose offscreen screen has the size in SCREEN.
TEST(WindowsAtStart, DISABLED_OnTheChildsScreen)
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    ASSERT_EQ(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()), childValue("SCREEN"));
    ProgramDir dir;

    QRect startMain, startSearch;
    int listWidth = 0, closeTop = 0;
    {
        Windows first(dir.path());
        checkStartPlaces(first);
        startMain = first.main->geometry();
        startSearch = first.search->geometry();
        listWidth = first.search->recordList->width();
        closeTop = first.search->closeButton->y();
        // The user moves and enlarges both, then the program ends.
        first.search->setGeometry(QRect(QPoint(40, 30), startSearch.size() + QSize(120, 90)));
        first.main->setGeometry(200, 150, 900, 400);
        QApplication::processEvents();
        rememberWindowPlaces(first.t.app);
    }
    {
        Windows again(dir.path());
        EXPECT_TRUE(again.main->placeRestored());
        EXPECT_EQ(again.main->geometry(), QRect(200, 150, 900, 400));
        EXPECT_EQ(again.search->geometry(), QRect(QPoint(40, 30), startSearch.size() + QSize(120, 90)));
        // The list took the extra room; the buttons below it moved down with the edge.
        EXPECT_EQ(again.search->recordList->width() - 120, listWidth);
        EXPECT_EQ(again.search->closeButton->y() - 90, closeTop);
    }
    {
        // Places no screen shows any more (a monitor taken away) are not taken.
        QSettings settings;
        settings.setValue(QStringLiteral("Windows/FormMAIN/frame"), QRect(5000, 100, 900, 400));
        settings.setValue(QStringLiteral("Windows/FormSEARCH/frame"), QRect(100, 5000, 900, 400));
    }
    {
        Windows moved(dir.path());
        EXPECT_FALSE(moved.main->placeRestored());
        EXPECT_EQ(moved.main->geometry(), startMain);
        EXPECT_EQ(moved.search->geometry(), startSearch);
        checkStartPlaces(moved);
    }
}

TEST(WindowsAtStart, NeitherHidesTheLogAndPlacesComeBackOnTheLaboratorysScreens)
{
    for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
        const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir dir;
        const QString platform = offscreenWithScreen(dir.filePath(QStringLiteral("screen.json")), size);
        ChildTest child(QStringLiteral("WindowsAtStart.DISABLED_OnTheChildsScreen"),
                        {{QStringLiteral("QT_QPA_PLATFORM"), platform},
                         {QStringLiteral("SCREEN"), name}});
        EXPECT_EQ(child.waitForEnd(120000), 0) << child.output().toStdString();
    }
}
