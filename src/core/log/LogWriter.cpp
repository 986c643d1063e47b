#include "log/LogWriter.h"

#include "common/ErrorGuard.h"
#include "util/Cp1252.h"

#include <QFile>

namespace tarvex {
namespace {

LogStyle logStyle(const App& app)
{
    return {app.ini.LogWindowFontName, app.ini.LogWindowFontSize, app.ini.LogWindowFontBold};
}

LogView& pane(App& app)
{
    LogView* view = app.logView();
    if (!view)
        throw Fault(QStringLiteral("The log window is not available"));
    return *view;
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
        // A program without windows (the command line) keeps only the disk log.
        if (app.windows) {
            LogView& feed = pane(app);
            const qsizetype length = feed.length();
            if (length > app.ini.LogWindowBufferSize)
                feed.trimFront(std::min<qsizetype>(LogTrimChunk, length));
            feed.append(app.state.PendingLogText, logStyle(app));
            queued = true;
            if (settleNow)
                feed.settle();
        }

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
    LogView* view = app.logView();
    return view ? view->length() : 0;
}

void settleLogPane(App& app)
{
    if (LogView* view = app.logView())
        view->settle();
}

void IODumpLogFont(App& app)
{
    guarded(app, "IODumpLogFont", [&] {
        if (app.windows)
            pane(app).placeCaretAtEnd(logStyle(app));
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
    if (app.windows)
        app.windows->diskLogChanged(false);
    app.ui.message(MsgIcon::Critical, QStringLiteral("IODumpLog"),
                   QStringLiteral("Unable to write to the disk log %1 (%2). The disk log has been closed; "
                                  "the log window goes on as before.")
                       .arg(app.state.DiskLogFileName, reason));
    return false;
}

}  // namespace tarvex
