/*
 * Tests of the main window, each built on its own TestApp and MainWindow: menu captions and
 * enabled states, the File menu's shortcuts, the Output switches, the Edit commands on the log
 * pane, layout on resize, the handshake between two starts, one-time startup, and how key events
 * map to character codes. Results are read from app state and from what TestApp records in
 * t.ui.messages and t.ui.endCodes, not from dialogs on screen. Tests that show the window call
 * setStartupBegun before show.
 */
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "log/LogWriter.h"
#include "support/Fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QLockFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Flattens a menu into its action texts, with "-" for each separator, so a whole menu can be
// compared against one list in a single assertion.
QStringList captions(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

}  // namespace

TEST(MainWindow, MenuBarAsDesigned)
{
    TestApp t;
    MainWindow form(t.app);
    EXPECT_EQ(form.windowTitle(), "Tarvex (User Database and Real Time Usage Log)");
    QStringList top;
    for (QAction* a : form.menuBar()->actions())
        top << a->text();
    EXPECT_EQ(top, (QStringList{"&File", "&Edit", "&Output", "&Help"}));
    EXPECT_EQ(captions(form.menuFile),
              (QStringList{"&New", "&Open", "Open Se&rver Database...", "&Close", "Save &As", "New Server Data&base...",
                           "Save As Ser&ver Database...", "-", "&File Information", "-", "&Import",
                           "I&mport to Server Database...", "&Export", "-", "&Print Log", "Print &Setup", "-", "E&xit"}));
    EXPECT_EQ(captions(form.menuEdit),
              (QStringList{"Cu&t", "&Copy", "&Paste", "-", "&Select All", "Clear &All"}));
    EXPECT_EQ(captions(form.menuOutput),
              (QStringList{"&Debug Mode", "&Extended Format", "&Save To Disk Log", "&ViewDiskLog", "-",
                           "Sum Elapsed Hours Using Custom Fields", "Usage &Charts...", "-", "Deleted &Runs...",
                           "Close &Billing Period..."}));
    EXPECT_EQ(captions(form.menuHelp), (QStringList{"&About TARVEX", "&Help on TARVEX"}));
    for (QMenu* m : {form.menuFile, form.menuEdit, form.menuOutput, form.menuHelp})
        for (QAction* a : m->actions()) {
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
            EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
        }
}

// The File menu answers the desktop's standard keys; no two entries share a
// key, which would leave both dead.
TEST(MainWindow, FileMenuHasTheStandardKeys)
{
    TestApp t;
    MainWindow form(t.app);
    form.setStartupBegun();
    // An entry paired with the empty string must carry no shortcut at all. PortableText is the
    // platform-independent spelling, so the expected strings hold on every desktop.
    const std::pair<QAction*, const char*> keys[] = {
        {form.menuFileNew, "Ctrl+N"},          {form.menuFileOpen, "Ctrl+O"},
        {form.menuFileClose, "Ctrl+W"},        {form.menuFileSaveAs, "Ctrl+Shift+S"},
        {form.menuFilePrintLog, "Ctrl+P"},     {form.menuFileExit, "Ctrl+Q"},
        {form.menuFileFileInformation, ""},    {form.menuFileImport, ""},
        {form.menuFileExport, ""},             {form.menuFilePrintSetup, ""},
    };
    for (const auto& [action, key] : keys)
        EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), QString::fromLatin1(key))
            << action->text().toStdString();
    // Collects every shortcut across the four menus. A second insert of the same text means two
    // entries share a key.
    QSet<QString> taken;
    for (QMenu* m : {form.menuFile, form.menuEdit, form.menuOutput, form.menuHelp})
        for (QAction* a : m->actions())
            for (const QKeySequence& k : a->shortcuts()) {
                EXPECT_FALSE(taken.contains(k.toString())) << k.toString().toStdString();
                taken.insert(k.toString());
            }
    EXPECT_FALSE(taken.contains(QStringLiteral("F1"))) << "F1 is the windows' help key";

    // The key does what the entry does: Print Log of an empty pane warns.
    form.show();
    // Window shortcuts fire only in the active window, so the test waits for activation before
    // sending Ctrl+P.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_P, Qt::ControlModifier);
    // Exactly one message shows that the shortcut fired once and reached the Print Log command.
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].text, "No text in log window to print");
}

TEST(MainWindow, UpdateFormInBothStates)
{
    TestApp t;
    MainWindow form(t.app);
    form.logPane->setPlainText(QStringLiteral("earlier log"));

    // A non-empty UserDatabaseName is what UserFormUpdateForm treats as the open state; it puts
    // that name in brackets in the title.
    t.app.state.UserDatabaseName = QStringLiteral("/lab/Marlix/USER.MDB");
    UserFormUpdateForm(t.app);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(form.windowTitle(), "Tarvex [/lab/Marlix/USER.MDB]");
    // enabledWhenOpen is each entry's state with a database open. Commands that create, open or
    // import into a database are off then; the rest are on.
    struct Entry { QAction* action; bool enabledWhenOpen; };
    const Entry entries[] = {
        {form.menuFileNew, false},   {form.menuFileOpen, false},   {form.menuFileImport, false},
        {form.menuFileOpenServer, false}, {form.menuFileNewServer, false}, {form.menuFileImportServer, false},
        {form.menuFileSaveAsServer, true},
        {form.menuFileClose, true},  {form.menuFileSaveAs, true},  {form.menuFileExport, true},
        {form.menuFileFileInformation, true}, {form.menuFilePrintLog, true}, {form.menuFileExit, true},
        {form.menuOutputDeletedRuns, true}, {form.menuOutputCloseBillingPeriod, true},
    };
    for (const auto& e : entries)
        EXPECT_EQ(e.action->isEnabled(), e.enabledWhenOpen) << e.action->text().toStdString();
    EXPECT_EQ(form.logPane->toPlainText(), "earlier log");

    t.app.state.UserDatabaseName.clear();
    UserFormUpdateForm(t.app);
    EXPECT_EQ(form.windowTitle(), "Tarvex");
    // After closing, the file commands flip to the opposite state. Print Log and Exit stay enabled
    // in both states.
    for (const auto& e : entries) {
        const bool fileCommand = e.action != form.menuFilePrintLog && e.action != form.menuFileExit;
        EXPECT_EQ(e.action->isEnabled(), fileCommand ? !e.enabledWhenOpen : true) << e.action->text().toStdString();
    }
    // The update for the closed state empties the log pane, while the open update kept the earlier
    // text.
    EXPECT_TRUE(form.logPane->toPlainText().isEmpty());
}

TEST(MainWindow, SwitchesFollowTheirMarks)
{
    TestApp t;
    MainWindow form(t.app);
    form.menuOutputSumElapsedHoursUsingCustomFields->trigger();
    EXPECT_TRUE(t.app.state.SumElapsedHoursUsingCustomFields);
    form.menuOutputSumElapsedHoursUsingCustomFields->trigger();
    EXPECT_FALSE(t.app.state.SumElapsedHoursUsingCustomFields);
    EXPECT_FALSE(form.menuOutputSumElapsedHoursUsingCustomFields->isChecked());

    // Debug Mode and Extended Format are independent: turning Debug Mode off leaves Extended
    // Format set.
    form.menuOutputDebugMode->trigger();
    EXPECT_TRUE(t.app.state.DebugMode);
    form.menuOutputExtendedFormat->trigger();
    EXPECT_TRUE(t.app.state.ExtendedFormat);
    form.menuOutputDebugMode->trigger();
    EXPECT_FALSE(t.app.state.DebugMode);

    // No disk log yet: the entry keeps no mark of its own.
    form.menuOutputSaveToDiskLog->trigger();
    EXPECT_FALSE(form.menuOutputSaveToDiskLog->isChecked());
}

TEST(MainWindow, EditMenuActsOnThePaneOnly)
{
    TestApp t;
    MainWindow form(t.app);
    form.logPane->setPlainText(QStringLiteral("alpha beta"));
    QTextCursor c = form.logPane->textCursor();
    c.setPosition(0);
    c.setPosition(5, QTextCursor::KeepAnchor);
    form.logPane->setTextCursor(c);
    // Copy and Cut go through the system clipboard, so Paste puts the cut word back at the cursor
    // and restores the text.
    form.onEditCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha");
    form.onEditCut();
    EXPECT_EQ(form.logPane->toPlainText(), " beta");
    form.onEditPaste();
    EXPECT_EQ(form.logPane->toPlainText(), "alpha beta");
    form.onEditSelectAll();
    EXPECT_EQ(form.logPane->textCursor().selectedText(), "alpha beta");
    // The Edit commands change only the pane's document; nothing is queued for the log writer.
    EXPECT_TRUE(t.app.state.PendingLogText.isEmpty());
}

TEST(MainWindow, ResizeKeepsPaneFlush)
{
    TestApp t;
    MainWindow form(t.app);
    form.setStartupBegun();
    form.show();
    // Growing and shrinking alike, the log pane must cover the whole central area, span the full
    // width and reach the window's last row.
    for (QSize size : {QSize(300, 200), QSize(1200, 900), QSize(640, 299)}) {
        form.resize(size);
        // Lets the layout apply the resize before geometries are read.
        QCoreApplication::processEvents();
        const QRect area = form.centralWidget()->geometry();
        EXPECT_EQ(form.logPane->geometry(), area);
        EXPECT_EQ(area.width(), form.width());
        EXPECT_EQ(area.bottom(), form.height() - 1);
    }
}

// A second start asks the running one to bring its window forward, says so
// and ends; it shows no box to click away.
TEST(MainWindow, SecondStartBringsTheRunningWindowForward)
{
    QTemporaryDir lockDir;
    TestApp running;
    MainWindow runningForm(running.app);
    runningForm.setStartupBegun();
    // The program path and the lock folder together name the lock, so a second SingleInstance with
    // the same path in the same folder contends for it.
    SingleInstance first("/opt/lab/tarvex", lockDir.path());
    ASSERT_TRUE(runningForm.load(first));
    // Starting minimized lets the test see the show request restore the window.
    runningForm.showMinimized();
    QCoreApplication::processEvents();

    // The second start blocks on its socket: it runs beside this thread's event loop.
    std::atomic<int> answered = -1;
    std::thread second([&] {
        SingleInstance other("/opt/lab/tarvex", lockDir.path());
        answered = !other.acquire() && other.askHolderToShow();
    });
    // qWaitFor keeps this thread's event loop running, which the running form needs in order to
    // answer the other start.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered >= 0; }, 10000));
    second.join();
    EXPECT_EQ(answered, 1);
    EXPECT_FALSE(runningForm.isMinimized());
    EXPECT_TRUE(runningForm.isVisible());
    EXPECT_TRUE(running.ui.messages.empty());

    // Another installation is another program.
    SingleInstance elsewhere("/srv/other/tarvex", lockDir.path());
    // A different program path in the same lock folder is a separate lock, so it is acquired even
    // while the first is held.
    EXPECT_TRUE(elsewhere.acquire());

    // A holder that does not answer (no socket): the second start still ends quietly.
    first.release();
    QLockFile silent(first.lockFileName());
    ASSERT_TRUE(silent.tryLock(0));
    TestApp t;
    MainWindow form(t.app);
    SingleInstance refused("/opt/lab/tarvex", lockDir.path());
    // The notice goes to standard output rather than to a message box, so stdout is captured to
    // check it.
    testing::internal::CaptureStdout();
    EXPECT_THROW(form.load(refused), ProgramEnded);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(t.ui.messages.empty());
    // The start ends with code 0, recorded once, and without a message box.
    EXPECT_EQ(t.ui.endCodes, std::vector<int>{0});
    EXPECT_NE(said.find("Tarvex is already running"), std::string::npos) << said;
    EXPECT_EQ(said.find("Task Manager"), std::string::npos) << said;

    // Once the lock is freed, a new start acquires it again.
    silent.unlock();
    SingleInstance after("/opt/lab/tarvex", lockDir.path());
    EXPECT_TRUE(after.acquire());
}

TEST(MainWindow, StartupRunsOnceAndEndsOnPathFailure)
{
    TestApp t;
    ProgramDir dir;
    // exeDir points at a folder that was never created, so startup fails on the path.
    t.app.exeDir = dir.file("missing/Marlix");
    t.app.exeBaseName = QStringLiteral("tarvex");
    MainWindow form(t.app);
    // ProgramEnded carries the end out of startup, and the end code is recorded in t.ui.endCodes.
    EXPECT_THROW(form.startup(), ProgramEnded);
    EXPECT_EQ(t.ui.endCodes.size(), 1u);
    // A second activation does nothing.
    form.startup();
    EXPECT_EQ(t.ui.endCodes.size(), 1u);
}

TEST(MainWindow, HasTheProgramIcon)
{
    TestApp t;
    MainWindow form(t.app);
    EXPECT_FALSE(form.windowIcon().isNull());
    EXPECT_FALSE(form.windowIcon().availableSizes().isEmpty());
}

// Keys typed into the pane reach the disk log whenever they yield a
// character code, control codes included; Delete and the arrows yield none.
TEST(MainWindow, KeysYieldingACharacterCodeAreEchoed)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char16_t* text;
        // expected is the code keyAsciiOf must return; -1 means the key yields no code and nothing
        // is echoed.
        int expected;
    };
    // Text from the event wins when present, except for Delete, which yields no code even with
    // "\x7f". With empty text, Ctrl plus a key derives the control code from the key's ASCII value
    // minus 64: B gives 2, Z gives 26, '[' 0x5B gives 27, '_' 0x5F gives 31. Adding Alt yields
    // none, and Enter maps to 13 like Return.
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, u"a", 'a'},
        {Qt::Key_Eacute, Qt::NoModifier, u"\u00e9", 0xE9},
        {Qt::Key_Return, Qt::NoModifier, u"\r", 13},
        {Qt::Key_Enter, Qt::NoModifier, u"", 13},
        {Qt::Key_Backspace, Qt::NoModifier, u"\b", 8},
        {Qt::Key_Tab, Qt::NoModifier, u"\t", 9},
        {Qt::Key_Escape, Qt::NoModifier, u"\x1b", 27},
        {Qt::Key_Delete, Qt::NoModifier, u"\x7f", -1},
        {Qt::Key_Delete, Qt::NoModifier, u"", -1},
        {Qt::Key_A, Qt::ControlModifier, u"\x01", 1},
        {Qt::Key_B, Qt::ControlModifier, u"\x02", 2},
        // The same control codes where the platform gives no text.
        {Qt::Key_B, Qt::ControlModifier, u"", 2},
        {Qt::Key_Z, Qt::ControlModifier, u"", 26},
        {Qt::Key_BracketLeft, Qt::ControlModifier, u"", 27},
        {Qt::Key_Underscore, Qt::ControlModifier, u"", 31},
        {Qt::Key_B, Qt::ControlModifier | Qt::AltModifier, u"", -1},
        {Qt::Key_Left, Qt::NoModifier, u"", -1},
        {Qt::Key_F1, Qt::NoModifier, u"", -1},
    };
    for (const Case& c : cases) {
        const QKeyEvent e(QEvent::KeyPress, c.key, c.modifiers, QString::fromUtf16(c.text));
        EXPECT_EQ(LogPane::keyAsciiOf(e), c.expected) << int(c.key) << " " << int(c.modifiers);
    }
}
