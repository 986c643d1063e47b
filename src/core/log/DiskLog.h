#pragma once
// The disk log that mirrors the log pane, and its viewer copy.
#include <QString>
#include <memory>

namespace tarvex {

class App;

void IOOpenOUTFile(App& app);
void IOCloseOUTFile(App& app);
void IOViewLog(App& app);

// The start-up disk log in debug mode: ProgramPath + executable base name +
// ".OUT", replaced without a question.
void IOOpenStartupDiskLog(App& app);

// The program to show a file with: FileViewer, or the desktop's opener when
// the setting is empty or names the Windows default that does not exist here.
QString fileViewerProgram(const QString& fileViewer);

}  // namespace tarvex
