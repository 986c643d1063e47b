#pragma once
// The record list: one line per record, kept as the record's rowid only. A
// line's fixed-width text is made from its record when the view draws it
// (the view asks only for the lines it shows), so a million-line list costs
// eight bytes a line instead of its text, and is built by reading rowids.
// The rowid is how a line names its record: Rows need not be unique.
#include "database/engine/Engine.h"

#include <QAbstractListModel>
#include <QDeadlineTimer>
#include <QHash>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvex {

class RecordListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int KeyRole = Qt::UserRole + 1;

    explicit RecordListModel(QObject* parent = nullptr);
    ~RecordListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Where the lines' texts come from: the user database, the date field the
    // list shows, and whether its custom fields are listed.
    void setSource(const QString& databaseName, const QString& dateField, bool customs);
    // Lets go of the database (to be copied or replaced); lines drawn later open it again.
    void releaseSource();
    // Filling: begin, append, end; the view is reset once.
    void beginFill();
    void append(std::int64_t rowid);
    void endFill();
    void clear();
    // Lines added at the end of a built list, without building it again.
    void appendLines(const std::vector<std::int64_t>& rowids);

    // Whether the lines hold the three custom columns.
    bool customs() const { return customs_; }
    int count() const { return static_cast<int>(rowids_.size()); }
    // The line's text as the list shows it.
    QString line(int row) const;
    std::int64_t rowid(int row) const { return rowids_[static_cast<size_t>(row)]; }
    const std::vector<std::int64_t>& rowids() const { return rowids_; }
    // The line of this record, or -1; hint: the line it likely stands on.
    int findRowid(std::int64_t rowid, int hint = -1) const;
    // The record was changed in place: its line is read again when next
    // drawn (where it stands in the list stays as it is). Returns the line,
    // -1 when the list does not hold the record. No dataChanged is emitted:
    // it makes the view lay a million lines out again (tens of milliseconds)
    // where one line of the same size is to be drawn; the caller repaints it.
    int recordChanged(std::int64_t rowid, int hint = -1);
    // Every line is read again when next drawn (records changed elsewhere).
    void forgetLines() { recent_.clear(); }
    // The texts of all lines, or of the given rows (ascending), each followed
    // by CR LF, as line() gives them, in UTF-8 (as other programs take text
    // from the clipboard, and half the memory of UTF-16): read in bulk, in one
    // read transaction. A fault of the database throws.
    QByteArray linesUtf8() const;
    QByteArray linesUtf8(const std::vector<int>& rows) const;

private:
    db::Database& source() const;
    QString readLine(std::int64_t rowid) const;
    QByteArray linesUtf8(const std::int64_t* rowids, std::size_t count) const;

    std::vector<std::int64_t> rowids_;
    bool filling_ = false;
    QString databaseName_;
    QString dateField_;
    bool customs_ = false;
    mutable db::Database database_;
    mutable std::unique_ptr<db::Statement> byRowid_;
    // Lines drawn lately: scrolling back and forth reads nothing again.
    mutable QHash<std::int64_t, QString> recent_;
    mutable bool retryScheduled_ = false;
    // A server not reached: not asked again for each line drawn.
    mutable QDeadlineTimer quietUntil_{0};
};

// A record's line: the date, user, title, the three custom texts when listed,
// and the file name, in fixed-width columns.
QString recordListLine(const QString& date, const QString& user, const QString& title, const QString* customs,
                       const QString& file);

}  // namespace tarvex
