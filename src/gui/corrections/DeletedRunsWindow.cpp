/*
 * Lists the runs deleted from the open user database and restores one on request. DeletedRunsModel
 * holds a snapshot of DeletedRun records and turns each into fourteen display columns.
 * DeletedRunsWindow fills it through load, which both reload and follow call, and it remembers the
 * database name the list came from. Restore reads the closed period, asks for a reason through
 * askReason, calls restoreRun on a writable database, then reloads the list and tells the search
 * window which rowid came back. followOpenDatabase and openDeletedRuns keep the single window in
 * the GUI state in step with the open database.
 */
#include "corrections/DeletedRunsWindow.h"

#include "app/GuiWindows.h"
#include "app/HelpIds.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "corrections/CorrectionDialogs.h"
#include "corrections/HistoryWindow.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "util/Format.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QShortcut>
#include <QVBoxLayout>

namespace tarvex {
namespace {

const QString kRestoreTitle = QStringLiteral("Restore Run");

// "Ann Smith, Olivine traverse, 7/1/2024 9:00:00 AM"
QString runSummary(const StoredRunRow& run)
{
    // A blank user or title, or an empty start, is left out together with its comma; a run that
    // has only a start gives just the date.
    QStringList parts;
    for (const QString& s : {run.fields.user.trimmed(), run.fields.title.trimmed(), shownDate(run.fields.start)})
        if (!s.isEmpty())
            parts << s;
    return parts.join(QStringLiteral(", "));
}

}  // namespace

// app_ is kept for the custom field captions in the header.
DeletedRunsModel::DeletedRunsModel(const App& app, QObject* parent) : QAbstractTableModel(parent), app_(app) {}

void DeletedRunsModel::setRuns(std::vector<DeletedRun> runs)
{
    // A full reset drops the views' current index and selection, which is why load reads the
    // chosen line before calling this.
    beginResetModel();
    runs_ = std::move(runs);
    endResetModel();
}

int DeletedRunsModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, and it has one per deleted run.
    return parent.isValid() ? 0 : int(runs_.size());
}

int DeletedRunsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DeletedRunsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and roles other than display fall back to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (Column(section)) {
    case Deleted: return QStringLiteral("Deleted");
    case DeletedBy: return QStringLiteral("Deleted By");
    case Reason: return QStringLiteral("Reason");
    case Run: return QStringLiteral("Run");
    case Rows: return QStringLiteral("Rows");
    case User: return fieldCaption(app_, RunField::User);
    case File: return fieldCaption(app_, RunField::File);
    case Title: return fieldCaption(app_, RunField::Title);
    case Description: return fieldCaption(app_, RunField::Description);
    case Start: return fieldCaption(app_, RunField::Start);
    case Stop: return fieldCaption(app_, RunField::Stop);
    case Custom1: return fieldCaption(app_, RunField::Custom1);
    case Custom2: return fieldCaption(app_, RunField::Custom2);
    case Custom3: return fieldCaption(app_, RunField::Custom3);
    case ColumnCount: break;
    }
    return {};
}

QString DeletedRunsModel::text(int row, int column) const
{
    // The index is not checked here: callers pass a row below rowCount(), as data does before
    // calling.
    const DeletedRun& d = runs_[size_t(row)];
    const RunFields& f = d.run.fields;
    switch (Column(column)) {
    case Deleted: return shownDate(d.deletedAt);
    case DeletedBy: return whoText(d.deletedBy);
    case Reason: return d.reason;
    case Run: return QString::number(d.run.rowid);
    case Rows: return QString::number(d.run.rows);
    case User: return f.user;
    case File: return f.file;
    case Title: return f.title;
    case Description: return f.description;
    case Start: return shownDate(f.start);
    case Stop: return shownDate(f.stop);
    case Custom1: return f.custom[0];
    case Custom2: return f.custom[1];
    case Custom3: return f.custom[2];
    case ColumnCount: break;
    }
    return {};
}

QVariant DeletedRunsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The tooltip gives the same text, so a cell cut short by its column width can still be read
    // whole.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return text(index.row(), index.column());
    return {};
}

DeletedRunsWindow::DeletedRunsWindow(App& app, QWidget* parent) : QWidget(parent, Qt::Window), app_(app)
{
    setObjectName(QStringLiteral("FormDELETED"));
    // Closing deletes the window; openDeletedRuns then finds no window and builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Deleted Runs"));
    useWindowFont(*this);

    countLabel = new QLabel(this);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    table = new QTableView(this);
    table->setObjectName(QStringLiteral("deletedTable"));
    model = new DeletedRunsModel(app, table);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setAccessibleName(QStringLiteral("Column headings"));
    table->verticalHeader()->setAccessibleName(QStringLiteral("Line numbers"));
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of one text line plus 6 pixels, which fits because word wrap is
    // off.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setAccessibleName(QStringLiteral("Deleted runs"));
    {
        const int ch = table->fontMetrics().averageCharWidth();
        // Widths are in average characters, one per column in the enum's order. At 7 pixels a
        // character, the Deleted column is 24 * 7 = 168 pixels wide. The last column also
        // stretches to fill the table.
        const int widths[DeletedRunsModel::ColumnCount] = {24, 20, 24, 8, 8, 18, 30, 26, 26, 24, 24, 14, 14, 14};
        for (int c = 0; c < DeletedRunsModel::ColumnCount; ++c)
            table->setColumnWidth(c, widths[c] * ch);
    }
    restoreButton = new QPushButton(QStringLiteral("Restore..."), this);
    restoreButton->setObjectName(QStringLiteral("restoreButton"));
    copyButton = new QPushButton(QStringLiteral("Copy to Clipboard"), this);
    copyButton->setObjectName(QStringLiteral("copyButton"));
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    // The copy key works only while the table has focus, so it does not take Ctrl+C from other
    // widgets.
    auto* copyKey = new QShortcut(QKeySequence::Copy, table);
    copyKey->setContext(Qt::WidgetShortcut);
    connect(copyKey, &QShortcut::activated, this, &DeletedRunsWindow::clickCopy);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(restoreButton);
    buttons->addStretch(1);
    buttons->addWidget(copyButton);
    buttons->addWidget(closeButton);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(countLabel);
    outer->addWidget(table, 1);
    outer->addLayout(buttons);

    const int ch = fontMetrics().averageCharWidth();
    // About 120 characters wide by 24 lines high, but never smaller than the layout needs.
    resize(QSize(120 * ch, 24 * fontMetrics().lineSpacing()).expandedTo(sizeHint()));

    connect(restoreButton, &QPushButton::clicked, this, &DeletedRunsWindow::clickRestore);
    connect(copyButton, &QPushButton::clicked, this, &DeletedRunsWindow::clickCopy);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // Double-clicking a line restores it, as the button does, through the current index the click
    // has set.
    connect(table, &QTableView::doubleClicked, this, &DeletedRunsWindow::clickRestore);
    eventStep(app, "FormDELETED_Load", [&] { MiscLoadIcon(app, *this); });
    eventStep(app, "FormDELETED_Load", [&] { installHelpKey(app, *this, QStringLiteral("FormDELETED")); });
}

void DeletedRunsWindow::reload()
{
    guarded(app_, "DeletedRunsLoad", [&] {
        // The name is taken before load, so databaseName() gives the database that was tried even
        // if reading it then fails.
        databaseName_ = app_.state.UserDatabaseName;
        // Emptying the list first clears the current line. A reload therefore starts with nothing
        // chosen, and when reading fails it shows no lines from the earlier database.
        model->setRuns({});
        load();
    });
}

bool DeletedRunsWindow::follow()
{
    try {
        // Unlike reload, this does not empty the list first: if load throws, the lines already
        // shown stay and only the false result tells the caller.
        load();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void DeletedRunsWindow::load()
{
    db::Database database = openUserDatabaseForReading(app_);
    Hourglass busy(app_);
    std::vector<DeletedRun> runs = deletedRuns(database);
    // The line chosen stays chosen when others' changes come in.
    const QModelIndex current = table->currentIndex();
    // Lines are matched by deletedId rather than by row, because new deletions or restores shift
    // the rows; -1 means nothing was chosen.
    const std::int64_t chosen = current.isValid() ? model->runs()[size_t(current.row())].deletedId : -1;
    model->setRuns(std::move(runs));
    const int n = model->rowCount();
    // A server's connection string is shown without its password.
    const QString shown = db::shownName(app_.state.UserDatabaseName);
    countLabel->setText(n == 0 ? QStringLiteral("No run has been deleted from %1.").arg(shown)
                               : QStringLiteral("%1 %2 deleted from %3, oldest deletion first.")
                                     .arg(n)
                                     .arg(n == 1 ? QStringLiteral("run") : QStringLiteral("runs"))
                                     .arg(shown));
    // Restore is disabled on an empty list; clickRestore still checks that there is a current
    // line.
    restoreButton->setEnabled(n > 0);
    // Example: if the chosen deletedId is now on row 3, row 3 becomes current and the view is not
    // scrolled. If that deletion is gone, or nothing was chosen, the view moves to the bottom,
    // where the latest deletion is listed.
    for (int row = 0; row < n && chosen >= 0; ++row)
        if (model->runs()[size_t(row)].deletedId == chosen) {
            table->setCurrentIndex(model->index(row, 0));
            return;
        }
    if (n > 0)
        table->scrollToBottom();
}

void DeletedRunsWindow::clickRestore()
{
    eventStep(app_, "CommandRestore_Click", [&] {
        guarded(app_, "RestoreRun", [&] {
            const QModelIndex current = table->currentIndex();
            if (!current.isValid() || current.row() >= model->rowCount()) {
                app_.ui.message(MsgIcon::Information, kRestoreTitle, QStringLiteral("Choose a deleted run to restore."));
                return;
            }
            // A copy, because the reload below replaces the model's vector and the final message
            // still needs d.run.rowid.
            const DeletedRun d = model->runs()[size_t(current.row())];
            // The author is fixed before the reason is asked; on the first change of the session
            // this is where the name question appears.
            const ChangeAuthor author = sessionAuthor(app_, this);
            std::optional<QDate> through;
            {
                // This read-only database is closed at the end of the block, before the question
                // is shown.
                db::Database database = openUserDatabaseForReading(app_);
                through = closedThrough(database);
            }
            // billed decides whether askReason needs a reason, and it is passed on to restoreRun
            // with that reason.
            const bool billed = startsInClosedPeriod(through, d.run.fields.start);
            QString question = QStringLiteral("Restore run %1 (%2), deleted %3 by %4?")
                                   .arg(d.run.rowid)
                                   .arg(runSummary(d.run), shownDate(d.deletedAt), whoText(d.deletedBy));
            if (billed)
                question += u' ' + closedPeriodText(QStringLiteral("It starts"), *through)
                            + QStringLiteral(" Restoring it needs a reason.");
            const std::optional<QString> reason =
                askReason(app_, this, kRestoreTitle, question, billed, QStringLiteral("Restore"));
            // A cancel returns before any writable database is opened.
            if (!reason)
                return;
            RestoreResult result;
            try {
                db::Database database = openUserDatabaseForChange(app_);
                Hourglass busy(app_);
                // restoreRun gets the deletion's id, not the old rowid, since the old rowid may
                // already belong to another run.
                result = restoreRun(database, d.deletedId, author, *reason, billed);
            } catch (const ClosedPeriodRefused& e) {
                // A period closed meanwhile: asked again with the reason it needs.
                app_.ui.message(MsgIcon::Warning, kRestoreTitle,
                                closedPeriodText(QStringLiteral("The run starts"), e.closedThrough)
                                    + QStringLiteral(" Restore it again to give a reason."));
                reload();
                return;
            } catch (const CorrectionError& e) {
                // Any other refusal shows its reason. In both refusal cases the list is read again
                // before returning.
                app_.ui.message(MsgIcon::Warning, kRestoreTitle, e.reason);
                reload();
                return;
            }
            // The reload comes first, so the restored run has left the list before the message box
            // holds the window.
            reload();
            // The search window, when it is open, is told the rowid the run has now.
            if (SearchWindow* search = gui(app_).searchWindow)
                search->runRestored(result.rowid);
            // Example: run 17 was deleted and id 17 was later given to a new run; the run then
            // comes back as 25, and the message says "Run 17 is back with its own values as run
            // 25".
            app_.ui.message(MsgIcon::Information, kRestoreTitle,
                            result.sameRowid
                                ? QStringLiteral("Run %1 is back with its own values.").arg(result.rowid)
                                : QStringLiteral("Run %1 is back with its own values as run %2: its id %1 had been "
                                                 "given to a run recorded after it was deleted.")
                                      .arg(d.run.rowid)
                                      .arg(result.rowid));
        });
    });
}

void DeletedRunsWindow::clickCopy()
{
    eventStep(app_, "CommandCopy_Click", [&] {
        QClipboard* cb = QGuiApplication::clipboard();
        cb->clear();
        cb->setText(tableText(*table));
    });
}

void DeletedRunsWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the window, which also deletes it.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void followOpenDatabase(App& app)
{
    // With no window open there is nothing to follow.
    auto* window = qobject_cast<DeletedRunsWindow*>(gui(app).deletedRunsWindow.data());
    if (!window)
        return;
    // With no database the window closes and is deleted. With the same database it is left as it
    // is; a different database is read afresh through reload.
    if (app.state.UserDatabaseName.isEmpty())
        window->close();
    else if (window->databaseName() != app.state.UserDatabaseName)
        window->reload();
}

void openDeletedRuns(App& app)
{
    guarded(app, "OpenDeletedRuns", [&] {
        if (app.state.UserDatabaseName.isEmpty())
            throw Expected(QStringLiteral("No user database is open"));
        // An existing window is reused and read again, so the GUI state holds only one.
        auto* window = qobject_cast<DeletedRunsWindow*>(gui(app).deletedRunsWindow.data());
        if (!window) {
            // Parented to the main form, though it shows as a window of its own because of
            // Qt::Window.
            window = new DeletedRunsWindow(app, gui(app).mainForm.data());
            gui(app).deletedRunsWindow = window;
        }
        window->reload();
        window->show();
        window->raise();
        window->activateWindow();
    });
}

}  // namespace tarvex
