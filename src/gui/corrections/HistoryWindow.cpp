/*
 * Shows the history of changes in a table window. HistoryModel holds a list of HistoryEntry values
 * and builds each cell's text only when a view or a copy asks for it. HistoryWindow either shows
 * one run's changes or every change in the search window's date range: showRun and showRange set
 * rowid_ and showingRange_, then call reload, which runs load under the error guard. follow runs
 * load directly and turns a failure into false. openHistory reuses the one window held in the
 * GUI's historyWindow pointer, and copying goes through tableText.
 */
#include "corrections/HistoryWindow.h"

#include "app/GuiWindows.h"
#include "app/HelpIds.h"
#include "browser/SearchWindow.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "corrections/CorrectionDialogs.h"
#include "corrections/DeletedRunsWindow.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "usage/UserQuery.h"
#include "util/Format.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QShortcut>
#include <QVBoxLayout>

namespace tarvex {

QString tableText(const QTableView& table)
{
    const QAbstractItemModel* m = table.model();
    // Rows are sorted so that the copy follows table order rather than the order in which they
    // were clicked; an empty selection copies every row.
    std::vector<int> rows;
    if (const QItemSelectionModel* s = table.selectionModel())
        for (const QModelIndex& i : s->selectedRows())
            rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    if (rows.empty())
        for (int r = 0; r < m->rowCount(); ++r)
            rows.push_back(r);
    // A value's own tabs and line ends would break the columns.
    auto cell = [](QString v) {
        v.replace(u'\t', u' ');
        // The CR LF pair is replaced before lone CR and LF so that "a\r\nb" becomes "a b" with one
        // space, not two.
        v.replace(QLatin1String("\r\n"), QLatin1String(" "));
        v.replace(u'\n', u' ');
        v.replace(u'\r', u' ');
        return v;
    };
    QString text;
    QStringList line;
    for (int c = 0; c < m->columnCount(); ++c)
        line << cell(m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    // The heading line comes first, then one line per row, each ended by CR LF, so a spreadsheet
    // paste gets the headings as its first row.
    text += line.join(u'\t') + QLatin1String("\r\n");
    for (const int r : rows) {
        line.clear();
        for (int c = 0; c < m->columnCount(); ++c)
            line << cell(m->data(m->index(r, c), Qt::DisplayRole).toString());
        text += line.join(u'\t') + QLatin1String("\r\n");
    }
    return text;
}

HistoryModel::HistoryModel(const App& app, QObject* parent) : QAbstractTableModel(parent), app_(app) {}

void HistoryModel::setEntries(std::vector<HistoryEntry> entries)
{
    // A reset makes attached views drop their cached row count and selection, so a longer or
    // shorter list never leaves stale rows behind.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: any valid parent has no children, which is what Qt expects from a table
    // model.
    return parent.isValid() ? 0 : int(entries_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headings and other roles fall back to Qt's defaults; only the horizontal display
    // text is named here.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const names[ColumnCount] = {"When", "Who",   "Program",   "Host",      "Change",
                                                   "Run",  "Field", "Old Value", "New Value", "Reason"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

QString HistoryModel::text(int row, int column) const
{
    // The caller must pass a row in range; data checks this before calling.
    const HistoryEntry& e = entries_[size_t(row)];
    switch (Column(column)) {
    case When: return shownDate(e.when);
    case Who: return whoText(e.who);
    case Program: return e.who.program;
    case Host: return e.who.host;
    case Change: {
        QString kind;
        switch (e.kind) {
        case ChangeKind::Edit: kind = QStringLiteral("edited"); break;
        case ChangeKind::Delete: kind = QStringLiteral("deleted"); break;
        case ChangeKind::Restore: kind = QStringLiteral("restored"); break;
        case ChangeKind::Add: kind = QStringLiteral("added"); break;
        case ChangeKind::ClosePeriod: kind = QStringLiteral("period closed"); break;
        case ChangeKind::Purge: kind = QStringLiteral("purged"); break;
        }
        // A change that has a closing date gets a suffix, for example "edited after billing".
        if (e.closedThrough.isValid())
            kind += QStringLiteral(" after billing");
        return kind;
    }
    case Run:
        // Changes with no run, shown as run id 0, leave this cell blank.
        if (e.runId == 0)
            return {};
        // With a row count, run 42 and 3 rows show as "42 (Rows 3)"; without one, just "42".
        return e.rows ? QStringLiteral("%1 (Rows %2)").arg(e.runId).arg(*e.rows) : QString::number(e.runId);
    case Field: return e.field.isEmpty() ? QString() : columnCaption(app_, e.field);
    case OldValue: return shownValue(e.field, e.oldValue);
    case NewValue: return shownValue(e.field, e.newValue);
    case Reason: return e.reason;
    case ColumnCount: break;
    }
    return {};
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The tooltip repeats the cell text, so a value cut off by the column width can still be read
    // in full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return text(index.row(), index.column());
    return {};
}

HistoryWindow::HistoryWindow(App& app, QWidget* parent) : QWidget(parent, Qt::Window), app_(app)
{
    setObjectName(QStringLiteral("FormHISTORY"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("History of Changes"));
    useWindowFont(*this);

    subjectLabel = new QLabel(this);
    subjectLabel->setObjectName(QStringLiteral("subjectLabel"));
    subjectLabel->setWordWrap(true);
    subjectLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    thisRunOption = new QRadioButton(QStringLiteral("This run"), this);
    thisRunOption->setObjectName(QStringLiteral("thisRunOption"));
    rangeOption = new QRadioButton(QStringLiteral("All changes in the date range"), this);
    rangeOption->setObjectName(QStringLiteral("rangeOption"));
    auto* options = new QButtonGroup(this);
    options->addButton(thisRunOption);
    options->addButton(rangeOption);
    for (QRadioButton* r : {thisRunOption, rangeOption})
        r->setMinimumHeight(r->fontMetrics().height() + 2);

    table = new QTableView(this);
    table->setObjectName(QStringLiteral("historyTable"));
    // The model is parented to the table, so it is destroyed together with it.
    model = new HistoryModel(app, table);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setAccessibleName(QStringLiteral("Column headings"));
    table->verticalHeader()->setAccessibleName(QStringLiteral("Line numbers"));
    // A hundred thousand changes need no measuring of each line.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setAccessibleName(QStringLiteral("Changes"));
    {
        // Columns wide enough for their usual values, set once (not measured per line).
        const int ch = table->fontMetrics().averageCharWidth();
        // Widths are counted in average characters and follow the Column enum order, for example
        // 24 characters for When and 30 for Reason.
        const int widths[HistoryModel::ColumnCount] = {24, 18, 10, 12, 12, 12, 12, 22, 22, 30};
        for (int c = 0; c < HistoryModel::ColumnCount; ++c)
            table->setColumnWidth(c, widths[c] * ch);
    }
    copyButton = new QPushButton(QStringLiteral("Copy to Clipboard"), this);
    copyButton->setObjectName(QStringLiteral("copyButton"));
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    auto* copyKey = new QShortcut(QKeySequence::Copy, table);
    // WidgetShortcut limits Ctrl+C to the table having focus, so copying text from the subject
    // label is left alone.
    copyKey->setContext(Qt::WidgetShortcut);
    connect(copyKey, &QShortcut::activated, this, &HistoryWindow::clickCopy);

    auto* top = new QHBoxLayout;
    top->addWidget(thisRunOption);
    top->addWidget(rangeOption);
    top->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(copyButton);
    buttons->addWidget(closeButton);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(top);
    outer->addWidget(subjectLabel);
    outer->addWidget(table, 1);
    outer->addLayout(buttons);

    const int ch = fontMetrics().averageCharWidth();
    // The window opens at about 120 characters by 30 lines, or larger if the layout needs more
    // room.
    resize(QSize(120 * ch, 30 * fontMetrics().lineSpacing()).expandedTo(sizeHint()));

    // One of the two options turns this one on or off.
    connect(thisRunOption, &QRadioButton::toggled, this, [this](bool on) {
        // In the exclusive group, checking either option toggles this one, so this single
        // connection covers both; "on" means one run is shown.
        showingRange_ = !on;
        reload();
    });
    connect(copyButton, &QPushButton::clicked, this, &HistoryWindow::clickCopy);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    eventStep(app, "FormHISTORY_Load", [&] { MiscLoadIcon(app, *this); });
    eventStep(app, "FormHISTORY_Load", [&] { installHelpKey(app, *this, QStringLiteral("FormHISTORY")); });
}

void HistoryWindow::showRun(std::int64_t rowid)
{
    rowid_ = rowid;
    // A negative rowid (no run chosen) disables "This run" and forces the range view; for example,
    // -1 checks rangeOption.
    thisRunOption->setEnabled(rowid_ >= 0);
    showingRange_ = rowid_ < 0;
    // The blocker keeps the toggled handler from reloading too, so load runs once, from the
    // explicit reload below.
    const QSignalBlocker block(thisRunOption);
    (showingRange_ ? rangeOption : thisRunOption)->setChecked(true);
    reload();
}

void HistoryWindow::showRange()
{
    showingRange_ = true;
    const QSignalBlocker block(thisRunOption);
    rangeOption->setChecked(true);
    reload();
}

void HistoryWindow::reload()
{
    // guarded reports a failure to the person; follow instead stays silent and returns false.
    guarded(app_, "HistoryLoad", [&] { load(); });
}

bool HistoryWindow::follow()
{
    try {
        // When load throws before setEntries, the lines already shown stay in the table.
        load();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void HistoryWindow::load()
{
    {
        // The database is opened for each load; the enclosing block ends its lifetime together
        // with the hourglass.
        db::Database database = openUserDatabaseForReading(app_);
        Hourglass busy(app_);
        if (!showingRange_ && rowid_ >= 0) {
            model->setEntries(runHistory(database, rowid_));
            QString about;
            // A run that can no longer be read still gets a heading, only without user, title and
            // date.
            if (const std::optional<StoredRunRow> run = readRun(database, rowid_))
                about = QStringLiteral(": %1, %2, %3").arg(run->fields.user.trimmed(), run->fields.title.trimmed(),
                                                         shownDate(run->fields.start));
            subjectLabel->setText(QStringLiteral("Changes of run %1%2").arg(rowid_).arg(about));
        } else {
            // The search window's date range; a box without a date leaves that end open.
            QDate from, to;
            if (SearchWindow* search = gui(app_).searchWindow) {
                // A date box that does not parse gives an invalid QDate, which leaves that end of
                // the range open.
                from = parseTypedDate(search->dateFromEdit->text()).value_or(QDate());
                to = parseTypedDate(search->dateToEdit->text()).value_or(QDate());
            }
            model->setEntries(historyInRange(database, from, to));
            auto day = [](const QDate& d) { return d.isValid() ? usDate(d) : QStringLiteral("any day"); };
            subjectLabel->setText(
                QStringLiteral("All changes made from %1 to %2").arg(day(from), day(to)));
        }
        // An empty result is marked, for example "Changes of run 7 (none)".
        if (model->rowCount() == 0)
            subjectLabel->setText(subjectLabel->text() + QStringLiteral(" (none)"));
        // The title counts the lines, for example "History of Changes - 1 change" or "- 3
        // changes".
        setWindowTitle(QStringLiteral("History of Changes - %1 %2").arg(model->rowCount()).arg(
            model->rowCount() == 1 ? QStringLiteral("change") : QStringLiteral("changes")));
        table->scrollToBottom();
    }
}

QString HistoryWindow::copiedText() const
{
    return tableText(*table);
}

void HistoryWindow::clickCopy()
{
    eventStep(app_, "CommandCopy_Click", [&] {
        QClipboard* cb = QGuiApplication::clipboard();
        // The clipboard is cleared before the text is set, so any other formats from an earlier
        // copy are dropped.
        cb->clear();
        cb->setText(copiedText());
    });
}

void HistoryWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the window; every other key goes to the default handling.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool followChangesElsewhere(App& app)
{
    // read starts true and becomes false if any visible window fails to read.
    bool read = true;
    if (auto* history = qobject_cast<HistoryWindow*>(gui(app).historyWindow.data()); history && history->isVisible())
        read = history->follow();
    if (auto* deleted = qobject_cast<DeletedRunsWindow*>(gui(app).deletedRunsWindow.data());
        deleted && deleted->isVisible() && deleted->databaseName() == app.state.UserDatabaseName)
        read = deleted->follow() && read;
    return read;
}

void openHistory(App& app)
{
    guarded(app, "OpenHistory", [&] {
        SearchWindow* search = gui(app).searchWindow;
        // With no search window there is no current run, so -1 opens the range view.
        const std::int64_t rowid = search ? search->recordNavigator->currentRowid() : -1;
        auto* window = qobject_cast<HistoryWindow*>(gui(app).historyWindow.data());
        // An existing window is reused and brought forward; a new one is created, parented to the
        // search window, only when none is held.
        if (!window) {
            window = new HistoryWindow(app, search);
            gui(app).historyWindow = window;
        }
        window->showRun(rowid);
        window->show();
        window->raise();
        window->activateWindow();
    });
}

}  // namespace tarvex
