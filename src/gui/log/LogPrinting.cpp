/*
 * Prints the log pane on one shared QPrinter, created on first use and owned by the application
 * object. Print Setup's choice is saved in the "Printing" settings group and read back when that
 * printer is created. IOPrintLog copies the pane's text or selection into a new document with
 * logPrintDocument and prints it, and every failure is reported through guarded.
 */
#include "log/LogPrinting.h"

#include "app/GuiWindows.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "log/LogWriter.h"

#include <QCoreApplication>
#include <QPageSize>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSettings>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace tarvex {
namespace {

// Lives as long as the application object, so it goes before Qt does.
class PrinterHolder : public QObject {
public:
    using QObject::QObject;
    QPrinter printer{QPrinter::HighResolution};
};

}  // namespace

QPrinter& logPrinter()
{
    // The holder is created once and parented to the application object, which must already exist;
    // it is destroyed together with that object.
    static PrinterHolder* holder = nullptr;
    if (!holder) {
        holder = new PrinterHolder(QCoreApplication::instance());
        restorePrinterChoice(holder->printer);
    }
    return holder->printer;
}

// The printer and page chosen in Print Setup, kept per user for the next start.
void rememberPrinterChoice(const QPrinter& printer)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Printing"));
    settings.setValue(QStringLiteral("printer"), printer.printerName());
    settings.setValue(QStringLiteral("orientation"), int(printer.pageLayout().orientation()));
    // The page size is stored by its key string, which restorePrinterChoice compares against each
    // standard size.
    settings.setValue(QStringLiteral("pageSize"), printer.pageLayout().pageSize().key());
    settings.setValue(QStringLiteral("copies"), printer.copyCount());
}

void restorePrinterChoice(QPrinter& printer)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Printing"));
    // With nothing saved yet, Qt's defaults for every setting stay in place.
    if (!settings.contains(QStringLiteral("printer")))
        return;
    // A printer that has gone since leaves Qt's default in place.
    const QString name = settings.value(QStringLiteral("printer")).toString();
    if (!name.isEmpty() && QPrinterInfo::availablePrinterNames().contains(name))
        printer.setPrinterName(name);
    printer.setPageOrientation(QPageLayout::Orientation(settings.value(QStringLiteral("orientation")).toInt()));
    const QString key = settings.value(QStringLiteral("pageSize")).toString();
    // Each standard page size id is tried in turn; a key that matches none leaves the current page
    // size unchanged.
    for (int id = 0; id < QPageSize::LastPageSize; ++id)
        if (QPageSize::key(QPageSize::PageSizeId(id)) == key) {
            printer.setPageSize(QPageSize(QPageSize::PageSizeId(id)));
            break;
        }
    // A missing or non-positive copy count becomes 1.
    printer.setCopyCount(std::max(1, settings.value(QStringLiteral("copies"), 1).toInt()));
}

std::unique_ptr<QTextDocument> logPrintDocument(App& app, bool selectionOnly)
{
    auto doc = std::make_unique<QTextDocument>();
    // Without a pane, the result is an empty document rather than an error.
    if (!gui(app).logPane)
        return doc;
    settleLogPane(app);
    const QTextCursor sel = gui(app).logPane->textCursor();
    const QTextDocumentFragment what = selectionOnly && sel.hasSelection()
                                           ? sel.selection()
                                           : QTextDocumentFragment(gui(app).logPane->document());
    // The fragment carries the character formats; the pane's default font is copied separately so
    // unformatted text prints in the same face.
    doc->setDefaultFont(gui(app).logPane->document()->defaultFont());
    QTextCursor(doc.get()).insertFragment(what);
    return doc;
}

void IOPrintLog(App& app)
{
    guarded(app, "IOPrintLog", [&] {
        settleLogPane(app);
        if (!gui(app).logPane || gui(app).logPane->document()->isEmpty())
            throw Expected(QStringLiteral("No text in log window to print"));
        const bool hasSelection = gui(app).logPane->textCursor().hasSelection();
        QPrinter& printer = logPrinter();
        bool selectionOnly = false;
        // A cancelled dialog ends the print without a further message, and nothing is printed.
        if (!app.ui.printDialog(printer, hasSelection, selectionOnly))
            throw AlreadyReported{};

        Hourglass busy(app);
        // The range chosen in the dialog counts: the dialog opens on the
        // selection when there is one, and All prints all.
        const std::unique_ptr<QTextDocument> doc = logPrintDocument(app, hasSelection && selectionOnly);
        doc->print(&printer);
        // A printer left in the error state after printing is reported as a fault.
        if (printer.printerState() == QPrinter::Error)
            throw Fault(QStringLiteral("The printer reported an error"));
    });
}

void IOPrintSetup(App& app)
{
    guarded(app, "IOPrintSetup", [&] {
        if (!app.ui.printSetupDialog(logPrinter()))
            throw AlreadyReported{};
        // The choice is saved only after the dialog was accepted.
        rememberPrinterChoice(logPrinter());
    });
}

}  // namespace tarvex
