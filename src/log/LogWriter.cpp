#include "log/LogWriter.h"

#include "app/MainWindow.h"
#include "log/PaneFeed.h"
#include "common/ErrorGuard.h"
#include "util/Cp1252.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tarvex {
namespace {

QTextCharFormat makeLogFormat(const QString& name, int size, bool bold)
{
    QTextCharFormat f;
    // The family list keeps the named font first; fontconfig picks a
    // metric-compatible face when the name itself is not installed.
    if (!name.isEmpty())
        f.setFontFamilies({name});
    if (size > 0)
        f.setFontPointSize(size);
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(false);
    f.setFontUnderline(false);
    f.setFontStrikeOut(false);
    return f;
}

// The format of the current settings, made again only when they change: a
// long report flushes tens of thousands of times, and one shared format is
// also compared in a single step.
QTextCharFormat logFormat(const App& app)
{
    struct Cached {
        QString name;
        int size = -1;
        bool bold = false;
        QTextCharFormat format;
    };
    static Cached cached;
    const Settings& ini = app.ini;
    if (cached.size != ini.LogWindowFontSize || cached.bold != ini.LogWindowFontBold ||
        cached.name != ini.LogWindowFontName)
        cached = {ini.LogWindowFontName, ini.LogWindowFontSize, ini.LogWindowFontBold,
                  makeLogFormat(ini.LogWindowFontName, ini.LogWindowFontSize, ini.LogWindowFontBold)};
    return cached.format;
}

QPlainTextEdit& pane(App& app)
{
    if (!app.logPane)
        throw Fault(QStringLiteral("The log window is not available"));
    return *app.logPane;
}

// The flush. A flush at the writer's threshold only queues its text for the
// pane (PaneFeed); the tick's flush and a direct call bring the pane up to
// date at once.
void flush(App& app, bool settleNow)
{
    bool queued = false;
    guarded(app, "IODumpLog", [&] {
        if (app.state.PendingLogText.isEmpty()) {
            // Flushes already queued are in the pane as far as anyone can
            // tell; bringing the document up to date changes nothing seen.
            if (settleNow)
                settleLogPane(app);
            return;
        }
        PaneFeed& feed = PaneFeed::of(pane(app));
        const qsizetype length = feed.length();
        if (length > app.ini.LogWindowBufferSize)
            feed.trimFront(std::min<qsizetype>(LogTrimChunk, length));
        feed.append(app.state.PendingLogText, logFormat(app));
        queued = true;
        if (settleNow)
            feed.settle();

        // The text is in the pane from here on: it leaves the buffer before the
        // disk write, so a failing disk can never make it appear twice.
        // Without a disk log the buffer keeps its room for the next lines.
        if (app.state.DiskLogOpen) {
            const QString text = std::exchange(app.state.PendingLogText, QString());
            writeDiskLog(app, text);
        } else {
            app.state.PendingLogText.resize(0);
        }
    });
    if (app.state.ErrorFlag && queued)
        app.state.PendingLogText.clear();
    if (app.state.ErrorFlag)
        app.ui.setHourglass(false);
}

}  // namespace

void IOWriteLog(App& app, const QString& text)
{
    IOWriteLog(app, QStringView(text));
}

namespace {

template <class Text>
void writeLog(App& app, Text text)
{
    guarded(app, "IOWriteLog", [&] {
        app.state.PendingLogText += text;
        app.state.PendingLogText += QLatin1String("\r\n");
        if (app.state.PendingLogText.size() > LogFlushThreshold)
            flush(app, false);
    });
}

}  // namespace

void IOWriteLog(App& app, QStringView text)
{
    writeLog(app, text);
}

void IOWriteLog(App& app, QLatin1StringView text)
{
    writeLog(app, text);
}

qsizetype paneTextLength(App& app)
{
    if (!app.logPane)
        return 0;
    if (PaneFeed* feed = PaneFeed::existing(*app.logPane))
        return feed->length();
    // A line end is CR LF in the pane's text: two characters.
    const QTextDocument* doc = app.logPane->document();
    return doc->characterCount() - 1 + doc->blockCount() - 1;
}

void settleLogPane(App& app)
{
    if (!app.logPane)
        return;
    if (PaneFeed* feed = PaneFeed::existing(*app.logPane))
        feed->settle();
}

// Puts the caret at the end with an empty selection and the log font. The
// view is not asked to scroll here: a burst of flushes would lay out the
// bottom of the pane once per flush. LogPane follows the end once, when the
// event loop next runs.
void placeCaretAtEnd(QPlainTextEdit& edit, const QTextCharFormat& fmt)
{
    QTextCursor caret = edit.textCursor();
    const bool atEnd = !caret.hasSelection() && caret.atEnd();
    if (!atEnd) {
        caret.movePosition(QTextCursor::End);
        edit.setTextCursor(caret);
    }
    if (edit.currentCharFormat() != fmt)
        edit.setCurrentCharFormat(fmt);
    if (auto* logPane = qobject_cast<LogPane*>(&edit))
        logPane->followEnd();
    else
        edit.ensureCursorVisible();
}

void IODumpLogFont(App& app)
{
    guarded(app, "IODumpLogFont", [&] {
        QPlainTextEdit& edit = pane(app);
        if (PaneFeed* feed = PaneFeed::existing(edit))
            feed->settle();
        placeCaretAtEnd(edit, logFormat(app));
    });
}

void IODumpLog(App& app)
{
    flush(app, true);
}

void IOTickLog(App& app)
{
    // The tick moves the pending text into the pane's queue; the pane shows
    // it at its next settle, which a long report keeps to a few a second.
    flush(app, false);
}

void IOSendLog(App& app, int keyAscii)
{
    guarded(app, "IOSendLog", [&] {
        if (!app.state.DiskLogOpen)
            return;
        QString s(QChar(static_cast<char16_t>(keyAscii & 0xFFFF)));
        if (keyAscii == 13)
            s += QChar(10);
        writeDiskLog(app, s);
    });
}

int logTimerIntervalMs(float seconds)
{
    // volatile keeps the product in single precision, as the suite's arithmetic is.
    volatile float product = seconds * 1000.0f;
    return static_cast<int>(product);
}

bool writeDiskLog(App& app, const QString& text)
{
    if (!app.state.DiskLogOpen)
        return true;
    QFile* f = app.DiskLogFile.get();
    const QByteArray bytes = toCp1252(text);
    if (f && f->isOpen() && f->write(bytes) == bytes.size() && f->flush())
        return true;

    const QString reason = f ? f->errorString() : QStringLiteral("the file is not open");
    if (f)
        f->close();
    app.DiskLogFile.reset();
    app.state.DiskLogOpen = false;
    if (app.mainForm)
        app.mainForm->setDiskLogChecked(false);
    app.ui.message(MsgIcon::Critical, QStringLiteral("IODumpLog"),
                   QStringLiteral("Unable to write to the disk log %1 (%2). The disk log has been closed; "
                                  "the log window goes on as before.")
                       .arg(app.state.DiskLogFileName, reason));
    return false;
}

}  // namespace tarvex
