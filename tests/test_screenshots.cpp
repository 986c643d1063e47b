// Paints the windows over a small database with a usage report in the log,
// as the README shows them. With TARVEX_SCREENSHOT_DIR set (scripts/screenshots.sh)
// the pictures are saved there.
#include "app/MainWindow.h"
#include "browser/CalculateUsage.h"
#include "browser/SearchWindow.h"
#include "charts/UsageChartsWindow.h"
#include "corrections/EditRunDialog.h"
#include "database/Corrections.h"
#include "database/engine/Engine.h"
#include "log/LogWriter.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <tuple>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Builds the user-database fixture around the moment 12:00 on 2003-04-01, so every run added below
// lies before it.
struct Screenshots : UserDatabaseTest {
    Screenshots() : UserDatabaseTest(at(2003, 4, 1, 12, 0)) {}
};

// A picture with more than one colour: the window painted something.
bool painted(const QImage& image)
{
    // Compares every seventh pixel in each direction with the top-left one and stops at the first
    // that differs. On a 100×50 picture that is 15 columns by 8 rows, 120 samples in all, so a
    // mark narrower than seven pixels that falls between samples goes unseen.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

}  // namespace

TEST_F(Screenshots, BothWindowsPaintOverARealDatabase)
{
    // The database, the log font and its size are set on the app before any window is built or the
    // report runs.
    t.app.state.UserDatabaseName = db;
    t.app.ini.LogWindowFontName = QStringLiteral("Courier New");
    t.app.ini.LogWindowFontSize = 10;
    t.app.ini.LogWindowFontBold = true;
    // Three runs on three days, created at 08:00 each; the first date is the one the list is
    // sorted by at start-up, so they list in the order added.
    addRun(db, {1, "Ann Smith", R"(C:\Data\Run\Olivine 1.MDB)", at(2003, 3, 3, 8), at(2003, 3, 3, 8), 6.09f,
                "Olivine traverse", "San Carlos olivine, core to rim", at(2003, 3, 3, 9, 0), at(2003, 3, 3, 10, 30),
                "Physics", "4711", "Petrology"});
    addRun(db, {2, "Bob Jones", R"(C:\Data\Run\Garnet zoning.MDB)", at(2003, 3, 4, 8), at(2003, 3, 4, 8), 6.09f,
                "Garnet rim to core zoning profile", "Almandine", at(2003, 3, 4, 23, 0), at(2003, 3, 5, 1, 0),
                "Geology", "4712", "Metals"});
    addRun(db, {3, "Cara Lee", R"(C:\Data\Run\Plag.MDB)", at(2003, 3, 6, 8), at(2003, 3, 6, 8), 6.09f,
                "Plagioclase standards", "An50", at(2003, 3, 6, 10, 0), at(2003, 3, 6, 10, 15), "Geology", "4711",
                ""});
    // The main window is placed and shown before the search form loads.
    main->settleStartPlace();
    main->show();
    UserFormLoadSearch(t.app, 1);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    SearchWindow& search = searchForm(t.app);
    search.show();
    // Runs the usage report, then IODumpLog writes the log, so the main window's picture shows the
    // report's text.
    runUsageReport(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    IODumpLog(t.app);
    search.recordList->setCurrentIndex(search.listModel->index(1, 0));
    QApplication::processEvents();

    // Edit Run over the current run, a correction typed in.
    std::optional<StoredRunRow> run;
    {
        // The run is read through a handle of its own inside a block, so that handle is closed
        // before the dialog opens over the database.
        db::Database d = db::Database::open(db, false, true);
        run = readRun(d, 2);
    }
    ASSERT_TRUE(run);
    EditRunDialog edit(t.app, *run, thisProcessAuthor(QStringLiteral("Pat Lee")), &search);
    edit.stopEdit->setText(QStringLiteral("3/5/2003 12:30:00 AM"));
    edit.reasonEdit->setText(QStringLiteral("stop typed an hour late"));
    edit.show();
    QApplication::processEvents();

    // Each window is grabbed once; an 800×600 window at a pixel ratio of 2 must give a 1600×1200
    // picture.
    const std::pair<QWidget*, const char*> windows[] = {
        {&search, "search-window.png"}, {main.get(), "main-window.png"}, {&edit, "edit-run.png"}};
    // With the variable unset or empty the pictures are only checked, never saved.
    const QString out = qEnvironmentVariable("TARVEX_SCREENSHOT_DIR");
    for (const auto& [window, file] : windows) {
        const QImage image = window->grab().toImage();
        EXPECT_EQ(image.size(), window->size() * window->devicePixelRatio()) << file;
        EXPECT_TRUE(painted(image)) << file;
        if (!out.isEmpty())
            EXPECT_TRUE(image.save(QDir(out).filePath(QLatin1String(file)))) << file;
    }
}

TEST_F(Screenshots, UsageChartsPaintOverARealDatabase)
{
    t.app.state.UserDatabaseName = db;
    t.app.ini.LogWindowFontName = QStringLiteral("Courier New");
    t.app.ini.LogWindowFontSize = 10;
    // Eleven runs, November 2002 to March 2003, each as user, title, start, hours of use and
    // department.
    const std::tuple<const char*, const char*, QDateTime, double, const char*> runs[] = {
        {"Ann Smith", "Olivine traverse", at(2002, 11, 4, 9), 3.5, "Physics"},
        {"Bob Jones", "Garnet zoning", at(2002, 11, 19, 13), 6, "Geology"},
        {"Cara Lee", "Plagioclase standards", at(2002, 12, 10, 10), 2, "Geology"},
        {"Ann Smith", "Olivine rims", at(2003, 2, 4, 8), 5, "Physics"},
        {"Dan Wu", "Slag inclusions", at(2003, 2, 11, 14), 4, "Metallurgy"},
        {"Bob Jones", "Garnet zoning II", at(2003, 2, 19, 9), 7.5, "Geology"},
        {"Eve Park", "Zircon overgrowths", at(2003, 3, 3, 10), 3, "Geology"},
        {"Dan Wu", "Weld seams", at(2003, 3, 5, 22), 9, "Metallurgy"},
        {"Cara Lee", "Feldspar traverse", at(2003, 3, 12, 9), 4.5, "Geology"},
        {"Ann Smith", "Olivine cores", at(2003, 3, 18, 13), 2.5, "Physics"},
        {"Fay Moss", "Glass shards", at(2003, 3, 25, 9), 6, ""},
    };
    // n numbers the runs from 1: it names each file (Run1.MDB, …) and the second custom value
    // cycles as 4711, 4712, 4710 for n = 1, 2, 3.
    int n = 0;
    for (const auto& [user, title, start, hours, department] : runs) {
        ++n;
        // The stop is the start plus hours×3600 seconds: 3.5 hours gives 12600 seconds later.
        addRun(db, {1, user, QStringLiteral("Run%1.MDB").arg(n), start, start, 6.09f, title, QString(), start,
                    start.addSecs(qint64(hours * 3600)), department, QStringLiteral("47%1").arg(10 + n % 3),
                    QString()});
    }
    UserFormLoadSearch(t.app, 1);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    openUsageCharts(t.app);
    // The charts window is looked up through gui() and must exist before it is dereferenced; the
    // UI's texts become the failure message.
    ASSERT_TRUE(gui(t.app).usageChartsWindow) << t.ui.texts().join("\n").toStdString();
    UsageChartsWindow& charts = *gui(t.app).usageChartsWindow;
    QApplication::processEvents();
    const QImage image = charts.grab().toImage();
    EXPECT_EQ(image.size(), charts.size() * charts.devicePixelRatio());
    EXPECT_TRUE(painted(image));
    const QString out = qEnvironmentVariable("TARVEX_SCREENSHOT_DIR");
    if (!out.isEmpty())
        EXPECT_TRUE(image.save(QDir(out).filePath(QStringLiteral("usage-charts.png"))));
}
