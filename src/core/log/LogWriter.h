#pragma once
// The log: writers append to PendingLogText; a flush moves it into the pane
// in one insertion, past 500 pending characters or at the timer's tick.
#include <QString>

namespace tarvex {

class App;

inline constexpr int LogFlushThreshold = 500;
inline constexpr int LogTrimChunk = 4000;

void IOWriteLog(App& app, const QString& text);
// The log timer's flush: like IODumpLog, but the pane may show the text at
// its next settle rather than at once.
void IOTickLog(App& app);
void IOWriteLog(App& app, QStringView text);
// Plain ASCII or Latin-1 text, as a long report writes it.
void IOWriteLog(App& app, QLatin1StringView text);
void IODumpLog(App& app);
void IODumpLogFont(App& app);
void IOSendLog(App& app, int keyAscii);

// The timer interval in milliseconds for an interval in seconds: the whole
// milliseconds of the single-precision product, as the suite computes it.
int logTimerIntervalMs(float seconds);

// Characters in the pane as the trim rule counts them.
qsizetype paneTextLength(App& app);

// Brings the pane's document up to date with the flushes queued for it
// (see PaneFeed). Anything that reads or edits the pane's text calls it first;
// the pane's own events and the next event-loop turn do so by themselves.
void settleLogPane(App& app);

// Writes raw text to the open disk log. On failure the disk log is closed,
// DiskLogOpen cleared and a message shown once; returns false.
bool writeDiskLog(App& app, const QString& text);

}  // namespace tarvex
