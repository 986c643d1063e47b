#pragma once
// The record list's lines: one fixed-width text line per record with its
// rowid, which is how a line names its record (Rows need not be unique). Lines are kept as UTF-8 in one buffer, so a million
// 140-character lines cost about 150 MB instead of twice that as QStrings
// plus a heap block each; the view asks only for the lines it shows.
#include <QAbstractListModel>
#include <QByteArray>
#include <cstdint>
#include <vector>

namespace tarvex {

class RecordListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int KeyRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Filling: begin, append, end; the view is reset once.
    void beginFill();
    void append(const QString& line, std::int64_t rowid);
    void endFill();
    void clear();

    int count() const { return static_cast<int>(rowids_.size()); }
    QString line(int row) const;
    std::int64_t rowid(int row) const { return rowids_[static_cast<size_t>(row)]; }
    const std::vector<std::int64_t>& rowids() const { return rowids_; }
    // The line of this record, or -1.
    int findRowid(std::int64_t rowid) const;

private:
    // Fixed-size blocks that never move once written, so filling never copies
    // what is already stored; a line never straddles two blocks.
    static constexpr qsizetype BlockSize = 4 << 20;
    std::vector<QByteArray> blocks_;
    std::vector<std::uint64_t> starts_;   // block index << 32 | offset in block
    std::vector<std::uint16_t> lengths_;
    std::vector<std::int64_t> rowids_;
    bool filling_ = false;
};

}  // namespace tarvex
