#pragma once
// The search window: the record list of the open user database, the browse
// panel bound to the same query, the search inputs, and the usage report.
#include "browser/RecordListModel.h"
#include "browser/RecordNavigator.h"
#include "database/RunWatch.h"
#include "usage/UserQuery.h"
#include "common/App.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace tarvex {

class SearchWindow : public QWidget, public SearchBinding {
    Q_OBJECT
public:
    explicit SearchWindow(App& app, QWidget* parent = nullptr);
    ~SearchWindow() override;

    // The window's size in the design, at its font and 96 dpi.
    static QSize designSize();
    // The size it opens at: the design's, or more when the font or the
    // screen's scale needs more for the controls to show their texts whole.
    QSize startSize() const;

    // SearchBinding
    void releaseBinding() override;
    void rebind() override;

    // Turns an option button on as a click would: the group's handling runs
    // when it was off; turning on a button already on does nothing.
    void setOptionDate(int index);
    void setOptionSearchCriteria(int index);
    void clearOptionSearchCriteria();
    int optionDate() const;         // -1 when none is on
    int optionSearchCriteria() const;

    // The query of the last successful rebuild.
    const std::optional<UserQuery>& currentQuery() const { return currentQuery_; }
    bool reportRunning() const { return reportRunning_; }

    // Button handlers, callable from tests.
    void clickReloadAll();
    void clickCalculateUsage();
    void clickDelete();
    void clickDeleteSelected();
    // Edit Run... (and a double-click on a line): the browse panel's run.
    void clickEditRun();
    // History: the browse panel's run's changes, or the date range's.
    void clickHistory();
    void clickResetToLastMonth();
    void clickCopyAll();
    void clickCopySelected();
    void clickListLine(int row);

    // The watch timer's tick: logs the runs other programs have added since
    // the last look and rebuilds the list once for them, keeping the view.
    void pollNewRuns();
    // Whether the ticks look for new runs (the list is built and bound).
    bool watchingNewRuns() const { return watchArmed_; }
    // A deleted run was put back (under this rowid): the list is built again
    // for it, and the watch does not report it as another program's run.
    void runRestored(std::int64_t rowid);
    // A server database whose connection was lost: the window shows it
    // read-only and tries again by itself every few seconds.
    bool serverLost() const { return serverLost_; }
    // One attempt to reach the server again (the retry timer's tick).
    void tryReconnect();
    // The open database's server could not be reached when it was to be
    // read first: shown lost and empty; read whole once the server answers.
    void showUnreachable(const QString& why);
    // Shown while the server cannot be reached.
    QLabel* serverStatus;

    QLabel* dateHeading;
    QLabel* userHeading;
    QLabel* titleHeading;
    QLabel* fileNameHeading;
    // Over the custom columns, shown when the list has them.
    QLabel* customHeading1;
    QLabel* customHeading2;
    QLabel* customHeading3;
    QWidget* headingStrip;
    QListView* recordList;
    RecordListModel* listModel;
    QButtonGroup* sortByDateOptions;
    QButtonGroup* searchCriterionOptions;
    QPushButton* resetToLastMonthButton;  // Reset to First of Last Month >>
    QPushButton* reloadButton;  // Re-Load All
    QPushButton* calculateUsageButton;  // Calculate Usage
    QPushButton* copyAllButton;  // Copy to Clipboard
    QPushButton* copySelectedButton;  // Copy Selected to Clipboard
    QPushButton* closeButton;  // Close
    QPushButton* deleteButton;  // Delete
    QPushButton* deleteSelectedButton;  // Delete Selected Records
    QPushButton* editRunButton;  // Edit Run...
    QPushButton* historyButton;  // History
    QGroupBox* browsePanel;
    QGroupBox* searchPanel;
    QLabel* matchStringLabel;
    QLineEdit* matchStringEdit;
    QLabel* dateFromLabel;
    QLineEdit* dateFromEdit;
    QLabel* dateToLabel;
    QLineEdit* dateToEdit;
    RecordNavigator* recordNavigator;
    QLabel* userValue;
    QLabel* fileNameValue;
    QLabel* createdValue;
    QLabel* modifiedValue;
    QLabel* titleValue;
    QLabel* descriptionValue;
    QLabel* customCaption1;
    QLabel* customCaption2;
    QLabel* customCaption3;
    QLabel* customValue1;
    QLabel* customValue2;
    QLabel* customValue3;
    QLabel* versionValue;
    QLabel* startValue;
    QLabel* stopValue;
    QLabel* rowsValue;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void UserFormLoadSearch(App&, int);
    friend QString UserFormUpdateList(App&, int);
    friend QString UserFormLoadList(App&, int, const QString&, const QString&, const QString&, SearchWindow&);
    friend QString UserFormLoadList(App&, const UserQuery&, SearchWindow&);
    friend void UserCalculateUsage(App&, QIODevice&);
    friend void UserFormDeleteSelectedRecords(App&);
    friend void UserFormSelectListItem(App&);
    friend void UserFormEditRecord(App&);

    void buildControls();
    // Puts each heading over the first character of its column.
    void placeHeadings();
    void onOptionDate(int index);
    void onOptionSearchCriteria(int index);
    void onReposition();
    void onValidate(RecordNavigator::Action action, bool* cancel);
    void refreshAfterDelete();
    void setBusy(bool busy);
    // Watches the database the list is built from, from before its rows are read.
    void watchUserDatabase(const QString& databaseName);
    // Builds the list again for the current query, keeping the selected
    // records, the top line, the current line and the browse panel's record.
    void rebuildKeepingView();
    // New runs that belong after the list's last line are added to its end;
    // false when the list must be built again for them.
    bool appendNewRuns(const std::vector<NewRun>& runs);

    App& app_;
    std::optional<UserQuery> currentQuery_;
    std::vector<std::int64_t> lastRowids_;
    bool reportRunning_ = false;
    bool selecting_ = false;
    // Set while a full reload turns "Sort By Date Created" on: its rebuild
    // would be repeated at once by the reload's own, with the same inputs.
    bool skipDateRebuild_ = false;
    // Set for the next rebuild of an action that has just built this very
    // list (same query, nothing written since): it keeps the list.
    bool keepListOnce_ = false;
    bool listedReported_ = false;
    // Whether the search inputs pass the checks of a rebuild with this criterion.
    bool searchInputsValid(int criterion) const;
    int checkedCriterion() const;

    // Reads what arrived when the server's notice socket has something.
    void followNoticeSocket();
    void dropNoticeSocket();
    void onServerLost(const QString& why);
    void showWritable();

    RunWatch runWatch_;
    QSocketNotifier* noticeNotifier_ = nullptr;
    QTimer* reconnectTimer_ = nullptr;
    bool serverLost_ = false;
    bool loadWhenBack_ = false;
    QTimer* newRunTimer_ = nullptr;
    bool watchArmed_ = false;
    bool polling_ = false;
    // History and Deleted Runs could not be read after a change elsewhere:
    // tried again at the next tick.
    bool followPending_ = false;
    // Runs this window put back: the watch sees them as new, but they are no other program's.
    std::vector<std::int64_t> ownRestored_;
};

// The window of the program, made at its first use.
SearchWindow& searchForm(App& app);
bool searchFormExists(App& app);

void UserFormLoadSearch(App& app, int mode);
QString UserFormUpdateList(App& app, int criterion);
QString UserFormLoadList(App& app, int criterion, const QString& match, const QString& from, const QString& to,
                         SearchWindow& form);
// The same for a query already made.
QString UserFormLoadList(App& app, const UserQuery& query, SearchWindow& form);
void UserFormSelectListItem(App& app);
void UserFormFindListItem(App& app);
void UserFormDeleteRecord(App& app);
void UserFormDeleteSelectedRecords(App& app);
// Opens Edit Run for the browse panel's run; a saved change shows in its
// list line and the panel in place.
void UserFormEditRecord(App& app);
void UserFormResetToLastMonth(App& app);
void MiscCopyList(App& app, int mode, QListView& list);

}  // namespace tarvex
