// The search window, File Information and the correction windows at larger fonts and screen scales:
// every caption and button shows its text whole (width, and height for the
// descenders), inside its panel, and each heading of the record list stands
// over the first character of its column.
#include "app/FileInformationDialog.h"
#include "app/GuiWindows.h"
#include "browser/SearchWindow.h"
#include "corrections/ClosePeriodDialog.h"
#include "corrections/CorrectionDialogs.h"
#include "corrections/DeletedRunsWindow.h"
#include "corrections/EditRunDialog.h"
#include "corrections/HistoryWindow.h"
#include "database/engine/Engine.h"
#include "support/ChildTest.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace tarvex;
using namespace tarvex::test;

namespace {

QString shown(QString text)
{
    return text.remove(u'&');
}

QString where(const QWidget* w)
{
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    return name + QStringLiteral(" \"") + shown(w->property("text").toString()) + QStringLiteral("\" ")
           + QStringLiteral("%1,%2 %3x%4").arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height());
}

// Whether the widget lies whole inside its parent: a layout squeezed below
// its least size pushes controls past the panel's edge.
void expectInsideParent(const QWidget* w, const QWidget& window)
{
    if (w->parentWidget() && w->parentWidget() != &window && w->parentWidget()->objectName() != "headingStrip")
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << where(w).toStdString();
}

// The dark pixels (text) of a label drawn at its size, against the same
// label drawn with room to spare: fewer means its text is cut. The label
// lays its text out itself, so this holds whatever font the text falls to.
void expectInkWhole(QLabel* l)
{
    auto ink = [l] {
        const QImage image = l->grab().toImage();
        // In the picture's pixels: at 150% a pixel of the label is 1.5 of them.
        const qreal ratio = image.devicePixelRatio();
        const QRect c = l->contentsRect();
        // Inside a frame, not its lines, whatever the rounding.
        const int off = l->frameWidth() > 0 ? 1 : 0;
        const QRect inside = QRect(QPoint(qRound(c.left() * ratio), qRound(c.top() * ratio)),
                                   QSize(qRound(c.width() * ratio), qRound(c.height() * ratio)))
                                 .intersected(image.rect())
                                 .adjusted(off, off, -2 * off, -2 * off);
        int n = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                n += qGray(image.pixel(x, y)) < 128;
        return n;
    };
    const QRect place = l->geometry();
    const int drawn = ink();
    l->resize(place.size() + QSize(300, 60));
    const int whole = ink();
    l->setGeometry(place);
    EXPECT_GT(whole, 0) << where(l).toStdString();
    EXPECT_EQ(drawn, whole) << where(l).toStdString();
}

// Every caption, button and panel title the window shows, with its text
// whole; a small dialog has fewer than the windows' dozen.
void expectTextsWhole(QWidget& window, int least = 10)
{
    int checked = 0;
    for (QLabel* l : window.findChildren<QLabel*>()) {
        if (!l->isVisibleTo(&window) || l->text().isEmpty() || l->objectName() == "rowsValue")
            continue;  // the Rows value lies under the Delete button by design
        const QFontMetrics fm = l->fontMetrics();
        const QRect room = l->contentsRect().marginsRemoved(QMargins(l->margin(), l->margin(), l->margin(), l->margin()));
        EXPECT_GE(room.height(), fm.height()) << where(l).toStdString();
        if (!l->wordWrap())
            EXPECT_LE(fm.horizontalAdvance(shown(l->text())), room.width()) << where(l).toStdString();
        if (!l->wordWrap())
            expectInkWhole(l);
        expectInsideParent(l, window);
        ++checked;
    }
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(&window) || b->text().isEmpty())
            continue;
        const QFontMetrics fm = b->fontMetrics();
        // The text and what the style puts beside it: the button's margin and frame,
        // or the option's indicator and the gap after it.
        QStyle* style = b->style();
        const int beside = qobject_cast<QRadioButton*>(b)
                               ? style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, b)
                                     + style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, b)
                               : style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b)
                                     + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
        EXPECT_LE(fm.horizontalAdvance(shown(b->text())) + beside, b->width()) << where(b).toStdString();
        EXPECT_LE(fm.height(), b->height()) << where(b).toStdString();
        expectInsideParent(b, window);
        ++checked;
    }
    for (QGroupBox* g : window.findChildren<QGroupBox*>()) {
        EXPECT_LE(g->fontMetrics().horizontalAdvance(g->title()), g->width()) << where(g).toStdString();
        EXPECT_LE(g->minimumSizeHint().height(), g->height()) << where(g).toStdString();
    }
    EXPECT_GT(checked, least);
}

// Each visible heading starts where its column's text starts in the first
// line, found from the record's own values in that line.
void expectHeadingsOverColumns(SearchWindow& f, const std::vector<std::pair<QLabel*, QString>>& columns)
{
    ASSERT_GT(f.listModel->count(), 0);
    const QString line = f.listModel->line(0);
    const QRect item = f.recordList->visualRect(f.listModel->index(0));
    const int margin = f.recordList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, f.recordList) + 1;
    const int textLeft = f.recordList->viewport()->mapTo(&f, item.topLeft()).x() + margin;
    const QFontMetrics fm(f.recordList->font());
    for (const auto& [heading, value] : columns) {
        const int column = line.indexOf(value);
        ASSERT_GE(column, 0) << value.toStdString();
        const int expected = textLeft + fm.horizontalAdvance(line.left(column));
        const int actual = heading->mapTo(&f, heading->contentsRect().topLeft()).x();
        EXPECT_NEAR(actual, expected, 1) << heading->text().toStdString() << " over " << value.toStdString();
        EXPECT_TRUE(heading->isVisibleTo(&f)) << heading->text().toStdString();
    }
}

struct Layouts : UserDatabaseTest {
    Layouts() : UserDatabaseTest(at(2024, 7, 20, 12, 0)) {}

    void runs()
    {
        addRun(db, {1, "Ann Smith", R"(C:\Data\Run\20240701_1.MDB)", at(2024, 7, 1, 9), at(2024, 7, 1, 9), 6.09f,
                    "Olivine traverse", "San Carlos olivine, core to rim", at(2024, 7, 1, 9), at(2024, 7, 1, 11),
                    "Physics", "4711", "Petrology"});
        addRun(db, {2, "Bob Jones", R"(C:\Data\Run\Garnet_zoning.MDB)", at(2024, 7, 2, 9), at(2024, 7, 2, 9), 6.09f,
                    "Garnet rim to core zoning", "Almandine", at(2024, 7, 2, 9), at(2024, 7, 2, 10), "Geology",
                    "4712", "Metals"});
    }

    SearchWindow& shownSearch()
    {
        runs();
        UserFormLoadSearch(t.app, 1);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        SearchWindow& f = searchForm(t.app);
        f.show();
        f.recordList->setCurrentIndex(f.listModel->index(0));
        QApplication::processEvents();
        return f;
    }

    // The whole check of both windows at the font and scale this process has.
    void checkBothWindows()
    {
        SearchWindow& f = shownSearch();
        const QScreen* screen = f.screen();
        SCOPED_TRACE(QStringLiteral("screen %4x%5, font %1 pt, scale %2, dpi %3")
                         .arg(QApplication::font().pointSizeF())
                         .arg(screen->devicePixelRatio())
                         .arg(f.logicalDpiX())
                         .arg(screen->availableGeometry().width())
                         .arg(screen->availableGeometry().height())
                         .toStdString());
        // On a laboratory's screen (the default offscreen one is 800 x 600)
        // the window opens whole.
        if (screen->availableGeometry().width() >= 1024)
            EXPECT_TRUE(screen->availableGeometry().contains(f.frameGeometry())) << where(&f).toStdString();
        EXPECT_EQ(f.fileNameValue->text(), "C:\\Data\\Run\\20240701_1.MDB");
        expectTextsWhole(f);

        const std::vector<std::pair<QLabel*, QString>> columns = {
            {f.dateHeading, QStringLiteral("07/01/2024")}, {f.userHeading, QStringLiteral("Ann Smith")},
            {f.titleHeading, QStringLiteral("Olivine traverse")}, {f.customHeading1, QStringLiteral("Physics")},
            {f.customHeading2, QStringLiteral("4711")}, {f.customHeading3, QStringLiteral("Petrology")},
            {f.fileNameHeading, QStringLiteral("20240701_1.MDB")}};
        expectHeadingsOverColumns(f, columns);
        EXPECT_EQ(f.customHeading1->text(), "Department");
        EXPECT_EQ(f.recordList->accessibleDescription(), "Date, User, Title, Department, Account #, Group, File Name");
        // Enlarged, the list takes the room.
        const QSize start = f.size();
        const QSize listBefore = f.recordList->size();
        f.resize(start + QSize(120, 90));
        QApplication::processEvents();
        // (Unless a small screen made it open below its size, when the
        // panels take their room back first.)
        if (start.expandedTo(f.sizeHint()) == start && f.size() == start + QSize(120, 90))
            EXPECT_EQ(f.recordList->size(), listBefore + QSize(120, 90));
        expectHeadingsOverColumns(f, columns);
        // At the least size the texts are still whole, and the headings go
        // with their columns when the list is scrolled sideways.
        f.resize(f.minimumSize());
        QApplication::processEvents();
        expectTextsWhole(f);
        QScrollBar* sideways = f.recordList->horizontalScrollBar();
        EXPECT_GT(sideways->maximum(), 0);
        sideways->setValue(sideways->maximum() / 2);
        QApplication::processEvents();
        expectHeadingsOverColumns(f, {columns.back()});

        QString name = db;
        FileInfoLoad(t.app, USER, name);
        ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        FileInformationDialog& info = gui(t.app).fileInfoForm();
        info.show();
        QApplication::processEvents();
        expectTextsWhole(info);
        info.resize(info.minimumSize());
        QApplication::processEvents();
        expectTextsWhole(info);
        info.reject();

        checkCorrectionWindows(f);
    }

    // As opened, and at their least size.
    static void expectWholeAtBothSizes(QWidget& w, int least)
    {
        SCOPED_TRACE(w.objectName().toStdString());
        w.show();
        QApplication::processEvents();
        expectTextsWhole(w, least);
        w.resize(w.minimumSize());
        QApplication::processEvents();
        expectTextsWhole(w, least);
        w.hide();
    }

    void checkCorrectionWindows(SearchWindow& f)
    {
        std::optional<StoredRunRow> stored;
        {
            db::Database d = db::Database::open(db, false, true);
            stored = readRun(d, 1);
        }
        ASSERT_TRUE(stored);
        EditRunDialog edit(t.app, *stored, thisProcessAuthor(), &f);
        EXPECT_EQ(edit.customCaption2->text(), "Account #");
        expectWholeAtBothSizes(edit, 10);
        ReasonDialog reason(t.app, QStringLiteral("Delete Billed Runs"),
                            closedPeriodText(QStringLiteral("Some of the selected runs start"), QDate(2024, 6, 30))
                                + QStringLiteral(" Delete all the same? Give the reason."),
                            true, QStringLiteral("Delete"), &f);
        expectWholeAtBothSizes(reason, 3);
        PersonNameDialog person(t.app, QStringLiteral("lab"), &f);
        expectWholeAtBothSizes(person, 3);
        ClosePeriodDialog close(t.app, &f);
        ASSERT_TRUE(close.load());
        expectWholeAtBothSizes(close, 5);
        HistoryWindow history(t.app, &f);
        history.showRun(1);
        expectWholeAtBothSizes(history, 3);
        DeletedRunsWindow deleted(t.app, &f);
        deleted.reload();
        expectWholeAtBothSizes(deleted, 3);
    }
};

// A different application font for one test.
struct AppFont {
    QFont saved = QApplication::font();
    explicit AppFont(qreal points)
    {
        QFont f = saved;
        f.setPointSizeF(points);
        QApplication::setFont(f);
    }
    ~AppFont() { QApplication::setFont(saved); }
};

}  // namespace

TEST_F(Layouts, TextsWholeAndHeadingsOverTheirColumnsAtTheDefaultFont)
{
    checkBothWindows();
}

TEST_F(Layouts, TextsWholeAndHeadingsOverTheirColumnsAtAFourteenPointFont)
{
    AppFont big(14);
    checkBothWindows();
    // The window grew with its font instead of keeping the design's pixels.
    EXPECT_GT(searchForm(t.app).width(), SearchWindow::designSize().width());
}

TEST_F(Layouts, WithoutCustomColumnsFileNameStandsOverTheFileName)
{
    // A database older than the custom fields lists no custom columns.
    runs();
    UserFormLoadSearch(t.app, 1);
    SearchWindow& f = searchForm(t.app);
    f.listModel->setSource(db, QStringLiteral("CreatedDates"), false);
    f.listModel->beginFill();
    f.listModel->append(1);
    f.listModel->endFill();
    f.show();
    QApplication::processEvents();
    EXPECT_FALSE(f.customHeading1->isVisibleTo(&f));
    EXPECT_EQ(f.recordList->accessibleDescription(), "Date, User, Title, File Name");
    expectHeadingsOverColumns(f, {{f.userHeading, QStringLiteral("Ann Smith")},
                                  {f.titleHeading, QStringLiteral("Olivine traverse")},
                                  {f.fileNameHeading, QStringLiteral("20240701_1.MDB")}});
}

// Runs in a child process at the scale, screen and font its environment gives.
TEST_F(Layouts, DISABLED_InTheChildsScale)
{
    std::optional<AppFont> font;
    if (const QString points = childValue("APP_FONT_POINTS"); !points.isEmpty())
        font.emplace(points.toDouble());
    checkBothWindows();
}

TEST(LayoutsScaled, TextsWholeAndHeadingsOverTheirColumnsAtLargerScalesAndOnALaptop)
{
    struct Case { const char* name; const char* variable; const char* value; QSize screen; };
    const Case cases[] = {
        {"150% scale", "QT_SCALE_FACTOR", "1.5", QSize(2880, 1620)},
        {"200% scale", "QT_SCALE_FACTOR", "2", QSize(3840, 2160)},
        // A desktop set to 192 dpi: Qt scales by two from it.
        {"192 dpi", "QT_FONT_DPI", "192", QSize(3840, 2160)},
        // A 14-point font on a laptop's screen.
        {"14 pt on 1366x768", "APP_FONT_POINTS", "14", QSize(1366, 768)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString platform = offscreenWithScreen(dir.filePath(QStringLiteral("screen.json")), c.screen);
        ChildTest child(QStringLiteral("Layouts.DISABLED_InTheChildsScale"),
                        {{QStringLiteral("QT_QPA_PLATFORM"), platform},
                         {QString::fromLatin1(c.variable), QString::fromLatin1(c.value)}});
        EXPECT_EQ(child.waitForEnd(120000), 0) << child.output().toStdString();
    }
}
