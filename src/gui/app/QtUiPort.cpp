#include "app/QtUiPort.h"

#include "app/WindowPlacement.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

namespace tarvex {
namespace {

QMessageBox::StandardButton toQt(MsgAnswer a)
{
    switch (a) {
    case MsgAnswer::Ok: return QMessageBox::Ok;
    case MsgAnswer::Cancel: return QMessageBox::Cancel;
    case MsgAnswer::Yes: return QMessageBox::Yes;
    case MsgAnswer::No: return QMessageBox::No;
    }
    return QMessageBox::Ok;
}

FileDialogResult finish(const QString& path, const FileDialogSpec& request)
{
    FileDialogResult r;
    if (path.isEmpty())
        return r;
    r.cancelled = false;
    r.path = path;
    r.extensionDiffers = !request.defaultExt.isEmpty() &&
                         QFileInfo(path).suffix().compare(request.defaultExt, Qt::CaseInsensitive) != 0;
    return r;
}

QString initialPath(const FileDialogSpec& request)
{
    if (request.initialDir.isEmpty())
        return request.fileName;
    return QDir(request.initialDir).filePath(request.fileName);
}

}  // namespace

QStringList QtUiPort::qtFilters(const QString& filter)
{
    QStringList out;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Patterns are offered in both cases: the suite's files are upper case
        // on disk as often as lower case. Lower case comes first, because a
        // save dialog gives a proposed name the first pattern's extension,
        // and the proposals are lower case.
        QStringList patterns;
        for (const QString& raw : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            const QString p = raw.trimmed();
            patterns << p.toLower() << p << p.toUpper();
        }
        patterns.removeDuplicates();
        // The suite's descriptions already end with their pattern; Qt adds
        // the patterns itself, so the label shows them once.
        QString label = parts[i].trimmed();
        const qsizetype open = label.lastIndexOf(QLatin1String(" ("));
        if (open > 0 && label.endsWith(u')'))
            label.truncate(open);
        out << QStringLiteral("%1 (%2)").arg(label, patterns.join(u' '));
    }
    return out;
}

void QtUiPort::setUpFileDialog(QFileDialog& dlg, const FileDialogSpec& request, bool save)
{
    dlg.setWindowTitle(request.title);
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(!save && request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (save)
        dlg.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    const QStringList filters = qtFilters(request.filter);
    dlg.setNameFilters(filters);
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dlg.selectNameFilter(filters[request.filterIndex - 1]);
    // A name typed without extension gets it in lower case ("user" gives
    // "user.dat"), as the proposals are written; the check ignores case.
    if (!request.defaultExt.isEmpty())
        dlg.setDefaultSuffix(request.defaultExt.toLower());
    if (!request.initialDir.isEmpty())
        dlg.setDirectory(request.initialDir);
    if (!request.fileName.isEmpty())
        dlg.selectFile(request.fileName);
}

MsgAnswer QtUiPort::messageBox(MsgIcon icon, MsgButtons buttons, MsgAnswer defaultButton, const QString& title,
                               const QString& text)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setText(text);
    switch (icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    box.setDefaultButton(toQt(defaultButton));
    // The hourglass must not hide the pointer over a question.
    const bool hadOverride = QApplication::overrideCursor() != nullptr;
    if (hadOverride)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int r = box.exec();
    if (hadOverride)
        QApplication::restoreOverrideCursor();
    switch (r) {
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    case QMessageBox::Cancel: return MsgAnswer::Cancel;
    default: return buttons == MsgButtons::YesNoCancel || buttons == MsgButtons::OkCancel
                        ? (r == QMessageBox::Ok ? MsgAnswer::Ok : MsgAnswer::Cancel)
                        : MsgAnswer::Ok;
    }
}

FileDialogResult QtUiPort::openFileDialog(const FileDialogSpec& request)
{
    return fileDialog(request, false);
}

FileDialogResult QtUiPort::saveFileDialog(const FileDialogSpec& request)
{
    return fileDialog(request, true);
}

FileDialogResult QtUiPort::fileDialog(const FileDialogSpec& request, bool save)
{
    QFileDialog dlg(QApplication::activeWindow(), request.title, initialPath(request));
    setUpFileDialog(dlg, request, save);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return finish(dlg.selectedFiles().constFirst(), request);
}

bool QtUiPort::printDialog(QPrinter& printer, bool hasSelection, bool& selectionOnly)
{
    QPrintDialog dlg(&printer, QApplication::activeWindow());
    dlg.setOption(QAbstractPrintDialog::PrintSelection, hasSelection);
    if (hasSelection)
        printer.setPrintRange(QPrinter::Selection);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    selectionOnly = printer.printRange() == QPrinter::Selection;
    return true;
}

bool QtUiPort::printSetupDialog(QPrinter& printer)
{
    // The printer itself is chosen here, with its options and paper; what is
    // chosen is what later prints use.
    QPrintDialog dlg(&printer, QApplication::activeWindow());
    dlg.setWindowTitle(QStringLiteral("Print Setup"));
    dlg.setOption(QAbstractPrintDialog::PrintToFile, true);
    dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, false);
    return dlg.exec() == QDialog::Accepted;
}

int QtUiPort::execModal(QDialog& dialog)
{
    return dialog.exec();
}

namespace {

// The help window; Esc closes it as it closes a dialog.
class HelpBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        QTextBrowser::keyPressEvent(event);
    }
};

}  // namespace

void QtUiPort::showHelp(const QString& helpFile, int contextId)
{
    // One help window for the program, reused by every request.
    static QPointer<QTextBrowser> browser;
    if (!QFileInfo::exists(helpFile)) {
        messageBox(MsgIcon::Warning, MsgButtons::Ok, MsgAnswer::Ok, QStringLiteral("Help"),
                   QStringLiteral("Unable to open the help file %1").arg(helpFile));
        return;
    }
    // The window asking: the one F1 was pressed in, or the About box.
    QWidget* served = QApplication::activeWindow();
    if (!browser) {
        // No parent and no modality: a modal dialog of a window (the About
        // box) leaves the help usable while it is open.
        browser = new HelpBrowser;
        browser->setAttribute(Qt::WA_DeleteOnClose);
        browser->setWindowModality(Qt::NonModal);
        browser->setWindowTitle(QStringLiteral("Tarvex Help"));
        browser->setAccessibleName(QStringLiteral("Help"));
        browser->resize(640, 520);
        if (served && served != browser) {
            QScreen* screen = served->screen();
            const QRect available = screen ? screen->availableGeometry() : served->frameGeometry();
            browser->move(besidePlace(served->frameGeometry(), frameSizeFor(*browser, browser->size()), available)
                              .topLeft());
        }
    }
    // Kept in front of the window that asked (the charts window is itself in
    // front of the main window). A modal dialog's help stays free of it: a
    // window belonging to the dialog would be blocked with the dialog's owner.
    QUrl url = QUrl::fromLocalFile(helpFile);
    if (contextId >= 0)
        url.setFragment(QStringLiteral("id%1").arg(contextId));
    browser->setSource(url, QTextDocument::HtmlResource);
    browser->show();
    // After show: showing gives a window without parent the active window as owner.
    if (QWindow* handle = browser->windowHandle()) {
        QWindow* owner = served && served != browser && !served->isModal() ? served->windowHandle() : nullptr;
        handle->setTransientParent(owner);
    }
    browser->raise();
    browser->activateWindow();
}

void QtUiPort::setHourglass(bool on)
{
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++hourglassDepth_;
        return;
    }
    // The normal pointer is restored on every path, however deep the nesting was.
    while (hourglassDepth_ > 0) {
        QApplication::restoreOverrideCursor();
        --hourglassDepth_;
    }
}

bool QtUiPort::startProgram(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

void QtUiPort::endProgram(int code)
{
    if (beforeExit)
        beforeExit();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace tarvex
