/*
 * Builds the small dialogs and text helpers that the correction windows share. sessionAuthor asks
 * PersonNameDialog at most once and keeps the answer in the GUI state, so each later change in the
 * process reuses it. askReason wraps ReasonDialog and turns any answer but OK into an empty
 * optional. The caption and display helpers turn stored column names, dates and whole records into
 * the text that the lists and questions show, and fall back to the stored text when they cannot.
 */
#include "corrections/CorrectionDialogs.h"

#include "database/UserDatabase.h"
#include "app/GuiWindows.h"
#include "app/HelpIds.h"
#include "app/TextBoxes.h"
#include "common/ErrorGuard.h"
#include "database/engine/Engine.h"
#include "util/Format.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarvex {

// Makes the widget's own font bold; children that take their font from it get the bold face as
// well.
void useWindowFont(QWidget& w)
{
    QFont f = w.font();
    f.setBold(true);
    w.setFont(f);
}

namespace {

QPushButton* dialogButton(QWidget* parent, const QString& text, const QString& name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

QLabel* wrappedLabel(QWidget* parent, const QString& text, const QString& name)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    // Selectable with the mouse, so the text of the question can be copied.
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long question wraps at about sixty characters instead of widening the dialog.
    l->setMinimumWidth(l->fontMetrics().averageCharWidth() * 60);
    return l;
}

}  // namespace

PersonNameDialog::PersonNameDialog(App& app, const QString& login, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormPERSON"));
    setWindowTitle(QStringLiteral("Your Name"));
    setModal(true);
    useWindowFont(*this);
    // An empty login shows as "unknown" in the question; the login itself is passed on unchanged.
    questionLabel = wrappedLabel(
        this,
        QStringLiteral("Changes to runs are kept in the database with who made them. Your login (%1) is kept with "
                       "each; type your name to have it kept beside the login. It is asked once and used until "
                       "Tarvex ends; without it, the login alone is kept.")
            .arg(login.isEmpty() ? QStringLiteral("unknown") : login),
        QStringLiteral("questionLabel"));
    auto* nameLabel = new QLabel(QStringLiteral("Your &name"), this);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    nameEdit = new LineBox(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameLabel->setBuddy(nameEdit);
    nameEdit->setAccessibleName(QStringLiteral("Your name"));
    // OK accepts and Login Only rejects. sessionAuthor looks only at whether the dialog was
    // accepted, so closing the window counts as Login Only.
    okButton = dialogButton(this, QStringLiteral("OK"), QStringLiteral("okButton"));
    loginOnlyButton = dialogButton(this, QStringLiteral("Login Only"), QStringLiteral("loginOnlyButton"));
    okButton->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(questionLabel, 0, 0, 1, 2);
    grid->addWidget(nameLabel, 1, 0);
    grid->addWidget(nameEdit, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(loginOnlyButton);
    grid->addLayout(buttons, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(loginOnlyButton, &QPushButton::clicked, this, &QDialog::reject);
    eventStep(app, "FormPERSON_Load", [&] { MiscLoadIcon(app, *this); });
}

ReasonDialog::ReasonDialog(App& app, const QString& title, const QString& question, bool reasonNeeded,
                           const QString& okText, QWidget* parent)
    : QDialog(parent), app_(app), reasonNeeded_(reasonNeeded)
{
    setObjectName(QStringLiteral("FormREASON"));
    setWindowTitle(title);
    setModal(true);
    useWindowFont(*this);
    questionLabel = wrappedLabel(this, question, QStringLiteral("questionLabel"));
    // The label tells in advance whether OK will insist on a reason.
    reasonLabel = new QLabel(reasonNeeded ? QStringLiteral("&Reason (needed)") : QStringLiteral("&Reason"), this);
    reasonLabel->setObjectName(QStringLiteral("reasonLabel"));
    reasonEdit = new LineBox(this);
    reasonEdit->setObjectName(QStringLiteral("reasonEdit"));
    reasonLabel->setBuddy(reasonEdit);
    reasonEdit->setAccessibleName(QStringLiteral("Reason"));
    okButton = dialogButton(this, okText, QStringLiteral("okButton"));
    cancelButton = dialogButton(this, QStringLiteral("Cancel"), QStringLiteral("cancelButton"));
    // Enter after the reason answers; a needed reason is checked first.
    okButton->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(questionLabel, 0, 0, 1, 2);
    grid->addWidget(reasonLabel, 1, 0);
    grid->addWidget(reasonEdit, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    grid->addLayout(buttons, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    connect(okButton, &QPushButton::clicked, this, &ReasonDialog::clickOk);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    eventStep(app, "FormREASON_Load", [&] { MiscLoadIcon(app, *this); });
    // Focus goes to the reason box last, after the icon step, so typing starts there.
    reasonEdit->setFocus();
}

void ReasonDialog::clickOk()
{
    // reason() trims, so a reason of spaces alone counts as blank and is refused when one is
    // needed.
    if (reasonNeeded_ && reason().isEmpty()) {
        app_.ui.message(MsgIcon::Warning, windowTitle(),
                        QStringLiteral("A reason is needed for this change: type it in the Reason box."));
        reasonEdit->setFocus();
        return;
    }
    accept();
}

std::optional<QString> askReason(App& app, QWidget* parent, const QString& title, const QString& question,
                                 bool reasonNeeded, const QString& okText)
{
    ReasonDialog dialog(app, title, question, reasonNeeded, okText, parent);
    // Any answer but Accepted, including closing the window, is a decline. An accepted dialog
    // gives the trimmed reason, which may be empty when none was needed.
    if (app.ui.execModal(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.reason();
}

ChangeAuthor sessionAuthor(App& app, QWidget* parent)
{
    GuiWindows& windows = gui(app);
    // personName stays unset until the first change. After that even an empty string counts as an
    // answer, so the question never comes back in this process.
    if (!windows.personName) {
        PersonNameDialog dialog(app, thisProcessAuthor().login, parent);
        // Asked once whatever the answer: closing it keeps the login alone.
        windows.personName =
            app.ui.execModal(dialog) == QDialog::Accepted ? dialog.nameEdit->text().trimmed() : QString();
    }
    ChangeAuthor author = thisProcessAuthor(*windows.personName);
    // The desktop program, whatever its executable is called.
    author.program = QStringLiteral("tarvex");
    return author;
}

db::Database openUserDatabaseForChange(App& app)
{
    const QString& name = app.state.UserDatabaseName;
    if (name.isEmpty())
        throw Expected(QStringLiteral("No user database is open"));
    return db::Database::open(name, opensExclusively(app, name), false);
}

QString fieldCaption(const App& app, RunField field)
{
    switch (field) {
    case RunField::User: return QStringLiteral("User");
    case RunField::File: return QStringLiteral("Data File");
    case RunField::Title: return QStringLiteral("Title");
    case RunField::Description: return QStringLiteral("Description");
    case RunField::Start: return QStringLiteral("Start");
    case RunField::Stop: return QStringLiteral("Stop");
    case RunField::Custom1:
    case RunField::Custom2:
    case RunField::Custom3: {
        // The custom fields follow one another in RunField, so the offset picks the label. Custom2
        // gives i = 1 and CustomLabel2; if that label is blank or only spaces, the caption is
        // "Custom2".
        const int i = int(field) - int(RunField::Custom1);
        const QString& label = i == 0 ? app.ini.CustomLabel1 : i == 1 ? app.ini.CustomLabel2 : app.ini.CustomLabel3;
        return label.trimmed().isEmpty() ? QStringLiteral("Custom%1").arg(i + 1) : label;
    }
    }
    // Reached only for a value outside the enum's named fields; the caption is then empty.
    return {};
}

QString columnCaption(const App& app, const QString& column)
{
    // A column that names no run field keeps its stored name as its caption.
    if (const std::optional<RunField> f = runFieldOfColumn(column))
        return fieldCaption(app, *f);
    return column;
}

QString whoText(const ChangeAuthor& author)
{
    // With no name the login is shown alone, even when the login is empty.
    if (author.name.isEmpty())
        return author.login;
    return author.login.isEmpty() ? author.name : QStringLiteral("%1 (%2)").arg(author.name, author.login);
}

QString shownDate(const QString& stored)
{
    // Only this exact stored form parses. "2024-07-01 09:00:00" is shown in the browse panel's
    // general form, while an empty text or "7/1/2024" comes back unchanged.
    const QDateTime dt = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return dt.isValid() ? generalDateTime(dt) : stored;
}

QString shownValue(const QString& column, const QString& stored)
{
    // A deletion's or a restore's value is the whole record.
    if (column.isEmpty())
        return recordSummaryText(stored);
    // Start and Stop hold date-times and go through shownDate; every other column is shown as
    // stored.
    const std::optional<RunField> f = runFieldOfColumn(column);
    if (f && (*f == RunField::Start || *f == RunField::Stop))
        return shownDate(stored);
    return stored;
}

QString closedPeriodText(const QString& what, QDate through)
{
    // usDate formats the closing day. Callers put a subject such as "It starts" first and may add
    // their own sentence after this text.
    return QStringLiteral("%1 in the billing period closed through %2: those runs have been billed.")
        .arg(what, usDate(through));
}

}  // namespace tarvex
