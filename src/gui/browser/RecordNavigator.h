#pragma once
// The search window's data binding: a record navigator (first, previous, next,
// last) over a record source of the open user database, with value labels
// bound to fields by name. It keeps one shared connection open while bound.
#include "usage/UserQuery.h"
#include "database/engine/Engine.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <optional>
#include <vector>

namespace tarvex {

class RecordNavigator : public QWidget {
    Q_OBJECT
public:
    enum class Action { MoveFirst, MovePrevious, MoveNext, MoveLast, Unload };

    explicit RecordNavigator(QWidget* parent = nullptr);

    // Database name and record source: "" (none), a table name, or a query.
    void setDatabaseName(const QString& name) { databaseName_ = name; }
    QString databaseName() const { return databaseName_; }
    void setRecordSource(const QString& tableName);
    void setRecordSource(const UserQuery& query);
    QString recordSource() const { return sourceText_; }
    // Opens (or drops) the connection and the record set of the source.
    void refresh();
    // Adopts rowids already read for exactly this query, instead of running it again.
    void refreshWith(const UserQuery& query, std::vector<std::int64_t> rowids);
    // Records of the query added at its end (after the last one it holds).
    void appendRowids(const std::vector<std::int64_t>& rowids);

    bool isBound() const { return database_.isOpen(); }
    // Lets go of the connection (a server's that broke): the next refresh
    // opens the database again.
    void dropConnection() { database_.close(); }
    bool isEmpty() const { loadPendingTable(); return rowids_.empty(); }
    int count() const { loadPendingTable(); return static_cast<int>(rowids_.size()); }
    // Index of the current record, -1 when there is none.
    int currentIndex() const { loadPendingTable(); return current_; }
    // A field of the current record; Null when there is none.
    db::Value field(const QString& name) const;

    void moveFirst();
    void movePrevious();
    void moveNext();
    void moveLast();
    void moveTo(int index);
    // Moves to the record with this rowid; when the record set does not hold
    // it, there is no current record and the result is false.
    // hint: where the record is likely to stand in the record set.
    bool moveToRowid(std::int64_t rowid, int hint = -1);
    // The current record's rowid, -1 when there is none.
    std::int64_t currentRowid() const;
    // Why the bound database can only be viewed; "" when it can be changed.
    QString readOnlyReason() const;
    // Deletes the current record in the database; there is then no current record.
    void deleteCurrent();
    // Drops the current record from the record set (deleted by another
    // routine); there is then no current record.
    void dropCurrent();
    // Reads the current record again and shows it (changed in place).
    void reloadCurrent();

    void bindLabel(QLabel* label, const QString& fieldName);
    void unbindLabel(QLabel* label);

    QPushButton* first;
    QPushButton* previous;
    QPushButton* next;
    QPushButton* last;

signals:
    // Before the navigator acts; a handler may cancel.
    void validate(tarvex::RecordNavigator::Action action, bool* cancel);
    // The current record has changed.
    void reposition();

private:
    bool allowed(Action action);
    void ensureOpen();
    void readRowids(const db::Query& query);
    // Reads the rowids of a table source that has not been walked yet.
    void loadPendingTable() const;
    db::Value storedField(const QString& name) const;
    void loadCurrent();
    void showCurrent();

    QString databaseName_;
    QString sourceText_;
    std::optional<UserQuery> query_;
    db::Database database_;
    std::vector<std::int64_t> rowids_;
    bool tablePending_ = false;
    int current_ = -1;
    std::vector<QString> names_;
    std::vector<db::Value> values_;
    std::vector<std::pair<QLabel*, QString>> bound_;
    QLabel* caption_;
};

}  // namespace tarvex
