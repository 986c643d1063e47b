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
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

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
              (QStringList{"&New", "&Open", "&Close", "Save &As", "-", "&File Information", "-", "&Import",
                           "&Export", "-", "&Print Log", "Print &Setup", "-", "E&xit"}));
    EXPECT_EQ(captions(form.menuEdit),
              (QStringList{"Cu&t", "&Copy", "&Paste", "-", "&Select All", "Clear &All"}));
    EXPECT_EQ(captions(form.menuOutput),
              (QStringList{"&Debug Mode", "&Extended Format", "&Save To Disk Log", "&ViewDiskLog", "-",
                           "Sum Elapsed Hours Using Custom Fields", "Usage &Charts..."}));
    EXPECT_EQ(captions(form.menuHelp), (QStringList{"&About TARVEX", "&Help on TARVEX"}));
    for (QMenu* m : {form.menuFile, form.menuEdit, form.menuOutput, form.menuHelp})
        for (QAction* a : m->actions()) {
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
            EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
        }
}

TEST(MainWindow, UpdateFormInBothStates)
{
    TestApp t;
    MainWindow form(t.app);
    form.logPane->setPlainText(QStringLiteral("earlier log"));

    t.app.state.UserDatabaseName = QStringLiteral("/lab/Marlix/USER.MDB");
    UserFormUpdateForm(t.app);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(form.windowTitle(), "Tarvex [/lab/Marlix/USER.MDB]");
    struct Entry { QAction* action; bool enabledWhenOpen; };
    const Entry entries[] = {
        {form.menuFileNew, false},   {form.menuFileOpen, false},   {form.menuFileImport, false},
        {form.menuFileClose, true},  {form.menuFileSaveAs, true},  {form.menuFileExport, true},
        {form.menuFileFileInformation, true}, {form.menuFilePrintLog, true}, {form.menuFileExit, true},
    };
    for (const auto& e : entries)
        EXPECT_EQ(e.action->isEnabled(), e.enabledWhenOpen) << e.action->text().toStdString();
    EXPECT_EQ(form.logPane->toPlainText(), "earlier log");

    t.app.state.UserDatabaseName.clear();
    UserFormUpdateForm(t.app);
    EXPECT_EQ(form.windowTitle(), "Tarvex");
    for (const auto& e : entries) {
        const bool fileCommand = e.action != form.menuFilePrintLog && e.action != form.menuFileExit;
        EXPECT_EQ(e.action->isEnabled(), fileCommand ? !e.enabledWhenOpen : true) << e.action->text().toStdString();
    }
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
    form.onEditCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha");
    form.onEditCut();
    EXPECT_EQ(form.logPane->toPlainText(), " beta");
    form.onEditPaste();
    EXPECT_EQ(form.logPane->toPlainText(), "alpha beta");
    form.onEditSelectAll();
    EXPECT_EQ(form.logPane->textCursor().selectedText(), "alpha beta");
    EXPECT_TRUE(t.app.state.PendingLogText.isEmpty());
}

TEST(MainWindow, ResizeKeepsPaneFlush)
{
    TestApp t;
    MainWindow form(t.app);
    form.setStartupBegun();
    form.show();
    for (QSize size : {QSize(300, 200), QSize(1200, 900), QSize(640, 299)}) {
        form.resize(size);
        QCoreApplication::processEvents();
        const QRect area = form.centralWidget()->geometry();
        EXPECT_EQ(form.logPane->geometry(), area);
        EXPECT_EQ(area.width(), form.width());
        EXPECT_EQ(area.bottom(), form.height() - 1);
    }
}

TEST(MainWindow, SecondInstanceIsRefused)
{
    QTemporaryDir lockDir;
    SingleInstance first("/opt/lab/tarvex", lockDir.path());
    ASSERT_TRUE(first.acquire());

    TestApp t;
    MainWindow form(t.app);
    SingleInstance second("/opt/lab/tarvex", lockDir.path());
    EXPECT_THROW(form.load(second), ProgramEnded);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].title, "TARVEX");
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
    EXPECT_EQ(t.ui.messages[0].text,
              "TARVEX is already running, click OK, then type <ctrl> <esc> for the Task Manager and select "
              "TARVEX.EXE from the Task List");

    // Another installation is another program.
    SingleInstance elsewhere("/srv/other/tarvex", lockDir.path());
    EXPECT_TRUE(elsewhere.acquire());

    first.release();
    SingleInstance after("/opt/lab/tarvex", lockDir.path());
    EXPECT_TRUE(after.acquire());
}

TEST(MainWindow, StartupRunsOnceAndEndsOnPathFailure)
{
    TestApp t;
    ProgramDir dir;
    t.app.exeDir = dir.file("missing/Marlix");
    t.app.exeBaseName = QStringLiteral("tarvex");
    MainWindow form(t.app);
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

// Keys typed into the pane reach the disk log only when they yield a
// printable character or one of the control characters the log keeps.
TEST(MainWindow, OnlyPrintableKeysAndLineControlsAreEchoed)
{
    struct Case {
        Qt::Key key;
        const char16_t* text;
        int expected;
    };
    const Case cases[] = {
        {Qt::Key_A, u"a", 'a'},           {Qt::Key_Eacute, u"\u00e9", 0xE9},
        {Qt::Key_Return, u"\r", 13},      {Qt::Key_Enter, u"", 13},
        {Qt::Key_Backspace, u"\b", 8},    {Qt::Key_Tab, u"\t", 9},
        {Qt::Key_Escape, u"\x1b", 27},    {Qt::Key_Delete, u"\x7f", -1},
        {Qt::Key_A, u"\x01", -1},  // Ctrl+A
        {Qt::Key_Left, u"", -1},
    };
    for (const Case& c : cases) {
        const QKeyEvent e(QEvent::KeyPress, c.key, Qt::NoModifier, QString::fromUtf16(c.text));
        EXPECT_EQ(LogPane::keyAsciiOf(e), c.expected) << int(c.key);
    }
}
