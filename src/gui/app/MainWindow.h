#pragma once
#include "app/TextBoxes.h"

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>

class QAction;
class QMenu;

namespace tarvex {

class App;
class SingleInstance;

// The log pane: a plain-text document with character formats; the view only
// lays out and paints what is seen, which keeps long reports fast.
class LogPane : public TextArea {
    Q_OBJECT
public:
    explicit LogPane(App& app, QWidget* parent = nullptr);

    // The character code a key press yields, or -1 for keys that yield none.
    static int keyAsciiOf(const QKeyEvent& event);

    // The pane width that shows columns characters of font without scrolling.
    int widthForColumns(const QFont& font, int columns) const;

    // Scrolls to the caret once the pane's new size is known; repeated
    // calls before then cost nothing.
    void followEnd();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    App& app_;
    bool followPending_ = false;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static const QString DesignCaption;

    explicit MainWindow(App& app, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The usage report's line: the hours (8 columns), six 16-column texts
    // (user, title, three custom fields, file name), two 22-column times and
    // the spaces between; wider than the list's 140-column lines.
    static constexpr int ReportColumns = 8 + 6 * 16 + 2 * 22 + 8;

    // The load event: a second instance asks the running one to come forward
    // and ends; the first places the window and answers later starts.
    // Returns false when the program is to end.
    bool load(SingleInstance& instance);
    // Shows the window in front, restored, as a second start asks.
    void bringForward();

    // The start-up sequence; runs once, at the first activation.
    void startup();
    bool startupBegun() const { return firstActivation_; }
    // Marks the start-up as done without running it (a window shown by a test).
    void setStartupBegun() { firstActivation_ = true; }

    void setLogTimerInterval();

    // The log font of the configuration (its default before it is read).
    QFont logFont() const;
    // Widens the window so the log shows a whole report line in the log font.
    void fitLogToReportWidth();
    // Once the configuration is read: the start place for the configured log
    // font, unless the window took the place the user left it in.
    void settleStartPlace();
    bool placeRestored() const { return placeRestored_; }
    void setDiskLogChecked(bool checked);

    LogPane* logPane;
    QTimer logTimer;

    QMenu* menuFile;
    QAction* menuFileNew;
    QAction* menuFileOpen;
    QAction* menuFileOpenServer;
    QAction* menuFileNewServer;
    QAction* menuFileSaveAsServer;
    QAction* menuFileImportServer;
    QAction* menuFileClose;
    QAction* menuFileSaveAs;
    QAction* menuFileFileInformation;
    QAction* menuFileImport;
    QAction* menuFileExport;
    QAction* menuFilePrintLog;
    QAction* menuFilePrintSetup;
    QAction* menuFileExit;
    QMenu* menuEdit;
    QAction* menuEditCut;
    QAction* menuEditCopy;
    QAction* menuEditPaste;
    QAction* menuEditSelectAll;
    QAction* menuEditClearAll;
    QMenu* menuOutput;
    QAction* menuOutputDebugMode;
    QAction* menuOutputExtendedFormat;
    QAction* menuOutputSaveToDiskLog;
    QAction* menuOutputViewDiskLog;
    QAction* menuOutputSumElapsedHoursUsingCustomFields;
    QAction* menuOutputUsageCharts;
    QAction* menuOutputDeletedRuns;
    QAction* menuOutputCloseBillingPeriod;
    QMenu* menuHelp;
    QAction* menuHelpAboutTARVEX;
    QAction* menuHelpHelpOnTARVEX;

    // Menu handlers, callable from tests.
    void onEditCut();
    void onEditCopy();
    void onEditPaste();
    void onEditSelectAll();
    void onEditClearAll();
    void onOutputDebugMode();
    void onOutputExtendedFormat();
    void onOutputSumElapsedHours();
    void onHelpContents();
    void onFileExit();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildMenus();

    App& app_;
    bool firstActivation_ = false;
    bool placeRestored_ = false;
};

// Brings caption and menus into line with the open database.
void UserFormUpdateForm(App& app);

// Twips (1/1440 inch) to pixels at the screen's logical resolution.
int twipsToPixels(int twips, int dpi);

}  // namespace tarvex
