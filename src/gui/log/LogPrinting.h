#pragma once
// Printing the log pane, and the printer Print Setup chooses.
#include <memory>

class QPrinter;
class QTextDocument;

namespace tarvex {

class App;

void IOPrintLog(App& app);
void IOPrintSetup(App& app);

// What a print of the pane puts on paper: the selection or the whole text,
// with the pane's character formats.
std::unique_ptr<QTextDocument> logPrintDocument(App& app, bool selectionOnly);

// The printer that Print Setup sets up and Print Log prints on; Print Setup's
// choice (printer, orientation, paper, copies) is kept per user for the next start.
QPrinter& logPrinter();
void rememberPrinterChoice(const QPrinter& printer);
void restorePrinterChoice(QPrinter& printer);

}  // namespace tarvex
