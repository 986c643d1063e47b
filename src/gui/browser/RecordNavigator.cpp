/*
 * A widget of first, previous, next and last buttons around an "n of m" caption, walking the
 * rowids of the user table and showing the current record's fields in bound labels. refresh opens
 * the database through ensureOpen and reads the rowids of a query at once. A table's rowids are
 * read only when first needed: a zero-delay timer or any accessor calls loadPendingTable. moveTo
 * loads the record's columns into names_ and values_, fills the labels and emits reposition; the
 * move buttons first emit validate, whose handler may cancel the move.
 */
#include "browser/RecordNavigator.h"

#include "database/Corrections.h"
#include "database/engine/DatabaseState.h"
#include "util/Format.h"

#include <QHBoxLayout>
#include <QTimer>
#include <algorithm>

namespace tarvex {

RecordNavigator::RecordNavigator(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("recordNavigator"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto button = [this](const QString& text, const QString& name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // Narrow, but never narrower than its text at the window's font.
        b->setFixedWidth(std::max(26, b->fontMetrics().horizontalAdvance(text) + 14));
        // The buttons never take the keyboard focus.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    first = button(QStringLiteral("|<"), QStringLiteral("DataUserFirst"));
    previous = button(QStringLiteral("<"), QStringLiteral("DataUserPrevious"));
    caption_ = new QLabel(this);
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    next = button(QStringLiteral(">"), QStringLiteral("DataUserNext"));
    last = button(QStringLiteral(">|"), QStringLiteral("DataUserLast"));
    row->addWidget(first);
    row->addWidget(previous);
    row->addWidget(caption_, 1);
    row->addWidget(next);
    row->addWidget(last);
    connect(first, &QPushButton::clicked, this, &RecordNavigator::moveFirst);
    connect(previous, &QPushButton::clicked, this, &RecordNavigator::movePrevious);
    connect(next, &QPushButton::clicked, this, &RecordNavigator::moveNext);
    connect(last, &QPushButton::clicked, this, &RecordNavigator::moveLast);
}

void RecordNavigator::setRecordSource(const QString& tableName)
{
    sourceText_ = tableName;
    // No query marks the source as a table, which refresh reads lazily.
    query_.reset();
}

void RecordNavigator::setRecordSource(const UserQuery& query)
{
    // A query's text makes sourceText_ non-empty, so refresh runs the query's rowid SQL.
    sourceText_ = query.jetText();
    query_ = query;
}

void RecordNavigator::refresh()
{
    // Cleared before anything can fail, so a failed open leaves no records to show.
    tablePending_ = false;
    rowids_.clear();
    current_ = -1;
    values_.clear();
    if (databaseName_.isEmpty()) {
        database_.close();
        showCurrent();
        return;
    }
    ensureOpen();
    if (!sourceText_.isEmpty()) {
        // A whole table is read only when it is walked: binding to it is
        // nearly always followed at once by a query that takes its place.
        if (!query_) {
            tablePending_ = true;
            current_ = -1;
            values_.clear();
            showCurrent();
            // If refreshWith or an accessor has meanwhile cleared tablePending_, the timer does
            // nothing.
            QTimer::singleShot(0, this, [this] {
                if (!tablePending_)
                    return;
                loadPendingTable();
                moveTo(rowids_.empty() ? -1 : 0);
            });
            return;
        }
        readRowids(query_->rowidSql());
    }
    moveTo(rowids_.empty() ? -1 : 0);
}

void RecordNavigator::readRowids(const db::Query& q)
{
    // Appends to rowids_ without clearing it; the callers clear it first.
    db::Statement st(*database_.state()->conn, q.sql);
    st.bindAll(q.params);
    while (st.step())
        rowids_.push_back(st.integer(0));
}

// const so const accessors such as count() can trigger it. The flag is cleared before reading, so
// nothing it calls reads the table twice.
void RecordNavigator::loadPendingTable() const
{
    if (!tablePending_)
        return;
    auto* self = const_cast<RecordNavigator*>(this);
    self->tablePending_ = false;
    if (!database_.isOpen())
        return;
    self->readRowids({QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid").arg(db::quoteIdentifier(sourceText_)), {}});
    // The first record becomes current without emitting reposition; the deferred path in refresh
    // calls moveTo afterwards.
    self->current_ = self->rowids_.empty() ? -1 : 0;
    self->loadCurrent();
    self->showCurrent();
}

void RecordNavigator::refreshWith(const UserQuery& query, std::vector<std::int64_t> rowids)
{
    setRecordSource(query);
    // With no database, refresh clears everything and closes the connection.
    if (databaseName_.isEmpty()) {
        refresh();
        return;
    }
    ensureOpen();
    tablePending_ = false;
    rowids_ = std::move(rowids);
    moveTo(rowids_.empty() ? -1 : 0);
}

void RecordNavigator::appendRowids(const std::vector<std::int64_t>& rowids)
{
    // A pending table is read first, so the added rowids follow it; the current record stays as it
    // was.
    loadPendingTable();
    rowids_.insert(rowids_.end(), rowids.begin(), rowids.end());
    showCurrent();
}

void RecordNavigator::ensureOpen()
{
    // Kept when it is the same file by its shown name and has not been replaced on disk.
    if (database_.isOpen() && database_.fileName() == db::shownName(databaseName_) && !database_.isReplacedOnDisk())
        return;
    database_.close();
    // Shared: the program's own exclusive connections may open beside it.
    // Read-only when the file cannot be written, so that it can still be viewed.
    database_ = db::Database::openForViewing(databaseName_, false);
}

QString RecordNavigator::readOnlyReason() const
{
    return database_.isOpen() ? database_.readOnlyReason() : QString();
}

db::Value RecordNavigator::field(const QString& name) const
{
    loadPendingTable();
    return storedField(name);
}

db::Value RecordNavigator::storedField(const QString& name) const
{
    // Bounded by both sizes because values_ is empty when there is no record; an unmatched name
    // gives a null Value.
    for (size_t i = 0; i < names_.size() && i < values_.size(); ++i)
        if (names_[i].compare(name, Qt::CaseInsensitive) == 0)
            return values_[i];
    return {};
}

bool RecordNavigator::allowed(Action action)
{
    bool cancel = false;
    // The handler runs before emit returns when connected in the same thread, so cancel is already
    // set here.
    emit validate(action, &cancel);
    return !cancel;
}

void RecordNavigator::moveFirst()
{
    loadPendingTable();
    if (allowed(Action::MoveFirst))
        moveTo(rowids_.empty() ? -1 : 0);
}

void RecordNavigator::movePrevious()
{
    loadPendingTable();
    // At the first record, or with none, nothing moves.
    if (allowed(Action::MovePrevious) && current_ > 0)
        moveTo(current_ - 1);
}

void RecordNavigator::moveNext()
{
    loadPendingTable();
    // With no current record but some records, current_+1 is 0, so this moves to the first.
    if (allowed(Action::MoveNext) && current_ + 1 < count())
        moveTo(current_ + 1);
}

void RecordNavigator::moveLast()
{
    loadPendingTable();
    // An empty set gives count()-1 = -1, which moveTo turns into no record.
    if (allowed(Action::MoveLast))
        moveTo(count() - 1);
}

void RecordNavigator::moveTo(int index)
{
    // Any index out of range means no record, and reposition is still emitted.
    current_ = index >= 0 && index < count() ? index : -1;
    loadCurrent();
    showCurrent();
    emit reposition();
}

bool RecordNavigator::moveToRowid(std::int64_t rowid, int hint)
{
    loadPendingTable();
    // The list and the record set hold the same records in the same order,
    // so the line's own index nearly always names the record at once.
    if (hint >= 0 && hint < count() && rowids_[static_cast<size_t>(hint)] == rowid) {
        moveTo(hint);
        return true;
    }
    for (size_t i = 0; i < rowids_.size(); ++i)
        if (rowids_[i] == rowid) {
            moveTo(static_cast<int>(i));
            return true;
        }
    // A record that is not in the record set is never shown in place of it.
    moveTo(-1);
    return false;
}

std::int64_t RecordNavigator::currentRowid() const
{
    loadPendingTable();
    return current_ < 0 ? -1 : rowids_[static_cast<size_t>(current_)];
}

void RecordNavigator::deleteCurrent()
{
    loadPendingTable();
    if (current_ < 0)
        throw db::EngineError(QStringLiteral("No current record."));
    // Kept among the deleted runs, with its history, to be restored.
    deleteRunsKeeping(database_, {rowids_[static_cast<size_t>(current_)]}, thisProcessAuthor(), QString(), false);
    // The rowid leaves the set and there is no current record, but reposition is not emitted.
    rowids_.erase(rowids_.begin() + current_);
    current_ = -1;
    values_.clear();
    showCurrent();
}

void RecordNavigator::dropCurrent()
{
    loadPendingTable();
    // Unlike deleteCurrent, no record is not an error here.
    if (current_ < 0)
        return;
    rowids_.erase(rowids_.begin() + current_);
    current_ = -1;
    values_.clear();
    showCurrent();
}

void RecordNavigator::reloadCurrent()
{
    loadPendingTable();
    loadCurrent();
    showCurrent();
}

void RecordNavigator::loadCurrent()
{
    values_.clear();
    if (current_ < 0 || !database_.isOpen())
        return;
    db::Statement st(*database_.state()->conn, std::string_view("SELECT * FROM \"User\" WHERE rowid = ?"));
    st.bindInt64(1, rowids_[static_cast<size_t>(current_)]);
    if (!st.step())
        return;  // deleted behind the navigator's back: shown as no record
    // names_ is filled only while empty, from the first record read; values_ is read each time.
    if (names_.empty())
        for (int i = 0; i < st.columnCount(); ++i)
            names_.push_back(st.columnName(i));
    for (int i = 0; i < st.columnCount(); ++i)
        values_.push_back(st.column(i, st.declaredKind(i)));
}

void RecordNavigator::showCurrent()
{
    // current_ 2 of 120 records reads "3 of 120"; with no record the caption is empty.
    caption_->setText(current_ < 0 ? QString()
                                   : QStringLiteral("%1 of %2").arg(current_ + 1).arg(rowids_.size()));
    for (auto& [label, name] : bound_) {
        const db::Value v = storedField(name);
        QString text;
        switch (v.kind()) {
        // Dates and floats get their display formats; anything else, null included, uses toString.
        case db::Value::Kind::DateTime: text = generalDateTime(v.toDateTime()); break;
        case db::Value::Kind::Float: text = shortestNumber(v.toFloat()); break;
        default: text = v.toString(); break;
        }
        label->setText(text);
    }
}

void RecordNavigator::bindLabel(QLabel* label, const QString& fieldName)
{
    // Unbinding first makes a label that is bound again show only its new field; it is filled at
    // once.
    unbindLabel(label);
    bound_.emplace_back(label, fieldName);
    showCurrent();
}

void RecordNavigator::unbindLabel(QLabel* label)
{
    std::erase_if(bound_, [label](const auto& b) { return b.first == label; });
}

}  // namespace tarvex
