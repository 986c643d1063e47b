// Paints both windows over a small database with a usage report in the log,
// as the README shows them. With TARVEX_SCREENSHOT_DIR set (scripts/screenshots.sh)
// the pictures are saved there.
#include "app/MainWindow.h"
#include "browser/CalculateUsage.h"
#include "browser/SearchWindow.h"
#include "log/LogWriter.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

struct Screenshots : UserDatabaseTest {
    Screenshots() : UserDatabaseTest(at(2003, 4, 1, 12, 0)) {}
};

// A picture with more than one colour: the window painted something.
bool painted(const QImage& image)
{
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
    t.app.state.UserDatabaseName = db;
    t.app.ini.LogWindowFontName = QStringLiteral("Courier New");
    t.app.ini.LogWindowFontSize = 10;
    t.app.ini.LogWindowFontBold = true;
    addRun(db, {1, "Ann Smith", R"(C:\Data\Run\Olivine 1.MDB)", at(2003, 3, 3, 8), at(2003, 3, 3, 8), 6.09f,
                "Olivine traverse", "San Carlos olivine, core to rim", at(2003, 3, 3, 9, 0), at(2003, 3, 3, 10, 30),
                "Physics", "4711", "Petrology"});
    addRun(db, {2, "Bob Jones", R"(C:\Data\Run\Garnet zoning.MDB)", at(2003, 3, 4, 8), at(2003, 3, 4, 8), 6.09f,
                "Garnet rim to core zoning profile", "Almandine", at(2003, 3, 4, 23, 0), at(2003, 3, 5, 1, 0),
                "Geology", "4712", "Metals"});
    addRun(db, {3, "Cara Lee", R"(C:\Data\Run\Plag.MDB)", at(2003, 3, 6, 8), at(2003, 3, 6, 8), 6.09f,
                "Plagioclase standards", "An50", at(2003, 3, 6, 10, 0), at(2003, 3, 6, 10, 15), "Geology", "4711",
                ""});
    main->settleStartPlace();
    main->show();
    UserFormLoadSearch(t.app, 1);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    SearchWindow& search = searchForm(t.app);
    search.show();
    runUsageReport(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    IODumpLog(t.app);
    search.recordList->setCurrentIndex(search.listModel->index(1, 0));
    QApplication::processEvents();

    const std::pair<QWidget*, const char*> windows[] = {{&search, "search-window.png"}, {main.get(), "main-window.png"}};
    const QString out = qEnvironmentVariable("TARVEX_SCREENSHOT_DIR");
    for (const auto& [window, file] : windows) {
        const QImage image = window->grab().toImage();
        EXPECT_EQ(image.size(), window->size() * window->devicePixelRatio()) << file;
        EXPECT_TRUE(painted(image)) << file;
        if (!out.isEmpty())
            EXPECT_TRUE(image.save(QDir(out).filePath(QLatin1String(file)))) << file;
    }
}
