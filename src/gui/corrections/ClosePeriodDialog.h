#pragma once
// Close Billing Period: records that the runs starting up to a day are billed
// (a change to them then needs a reason and a confirmation), and shows the
// periods closed so far.
#include "database/Corrections.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace tarvex {

class App;

class ClosePeriodDialog : public QDialog {
    Q_OBJECT
public:
    explicit ClosePeriodDialog(App& app, QWidget* parent = nullptr);

    // Reads the closed periods and proposes the last day of last month (or
    // of the month after the one closed last). False when the database could not be read.
    bool load();
    // Closes through the typed day; a refusal keeps the dialog open.
    void clickClose();

    QLabel* closedLabel;
    QTreeWidget* periodList;
    QLabel* throughLabel;
    QLineEdit* throughEdit;
    QLabel* reasonLabel;
    QLineEdit* reasonEdit;
    QPushButton* closeButton;   // Close Period
    QPushButton* cancelButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool close(QDate through, const QString& reason);

    App& app_;
    std::optional<QDate> closedThrough_;
};

// Shows the dialog for the open user database.
void openClosePeriod(App& app);

}  // namespace tarvex
