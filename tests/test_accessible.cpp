/*
 * Checks what assistive technology gets from the program's windows. Every text box and list in
 * each window needs a spoken name, and labelled search boxes must be their labels' buddies and be
 * named by them. Custom field boxes take their captions from the configuration, and the edit
 * actions carry the desktop's standard keys. Help opened from the About box has to stand beside it
 * without modality; that check needs a full-sized screen, so it is disabled and run in a child
 * process that has an offscreen screen of its own.
 */
#include "app/AboutBox.h"
#include "app/FileInformationDialog.h"
#include "app/MainWindow.h"
#include "app/QtUiPort.h"
#include "browser/SearchWindow.h"
#include "corrections/ClosePeriodDialog.h"
#include "corrections/CorrectionDialogs.h"
#include "corrections/DeletedRunsWindow.h"
#include "corrections/EditRunDialog.h"
#include "corrections/HistoryWindow.h"
#include "support/ChildTest.h"
#include "support/Fixture.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// What a screen reader announces for a control.
QString spokenName(QWidget* w)
{
    // The name comes from Qt's accessibility layer; a widget without an interface gets an empty
    // name, which the checks count as a failure.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// Every control that takes text or shows a list, in a window.
QList<QWidget*> textBoxesAndLists(QWidget& window)
{
    QList<QWidget*> out;
    // findChildren searches the whole tree, and a QTextBrowser is caught through its QTextEdit
    // base.
    for (QWidget* w : window.findChildren<QWidget*>())
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w) || qobject_cast<QPlainTextEdit*>(w)
            || qobject_cast<QTextEdit*>(w))
            out << w;
    return out;
}

void expectEveryBoxNamed(QWidget& window)
{
    const QList<QWidget*> boxes = textBoxesAndLists(window);
    // An empty list fails as well, so a window whose boxes were not found cannot pass without
    // being checked.
    EXPECT_FALSE(boxes.isEmpty()) << window.objectName().toStdString();
    for (QWidget* w : boxes)
        EXPECT_FALSE(spokenName(w).isEmpty()) << window.objectName().toStdString() << " / "
                                              << w->objectName().toStdString() << " ("
                                              << w->metaObject()->className() << ")";
}

}  // namespace

TEST(Accessible, EveryTextBoxAndListOfEveryWindowHasAName)
{
    TestApp t;
    MainWindow main(t.app);
    main.setStartupBegun();
    expectEveryBoxNamed(main);
    SearchWindow& search = searchForm(t.app);
    expectEveryBoxNamed(search);
    FileInformationDialog info(t.app);
    expectEveryBoxNamed(info);
    StoredRunRow run;
    run.rowid = 1;
    // Only the rowid is set; the dialog is built but never shown.
    EditRunDialog edit(t.app, run, thisProcessAuthor());
    expectEveryBoxNamed(edit);
    ReasonDialog reason(t.app, QStringLiteral("Delete Billed Runs"), QStringLiteral("Delete?"), true,
                        QStringLiteral("Delete"));
    expectEveryBoxNamed(reason);
    PersonNameDialog person(t.app, QStringLiteral("lab"));
    expectEveryBoxNamed(person);
    ClosePeriodDialog close(t.app);
    expectEveryBoxNamed(close);
    HistoryWindow history(t.app);
    expectEveryBoxNamed(history);
    DeletedRunsWindow deleted(t.app);
    expectEveryBoxNamed(deleted);
}

TEST(Accessible, SearchBoxesAreNamedAndReachedByTheirLabels)
{
    TestApp t;
    SearchWindow& f = searchForm(t.app);
    // Each label must have its box as buddy, which is how the box gets the label's text as its
    // spoken name.
    const std::pair<QLabel*, QLineEdit*> labelled[] = {
        {f.matchStringLabel, f.matchStringEdit}, {f.dateFromLabel, f.dateFromEdit}, {f.dateToLabel, f.dateToEdit}};
    for (const auto& [label, box] : labelled) {
        EXPECT_EQ(label->buddy(), box) << label->text().toStdString();
        EXPECT_EQ(spokenName(box), label->text());
    }
}

namespace {

struct OpenDatabase : UserDatabaseTest {
    OpenDatabase() : UserDatabaseTest(at(2003, 4, 1, 12, 0)) {}
};

}  // namespace

TEST_F(OpenDatabase, CustomFieldBoxesTakeTheConfiguredCaptions)
{
    // Blanked before the file information is loaded, so the third box has to fall back to a name
    // of its own.
    t.app.ini.CustomLabel3 = QString();
    QString name = db;
    FileInfoLoad(t.app, USER, name);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    FileInformationDialog& f = gui(t.app).fileInfoForm();
    EXPECT_EQ(spokenName(f.customEdit1), "Department");
    EXPECT_EQ(spokenName(f.customEdit2), "Account #");
    // A caption the configuration leaves blank still leaves the box a name.
    EXPECT_EQ(spokenName(f.customEdit3), "Custom field 3");
}

TEST(Accessible, EditMenuShowsTheDesktopsStandardKeys)
{
    TestApp t;
    MainWindow main(t.app);
    const std::pair<QAction*, QKeySequence::StandardKey> keys[] = {{main.menuEditCut, QKeySequence::Cut},
                                                                   {main.menuEditCopy, QKeySequence::Copy},
                                                                   {main.menuEditPaste, QKeySequence::Paste},
                                                                   {main.menuEditSelectAll, QKeySequence::SelectAll}};
    for (const auto& [action, key] : keys) {
        EXPECT_FALSE(action->shortcut().isEmpty()) << action->text().toStdString();
        // Compared with the platform's sequence for each standard key rather than with a fixed
        // chord, so the test holds on any desktop.
        EXPECT_EQ(action->shortcut(), QKeySequence(key)) << action->text().toStdString();
    }
}

// Runs in a child on a full-HD screen, where there is room beside the About box.
TEST(Accessible, DISABLED_HelpFromTheAboutBox)
{
    // Disabled so that ordinary runs skip it; the test below runs it by name in a child process on
    // a 1920x1080 offscreen screen.
    TestApp t;
    ProgramDir dir;
    dir.write("MARLIX.HLP", "<html><body><a name=\"id1\">Tarvex</a></body></html>");
    MainWindow main(t.app);
    main.setStartupBegun();
    main.show();
    AboutBox about(t.app, &main);
    about.open();
    about.activateWindow();
    QApplication::processEvents();
    // The About box has to be the active window, so the help opens against it.
    ASSERT_EQ(QApplication::activeWindow(), &about);
    // Modal to the main window only: other windows (the help) take input.
    EXPECT_EQ(about.windowModality(), Qt::WindowModal);

    // A real QtUiPort, so showHelp makes an actual window.
    QtUiPort port;
    port.showHelp(dir.file("MARLIX.HLP"), 1);
    QTextBrowser* help = nullptr;
    // The help is found among the top-level widgets; if there are several, the last QTextBrowser
    // wins.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QTextBrowser*>(w))
            help = b;
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->windowModality(), Qt::NonModal);
    EXPECT_EQ(help->parentWidget(), nullptr);
    // Beside the About box, which asked for it, not at the screen's corner.
    EXPECT_FALSE(help->frameGeometry().intersects(about.frameGeometry()))
        << help->x() << "," << help->y() << " about " << about.x() << "," << about.y();
    const QRect h = help->frameGeometry(), a = about.frameGeometry();
    // QRect::right() is left + width - 1, so right() + 1 equal to the other frame's left means the
    // frames touch with no gap, on either side.
    EXPECT_TRUE(h.left() == a.right() + 1 || h.right() + 1 == a.left());
    EXPECT_EQ(h.top(), a.top());
    // The whole frame must also fit inside the screen's available area.
    EXPECT_TRUE(help->screen()->availableGeometry().contains(h));
    help->close();
    about.reject();
}

TEST(Accessible, HelpFromTheAboutBoxIsModelessAndBesideIt)
{
    QTemporaryDir dir;
    // Runs only the disabled test, with QT_QPA_PLATFORM naming an offscreen screen described in a
    // JSON file in a temporary directory.
    ChildTest child(QStringLiteral("Accessible.DISABLED_HelpFromTheAboutBox"),
                    {{QStringLiteral("QT_QPA_PLATFORM"),
                      offscreenWithScreen(dir.filePath(QStringLiteral("screen.json")), QSize(1920, 1080))}});
    // Waits up to 120000 ms, and prints the child's output when it does not end with 0.
    EXPECT_EQ(child.waitForEnd(120000), 0) << child.output().toStdString();
}
