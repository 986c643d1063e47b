#pragma once
// What the correction windows share: who makes a change (the login, and a
// name typed once per session), the question with a reason that a change of
// billed runs needs, and how stored fields and dates are shown.
#include "database/Corrections.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

namespace tarvex {

class App;
namespace db { class Database; }

// The author of a change made now. At the first change of the session the
// person's name is asked (kept with the login in the history) and
// remembered until the program ends; without one, the login alone is kept.
ChangeAuthor sessionAuthor(App& app, QWidget* parent);

// The open user database, for a change: writable, with the exclusive-open
// option of user databases. Throws with the reason when it cannot be changed.
db::Database openUserDatabaseForChange(App& app);

// The caption of a field of the "User" table as the windows show it: the
// browse panel's, and the INI captions for the custom fields.
QString fieldCaption(const App& app, RunField field);
// The same for a column name; the name itself for any other column.
QString columnCaption(const App& app, const QString& column);
// Who made a change, for lists: "Pat Lee (plee)", or the name or login alone.
QString whoText(const ChangeAuthor& author);
// A stored date-time in the general form the browse panel shows (and the
// exchange file takes); other texts as they are.
QString shownDate(const QString& stored);
// A stored value of the column as the windows show it; with no column, a
// whole record (a deletion's or a restore's) summed up.
QString shownValue(const QString& column, const QString& stored);

// Asks for the person's name, once per session.
class PersonNameDialog : public QDialog {
    Q_OBJECT
public:
    PersonNameDialog(App& app, const QString& login, QWidget* parent = nullptr);

    QLabel* questionLabel;
    QLineEdit* nameEdit;
    QPushButton* okButton;
    QPushButton* loginOnlyButton;  // rejects: the login alone
};

// A question with a reason box, for a change that needs a reason (runs in a
// closed billing period) or may carry one. OK with a blank reason, where one
// is needed, says so and keeps the dialog open.
class ReasonDialog : public QDialog {
    Q_OBJECT
public:
    ReasonDialog(App& app, const QString& title, const QString& question, bool reasonNeeded,
                 const QString& okText, QWidget* parent = nullptr);

    QString reason() const { return reasonEdit->text().trimmed(); }
    bool reasonNeeded() const { return reasonNeeded_; }
    void clickOk();

    QLabel* questionLabel;
    QLabel* reasonLabel;
    QLineEdit* reasonEdit;
    QPushButton* okButton;
    QPushButton* cancelButton;

private:
    App& app_;
    bool reasonNeeded_;
};

// The reason for a change, or none when the person declined. Asks with a
// ReasonDialog whose reason is needed.
std::optional<QString> askReason(App& app, QWidget* parent, const QString& title, const QString& question,
                                 bool reasonNeeded, const QString& okText);

// The text for a change refused because runs lie in a closed period.
QString closedPeriodText(const QString& what, QDate through);

// The bold font of the program's windows, and its look for a dialog.
void useWindowFont(QWidget& w);

}  // namespace tarvex
