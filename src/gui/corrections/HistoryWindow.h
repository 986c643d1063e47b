#pragma once
// History: the changes of the run in the browse panel, or every change made
// in the search window's date range; one line per change, copyable.
#include "database/Corrections.h"

#include <QAbstractTableModel>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QWidget>

namespace tarvex {

class App;

// Entries as table lines; texts are made when a line is drawn or copied.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { When, Who, Program, Host, Change, Run, Field, OldValue, NewValue, Reason, ColumnCount };

    HistoryModel(const App& app, QObject* parent = nullptr);
    void setEntries(std::vector<HistoryEntry> entries);
    const std::vector<HistoryEntry>& entries() const { return entries_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    QString text(int row, int column) const;

private:
    const App& app_;
    std::vector<HistoryEntry> entries_;
};

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    explicit HistoryWindow(App& app, QWidget* parent = nullptr);

    // The changes of this run (rowid), or with none (-1) every change in the
    // search window's date range. Read in one transaction.
    void showRun(std::int64_t rowid);
    void showRange();
    std::int64_t run() const { return rowid_; }
    // Reads the lines again after a change made elsewhere; a database that
    // cannot be read now keeps the lines shown (the search window says why)
    // and gives false.
    bool follow();

    // The lines as tab-separated text with a heading line, each ended by CR
    // LF: the selected lines, or all when none is selected.
    QString copiedText() const;
    void clickCopy();

    QLabel* subjectLabel;
    QRadioButton* thisRunOption;
    QRadioButton* rangeOption;
    QTableView* table;
    HistoryModel* model;
    QPushButton* copyButton;
    QPushButton* closeButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reload();
    void load();

    App& app_;
    std::int64_t rowid_ = -1;
    bool showingRange_ = true;
};

// Opens the History window (or brings it forward) for the search window's
// current run, or for its date range when no run is chosen.
void openHistory(App& app);

// Runs were changed, deleted or restored by others (the search window's
// watch saw it): the open History and Deleted Runs windows read theirs again.
// False when one could not be read now (to be tried again).
bool followChangesElsewhere(App& app);

// The lines of a table view's model as tab-separated text with a heading
// line, each ended by CR LF: the selected rows, or all when none is.
QString tableText(const QTableView& table);

}  // namespace tarvex
