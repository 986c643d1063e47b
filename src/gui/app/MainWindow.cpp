/*
 * Builds the main window around a read-mostly log pane, a menu bar whose entries call into the
 * file, log, chart and correction routines, and a timer that drives IOTickLog. The log pane uses a
 * document layout that delays its size and repaint signals to the next event-loop turn, and
 * LogPane scrolls to the end only once that delayed size arrives. The constructor registers the
 * pane and the window in gui(app), which is how other code reaches them. load claims the
 * single-instance lock before anything else and then restores the window's place. The first
 * activation or show runs the startup sequence exactly once. UserFormUpdateForm enables the menus
 * and sets the title according to whether a user database is open.
 */
#include "app/MainWindow.h"

#include "app/GuiWindows.h"
#include "app/FileMenu.h"
#include "app/AboutBox.h"
#include "app/HelpIds.h"
#include "app/ServerDatabases.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "app/WindowPlacement.h"
#include "charts/UsageChartsWindow.h"
#include "corrections/ClosePeriodDialog.h"
#include "corrections/DeletedRunsWindow.h"
#include "common/ErrorGuard.h"
#include "database/engine/Postgres.h"
#include "log/DiskLog.h"
#include "log/LogPrinting.h"
#include "log/LogWriter.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>

namespace tarvex {

const QString MainWindow::DesignCaption = QStringLiteral("Tarvex (User Database and Real Time Usage Log)");

int twipsToPixels(int twips, int dpi)
{
    // There are 1440 twips to an inch. The product is taken in long long so large twips values
    // times dpi cannot overflow int, and the division truncates. For example, 9600 twips at 96 dpi
    // gives 640 pixels, and 4485 gives 299.
    return static_cast<int>(static_cast<long long>(twips) * dpi / 1440);
}

namespace {

// Tells the view about a change only once the event loop runs again, so a
// burst of flushes costs one scroll-bar update and one layout of the visible
// lines, instead of laying out every line that scrolls past unseen.
class DeferredLayout : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

protected:
    // Signals are blocked while the base class handles the change, so its own size and update
    // signals never reach the view directly. Only one zero-delay timer is queued per burst. The
    // flag is cleared before emitting, so a change made during that emission schedules a fresh
    // notification.
    void documentChanged(int from, int charsRemoved, int charsAdded) override
    {
        const bool wasBlocked = blockSignals(true);
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        blockSignals(wasBlocked);
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            emit documentSizeChanged(documentSize());
            emit update();
        });
    }

private:
    // True while a deferred size and update notification is queued and has not yet run.
    bool pending_ = false;
};

}  // namespace

LogPane::LogPane(App& app, QWidget* parent) : TextArea(parent), app_(app)
{
    // The pane owns the document and the document owns the layout, so both go away with the pane.
    auto* doc = new QTextDocument(this);
    auto* layout = new DeferredLayout(doc);
    doc->setDocumentLayout(layout);
    setDocument(doc);
    // Scrolling to the caret needs the scroll range of the deferred layout.
    connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        if (std::exchange(followPending_, false))
            ensureCursorVisible();
    });
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);  // an undo stack would keep every flushed text alive
    setAccessibleName(QStringLiteral("Log"));
}

// Measures a run of '0' characters, which gives the full width only with a fixed-pitch font. With
// 80 columns of 8-pixel digits, the text alone is 640 pixels before the margins, caret, frame and
// scroll bar are added.
int LogPane::widthForColumns(const QFont& font, int columns) const
{
    const QFontMetrics metrics(font);
    // The text, the document's margins, the caret, the frame and the scroll bar beside it.
    return metrics.horizontalAdvance(QString(columns, u'0')) + 2 * int(document()->documentMargin())
           + cursorWidth() + 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
}

int LogPane::keyAsciiOf(const QKeyEvent& event)
{
    // Every key that yields a character code reaches the disk log, control
    // codes such as Ctrl+B included; Delete (0x7F) yields none.
    const QString text = event.text();
    if (!text.isEmpty())
        return text.at(0).unicode() == 127 ? -1 : int(text.at(0).unicode());
    // Some platforms leave the text of control keys empty.
    const int key = event.key();
    // Combinations that also hold Alt are left out of the control-code mapping and fall through to
    // the named keys.
    if ((event.modifiers() & Qt::ControlModifier) && !(event.modifiers() & Qt::AltModifier)) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return key - Qt::Key_A + 1;
        if (key >= Qt::Key_BracketLeft && key <= Qt::Key_Underscore)  // [ \ ] ^ _
            return key - Qt::Key_BracketLeft + 27;
        if (key == Qt::Key_At)
            return 0;
    }
    // Without Ctrl, only these named keys yield a code. Enter and Return both give carriage return
    // 13.
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Escape: return 27;
    default: return -1;
    }
}

void LogPane::followEnd()
{
    // Acted on when the deferred layout reports the new size: scrolling
    // before that would use the old scroll range.
    followPending_ = true;
}

// The code goes to IOSendLog before the pane handles the key itself, so the log sees each
// keystroke even when the edit then changes the text.
void LogPane::keyPressEvent(QKeyEvent* event)
{
    const int code = keyAsciiOf(*event);
    if (code >= 0)
        eventStep(app_, "TextLog_KeyPress", [&] { IOSendLog(app_, code); });
    TextArea::keyPressEvent(event);
}

// The log timer is connected here but not started; setLogTimerInterval starts it. The window first
// takes a size of 9600 by 4485 twips, and its width is then refitted to the report columns.
MainWindow::MainWindow(App& app, QWidget* parent) : QMainWindow(parent), app_(app)
{
    setObjectName(QStringLiteral("FormMAIN"));
    setWindowTitle(DesignCaption);
    // The program's own icon, drawn as the other windows' are (no resource file).
    setWindowIcon(programIconNamed(QStringLiteral("Tarvex")));

    logPane = new LogPane(app, this);
    logPane->setObjectName(QStringLiteral("logPane"));
    setCentralWidget(logPane);
    gui(app).logPane = logPane;
    gui(app).mainForm = this;

    logTimer.setObjectName(QStringLiteral("logTimer"));
    connect(&logTimer, &QTimer::timeout, this,
            [this] { eventStep(app_, "TimerLogWindow_Timer", [&] { IOTickLog(app_); }); });

    buildMenus();

    // A zero or negative logical dpi falls back to 96, so the twips conversion never yields a zero
    // size.
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    resize(twipsToPixels(9600, dpi), twipsToPixels(4485, dpi));
    fitLogToReportWidth();
}

// Falls back to bold 10-point Courier New unless the configuration gives both a font name and a
// positive size. A name with a zero size also uses the fallback.
QFont MainWindow::logFont() const
{
    // The log style the configuration sets, or its default before it is read.
    const bool read = !app_.ini.LogWindowFontName.isEmpty() && app_.ini.LogWindowFontSize > 0;
    const LogStyle style = read ? LogStyle{app_.ini.LogWindowFontName, app_.ini.LogWindowFontSize,
                                           app_.ini.LogWindowFontBold}
                                : LogStyle{QStringLiteral("Courier New"), 10, true};
    return logFormat(style).font();
}

// Only the width changes, to ReportColumns characters of the log font; the height stays as it is.
void MainWindow::fitLogToReportWidth()
{
    // The pane fills the window's width: there are no docks beside it.
    resize(logPane->widthForColumns(logFont(), ReportColumns), height());
}

// Does nothing when load restored a saved place. Otherwise it refits the width with logFont, which
// uses the configured style once that is set, and places the window again.
void MainWindow::settleStartPlace()
{
    if (placeRestored_)
        return;
    fitLogToReportWidth();
    placeMainWindow(app_, *this);
}

// The slot is cleared only when the registry still points at this pane, and app_.windows is tested
// before gui() is called at all.
MainWindow::~MainWindow()
{
    if (app_.windows && gui(app_).logPane == logPane)
        gui(app_).logPane = nullptr;
}

void MainWindow::buildMenus()
{
    // Each action gets an object name equal to its member's name, besides its caption.
    auto add = [this](QMenu* menu, QAction*& action, const QString& name, const QString& caption) {
        action = menu->addAction(caption);
        action->setObjectName(name);
    };
    menuFile = menuBar()->addMenu(QStringLiteral("&File"));
    menuFile->setObjectName(QStringLiteral("menuFile"));
    add(menuFile, menuFileNew, QStringLiteral("menuFileNew"), QStringLiteral("&New"));
    add(menuFile, menuFileOpen, QStringLiteral("menuFileOpen"), QStringLiteral("&Open"));
    add(menuFile, menuFileOpenServer, QStringLiteral("menuFileOpenServer"), QStringLiteral("Open Se&rver Database..."));
    add(menuFile, menuFileClose, QStringLiteral("menuFileClose"), QStringLiteral("&Close"));
    add(menuFile, menuFileSaveAs, QStringLiteral("menuFileSaveAs"), QStringLiteral("Save &As"));
    add(menuFile, menuFileNewServer, QStringLiteral("menuFileNewServer"), QStringLiteral("New Server Data&base..."));
    add(menuFile, menuFileSaveAsServer, QStringLiteral("menuFileSaveAsServer"),
        QStringLiteral("Save As Ser&ver Database..."));
    menuFile->addSeparator();
    add(menuFile, menuFileFileInformation, QStringLiteral("menuFileFileInformation"),
        QStringLiteral("&File Information"));
    menuFile->addSeparator();
    add(menuFile, menuFileImport, QStringLiteral("menuFileImport"), QStringLiteral("&Import"));
    add(menuFile, menuFileImportServer, QStringLiteral("menuFileImportServer"),
        QStringLiteral("I&mport to Server Database..."));
    add(menuFile, menuFileExport, QStringLiteral("menuFileExport"), QStringLiteral("&Export"));
    menuFile->addSeparator();
    add(menuFile, menuFilePrintLog, QStringLiteral("menuFilePrintLog"), QStringLiteral("&Print Log"));
    add(menuFile, menuFilePrintSetup, QStringLiteral("menuFilePrintSetup"), QStringLiteral("Print &Setup"));
    menuFile->addSeparator();
    add(menuFile, menuFileExit, QStringLiteral("menuFileExit"), QStringLiteral("E&xit"));

    menuEdit = menuBar()->addMenu(QStringLiteral("&Edit"));
    menuEdit->setObjectName(QStringLiteral("menuEdit"));
    add(menuEdit, menuEditCut, QStringLiteral("menuEditCut"), QStringLiteral("Cu&t"));
    add(menuEdit, menuEditCopy, QStringLiteral("menuEditCopy"), QStringLiteral("&Copy"));
    add(menuEdit, menuEditPaste, QStringLiteral("menuEditPaste"), QStringLiteral("&Paste"));
    menuEdit->addSeparator();
    add(menuEdit, menuEditSelectAll, QStringLiteral("menuEditSelectAll"), QStringLiteral("&Select All"));
    add(menuEdit, menuEditClearAll, QStringLiteral("menuEditClearAll"), QStringLiteral("Clear &All"));

    menuOutput = menuBar()->addMenu(QStringLiteral("&Output"));
    menuOutput->setObjectName(QStringLiteral("menuOutput"));
    add(menuOutput, menuOutputDebugMode, QStringLiteral("menuOutputDebugMode"), QStringLiteral("&Debug Mode"));
    add(menuOutput, menuOutputExtendedFormat, QStringLiteral("menuOutputExtendedFormat"),
        QStringLiteral("&Extended Format"));
    add(menuOutput, menuOutputSaveToDiskLog, QStringLiteral("menuOutputSaveToDiskLog"),
        QStringLiteral("&Save To Disk Log"));
    add(menuOutput, menuOutputViewDiskLog, QStringLiteral("menuOutputViewDiskLog"), QStringLiteral("&ViewDiskLog"));
    menuOutput->addSeparator();
    add(menuOutput, menuOutputSumElapsedHoursUsingCustomFields,
        QStringLiteral("menuOutputSumElapsedHoursUsingCustomFields"),
        QStringLiteral("Sum Elapsed Hours Using Custom Fields"));
    add(menuOutput, menuOutputUsageCharts, QStringLiteral("menuOutputUsageCharts"), QStringLiteral("Usage &Charts..."));
    menuOutput->addSeparator();
    add(menuOutput, menuOutputDeletedRuns, QStringLiteral("menuOutputDeletedRuns"), QStringLiteral("Deleted &Runs..."));
    add(menuOutput, menuOutputCloseBillingPeriod, QStringLiteral("menuOutputCloseBillingPeriod"),
        QStringLiteral("Close &Billing Period..."));
    // The desktop's usual keys, shown beside the entries. The File keys are
    // written out: some themes give Save As and Quit none and put Ctrl+F4
    // first for Close. File Information, Import, Export and Print Setup have
    // no usual key; F1 is each window's own help key.
    menuFileNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    menuFileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    menuFileClose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    menuFileSaveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    menuFilePrintLog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    menuFileExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    menuEditCut->setShortcut(QKeySequence::Cut);
    menuEditCopy->setShortcut(QKeySequence::Copy);
    menuEditPaste->setShortcut(QKeySequence::Paste);
    menuEditSelectAll->setShortcut(QKeySequence::SelectAll);
    // These four entries hold a check mark. Their handlers read the state after Qt has already
    // toggled it.
    for (QAction* a : {menuOutputDebugMode, menuOutputExtendedFormat, menuOutputSaveToDiskLog,
                       menuOutputSumElapsedHoursUsingCustomFields})
        a->setCheckable(true);

    menuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    menuHelp->setObjectName(QStringLiteral("menuHelp"));
    add(menuHelp, menuHelpAboutTARVEX, QStringLiteral("menuHelpAboutTARVEX"), QStringLiteral("&About TARVEX"));
    add(menuHelp, menuHelpHelpOnTARVEX, QStringLiteral("menuHelpHelpOnTARVEX"), QStringLiteral("&Help on TARVEX"));

    connect(menuEditCut, &QAction::triggered, this, &MainWindow::onEditCut);
    connect(menuEditCopy, &QAction::triggered, this, &MainWindow::onEditCopy);
    connect(menuEditPaste, &QAction::triggered, this, &MainWindow::onEditPaste);
    connect(menuEditSelectAll, &QAction::triggered, this, &MainWindow::onEditSelectAll);
    connect(menuEditClearAll, &QAction::triggered, this, &MainWindow::onEditClearAll);
    connect(menuOutputDebugMode, &QAction::triggered, this, &MainWindow::onOutputDebugMode);
    connect(menuOutputExtendedFormat, &QAction::triggered, this, &MainWindow::onOutputExtendedFormat);
    connect(menuOutputSumElapsedHoursUsingCustomFields, &QAction::triggered, this,
            &MainWindow::onOutputSumElapsedHours);
    connect(menuHelpHelpOnTARVEX, &QAction::triggered, this, &MainWindow::onHelpContents);
    connect(menuFileExit, &QAction::triggered, this, &MainWindow::onFileExit);
    connect(menuFileNew, &QAction::triggered, this, [this] { fileNew(app_); });
    connect(menuFileOpen, &QAction::triggered, this, [this] { fileOpen(app_); });
    connect(menuFileOpenServer, &QAction::triggered, this, [this] { fileOpenServer(app_); });
    connect(menuFileClose, &QAction::triggered, this, [this] { fileClose(app_); });
    connect(menuFileNewServer, &QAction::triggered, this, [this] { fileNewServer(app_); });
    connect(menuFileSaveAsServer, &QAction::triggered, this, [this] { fileSaveAsServer(app_); });
    connect(menuFileImportServer, &QAction::triggered, this, [this] { fileImportServer(app_); });
    connect(menuFileSaveAs, &QAction::triggered, this, [this] { fileSaveAs(app_); });
    connect(menuFileFileInformation, &QAction::triggered, this, [this] { fileInformation(app_); });
    connect(menuFileImport, &QAction::triggered, this, [this] { fileImport(app_); });
    connect(menuFileExport, &QAction::triggered, this, [this] { fileExport(app_); });
    // The entry toggles; its mark always shows DiskLogOpen, whatever the click did.
    connect(menuOutputSaveToDiskLog, &QAction::triggered, this, [this] {
        eventStep(app_, "menuOutputSaveToDiskLog_Click", [&] {
            if (app_.state.DiskLogOpen)
                IOCloseOUTFile(app_);
            else
                IOOpenOUTFile(app_);
        });
        // Runs after eventStep whatever happened inside it, so a failed open or close still leaves
        // the mark matching the real DiskLogOpen.
        setDiskLogChecked(app_.state.DiskLogOpen);
    });
    connect(menuOutputUsageCharts, &QAction::triggered, this,
            [this] { eventStep(app_, "menuOutputUsageCharts_Click", [&] { openUsageCharts(app_); }); });
    connect(menuOutputDeletedRuns, &QAction::triggered, this,
            [this] { eventStep(app_, "menuOutputDeletedRuns_Click", [&] { openDeletedRuns(app_); }); });
    connect(menuOutputCloseBillingPeriod, &QAction::triggered, this,
            [this] { eventStep(app_, "menuOutputCloseBillingPeriod_Click", [&] { openClosePeriod(app_); }); });
    connect(menuOutputViewDiskLog, &QAction::triggered, this,
            [this] { eventStep(app_, "menuOutputViewDiskLog_Click", [&] { IOViewLog(app_); }); });
    connect(menuFilePrintLog, &QAction::triggered, this,
            [this] { eventStep(app_, "menuFilePrintLog_Click", [&] { IOPrintLog(app_); }); });
    connect(menuFilePrintSetup, &QAction::triggered, this,
            [this] { eventStep(app_, "menuFilePrintSetup_Click", [&] { IOPrintSetup(app_); }); });
    connect(menuHelpAboutTARVEX, &QAction::triggered, this, [this] { showAboutBox(app_); });
}

// Returns false when another copy holds the single-instance lock. In that case it asks the holder
// to show itself, writes a notice to standard output, and calls endProgram(0) before any place or
// help key is set up.
bool MainWindow::load(SingleInstance& instance)
{
    if (!instance.acquire()) {
        // The running program shows its window; this start only says so.
        const QByteArray said = instance.askHolderToShow()
                                    ? QByteArrayLiteral("Tarvex is already running: its window is brought forward.\n")
                                    : QByteArrayLiteral("Tarvex is already running, but it did not answer; switch "
                                                        "to its window.\n");
        std::fwrite(said.constData(), 1, size_t(said.size()), stdout);
        std::fflush(stdout);
        app_.ui.endProgram(0);
        return false;
    }
    // Set only after the lock is held, so a later start brings this window forward.
    instance.onShowRequested = [this] { bringForward(); };
    eventStep(app_, "FormMAIN_Load", [&] {
        // Where the user left it, or where it leaves room for the search window.
        placeRestored_ = restoreWindowPlace(*this);
        if (!placeRestored_)
            placeMainWindow(app_, *this);
        installHelpKey(app_, *this, QStringLiteral("FormMAIN"));
    });
    return true;
}

// A minimized window is restored to its normal size first. Any open modal dialog is then raised
// above the window so it keeps the focus.
void MainWindow::bringForward()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    // A dialog the user has open stays in front of its window.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

// Both paths may fire; the show path is deferred by a zero timer. The guard in startup lets
// whichever comes first run the sequence.
bool MainWindow::event(QEvent* e)
{
    // Activation does not always reach a window that no window manager
    // focuses, so the first show counts as the first activation too.
    if (e->type() == QEvent::WindowActivate)
        startup();
    else if (e->type() == QEvent::Show && !firstActivation_)
        QTimer::singleShot(0, this, [this] { startup(); });
    return QMainWindow::event(e);
}

// The flag is set before the sequence runs, so an activation during startup does not start it a
// second time.
void MainWindow::startup()
{
    if (firstActivation_)
        return;
    firstActivation_ = true;
    runStartupSequence(app_);
}

// A zero or negative interval stops the timer instead of starting it.
void MainWindow::setLogTimerInterval()
{
    const int ms = logTimerIntervalMs(app_.ini.LogWindowInterval);
    logTimer.setInterval(ms);
    if (ms > 0)
        logTimer.start();
    else
        logTimer.stop();
}

void MainWindow::setDiskLogChecked(bool checked)
{
    menuOutputSaveToDiskLog->setChecked(checked);
}

// Closing the main window always ends the program with code 0. The Exit entry goes through close
// and so reaches this handler as well.
void MainWindow::closeEvent(QCloseEvent* e)
{
    e->accept();
    app_.ui.endProgram(0);
}

void MainWindow::onFileExit()
{
    close();
}

// Like every Edit handler, it calls settleLogPane before reading the cursor. Line breaks come back
// from selectedText as U+2029 and are turned into CRLF for the clipboard.
void MainWindow::onEditCut()
{
    eventStep(app_, "menuEditCut_Click", [&] {
        settleLogPane(app_);
        QTextCursor c = logPane->textCursor();
        // Nothing selected: the clipboard keeps what it has.
        if (!c.hasSelection())
            return;
        QClipboard* cb = QGuiApplication::clipboard();
        cb->clear();
        cb->setText(c.selectedText().replace(QChar::ParagraphSeparator, QLatin1String("\r\n")));
        c.removeSelectedText();
        logPane->setTextCursor(c);
    });
}

// Copies with the same CRLF conversion as Cut but leaves the pane's text unchanged.
void MainWindow::onEditCopy()
{
    eventStep(app_, "menuEditCopy_Click", [&] {
        settleLogPane(app_);
        const QTextCursor c = logPane->textCursor();
        // Nothing selected: the clipboard keeps what it has.
        if (!c.hasSelection())
            return;
        QClipboard* cb = QGuiApplication::clipboard();
        cb->clear();
        cb->setText(c.selectedText().replace(QChar::ParagraphSeparator, QLatin1String("\r\n")));
    });
}

// Inserting at the cursor replaces any selection with the clipboard text.
void MainWindow::onEditPaste()
{
    eventStep(app_, "menuEditPaste_Click", [&] {
        settleLogPane(app_);
        // Nothing on the clipboard: the selection stays.
        if (const std::optional<QString> text = clipboardText())
            logPane->textCursor().insertText(*text);
    });
}

void MainWindow::onEditSelectAll()
{
    eventStep(app_, "menuEditSelectAll_Click", [&] {
        settleLogPane(app_);
        logPane->setFocus();
        logPane->selectAll();
    });
}

// Removes all text from the pane. Undo is disabled, so the cleared text cannot be brought back.
void MainWindow::onEditClearAll()
{
    eventStep(app_, "menuEditClearAll_Click", [&] {
        settleLogPane(app_);
        logPane->clear();
    });
}

// The three Output toggles only copy the entry's new check state into the matching app state flag.
void MainWindow::onOutputDebugMode()
{
    eventStep(app_, "menuOutputDebugMode_Click",
              [&] { app_.state.DebugMode = menuOutputDebugMode->isChecked(); });
}

void MainWindow::onOutputExtendedFormat()
{
    eventStep(app_, "menuOutputExtendedFormat_Click",
              [&] { app_.state.ExtendedFormat = menuOutputExtendedFormat->isChecked(); });
}

void MainWindow::onOutputSumElapsedHours()
{
    eventStep(app_, "menuOutputSumElapsedHoursUsingCustomFields_Click", [&] {
        app_.state.SumElapsedHoursUsingCustomFields = menuOutputSumElapsedHoursUsingCustomFields->isChecked();
    });
}

// Passes -1 as the context id, unlike the F1 key, which passes the window's stored id.
void MainWindow::onHelpContents()
{
    eventStep(app_, "menuHelpHelpOnTARVEX_Click", [&] { app_.ui.showHelp(app_.state.HelpFileName, -1); });
}

// A database counts as open when UserDatabaseName is not empty. Throws a Fault when the main
// window does not exist. While a database is open, the entries that would open or create one are
// disabled and those that act on it are enabled; when none is open, the reverse applies.
void UserFormUpdateForm(App& app)
{
    guarded(app, "UserFormUpdateForm", [&] {
        MainWindow* f = gui(app).mainForm;
        if (!f)
            throw Fault(QStringLiteral("The main window is not available"));
        const bool open = !app.state.UserDatabaseName.isEmpty();
        for (QAction* a : {f->menuFileNew, f->menuFileOpen, f->menuFileOpenServer, f->menuFileImport,
                           f->menuFileNewServer})
            a->setEnabled(!open);
        for (QAction* a : {f->menuFileClose, f->menuFileSaveAs, f->menuFileExport, f->menuFileFileInformation,
                           f->menuOutputDeletedRuns, f->menuOutputCloseBillingPeriod, f->menuFileSaveAsServer})
            a->setEnabled(open);
        // A server database takes an import while open (its runs replaced, when the user agrees).
        f->menuFileImportServer->setEnabled(!open || db::pg::isConnectionString(app.state.UserDatabaseName));
        followOpenDatabase(app);
        // The title shows databaseTitle of the open name. When no database is open, the title
        // drops the brackets and the log pane is cleared.
        if (open) {
            f->setWindowTitle(QStringLiteral("Tarvex [%1]").arg(databaseTitle(app.state.UserDatabaseName)));
        } else {
            f->setWindowTitle(QStringLiteral("Tarvex"));
            settleLogPane(app);
            f->logPane->clear();
        }
    });
}

}  // namespace tarvex
