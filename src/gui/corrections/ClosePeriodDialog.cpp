/*
 * A modal dialog that closes a billing period in the open user database. load reads the closed
 * periods into the list, keeps the latest day closed in closedThrough_ and proposes the next day
 * to close. clickClose checks the typed day and reason, then close compares the day with
 * closedThrough_, asks for confirmation and records the period. openClosePeriod runs load before
 * showing the dialog, because close relies on closedThrough_, and writes the accepted day and
 * reason to the log.
 */
#include "corrections/ClosePeriodDialog.h"

#include "app/GuiWindows.h"
#include "app/HelpIds.h"
#include "app/MainWindow.h"
#include "app/TextBoxes.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "corrections/CorrectionDialogs.h"
#include "database/UserDatabase.h"
#include "log/LogWriter.h"
#include "database/engine/Engine.h"
#include "usage/UserQuery.h"
#include "util/Format.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace tarvex {
namespace {

const QString kTitle = QStringLiteral("Close Billing Period");

// The last day of d's month, by the month's own length: a day in February of a leap year gives the
// 29th.
QDate monthEnd(QDate d)
{
    return QDate(d.year(), d.month(), d.daysInMonth());
}

}  // namespace

// Builds the widgets and layout only; the list and proposed day stay empty until load runs.
ClosePeriodDialog::ClosePeriodDialog(App& app, QWidget* parent) : QDialog(parent), app_(app)
{
    setObjectName(QStringLiteral("FormCLOSEPERIOD"));
    setWindowTitle(kTitle);
    setModal(true);
    useWindowFont(*this);

    auto* about = new QLabel(
        QStringLiteral("Runs that start on or before the day closed are billed: adding, editing, deleting or "
                       "restoring one of them afterwards needs a reason and a confirmation, and is listed after "
                       "the next usage report as changed after billing."),
        this);
    about->setObjectName(QStringLiteral("aboutLabel"));
    about->setWordWrap(true);
    // Keeps the wrapped explanation at least about 60 average characters wide, so it is not
    // squeezed into a tall narrow column.
    about->setMinimumWidth(about->fontMetrics().averageCharWidth() * 60);
    closedLabel = new QLabel(QStringLiteral("Closed periods"), this);
    closedLabel->setObjectName(QStringLiteral("closedLabel"));
    periodList = new QTreeWidget(this);
    periodList->setObjectName(QStringLiteral("periodList"));
    periodList->setRootIsDecorated(false);
    periodList->setHeaderLabels({QStringLiteral("Through"), QStringLiteral("Closed"), QStringLiteral("By"),
                                 QStringLiteral("Reason")});
    periodList->setAccessibleName(closedLabel->text());
    periodList->header()->setAccessibleName(QStringLiteral("Column headings"));
    // Room for about five rows, so the list stays visible when the dialog is small.
    periodList->setMinimumHeight(5 * periodList->fontMetrics().lineSpacing());
    {
        const int ch = periodList->fontMetrics().averageCharWidth();
        // Widths in average characters for Through, Closed and By; Reason is given no width here.
        const int widths[] = {12, 22, 16};
        for (int c = 0; c < 3; ++c)
            periodList->setColumnWidth(c, widths[c] * ch);
    }
    throughLabel = new QLabel(QStringLiteral("Close through"), this);
    throughLabel->setObjectName(QStringLiteral("throughLabel"));
    throughEdit = new LineBox(this);
    throughEdit->setObjectName(QStringLiteral("throughEdit"));
    throughEdit->setToolTip(QStringLiteral("The last day of the period, as mm/dd/yyyy or yyyy-mm-dd"));
    // Wide enough for a date typed in the mm/dd/yyyy pattern, plus 24 pixels of margin.
    throughEdit->setMinimumWidth(throughEdit->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000")) + 24);
    reasonLabel = new QLabel(QStringLiteral("Reason"), this);
    reasonLabel->setObjectName(QStringLiteral("reasonLabel"));
    reasonEdit = new LineBox(this);
    reasonEdit->setObjectName(QStringLiteral("reasonEdit"));
    // The buddy sends the caption's mnemonic to its box, and the box takes its accessible name
    // from the caption.
    for (auto [caption, box] : {std::pair{throughLabel, throughEdit}, std::pair{reasonLabel, reasonEdit}}) {
        caption->setBuddy(box);
        box->setAccessibleName(caption->text());
    }
    closeButton = new QPushButton(QStringLiteral("Close Period"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // No button is a default; together with keyPressEvent, Enter can never close a period by
    // accident.
    closeButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(throughLabel, 0, 0);
    grid->addWidget(throughEdit, 0, 1, Qt::AlignLeft);
    grid->addWidget(reasonLabel, 1, 0);
    grid->addWidget(reasonEdit, 1, 1);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    buttons->addWidget(cancelButton);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(about);
    outer->addWidget(closedLabel);
    outer->addWidget(periodList, 1);
    outer->addLayout(grid);
    outer->addLayout(buttons);

    resize(sizeHint());
    eventStep(app, "FormCLOSEPERIOD_Load", [&] { MiscCenterForm(app, *this); });
    eventStep(app, "FormCLOSEPERIOD_Load", [&] { MiscLoadIcon(app, *this); });
    eventStep(app, "FormCLOSEPERIOD_Load", [&] { installHelpKey(app, *this, QStringLiteral("FormCLOSEPERIOD")); });

    connect(closeButton, &QPushButton::clicked, this, &ClosePeriodDialog::clickClose);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Returns the inverse of the app's error flag after the read, not a value from the lambda.
bool ClosePeriodDialog::load()
{
    guarded(app_, "ClosePeriodLoad", [&] {
        db::Database database = openUserDatabaseForReading(app_);
        const std::vector<ClosedPeriod> periods = closedPeriods(database);
        periodList->clear();
        // Cleared before the scan, so a second load does not keep an older maximum.
        closedThrough_.reset();
        for (const ClosedPeriod& p : periods) {
            auto* item = new QTreeWidgetItem(periodList);
            item->setText(0, usDate(p.through));
            item->setText(1, shownDate(p.closedAt));
            item->setText(2, whoText(p.closedBy));
            item->setText(3, p.reason);
            // Keeps the latest through-day whatever order the periods come in.
            if (!closedThrough_ || p.through > *closedThrough_)
                closedThrough_ = p.through;
        }
        // closedThrough_ is always set when the list is not empty, so the dereference holds.
        closedLabel->setText(periods.empty() ? QStringLiteral("Closed periods: none yet")
                                             : QStringLiteral("Closed periods: through %1").arg(usDate(*closedThrough_)));
        // Proposes the end of last month. Example: in March, with periods closed through the end
        // of January, it proposes the end of February; if February is already closed, it proposes
        // the end of March, the month after the closed day.
        QDate proposed = monthEnd(app_.now().date().addMonths(-1));
        if (closedThrough_ && proposed <= *closedThrough_)
            proposed = monthEnd(closedThrough_->addDays(1));
        throughEdit->setText(usDate(proposed));
    });
    return !app_.state.ErrorFlag;
}

void ClosePeriodDialog::clickClose()
{
    eventStep(app_, "CommandClose_Click", [&] {
        // An empty result means the text is not a day in either accepted form; focus goes back to
        // the box for retyping.
        const std::optional<QDate> through = parseTypedDate(throughEdit->text());
        if (!through) {
            app_.ui.message(MsgIcon::Warning, kTitle,
                            QStringLiteral("\"%1\" is not a day: type it as mm/dd/yyyy or yyyy-mm-dd.")
                                .arg(throughEdit->text()));
            throughEdit->setFocus();
            return;
        }
        // Trimmed, so a reason of spaces only counts as empty.
        const QString reason = reasonEdit->text().trimmed();
        if (reason.isEmpty()) {
            app_.ui.message(MsgIcon::Warning, kTitle,
                            QStringLiteral("Closing a period needs a reason: type it in the Reason box."));
            reasonEdit->setFocus();
            return;
        }
        // The dialog closes only when the period was actually closed; on a refusal or cancelled
        // confirmation it stays open for another try.
        if (close(*through, reason))
            accept();
    });
}

bool ClosePeriodDialog::close(QDate through, const QString& reason)
{
    return guarded(app_, "ClosePeriod", [&]() -> bool {
        // Refuses any day on or before the latest closed day, including repeating it, going by the
        // list read in load.
        if (closedThrough_ && through <= *closedThrough_) {
            app_.ui.message(MsgIcon::Warning, kTitle,
                            QStringLiteral("The runs through %1 are closed already: choose a later day.")
                                .arg(usDate(*closedThrough_)));
            return false;
        }
        // The default answer is No, so a hurried Enter does not confirm.
        const MsgAnswer a = app_.ui.messageBox(
            MsgIcon::Question, MsgButtons::YesNo, MsgAnswer::No, kTitle,
            QStringLiteral("Close the billing period through %1? Runs starting on or before that day can then be "
                           "changed only with a reason and a confirmation.")
                .arg(usDate(through)));
        if (a != MsgAnswer::Yes)
            return false;
        const ChangeAuthor author = sessionAuthor(app_, this);
        // Only a CorrectionError is reported here, with the dialog kept open; any other exception
        // is left to guarded.
        try {
            db::Database database = openUserDatabaseForChange(app_);
            Hourglass busy(app_);
            closePeriod(database, through, author, reason);
        } catch (const CorrectionError& e) {
            app_.ui.message(MsgIcon::Warning, kTitle, e.reason);
            return false;
        }
        return true;
    });
}

// Escape cancels; Return and Enter are swallowed so they trigger neither button.
void ClosePeriodDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void openClosePeriod(App& app)
{
    guarded(app, "OpenClosePeriod", [&] {
        // Without an open user database there is nothing to read, so the dialog is never built.
        if (app.state.UserDatabaseName.isEmpty())
            throw Expected(QStringLiteral("No user database is open"));
        ClosePeriodDialog dialog(app, gui(app).mainForm.data());
        if (!dialog.load())
            return;
        if (app.ui.execModal(dialog) != QDialog::Accepted)
            return;
        // On acceptance clickClose has already parsed the day, so parseTypedDate yields a value
        // here; the log is dumped right after writing.
        IOWriteLog(app, QStringLiteral("Billing period closed through %1: %2")
                            .arg(usDate(*parseTypedDate(dialog.throughEdit->text())), dialog.reasonEdit->text().trimmed()));
        IODumpLog(app);
    });
}

}  // namespace tarvex
