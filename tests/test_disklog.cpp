/*
 * Drives the disk log, the log viewer and log printing through the main window's menu actions and
 * key events. It uses a scripted UI port that records messages, file requests and started programs
 * instead of showing anything. The fixture points the program and user data paths at a temporary
 * ProgramDir and builds the window on an App that talks to that port. Each test queues the port's
 * answers before triggering a menu action, because the port hands them out while the action runs.
 * Text reaches the pane and the disk log only when IODumpLog flushes what IOWriteLog buffered.
 * Printing is redirected into a PDF whose pages the fixture counts.
 */
#include "app/MainWindow.h"
#include "common/ErrorGuard.h"
#include "log/DiskLog.h"
#include "log/LogPrinting.h"
#include "log/LogWriter.h"
#include "support/Fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QPageSize>
#include <QPrinter>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Prints into a PDF file instead of asking for a printer.
class PdfUiPort : public ScriptedUiPort {
public:
    // Target of every print; SetUp puts it in the test folder, and printDialog hands it to each
    // printer it sees.
    QString pdfPath;
    // Sets the printer to PDF output before the scripted base answers, so a queued true prints to
    // the file and no queued answer cancels. It also records whether the caller offered a
    // selection.
    bool printDialog(QPrinter& printer, bool hasSelection, bool& selectionOnly) override
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdfPath);
        offeredSelection = hasSelection;
        return ScriptedUiPort::printDialog(printer, hasSelection, selectionOnly);
    }
    // Holds the hasSelection of the most recent dialog; it stays false until a dialog is shown.
    bool offeredSelection = false;
};

// Members are built in declaration order, so ui exists before app is constructed from it, and app
// exists before the window is built on it.
struct DiskLogFixture : ::testing::Test {
    PdfUiPort ui;
    App app{ui};
    ProgramDir dir;
    MainWindow form{app};

    void SetUp() override
    {
        form.setStartupBegun();
        app.state.ProgramPath = dir.programPath();
        app.ini.UserDataDirectory = dir.file("UserData");
        app.ini.LogWindowBufferSize = 512000;
        // StartupDiskLogReplacesTheOldOne expects the startup log at tarvex.OUT in the program
        // folder, a name built from this base name.
        app.exeBaseName = QStringLiteral("tarvex");
        // The viewer's copy goes into UserData/temp.out, so the folder must exist; one test
        // removes it to make that copy fail.
        QDir().mkpath(dir.file("UserData"));
        ui.pdfPath = dir.file("out.pdf");
    }
    // Opens the disk log through the menu, choosing path and answering the
    // replace question (if one comes) with answer.
    void openThroughMenu(const QString& path, MsgAnswer answer = MsgAnswer::No)
    {
        // The scripted port takes the chosen path first, then the answer to a replace question if
        // one is asked.
        ui.fileAnswers.push_back(ScriptedUiPort::chosen(path));
        ui.answers.push_back(answer);
        form.menuOutputSaveToDiskLog->trigger();
    }
    // IOWriteLog alone only buffers; the flush that follows puts the text into the pane and any
    // open disk log at once.
    void log(const QString& text)
    {
        IOWriteLog(app, text);
        IODumpLog(app);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened reads as empty, so a missing PDF or copy compares like an
        // empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The menu item's check mark is expected to follow DiskLogOpen in every test.
    bool checked() const { return form.menuOutputSaveToDiskLog->isChecked(); }
    // Pages in a PDF as Qt's writer lays them out: one /Page object each.
    qsizetype pdfPages() const
    {
        // Matching a character other than 's' after /Page leaves out the /Pages tree node, so only
        // leaf pages are counted.
        static const QRegularExpression page(QStringLiteral("/Type\\s*/Page[^s]"));
        // Latin-1 keeps each byte as one character, so binary streams in the PDF cannot break the
        // text the pattern runs over.
        return QString::fromLatin1(readFile(ui.pdfPath)).count(page);
    }
};

}  // namespace

TEST_F(DiskLogFixture, ExistingFileYesReplacesNoAppendsCancelOpensNothing)
{
    struct Case {
        MsgAnswer answer;
        bool opens;
        const char* content;
    };
    // Each round starts from a file holding "old" and logs "new": Yes truncates, No appends, and
    // Cancel leaves the file as it was and the log closed.
    for (const Case c : {Case{MsgAnswer::Yes, true, "new\r\n"}, Case{MsgAnswer::No, true, "old\r\nnew\r\n"},
                         Case{MsgAnswer::Cancel, false, "old\r\n"}}) {
        // Tags failures with the answer as a number, so it is clear which round failed.
        SCOPED_TRACE(static_cast<int>(c.answer));
        dir.write("run.out", "old\r\n");
        // Only the replace question of this round is counted, so messages from earlier rounds are
        // dropped.
        ui.messages.clear();
        openThroughMenu(dir.file("run.out"), c.answer);

        ASSERT_EQ(ui.messages.size(), 1u);
        const RecordedMessage& q = ui.messages[0];
        EXPECT_EQ(q.icon, MsgIcon::Question);
        EXPECT_EQ(q.buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(q.title, QStringLiteral("IOOpenOUTFile"));
        EXPECT_EQ(q.text, QStringLiteral("Output File: \n%1\n already exists, are you sure you want to overwrite it "
                                         "(click No to append)?")
                              .arg(dir.file("run.out")));
        EXPECT_EQ(app.state.DiskLogOpen, c.opens);
        EXPECT_EQ(checked(), c.opens);
        if (c.opens)
            EXPECT_EQ(app.state.DiskLogFileName, dir.file("run.out"));

        // After Cancel the text still goes to the pane, but nothing reaches run.out.
        log(QStringLiteral("new"));
        EXPECT_EQ(dir.read("run.out"), QByteArray(c.content));
        if (c.opens)
            form.menuOutputSaveToDiskLog->trigger();  // closes
        EXPECT_FALSE(app.state.DiskLogOpen);
        EXPECT_FALSE(checked());
    }
}

TEST_F(DiskLogFixture, NewFileOpensWithoutQuestionAndCloseKeepsTheName)
{
    IOWriteLog(app, QStringLiteral("pending before open"));  // goes in at the next flush
    openThroughMenu(dir.file("fresh.out"));
    EXPECT_TRUE(ui.messages.empty()) << ui.texts().join("\n").toStdString();
    EXPECT_TRUE(app.state.DiskLogOpen);
    EXPECT_TRUE(checked());
    // The dialog was asked for an output file in the user data folder.
    ASSERT_EQ(ui.fileRequests.size(), 1u);
    // The dialog's title and suggested name are fixed.
    EXPECT_EQ(ui.fileRequests[0].title, QStringLiteral("Open File To Output Probe Data To"));
    EXPECT_EQ(ui.fileRequests[0].fileName, QStringLiteral("untitled.out"));

    log(QStringLiteral("one"));
    form.menuOutputSaveToDiskLog->trigger();
    EXPECT_FALSE(app.state.DiskLogOpen);
    EXPECT_FALSE(checked());
    // Closing keeps the file name, so View can still show the last disk log.
    EXPECT_EQ(app.state.DiskLogFileName, dir.file("fresh.out"));
    // Text logged after the close stays out of the file; the expected bytes end at "one".
    log(QStringLiteral("after close"));
    EXPECT_EQ(dir.read("fresh.out"), QByteArray("pending before open\r\none\r\n"));
}

TEST_F(DiskLogFixture, CancelledFileDialogChangesNothing)
{
    form.menuOutputSaveToDiskLog->trigger();  // no answer queued: cancelled
    EXPECT_FALSE(app.state.DiskLogOpen);
    EXPECT_FALSE(checked());
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(DiskLogFixture, ViewBeforeAnyDiskLogWarnsAndStartsNothing)
{
    // No disk log has been named yet, so there is nothing to copy or show.
    form.menuOutputViewDiskLog->trigger();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, MsgIcon::Warning);
    EXPECT_EQ(ui.texts()[0], QStringLiteral("IOViewLog: There is no current disk log file"));
    EXPECT_TRUE(ui.started.empty());
}

TEST_F(DiskLogFixture, ViewWhileOpenCopiesWhatWasFlushedAndKeepsWriting)
{
    openThroughMenu(dir.file("live.out"));
    log(QStringLiteral("first"));
    // The FileViewer setting is passed through as the program, with the copy as its only argument.
    app.ini.FileViewer = QStringLiteral("/usr/bin/less");
    form.menuOutputViewDiskLog->trigger();
    ASSERT_TRUE(ui.messages.empty()) << ui.texts().join("\n").toStdString();
    // The viewer is given a copy in the user data folder, never the live file.
    const QString copy = dir.file("UserData/temp.out");
    ASSERT_EQ(ui.started.size(), 1u);
    EXPECT_EQ(ui.started[0].program, QStringLiteral("/usr/bin/less"));
    EXPECT_EQ(ui.started[0].arguments, QStringList{copy});
    EXPECT_EQ(readFile(copy), QByteArray("first\r\n"));

    EXPECT_TRUE(app.state.DiskLogOpen);
    log(QStringLiteral("second"));
    EXPECT_EQ(dir.read("live.out"), QByteArray("first\r\nsecond\r\n"));
    EXPECT_EQ(readFile(copy), QByteArray("first\r\n")) << "the viewer shows a snapshot";

    // After Close the last disk log can still be viewed; the copy is replaced.
    form.menuOutputSaveToDiskLog->trigger();
    // The second View copies the now closed file again, including "second", over the earlier copy.
    form.menuOutputViewDiskLog->trigger();
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.started.size(), 2u);
    EXPECT_EQ(readFile(copy), QByteArray("first\r\nsecond\r\n"));
}

TEST_F(DiskLogFixture, ViewingADiskLogNamedLikeTheViewerCopyKeepsIt)
{
    // The disk log itself is UserData/temp.out, where the viewer's copy goes.
    openThroughMenu(dir.file("UserData/temp.out"));
    log(QStringLiteral("kept"));
    form.menuOutputViewDiskLog->trigger();
    ASSERT_TRUE(ui.messages.empty()) << ui.texts().join("\n").toStdString();
    EXPECT_EQ(dir.read("UserData/temp.out"), QByteArray("kept\r\n"));
    ASSERT_EQ(ui.started.size(), 1u);
    ASSERT_EQ(ui.started[0].arguments.size(), 1);
    // The copy cannot go to its usual path without overwriting the live log, so it must go
    // somewhere else; only a different path and the same content are required.
    EXPECT_NE(ui.started[0].arguments[0], dir.file("UserData/temp.out"));
    EXPECT_EQ(readFile(ui.started[0].arguments[0]), QByteArray("kept\r\n"));
    log(QStringLiteral("still logging"));
    // The live log keeps its content and goes on growing after the view.
    EXPECT_EQ(dir.read("UserData/temp.out"), QByteArray("kept\r\nstill logging\r\n"));
}

TEST_F(DiskLogFixture, ViewerDefaultsToTheDesktopOpener)
{
    // Blank settings and notepad in any case or with a drive path fall back to xdg-open. Any other
    // setting is trimmed and kept whole as one program path.
    const std::pair<const char*, const char*> cases[] = {
        {"", "xdg-open"},
        {"   ", "xdg-open"},
        {"NOTEPAD.EXE", "xdg-open"},
        {"notepad.exe", "xdg-open"},
        {"C:\\WINDOWS\\Notepad.exe", "xdg-open"},
        {"mousepad", "mousepad"},
        {" /opt/view er/bin/v ", "/opt/view er/bin/v"},  // one program, never split by a shell
    };
    for (const auto& [setting, program] : cases)
        EXPECT_EQ(fileViewerProgram(QString::fromLatin1(setting)), QString::fromLatin1(program)) << setting;
}

TEST_F(DiskLogFixture, ViewFailuresCarryTheViewerHintAndLeaveTheLiveLogOpen)
{
    openThroughMenu(dir.file("live.out"));
    log(QStringLiteral("first"));
    app.ini.FileViewer = QStringLiteral("myviewer");

    // The viewer copy cannot be written: its folder is gone.
    QDir(dir.file("UserData")).removeRecursively();
    form.menuOutputViewDiskLog->trigger();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, MsgIcon::Critical);
    EXPECT_EQ(ui.messages[0].title, QStringLiteral("IOViewLog"));
    // Every view failure ends with the same hint naming the configured viewer.
    EXPECT_TRUE(ui.messages[0].text.endsWith(
        QStringLiteral("\nMake sure that the file viewer executable myviewer, is correctly specified.")));
    EXPECT_TRUE(ui.started.empty());
    EXPECT_TRUE(app.state.DiskLogOpen);
    EXPECT_TRUE(checked());
    log(QStringLiteral("second"));
    // The failed view leaves the live disk log open and writing.
    EXPECT_EQ(dir.read("live.out"), QByteArray("first\r\nsecond\r\n"));

    // The viewer does not start.
    QDir().mkpath(dir.file("UserData"));
    ui.messages.clear();
    ui.startSucceeds = false;
    form.menuOutputViewDiskLog->trigger();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, QStringLiteral("Unable to start myviewer\nMake sure that the file viewer "
                                                  "executable myviewer, is correctly specified."));
    EXPECT_TRUE(app.state.DiskLogOpen);
}

TEST_F(DiskLogFixture, TypedEnterBackspaceAndControlCodesReachTheFile)
{
    openThroughMenu(dir.file("keys.out"));
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    const Key keys[] = {
        {Qt::Key_A, Qt::NoModifier, QStringLiteral("a")},
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")},
        {Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8))},
        {Qt::Key_B, Qt::ControlModifier, QString(QChar(2))},
        {Qt::Key_Delete, Qt::NoModifier, QString(QChar(127))},  // yields no character
        {Qt::Key_E, Qt::ControlModifier, QString()},
        {Qt::Key_Z, Qt::NoModifier, QStringLiteral("z")},
    };
    for (const Key& k : keys) {
        // Each press carries the text the platform would give, and the pane turns it into what it
        // echoes to the disk log.
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
        QCoreApplication::sendEvent(form.logPane, &press);
    }
    // Return is written as CR LF, Backspace as 8 and Ctrl+B as 2. Ctrl+E arrives with no text yet
    // still writes 5, so the code comes from the key and modifier. Delete, whose text is 127,
    // writes nothing.
    EXPECT_EQ(dir.read("keys.out"), QByteArray("a\r\n\x08\x02\x05z"));
}

TEST_F(DiskLogFixture, StartupDiskLogReplacesTheOldOne)
{
    // The log left by an earlier run sits at the startup log's path.
    dir.write("tarvex.OUT", "last run's log\r\n");
    // The startup open replaces the old file without asking and checks the menu item.
    IOOpenStartupDiskLog(app);
    ASSERT_FALSE(app.state.ErrorFlag);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(app.state.DiskLogOpen);
    EXPECT_TRUE(checked());
    EXPECT_EQ(app.state.DiskLogFileName, dir.file("tarvex.OUT"));
    log(QStringLiteral("this run"));
    EXPECT_EQ(dir.read("tarvex.OUT"), QByteArray("this run\r\n"));
}

TEST_F(DiskLogFixture, UnwritableDiskLogGivesOneMessageAndThePaneGoesOn)
{
    // /dev/full can be opened, but each write to it fails with "No space left on device", which is
    // what this test needs.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full here";
    openThroughMenu(QStringLiteral("/dev/full"), MsgAnswer::No);  // it exists: append
    ASSERT_TRUE(app.state.DiskLogOpen) << ui.texts().join("\n").toStdString();
    // Only messages from the first failing flush are counted.
    ui.messages.clear();

    // The first flush that fails gives one critical message naming the file and the system's
    // error, and closes the disk log.
    log(QStringLiteral("first"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, MsgIcon::Critical);
    EXPECT_TRUE(ui.messages[0].text.contains(QStringLiteral("/dev/full")));
    EXPECT_TRUE(ui.messages[0].text.contains(QStringLiteral("No space left on device"))) << ui.messages[0].text.toStdString();
    EXPECT_FALSE(app.state.DiskLogOpen);
    EXPECT_FALSE(checked());

    // Later writes and idle ticks neither repeat the message nor the text.
    log(QStringLiteral("second"));
    IODumpLog(app);
    IODumpLog(app);
    EXPECT_EQ(ui.messages.size(), 1u);
    // The pane still shows each line once: the failed flush neither lost "first" nor doubled it.
    EXPECT_EQ(form.logPane->toPlainText(), QStringLiteral("first\nsecond\n"));

    // Typing goes on too, with no disk log to echo to.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QCoreApplication::sendEvent(form.logPane, &press);
    // A typed key neither writes anywhere nor raises the disk error again.
    EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(DiskLogFixture, PrintEmptyPaneWarnsAndCancelIsSilent)
{
    form.menuFilePrintLog->trigger();
    ASSERT_EQ(ui.messages.size(), 1u);
    // Printing an empty pane warns and asks for no printer.
    EXPECT_EQ(ui.texts()[0], QStringLiteral("IOPrintLog: No text in log window to print"));

    ui.messages.clear();
    log(QStringLiteral("something"));
    IOPrintLog(app);  // no answer queued: cancelled
    // A cancelled dialog ends with ErrorFlag set, but shows no message and writes no file.
    EXPECT_TRUE(app.state.ErrorFlag);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(QFile::exists(ui.pdfPath));
}

TEST_F(DiskLogFixture, PrintsSelectionOrWholePaneIntoPdf)
{
    // Three hundred lines are enough to need more than one page.
    for (int i = 1; i <= 300; ++i)
        IOWriteLog(app, QStringLiteral("line %1 of the usage report").arg(i));
    IODumpLog(app);
    // Whole pane.
    ui.printAnswers.push_back(true);
    form.menuFilePrintLog->trigger();
    ASSERT_TRUE(ui.messages.empty()) << ui.texts().join("\n").toStdString();
    // The pane has no selection, so the dialog is not offered "selection only".
    EXPECT_FALSE(ui.offeredSelection);
    ASSERT_TRUE(readFile(ui.pdfPath).startsWith("%PDF"));
    EXPECT_GT(pdfPages(), 1);
    // The busy cursor is turned off as often as it was turned on.
    EXPECT_EQ(ui.hourglassOn, 0);

    // A selection of two lines, printed as the selection.
    QTextCursor c = form.logPane->textCursor();
    c.setPosition(0);
    // From position 0, moving down two lines with the anchor kept selects the first two lines.
    c.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 2);
    form.logPane->setTextCursor(c);
    ui.printSelectionOnly = true;
    ui.printAnswers.push_back(true);
    QFile::remove(ui.pdfPath);
    IOPrintLog(app);
    ASSERT_FALSE(app.state.ErrorFlag) << ui.texts().join("\n").toStdString();
    EXPECT_TRUE(ui.offeredSelection);
    // The two selected lines fit on one page.
    EXPECT_EQ(pdfPages(), 1);
    // logPrintDocument builds the document that gets printed: true takes the pane's selection,
    // false the whole pane.
    EXPECT_EQ(logPrintDocument(app, true)->toPlainText(),
              QStringLiteral("line 1 of the usage report\nline 2 of the usage report\n"));
    // All chosen in the dialog prints all, selection or not.
    EXPECT_EQ(logPrintDocument(app, false)->toPlainText(), form.logPane->toPlainText());
}

TEST(PrintSetup, TheChoiceIsKeptForTheNextStart)
{
    // Switches QStandardPaths to its test locations for this test.
    QStandardPaths::setTestModeEnabled(true);
    QPrinter chosen(QPrinter::HighResolution);
    chosen.setPageOrientation(QPageLayout::Landscape);
    chosen.setPageSize(QPageSize(QPageSize::A5));
    chosen.setCopyCount(2);
    // The choice is stored so that a printer made later can be set up the same way.
    rememberPrinterChoice(chosen);

    QPrinter next(QPrinter::HighResolution);  // as the next start makes it
    restorePrinterChoice(next);
    EXPECT_EQ(next.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(next.pageLayout().pageSize().id(), QPageSize::A5);
    EXPECT_EQ(next.copyCount(), 2);
    // Removes the stored Printing group, so later runs do not start from this test's choice.
    QSettings().remove(QStringLiteral("Printing"));
}
