#pragma once
// The record list's lines: one fixed-width text line per record with its
// Rows key and its rowid. Lines are kept as UTF-8 in one buffer, so a million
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
    void append(const QString& line, std::int32_t key, std::int64_t rowid);
    void endFill();
    void clear();

    int count() const { return static_cast<int>(keys_.size()); }
    QString line(int row) const;
    std::int32_t key(int row) const { return keys_[static_cast<size_t>(row)]; }
    const std::vector<std::int64_t>& rowids() const { return rowids_; }
    // The first line with this key, or -1.
    int findKey(std::int32_t key) const;

private:
    // Fixed-size blocks that never move once written, so filling never copies
    // what is already stored; a line never straddles two blocks.
    static constexpr qsizetype BlockSize = 4 << 20;
    std::vector<QByteArray> blocks_;
    std::vector<std::uint64_t> starts_;   // block index << 32 | offset in block
    std::vector<std::uint16_t> lengths_;
    std::vector<std::int32_t> keys_;
    std::vector<std::int64_t> rowids_;
    bool filling_ = false;
};

}  // namespace tarvex
