#pragma once
// Edit Run: every field of one run a user may change, a reason, Save and
// Cancel. Save writes the changed fields and their history in one
// transaction; a refused value keeps the dialog open with what was typed.
#include "database/Corrections.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <optional>

namespace tarvex {

class App;

class EditRunDialog : public QDialog {
    Q_OBJECT
public:
    EditRunDialog(App& app, const StoredRunRow& run, const ChangeAuthor& author, QWidget* parent = nullptr);

    // The fields whose boxes were changed, with their typed values: only
    // those are written, so that a change another program made to another
    // field meanwhile stays.
    std::vector<std::pair<RunField, QString>> typed() const;
    // The result of the save that closed the dialog; none before.
    const std::optional<AmendResult>& saved() const { return saved_; }
    std::int64_t rowid() const { return run_.rowid; }

    void clickSave();
    void clickCancel();

    QLabel* runLabel;
    QLineEdit* userEdit;
    QLineEdit* fileEdit;
    QLineEdit* titleEdit;
    QPlainTextEdit* descriptionEdit;
    QLineEdit* startEdit;
    QLineEdit* stopEdit;
    QLabel* customCaption1;
    QLabel* customCaption2;
    QLabel* customCaption3;
    QLineEdit* customEdit1;
    QLineEdit* customEdit2;
    QLineEdit* customEdit3;
    QLineEdit* reasonEdit;
    QPushButton* saveButton;
    QPushButton* cancelButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Saves; false keeps the dialog open (the person has been told why).
    bool save();
    QLineEdit* lineFor(RunField f) const;

    App& app_;
    StoredRunRow run_;
    ChangeAuthor author_;
    RunFields shown_;
    std::optional<AmendResult> saved_;
};

}  // namespace tarvex
