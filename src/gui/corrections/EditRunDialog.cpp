/*
 * Edits the stored fields of one run and writes only the fields that changed. The constructor
 * fills the boxes from the StoredRunRow and keeps in shown_ the text each box then holds. typed()
 * compares the boxes with that copy, and save() passes the differences to amendRunFields. A run in
 * a closed billing period is refused the first time with ClosedPeriodRefused; the dialog then
 * needs a reason and a yes, and calls amendRunFields again with its last argument true. The
 * outcome is kept in saved_ once the dialog is accepted.
 */
#include "corrections/EditRunDialog.h"

#include "app/HelpIds.h"
#include "app/TextBoxes.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "corrections/CorrectionDialogs.h"
#include "database/RecordRun.h"
#include "database/engine/Engine.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace tarvex {
namespace {

const QString kTitle = QStringLiteral("Edit Run");

// Every single-line box is a LineBox with the object name given.
QLineEdit* box(QWidget* parent, const QString& name)
{
    auto* e = new LineBox(parent);
    e->setObjectName(name);
    return e;
}

}  // namespace

EditRunDialog::EditRunDialog(App& app, const StoredRunRow& run, const ChangeAuthor& author, QWidget* parent)
    : QDialog(parent), app_(app), run_(run), author_(author)
{
    setObjectName(QStringLiteral("FormEDITRUN"));
    setWindowTitle(kTitle);
    setModal(true);
    useWindowFont(*this);

    runLabel = new QLabel(this);
    runLabel->setObjectName(QStringLiteral("runLabel"));
    // The run id and row count are shown, but no box can change them.
    runLabel->setText(QStringLiteral("Run %1, Rows %2").arg(run.rowid).arg(run.rows));
    userEdit = box(this, QStringLiteral("userEdit"));
    fileEdit = box(this, QStringLiteral("fileEdit"));
    titleEdit = box(this, QStringLiteral("titleEdit"));
    descriptionEdit = new TextArea(this);
    descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    // Tab moves to the next field instead of typing a tab into the description.
    descriptionEdit->setTabChangesFocus(true);
    {
        // Three lines of the description at the dialog's font.
        const QFontMetrics fm = descriptionEdit->fontMetrics();
        // The frame adds both borders and both document margins. Example: line spacing 16, frame
        // width 1 and margin 4 give a frame of 10, so the box is at least 3 * 16 + 10 = 58 and at
        // most 90 pixels high.
        const int frame = 2 * descriptionEdit->frameWidth() + 2 * int(descriptionEdit->document()->documentMargin());
        descriptionEdit->setMinimumHeight(3 * fm.lineSpacing() + frame);
        // A full description (255 characters) in five lines; the box does not take the dialog's height.
        descriptionEdit->setMaximumHeight(5 * fm.lineSpacing() + frame);
    }
    startEdit = box(this, QStringLiteral("startEdit"));
    stopEdit = box(this, QStringLiteral("stopEdit"));
    // Both boxes get the same hint; the stop box also says that a blank stop is allowed.
    const QString dateForms = QStringLiteral(
        "A date and time as M/d/yyyy h:mm:ss AM/PM (as shown), mm/dd/yyyy hh:mm AM/PM or yyyy-mm-dd hh:mm:ss");
    startEdit->setToolTip(dateForms);
    stopEdit->setToolTip(dateForms + QStringLiteral("; blank for a run that is still open"));
    // Only the custom captions are kept as members; their text comes from the INI labels.
    customCaption1 = new QLabel(fieldCaption(app, RunField::Custom1), this);
    customCaption2 = new QLabel(fieldCaption(app, RunField::Custom2), this);
    customCaption3 = new QLabel(fieldCaption(app, RunField::Custom3), this);
    customCaption1->setObjectName(QStringLiteral("customCaption1"));
    customCaption2->setObjectName(QStringLiteral("customCaption2"));
    customCaption3->setObjectName(QStringLiteral("customCaption3"));
    customEdit1 = box(this, QStringLiteral("customEdit1"));
    customEdit2 = box(this, QStringLiteral("customEdit2"));
    customEdit3 = box(this, QStringLiteral("customEdit3"));
    reasonEdit = box(this, QStringLiteral("reasonEdit"));
    saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Enter in a box saves nothing by accident; Save is clicked.
    saveButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);

    // Width for a path or a title of fifty characters.
    const int wide = fontMetrics().averageCharWidth() * 50;
    for (QLineEdit* e : {userEdit, fileEdit, titleEdit, startEdit, stopEdit, customEdit1, customEdit2, customEdit3,
                         reasonEdit})
        e->setMinimumWidth(wide);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    int row = 0;
    grid->addWidget(runLabel, row++, 0, 1, 2);
    // Each caption becomes the buddy and the accessible name of its field. top aligns a caption
    // with the first line of a multi-line field.
    auto add = [&](QLabel* caption, QWidget* field, bool top = false) {
        caption->setBuddy(field);
        field->setAccessibleName(caption->text());
        grid->addWidget(caption, row, 0, top ? Qt::AlignTop | Qt::AlignLeft : Qt::AlignVCenter | Qt::AlignLeft);
        grid->addWidget(field, row, 1);
        ++row;
    };
    add(new QLabel(fieldCaption(app, RunField::User), this), userEdit);
    add(new QLabel(fieldCaption(app, RunField::File), this), fileEdit);
    add(new QLabel(fieldCaption(app, RunField::Title), this), titleEdit);
    add(new QLabel(fieldCaption(app, RunField::Description), this), descriptionEdit, true);
    add(new QLabel(fieldCaption(app, RunField::Start), this), startEdit);
    add(new QLabel(fieldCaption(app, RunField::Stop), this), stopEdit);
    add(customCaption1, customEdit1);
    add(customCaption2, customEdit2);
    add(customCaption3, customEdit3);
    // An empty row 6 pixels high sets the reason apart from the run's fields.
    grid->setRowMinimumHeight(row++, 6);
    add(new QLabel(QStringLiteral("Reason"), this), reasonEdit);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    auto* outer = new QHBoxLayout(this);
    outer->addLayout(grid, 1);
    outer->addLayout(buttons);

    // The stored values; dates in the form the browse panel shows.
    userEdit->setText(run.fields.user);
    fileEdit->setText(run.fields.file);
    titleEdit->setText(run.fields.title);
    descriptionEdit->setPlainText(run.fields.description);
    startEdit->setText(shownDate(run.fields.start));
    stopEdit->setText(shownDate(run.fields.stop));
    customEdit1->setText(run.fields.custom[0]);
    customEdit2->setText(run.fields.custom[1]);
    customEdit3->setText(run.fields.custom[2]);
    // A database without custom fields still shows their boxes, disabled, with a tooltip saying
    // why.
    if (!run.hasCustomFields)
        for (QLineEdit* e : {customEdit1, customEdit2, customEdit3}) {
            e->setEnabled(false);
            e->setToolTip(QStringLiteral("This database is older than the custom fields"));
        }
    // As the boxes give them back (a description's line ends, for one).
    for (int i = 0; i < kRunFieldCount; ++i) {
        const RunField f = RunField(i);
        // lineFor gives no box for Description, so the description is read from the text area,
        // here and in typed().
        shown_[f] = f == RunField::Description ? descriptionEdit->toPlainText() : lineFor(f)->text();
    }

    // The dialog is sized before centering, so the centre is worked out from its real size.
    resize(sizeHint());
    eventStep(app, "FormEDITRUN_Load", [&] { MiscCenterForm(app, *this); });
    eventStep(app, "FormEDITRUN_Load", [&] { MiscLoadIcon(app, *this); });
    eventStep(app, "FormEDITRUN_Load", [&] { installHelpKey(app, *this, QStringLiteral("FormEDITRUN")); });

    connect(saveButton, &QPushButton::clicked, this, &EditRunDialog::clickSave);
    connect(cancelButton, &QPushButton::clicked, this, &EditRunDialog::clickCancel);
}

QLineEdit* EditRunDialog::lineFor(RunField f) const
{
    switch (f) {
    case RunField::User: return userEdit;
    case RunField::File: return fileEdit;
    case RunField::Title: return titleEdit;
    // The description is a text area, not a line box; callers deal with it before calling lineFor.
    case RunField::Description: return nullptr;
    case RunField::Start: return startEdit;
    case RunField::Stop: return stopEdit;
    case RunField::Custom1: return customEdit1;
    case RunField::Custom2: return customEdit2;
    case RunField::Custom3: return customEdit3;
    }
    return nullptr;
}

// Example: with only the title changed, the result is one pair (Title, new text); with nothing
// changed it is empty.
std::vector<std::pair<RunField, QString>> EditRunDialog::typed() const
{
    std::vector<std::pair<RunField, QString>> values;
    for (int i = 0; i < kRunFieldCount; ++i) {
        const RunField f = RunField(i);
        const QString text = f == RunField::Description ? descriptionEdit->toPlainText() : lineFor(f)->text();
        // Compared with the box as filled: a date shown in another form than
        // it is stored, or a text's line ends, is no change.
        if (text != shown_[f])
            values.emplace_back(f, text);
    }
    return values;
}

void EditRunDialog::clickSave()
{
    eventStep(app_, "CommandSave_Click", [&] {
        // When save returns false the dialog stays open with the boxes as typed.
        if (save())
            accept();
    });
}

void EditRunDialog::clickCancel()
{
    reject();
}

void EditRunDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        clickCancel();
        return;
    }
    // Enter must not close the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

bool EditRunDialog::save()
{
    const std::vector<std::pair<RunField, QString>> values = typed();
    const QString reason = reasonEdit->text().trimmed();
    // An unchanged run writes nothing, not even a typed reason, and the dialog closes with an
    // empty result.
    if (values.empty()) {
        saved_ = AmendResult{};  // nothing changed: nothing is written
        return true;
    }
    return guarded(app_, "EditRunSave", [&]() -> bool {
        // One database serves both attempts, so a confirmed change goes through the same open.
        db::Database database = openUserDatabaseForChange(app_);
        std::optional<AmendResult> result;
        std::optional<QDate> closedThrough;
        try {
            Hourglass busy(app_);
            // The first attempt passes false, so a billed run is refused rather than changed.
            result = amendRunFields(database, run_.rowid, values, author_, reason, false);
        } catch (const RunRefused& e) {
            app_.ui.message(MsgIcon::Warning, kTitle, QStringLiteral("The run was not changed: %1.").arg(e.reason));
            return false;
        } catch (const ClosedPeriodRefused& e) {
            // The day is kept for the question below. result stays empty, which sends control into
            // the billed branch.
            closedThrough = e.closedThrough;
        } catch (const CorrectionError& e) {
            app_.ui.message(MsgIcon::Warning, kTitle, e.reason);
            return false;
        }
        if (!result) {
            // Billed: changed only with a reason and a yes.
            const bool startsInside = startsInClosedPeriod(closedThrough, run_.fields.start);
            const QString what = closedPeriodText(
                startsInside ? QStringLiteral("This run starts") : QStringLiteral("The new start lies"), *closedThrough);
            // With no reason typed, the dialog stays open with focus in the Reason box, and no
            // question is asked.
            if (reason.isEmpty()) {
                app_.ui.message(MsgIcon::Warning, kTitle,
                                what + QStringLiteral(" A change to it needs a reason: type it in the Reason box."));
                reasonEdit->setFocus();
                return false;
            }
            // The question defaults to No, so pressing Enter does not change a billed run.
            const MsgAnswer a = app_.ui.messageBox(
                MsgIcon::Question, MsgButtons::YesNo, MsgAnswer::No, kTitle,
                what + QStringLiteral(" Change it all the same? The change is listed after the next usage report as "
                                      "changed after billing."));
            if (a != MsgAnswer::Yes)
                return false;
            Hourglass busy(app_);
            // The second attempt, with true, comes only after both the reason and the yes.
            result = amendRunFields(database, run_.rowid, values, author_, reason, true);
        }
        // Texts too long for their fields are cut and then saved; the warnings name them, one per
        // line.
        if (!result->warnings.isEmpty())
            app_.ui.message(MsgIcon::Warning, kTitle,
                            QStringLiteral("The run was saved with texts cut to their fields:\n%1.")
                                .arg(result->warnings.join(QStringLiteral(";\n"))));
        // saved_ is set only on success; every refusal returns false before reaching this line.
        saved_ = std::move(result);
        return true;
    });
}

}  // namespace tarvex
