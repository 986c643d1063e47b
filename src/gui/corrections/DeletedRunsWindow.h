#pragma once
// Deleted Runs: the runs deleted from the open user database, with when, who
// and why, and Restore, which puts the chosen one back with its own values.
#include "database/Corrections.h"

#include <QAbstractTableModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

namespace tarvex {

class App;

class DeletedRunsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Deleted, DeletedBy, Reason, Run, Rows, User, File, Title, Description, Start, Stop,
        Custom1, Custom2, Custom3, ColumnCount
    };

    DeletedRunsModel(const App& app, QObject* parent = nullptr);
    void setRuns(std::vector<DeletedRun> runs);
    const std::vector<DeletedRun>& runs() const { return runs_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    QString text(int row, int column) const;

private:
    const App& app_;
    std::vector<DeletedRun> runs_;
};

class DeletedRunsWindow : public QWidget {
    Q_OBJECT
public:
    explicit DeletedRunsWindow(App& app, QWidget* parent = nullptr);

    // Reads the deleted runs of the open user database again (one transaction).
    void reload();
    // Reads them again after a change made elsewhere; a database that cannot
    // be read now keeps the lines shown (the search window says why) and
    // gives false.
    bool follow();
    // The database the list was read from.
    QString databaseName() const { return databaseName_; }
    // Restores the run of the current line, after asking a reason.
    void clickRestore();
    void clickCopy();

    QLabel* countLabel;
    QTableView* table;
    DeletedRunsModel* model;
    QPushButton* restoreButton;
    QPushButton* copyButton;
    QPushButton* closeButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void load();

    App& app_;
    QString databaseName_;
};

// Opens the Deleted Runs window of the open user database, or brings it forward.
void openDeletedRuns(App& app);
// The open user database has changed: the window lists the new one's
// deleted runs, or closes when none is open.
void followOpenDatabase(App& app);

}  // namespace tarvex
