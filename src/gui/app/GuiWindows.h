#pragma once
// The windows of the desktop program, as the core reaches them.
#include "common/App.h"

#include <QPointer>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QTextCharFormat;
class QWidget;

namespace tarvex {

class MainWindow;
class SearchWindow;
class UsageChartsWindow;
class FileInformationDialog;

class GuiWindows final : public AppWindows, private LogView {
public:
    explicit GuiWindows(App& app);
    ~GuiWindows() override;

    // The log pane and the main window, once they exist.
    QPointer<QPlainTextEdit> logPane;
    QPointer<MainWindow> mainForm;
    // The search window while it exists (it is deleted when closed).
    QPointer<SearchWindow> searchWindow;
    // The usage charts window while it is open.
    QPointer<UsageChartsWindow> usageChartsWindow;
    // The person's name for the history of changes, typed once per session
    // (blank: the login alone); none until asked.
    std::optional<QString> personName;
    // The windows of deleted runs and of a history while they are open.
    QPointer<QWidget> deletedRunsWindow;
    QPointer<QWidget> historyWindow;
    // The database the window opens at start instead of the program
    // directory's (--db): a file or a connection string.
    QString startDatabase;
    // The File Information dialog, made at its first use.
    FileInformationDialog& fileInfoForm();

    LogView* logView() override;
    void diskLogChanged(bool open) override;
    void outputOptionsChanged(bool debugMode, bool extendedFormat) override;
    bool showFileInformation(int type, QString& fileName, const QString& shownAs = {}) override;
    void databaseChanged() override;
    void closeAll() override;

private:
    qsizetype length() override;
    void trimFront(qsizetype n) override;
    void append(const QString& text, const LogStyle& style) override;
    void settle() override;
    void placeCaretAtEnd(const LogStyle& style) override;
    void applyStartupStyle(const LogStyle& style) override;

    App& app_;
    std::unique_ptr<FileInformationDialog> fileInfoForm_;
};

// The program's windows, made on first use.
GuiWindows& gui(App& app);

// The character format of a log style, made again only when the style changes.
const QTextCharFormat& logFormat(const LogStyle& style);

// Selects all of a text box's text; other controls are left as they are.
void MiscSelectText(App& app, QWidget* control);

// Caret at the end of the pane with an empty selection and the given format.
void placeCaretAtEnd(QPlainTextEdit& edit, const QTextCharFormat& fmt);

}  // namespace tarvex
