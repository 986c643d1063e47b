#include "app/GuiWindows.h"

#include "app/FileInformationDialog.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "charts/UsageChartsWindow.h"
#include "common/ErrorGuard.h"
#include "log/PaneFeed.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tarvex {

GuiWindows& gui(App& app)
{
    if (!app.windows)
        app.windows = std::make_unique<GuiWindows>(app);
    return static_cast<GuiWindows&>(*app.windows);
}

GuiWindows::GuiWindows(App& app) : app_(app) {}

GuiWindows::~GuiWindows()
{
    closeAll();
}

void GuiWindows::closeAll()
{
    delete historyWindow.data();
    delete deletedRunsWindow.data();
    delete usageChartsWindow.data();
    delete searchWindow.data();
}

FileInformationDialog& GuiWindows::fileInfoForm()
{
    if (!fileInfoForm_)
        fileInfoForm_ = std::make_unique<FileInformationDialog>(app_);
    return *fileInfoForm_;
}

LogView* GuiWindows::logView()
{
    return logPane ? this : nullptr;
}

void GuiWindows::diskLogChanged(bool open)
{
    if (mainForm)
        mainForm->setDiskLogChecked(open);
}

void GuiWindows::outputOptionsChanged(bool debugMode, bool extendedFormat)
{
    if (mainForm) {
        mainForm->menuOutputDebugMode->setChecked(debugMode);
        mainForm->menuOutputExtendedFormat->setChecked(extendedFormat);
    }
}

bool GuiWindows::showFileInformation(int type, QString& fileName, const QString& shownAs)
{
    FileInfoLoad(app_, type, fileName, shownAs);
    if (app_.state.ErrorFlag)
        return false;
    app_.ui.execModal(fileInfoForm());
    return true;
}

void GuiWindows::databaseChanged()
{
    UserFormUpdateForm(app_);
}

namespace {

QTextCharFormat makeLogFormat(const LogStyle& style)
{
    QTextCharFormat f;
    // The family list keeps the named font first; fontconfig picks a
    // metric-compatible face when the name itself is not installed.
    if (!style.fontName.isEmpty())
        f.setFontFamilies({style.fontName});
    if (style.fontSize > 0)
        f.setFontPointSize(style.fontSize);
    f.setFontWeight(style.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(false);
    f.setFontUnderline(false);
    f.setFontStrikeOut(false);
    return f;
}

}  // namespace

// A long report flushes tens of thousands of times; one shared format is
// also compared in a single step.
const QTextCharFormat& logFormat(const LogStyle& style)
{
    struct Cached {
        LogStyle style{QString(), -1, false};
        QTextCharFormat format;
    };
    static Cached cached;
    if (!(cached.style == style))
        cached = {style, makeLogFormat(style)};
    return cached.format;
}

qsizetype GuiWindows::length()
{
    if (PaneFeed* feed = PaneFeed::existing(*logPane))
        return feed->length();
    // A line end is CR LF in the pane's text: two characters.
    const QTextDocument* doc = logPane->document();
    return doc->characterCount() - 1 + doc->blockCount() - 1;
}

void GuiWindows::trimFront(qsizetype n)
{
    PaneFeed::of(*logPane).trimFront(n);
}

void GuiWindows::append(const QString& text, const LogStyle& style)
{
    PaneFeed::of(*logPane).append(text, logFormat(style));
}

void GuiWindows::settle()
{
    if (PaneFeed* feed = PaneFeed::existing(*logPane))
        feed->settle();
}

void GuiWindows::placeCaretAtEnd(const LogStyle& style)
{
    settle();
    tarvex::placeCaretAtEnd(*logPane, logFormat(style));
}

void GuiWindows::applyStartupStyle(const LogStyle& style)
{
    settle();
    // At the end of the pane, so text already there keeps its look.
    QTextCursor c = logPane->textCursor();
    c.movePosition(QTextCursor::End);
    QTextCharFormat f = c.charFormat();
    if (QFontDatabase::families().contains(style.fontName, Qt::CaseSensitive))
        f.setFontFamilies({style.fontName});
    f.setFontPointSize(style.fontSize);
    f.setFontWeight(style.bold ? QFont::Bold : QFont::Normal);
    c.setCharFormat(f);
    logPane->setTextCursor(c);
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

void MiscSelectText(App& app, QWidget* control)
{
    guarded(app, "MiscSelectText", [&] {
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->selectAll();
    });
}

}  // namespace tarvex
