#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "log/LogWriter.h"
#include "log/PaneFeed.h"
#include "support/Fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTextDocument>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

struct LogFixture : ::testing::Test {
    TestApp t;
    LogPane pane{t.app};

    void SetUp() override
    {
        gui(t.app).logPane = &pane;
        t.app.ini.LogWindowBufferSize = 512000;
        t.app.ini.LogWindowFontName = QStringLiteral("Courier New");
        t.app.ini.LogWindowFontSize = 10;
        t.app.ini.LogWindowFontBold = true;
    }
    // What the pane shows: flushes at the threshold may still be queued.
    QString paneText()
    {
        settleLogPane(t.app);
        return pane.toPlainText();
    }
    void openDiskLog(const QString& path)
    {
        t.app.DiskLogFile = std::make_unique<QFile>(path);
        ASSERT_TRUE(t.app.DiskLogFile->open(QIODevice::WriteOnly));
        t.app.state.DiskLogOpen = true;
        t.app.state.DiskLogFileName = path;
    }
};

}  // namespace

TEST_F(LogFixture, FlushThreshold)
{
    // Each write adds its text and CR LF.
    struct Case { int length; bool flushes; };
    for (const Case c : {Case{498, false}, Case{499, true}}) {
        pane.clear();
        t.app.state.PendingLogText.clear();
        IOWriteLog(t.app, QString(c.length, u'x'));
        const bool flushed = t.app.state.PendingLogText.isEmpty();
        EXPECT_EQ(flushed, c.flushes) << "pending would be " << c.length + 2;
        EXPECT_EQ(paneText().isEmpty(), !c.flushes);
    }
}

// The pane after a burst of threshold flushes, settled once, holds what it
// would hold had every flush reached the document at once; the disk log gets
// every flush as it happens.
TEST_F(LogFixture, QueuedFlushesSettleToTheSameText)
{
    struct Case { int bufferSize; int lines; int width; };
    const Case cases[] = {
        {512000, 40, 30},   // no trim
        {1000, 400, 37},    // trims every flush once past the limit
        {5000, 900, 151},   // trims reach into text queued since the last settle
        {1000, 3, 4500},    // one line longer than a chunk: trims cut inside queued text
    };
    for (const auto& c : cases) {
        t.app.ini.LogWindowBufferSize = c.bufferSize;
        auto line = [&](int i) { return QStringLiteral("%1 ").arg(i) + QString(c.width, QChar(u'a' + i % 26)); };

        // Every flush applied at once.
        LogPane reference(t.app);
        gui(t.app).logPane = &reference;
        reference.setPlainText(QStringLiteral("earlier\nlines"));
        for (int i = 0; i < c.lines; ++i) {
            IOWriteLog(t.app, line(i));
            settleLogPane(t.app);
        }
        IODumpLog(t.app);

        // The same writes with the pane settled only at the end.
        ProgramDir dir;
        openDiskLog(dir.file("log.txt"));
        gui(t.app).logPane = &pane;
        pane.setPlainText(QStringLiteral("earlier\nlines"));
        for (int i = 0; i < c.lines; ++i)
            IOWriteLog(t.app, line(i));
        // Lengths as the trim counts them: a line end is CR LF, two characters.
        const auto crlfLength = [](const QTextDocument* d) { return d->characterCount() - 1 + d->blockCount() - 1; };
        EXPECT_EQ(paneTextLength(t.app), crlfLength(reference.document()) - t.app.state.PendingLogText.size())
            << c.bufferSize;
        IODumpLog(t.app);
        EXPECT_EQ(pane.toPlainText(), reference.toPlainText()) << c.bufferSize;
        EXPECT_EQ(paneTextLength(t.app), crlfLength(reference.document()));
        EXPECT_EQ(pane.textCursor().position(), pane.document()->characterCount() - 1);

        t.app.DiskLogFile->close();
        QByteArray all = "";
        for (int i = 0; i < c.lines; ++i)
            all += line(i).toLatin1() + "\r\n";
        EXPECT_EQ(dir.read("log.txt"), all) << c.bufferSize;
        t.app.state.DiskLogOpen = false;
        t.app.DiskLogFile.reset();
    }
}

// Queued text folds CR LF to the document's line end wherever it falls
// among the characters taken eight at a time, and counts each line end, CR LF
// or a lone LF, as two characters, before and after it reaches the document.
TEST_F(LogFixture, QueuedTextFoldsLineEndsAtEveryOffset)
{
    PaneFeed& feed = PaneFeed::of(pane);
    for (int offset = 0; offset < 20; ++offset) {
        const QString pad(offset, u'p');
        struct Case { QString written; QString shown; };
        const Case cases[] = {
            {pad + "\r\nx", pad + "\nx"},
            {pad + "\nx\r\n", pad + "\nx\n"},
            {pad + "\r\n\r\n\n" + pad, pad + "\n\n\n" + pad},
            {"\r\n" + pad + "\r\n", "\n" + pad + "\n"},
            {pad + "\r\n" + QString(1500, u'z') + "\r\n", pad + "\n" + QString(1500, u'z') + "\n"},
        };
        for (const Case& c : cases) {
            pane.clear();
            feed.append(c.written, {});
            feed.append(c.written, {});  // onto the same piece
            const QString shown = c.shown + c.shown;
            const qsizetype lineEnds = shown.count(u'\n');
            EXPECT_EQ(feed.length(), shown.size() + lineEnds) << offset;
            feed.settle();
            EXPECT_EQ(pane.toPlainText(), shown) << offset;
            EXPECT_EQ(feed.length(), shown.size() + lineEnds) << offset;
        }
    }
}

// Queued text is in the pane as far as anyone can tell: the event loop, the
// pane's own events and the Edit menu all see it.
TEST(LogPaneQueue, EverythingThatTouchesThePaneSeesQueuedText)
{
    TestApp t;
    t.app.ini.LogWindowBufferSize = 512000;
    const QString longLine(600, u'q');
    auto queueOneFlush = [&] {
        IOWriteLog(t.app, longLine);
        ASSERT_TRUE(t.app.state.PendingLogText.isEmpty());
    };

    {
        MainWindow form(t.app);
        queueOneFlush();
        QCoreApplication::processEvents();
        EXPECT_EQ(form.logPane->document()->toPlainText(), longLine + u'\n');
    }
    {
        // A key typed into the pane lands after the queued text.
        MainWindow form(t.app);
        queueOneFlush();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
        QCoreApplication::sendEvent(form.logPane, &press);
        EXPECT_EQ(form.logPane->document()->toPlainText(), longLine + QStringLiteral("\nz"));
    }
    {
        // Clear All clears queued text too; it is in the pane, not pending.
        MainWindow form(t.app);
        queueOneFlush();
        form.onEditClearAll();
        QCoreApplication::processEvents();
        EXPECT_TRUE(form.logPane->document()->isEmpty());
    }
    {
        MainWindow form(t.app);
        queueOneFlush();
        form.onEditSelectAll();
        form.onEditCopy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), longLine + QStringLiteral("\r\n"));
    }
    {
        // Each queued flush keeps the font it was flushed with.
        MainWindow form(t.app);
        t.app.ini.LogWindowFontBold = true;
        queueOneFlush();
        t.app.ini.LogWindowFontBold = false;
        queueOneFlush();
        settleLogPane(t.app);
        const QTextDocument* doc = form.logPane->document();
        EXPECT_EQ(doc->findBlockByNumber(0).begin().fragment().charFormat().fontWeight(), QFont::Bold);
        EXPECT_EQ(doc->findBlockByNumber(1).begin().fragment().charFormat().fontWeight(), QFont::Normal);
    }
}

TEST_F(LogFixture, EmptyWriteAddsAnEmptyLine)
{
    IOWriteLog(t.app, QString());
    EXPECT_EQ(t.app.state.PendingLogText, "\r\n");
    IOWriteLog(t.app, QStringLiteral("second"));
    IODumpLog(t.app);
    EXPECT_EQ(paneText(), "\nsecond\n");
    EXPECT_TRUE(t.app.state.PendingLogText.isEmpty());
}

TEST_F(LogFixture, TickWithNothingPendingKeepsSelection)
{
    pane.setPlainText(QStringLiteral("line one\nline two"));
    QTextCursor c = pane.textCursor();
    c.setPosition(2);
    c.setPosition(6, QTextCursor::KeepAnchor);
    pane.setTextCursor(c);
    IODumpLog(t.app);
    EXPECT_EQ(pane.textCursor().selectionStart(), 2);
    EXPECT_EQ(pane.textCursor().selectionEnd(), 6);

    IOWriteLog(t.app, QStringLiteral("more"));
    IODumpLog(t.app);
    EXPECT_FALSE(pane.textCursor().hasSelection());
    EXPECT_EQ(pane.textCursor().position(), pane.document()->characterCount() - 1);
}

TEST_F(LogFixture, TrimRule)
{
    struct Case { int bufferSize; int paneChars; int expectedAfterTrim; };
    const Case cases[] = {
        {10000, 10001, 6001},  // buffer + 1 loses one chunk
        {10000, 10000, 10000}, // at the limit nothing is cut
        {1000, 3000, 0},       // fewer than a chunk: all of it goes
        {1000, 9000, 5000},    // at most one chunk per flush
    };
    for (const auto& c : cases) {
        t.app.ini.LogWindowBufferSize = c.bufferSize;
        pane.setPlainText(QString(c.paneChars, u'a'));
        t.app.state.PendingLogText = QStringLiteral("new\r\n");
        IODumpLog(t.app);
        EXPECT_EQ(paneTextLength(t.app), c.expectedAfterTrim + 5) << c.bufferSize << "/" << c.paneChars;
        EXPECT_TRUE(paneText().endsWith(QStringLiteral("new\n")));
    }
}

// The pane's text has CR LF line ends: the size limit and the chunk count
// each line end as two characters, so a chunk of whole lines leaves whole lines.
TEST_F(LogFixture, TrimCountsLineEndsAsTwoCharacters)
{
    struct Case { int bufferSize; int lines; int expectedLines; int expectedLength; };
    const Case cases[] = {
        // 500 lines of 8: 4000 + 499 * 2 = 4998 characters.
        {4998, 500, 500, 4998 + 5},  // at the limit (it is 4499 counting line ends once)
        {4997, 500, 100, 998 + 5},   // past it: 400 lines of ten characters go
    };
    for (const Case& c : cases) {
        t.app.ini.LogWindowBufferSize = c.bufferSize;
        QStringList text;
        for (int i = 0; i < c.lines; ++i)
            text << QString(8, u'x');
        pane.setPlainText(text.join(u'\n'));
        t.app.state.PendingLogText = QStringLiteral("new\r\n");
        IODumpLog(t.app);
        EXPECT_EQ(paneTextLength(t.app), c.expectedLength) << c.bufferSize;
        EXPECT_EQ(pane.document()->blockCount() - 1, c.expectedLines) << c.bufferSize;
        EXPECT_TRUE(paneText().startsWith(QStringLiteral("xxxxxxxx\n"))) << c.bufferSize;
    }
}

TEST_F(LogFixture, FlushAppliesLogFont)
{
    IOWriteLog(t.app, QStringLiteral("hello"));
    IODumpLog(t.app);
    const QTextCharFormat f = pane.document()->firstBlock().begin().fragment().charFormat();
    EXPECT_TRUE(f.fontFamilies().toStringList().contains("Courier New"));
    EXPECT_EQ(f.fontPointSize(), 10);
    EXPECT_EQ(f.fontWeight(), QFont::Bold);
    EXPECT_FALSE(f.fontItalic());
    EXPECT_EQ(pane.textCursor().charFormat().fontWeight(), QFont::Bold);
}

TEST_F(LogFixture, ClearAllKeepsPendingText)
{
    MainWindow form(t.app);
    t.app.ini.LogWindowBufferSize = 512000;
    IOWriteLog(t.app, QStringLiteral("waiting"));
    form.logPane->setPlainText(QStringLiteral("old text"));
    form.onEditClearAll();
    EXPECT_TRUE(form.logPane->toPlainText().isEmpty());
    EXPECT_EQ(t.app.state.PendingLogText, "waiting\r\n");
    IODumpLog(t.app);
    EXPECT_EQ(form.logPane->toPlainText(), "waiting\n");
}

TEST_F(LogFixture, FlushWritesTextToDiskLogExactly)
{
    ProgramDir dir;
    openDiskLog(dir.file("log.txt"));
    IOWriteLog(t.app, QStringLiteral("Zürich run"));
    IODumpLog(t.app);
    t.app.DiskLogFile->close();
    EXPECT_EQ(dir.read("log.txt"), QByteArray("Z\xfcrich run\r\n"));
}

TEST_F(LogFixture, FailingDiskLogDoesNotRepeatText)
{
    // A write that the file refuses (opened read-only) stands for a full or lost disk.
    ProgramDir dir;
    dir.write("log.txt", "");
    t.app.DiskLogFile = std::make_unique<QFile>(dir.file("log.txt"));
    ASSERT_TRUE(t.app.DiskLogFile->open(QIODevice::ReadOnly));
    t.app.state.DiskLogOpen = true;
    t.app.state.DiskLogFileName = dir.file("log.txt");

    IOWriteLog(t.app, QStringLiteral("once"));
    IODumpLog(t.app);
    IODumpLog(t.app);
    IODumpLog(t.app);
    EXPECT_EQ(paneText(), "once\n");
    EXPECT_FALSE(t.app.state.DiskLogOpen);
    EXPECT_EQ(t.ui.messages.size(), 1u);
    EXPECT_TRUE(t.ui.messages[0].text.contains(dir.file("log.txt")));

    IOWriteLog(t.app, QStringLiteral("after"));
    IODumpLog(t.app);
    EXPECT_EQ(paneText(), "once\nafter\n");
    EXPECT_EQ(t.ui.messages.size(), 1u);
}

TEST_F(LogFixture, KeyEcho)
{
    struct Case { Qt::Key key; QString text; QByteArray echoed; };
    const Case cases[] = {
        {Qt::Key_A, QStringLiteral("a"), "a"},
        {Qt::Key_Return, QStringLiteral("\r"), "\r\n"},
        {Qt::Key_Backspace, QString(QChar(8)), "\x08"},
        {Qt::Key_Backspace, QString(), "\x08"},  // platforms that give no text for it
        {Qt::Key_Escape, QString(QChar(27)), "\x1b"},
        {Qt::Key_Left, QString(), ""},
    };
    for (const auto& c : cases) {
        ProgramDir dir;
        openDiskLog(dir.file("keys.txt"));
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, c.text);
        QCoreApplication::sendEvent(&pane, &press);
        t.app.DiskLogFile->close();
        EXPECT_EQ(dir.read("keys.txt"), c.echoed) << c.key;
    }

    // With the disk log closed, typing changes only the pane.
    t.app.state.DiskLogOpen = false;
    t.app.DiskLogFile.reset();
    IOSendLog(t.app, 65);
    EXPECT_FALSE(t.app.state.ErrorFlag);
}

TEST(LogTimer, IntervalArithmetic)
{
    struct Case { float seconds; int ms; };
    for (const Case c : {Case{0.1f, 100}, Case{0.5f, 500}, Case{0.7f, 700}, Case{10.0f, 10000},
                         Case{0.3f, 300}, Case{1.2345f, 1234}, Case{0.0f, 0}})
        EXPECT_EQ(logTimerIntervalMs(c.seconds), c.ms) << c.seconds;
}

TEST(LogTimer, TimerTicksFlushPending)
{
    TestApp t;
    MainWindow form(t.app);
    t.app.ini.LogWindowBufferSize = 512000;
    t.app.ini.LogWindowInterval = 0.1f;
    EXPECT_FALSE(form.logTimer.isActive());
    form.setLogTimerInterval();
    EXPECT_EQ(form.logTimer.interval(), 100);
    EXPECT_TRUE(form.logTimer.isActive());
    IOWriteLog(t.app, QStringLiteral("tick"));
    QElapsedTimer wait;
    wait.start();
    while (!t.app.state.PendingLogText.isEmpty() && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(form.logPane->toPlainText(), "tick\n");
}

TEST(LogPaneView, FollowsTheEndAfterABurst)
{
    TestApp t;
    MainWindow form(t.app);
    form.setStartupBegun();
    t.app.ini.LogWindowBufferSize = 512000;
    form.resize(400, 200);
    form.show();
    QCoreApplication::processEvents();
    for (int i = 0; i < 300; ++i)
        IOWriteLog(t.app, QStringLiteral("line %1 ").arg(i) + QString(150, u'x'));
    IODumpLog(t.app);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // A last small flush on its own, as the timer's tick makes one.
    IOWriteLog(t.app, QStringLiteral("line 300"));
    IODumpLog(t.app);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QScrollBar* bar = form.logPane->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last line is on screen.
    const QTextBlock last = form.logPane->document()->lastBlock().previous();
    EXPECT_TRUE(last.text().startsWith("line 300"));
    EXPECT_LE(form.logPane->cursorRect().bottom(), form.logPane->viewport()->height());
}
