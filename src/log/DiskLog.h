#pragma once
// The disk log that mirrors the log pane, its viewer copy, and printing the pane.
#include <QString>
#include <memory>

class QPrinter;
class QTextDocument;

namespace tarvex {

class App;

void IOOpenOUTFile(App& app);
void IOCloseOUTFile(App& app);
void IOViewLog(App& app);
void IOPrintLog(App& app);
void IOPrintSetup(App& app);

// The start-up disk log in debug mode: ProgramPath + executable base name +
// ".OUT", replaced without a question.
void IOOpenStartupDiskLog(App& app);

// The program to show a file with: FileViewer, or the desktop's opener when
// the setting is empty or names the Windows default that does not exist here.
QString fileViewerProgram(const QString& fileViewer);

// What a print of the pane puts on paper: the selection or the whole text,
// with the pane's character formats.
std::unique_ptr<QTextDocument> logPrintDocument(App& app, bool selectionOnly);

// The printer that Print Setup sets up and Print Log prints on; Print Setup's
// choice (printer, orientation, paper, copies) is kept per user for the next start.
QPrinter& logPrinter();
void rememberPrinterChoice(const QPrinter& printer);
void restorePrinterChoice(QPrinter& printer);

}  // namespace tarvex
