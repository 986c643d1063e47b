/*
 * Opens, closes and shows the disk log that mirrors the log pane, and prints the pane. Opening
 * goes through openDiskLog, which sets the handle, the name, DiskLogOpen and the menu check only
 * after the file is open. Closing drops the handle and clears the flag and check but keeps the
 * name. The viewer is given a copy of the log, not the live file. Print Log and Print Setup share
 * one printer, made on first use, whose setup is saved to and restored from the Printing settings
 * group. Each command runs inside guarded and leaves early by throwing Fault, Expected or
 * AlreadyReported.
 */
#include "log/DiskLog.h"

#include "app/MainWindow.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "exchange/FileDialogs.h"
#include "log/LogWriter.h"
#include "util/Misc.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSettings>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace tarvex {
namespace {

void setChecked(App& app, bool checked)
{
    // Without a main form only the state changes; the menu check is left alone.
    if (app.mainForm)
        app.mainForm->setDiskLogChecked(checked);
}

void closeHandle(App& app)
{
    // A null handle skips the close, so a second call changes nothing.
    if (app.DiskLogFile)
        app.DiskLogFile->close();
    app.DiskLogFile.reset();
}

// Opens path as the disk log; the state changes only once the file is open.
void openDiskLog(App& app, const QString& path, QIODevice::OpenMode how)
{
    // The open mode is WriteOnly plus the caller's Append or Truncate.
    auto file = std::make_unique<QFile>(path);
    // On failure App is untouched: the old handle, name and flag stay as they were.
    if (!file->open(QIODevice::WriteOnly | how))
        throw Fault(QStringLiteral("Unable to open the disk log %1: %2").arg(path, file->errorString()));
    // Moving in the new file destroys any previous QFile, which closes it, so App never holds two
    // open logs.
    app.DiskLogFile = std::move(file);
    app.state.DiskLogFileName = path;
    app.state.DiskLogOpen = true;
    setChecked(app, true);
}

// Lives as long as the application object, so it goes before Qt does.
class PrinterHolder : public QObject {
public:
    using QObject::QObject;
    QPrinter printer{QPrinter::HighResolution};
};

}  // namespace

QPrinter& logPrinter()
{
    // Made on the first call and parented to the application object, which deletes it; the saved
    // choice is applied once, here.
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
    // The orientation is stored as its enum number and the paper as its page-size key, which
    // restorePrinterChoice matches back.
    settings.setValue(QStringLiteral("printer"), printer.printerName());
    settings.setValue(QStringLiteral("orientation"), int(printer.pageLayout().orientation()));
    settings.setValue(QStringLiteral("pageSize"), printer.pageLayout().pageSize().key());
    settings.setValue(QStringLiteral("copies"), printer.copyCount());
}

void restorePrinterChoice(QPrinter& printer)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Printing"));
    // With nothing saved yet, all of Qt's defaults stay.
    if (!settings.contains(QStringLiteral("printer")))
        return;
    // A printer that has gone since leaves Qt's default in place.
    const QString name = settings.value(QStringLiteral("printer")).toString();
    if (!name.isEmpty() && QPrinterInfo::availablePrinterNames().contains(name))
        printer.setPrinterName(name);
    // A missing orientation reads as 0, which is Portrait.
    printer.setPageOrientation(QPageLayout::Orientation(settings.value(QStringLiteral("orientation")).toInt()));
    const QString key = settings.value(QStringLiteral("pageSize")).toString();
    // The saved key is matched against each standard page size; with no match the paper is left
    // unchanged.
    for (int id = 0; id < QPageSize::LastPageSize; ++id)
        if (QPageSize::key(QPageSize::PageSizeId(id)) == key) {
            printer.setPageSize(QPageSize(QPageSize::PageSizeId(id)));
            break;
        }
    // A missing count reads as 1, and zero or negative counts are raised to 1.
    printer.setCopyCount(std::max(1, settings.value(QStringLiteral("copies"), 1).toInt()));
}

QString fileViewerProgram(const QString& fileViewer)
{
    const QString viewer = trimBlanks(fileViewer);
    // The test is on fileNameOnly of the setting and ignores case, so "notepad.exe" also turns
    // into xdg-open.
    if (viewer.isEmpty() || fileNameOnly(viewer).compare(QLatin1String("NOTEPAD.EXE"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("xdg-open");
    return viewer;
}

void IOOpenOUTFile(App& app)
{
    guarded(app, "IOOpenOUTFile", [&] {
        QString name;
        IOGetFileName(app, 0, QStringLiteral("OUT"), name);
        // The name is checked before any file is touched.
        stopIfFailed(app);

        // A name that does not exist yet is opened in Append mode, which creates the file.
        QIODevice::OpenMode how = QIODevice::Append;
        if (QFileInfo::exists(name)) {
            const MsgAnswer a = app.ui.messageBox(
                MsgIcon::Question, MsgButtons::YesNoCancel, MsgAnswer::No, QStringLiteral("IOOpenOUTFile"),
                QStringLiteral("Output File: \n%1\n already exists, are you sure you want to overwrite it "
                               "(click No to append)?")
                    .arg(name));
            // Cancel leaves the current log open and untouched.
            if (a == MsgAnswer::Cancel)
                throw AlreadyReported{};
            // For an existing name the current log is closed first, even when it is another file,
            // so a log already open on this name is never written through two handles.
            if (app.state.DiskLogOpen || app.DiskLogFile) {
                closeHandle(app);
                app.state.DiskLogOpen = false;
                setChecked(app, false);
            }
            if (a == MsgAnswer::Yes) {
                QFile old(name);
                // If the delete fails, the earlier log stays closed.
                if (!old.remove())
                    throw Fault(QStringLiteral("Unable to delete %1: %2").arg(name, old.errorString()));
                how = QIODevice::Truncate;
            }
        }
        openDiskLog(app, name, how);
    });
}

void IOCloseOUTFile(App& app)
{
    guarded(app, "IOCloseOUTFile", [&] {
        closeHandle(app);
        app.state.DiskLogOpen = false;
        setChecked(app, false);
    });
}

void IOOpenStartupDiskLog(App& app)
{
    guarded(app, "IOOpenStartupDiskLog", [&] {
        // Truncate replaces any earlier start-up log without asking.
        openDiskLog(app, app.state.ProgramPath + app.exeBaseName + QStringLiteral(".OUT"), QIODevice::Truncate);
    });
}

void IOViewLog(App& app)
{
    guarded(app, "IOViewLog", [&] {
        // The name outlives IOCloseOUTFile, so a log closed since can still be viewed.
        if (app.state.DiskLogFileName.isEmpty())
            throw Expected(QStringLiteral("There is no current disk log file"));
        try {
            // Every write is flushed, so the file already holds all that was
            // written: the live log stays open and is never left closed.
            if (app.state.DiskLogOpen && app.DiskLogFile && !app.DiskLogFile->flush())
                throw Fault(app.DiskLogFile->errorString());

            // The viewer gets a copy; when the disk log itself is named like
            // that copy, the copy takes another name, so that making it never
            // removes the file being logged to.
            QString copy = app.ini.UserDataDirectory + QStringLiteral("/temp.out");
            // canonicalFilePath is empty for a missing file, so the name clash is only tested when
            // the log exists; a log at UserDataDirectory/temp.out is copied to temp-view.out
            // instead.
            const QString logged = QFileInfo(app.state.DiskLogFileName).canonicalFilePath();
            if (!logged.isEmpty() && QFileInfo(copy).canonicalFilePath() == logged)
                copy = app.ini.UserDataDirectory + QStringLiteral("/temp-view.out");
            // QFile::copy does not overwrite an existing target, so the old copy is removed first.
            if (QFileInfo::exists(copy) && !QFile::remove(copy))
                throw Fault(QStringLiteral("Unable to replace %1").arg(copy));
            QFile source(app.state.DiskLogFileName);
            if (!source.copy(copy))
                throw Fault(QStringLiteral("Unable to copy %1 to %2: %3")
                                .arg(app.state.DiskLogFileName, copy, source.errorString()));

            const QString viewer = fileViewerProgram(app.ini.FileViewer);
            if (!app.ui.startProgram(viewer, {copy}))
                throw Fault(QStringLiteral("Unable to start %1").arg(viewer));
        } catch (const std::exception& e) {
            // A std::exception from the steps above comes back with the viewer hint added.
            throw Fault(QString::fromUtf8(e.what()) +
                        QStringLiteral("\nMake sure that the file viewer executable %1, is correctly specified.")
                            .arg(app.ini.FileViewer));
        }
    });
}

std::unique_ptr<QTextDocument> logPrintDocument(App& app, bool selectionOnly)
{
    auto doc = std::make_unique<QTextDocument>();
    // With no pane the result is an empty document.
    if (!app.logPane)
        return doc;
    // Settling first puts queued flushes into the document the fragment is taken from.
    settleLogPane(app);
    const QTextCursor sel = app.logPane->textCursor();
    const QTextDocumentFragment what = selectionOnly && sel.hasSelection()
                                           ? sel.selection()
                                           : QTextDocumentFragment(app.logPane->document());
    // The fragment carries the character formats; the default font covers text without its own.
    doc->setDefaultFont(app.logPane->document()->defaultFont());
    QTextCursor(doc.get()).insertFragment(what);
    return doc;
}

void IOPrintLog(App& app)
{
    guarded(app, "IOPrintLog", [&] {
        // Settling before the emptiness test keeps text that is only queued from looking like an
        // empty pane.
        settleLogPane(app);
        if (!app.logPane || app.logPane->document()->isEmpty())
            throw Expected(QStringLiteral("No text in log window to print"));
        // Read before the dialog, which may change the pane's focus.
        const bool hasSelection = app.logPane->textCursor().hasSelection();
        QPrinter& printer = logPrinter();
        bool selectionOnly = false;
        // The dialog offers the selection range only when hasSelection is true and reports the
        // choice in selectionOnly.
        if (!app.ui.printDialog(printer, hasSelection, selectionOnly))
            throw AlreadyReported{};

        Hourglass busy(app);
        // The range chosen in the dialog counts: the dialog opens on the
        // selection when there is one, and All prints all.
        const std::unique_ptr<QTextDocument> doc = logPrintDocument(app, hasSelection && selectionOnly);
        doc->print(&printer);
        // Only an error state the printer reports after the print is turned into a Fault.
        if (printer.printerState() == QPrinter::Error)
            throw Fault(QStringLiteral("The printer reported an error"));
    });
}

void IOPrintSetup(App& app)
{
    guarded(app, "IOPrintSetup", [&] {
        if (!app.ui.printSetupDialog(logPrinter()))
            throw AlreadyReported{};
        // The choice is saved only after the dialog is accepted; Cancel leaves the saved settings
        // as they were.
        rememberPrinterChoice(logPrinter());
    });
}

}  // namespace tarvex
