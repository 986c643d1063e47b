/*
 * Keeps the record list's lines for a Qt list view, packed as UTF-8 into shared blocks alongside a
 * vector of rowids. beginFill and endFill wrap a single model reset, and append adds lines between
 * them. data decodes a line only when the view asks for that row.
 */
#include "browser/RecordListModel.h"

#include <algorithm>

namespace tarvex {

int RecordListModel::rowCount(const QModelIndex& parent) const
{
    // While a fill is under way the model reports no rows, so a view asking between beginFill and
    // endFill never reads the half-built vectors.
    return parent.isValid() || filling_ ? 0 : count();
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return line(index.row());
    if (role == KeyRole)
        return QVariant::fromValue<qlonglong>(rowid(index.row()));
    return {};
}

void RecordListModel::beginFill()
{
    beginResetModel();
    filling_ = true;
    blocks_.clear();
    starts_.clear();
    lengths_.clear();
    rowids_.clear();
}

void RecordListModel::append(const QString& line, std::int64_t rowid)
{
    // Plain ASCII lines, nearly all of them, are copied byte for byte
    // without an intermediate UTF-8 array.
    const bool ascii = line.size() <= 0xFFFF &&
                       std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() < 0x80; });
    QByteArray encoded;
    if (!ascii)
        encoded = line.toUtf8().left(0xFFFF);
    const qsizetype size = ascii ? line.size() : encoded.size();
    // A new block starts only when the line would not fit: a block holding 4 MiB minus 10 bytes
    // still takes a 10-byte line, but not an 11-byte one.
    if (blocks_.empty() || blocks_.back().size() + size > BlockSize) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(BlockSize, size));
    }
    QByteArray& block = blocks_.back();
    const qsizetype at = block.size();
    // The block index goes in the high 32 bits and the offset in the low 32, so offset 100 of the
    // third block is stored as (2 << 32) | 100.
    starts_.push_back((static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | static_cast<std::uint64_t>(at));
    lengths_.push_back(static_cast<std::uint16_t>(size));
    if (ascii) {
        block.resize(at + size);
        char* out = block.data() + at;
        for (qsizetype i = 0; i < size; ++i)
            out[i] = static_cast<char>(line[i].unicode());
    } else {
        block.append(encoded);
    }
    rowids_.push_back(rowid);
}

void RecordListModel::endFill()
{
    filling_ = false;
    if (!blocks_.empty())
        blocks_.back().squeeze();
    starts_.shrink_to_fit();
    lengths_.shrink_to_fit();
    rowids_.shrink_to_fit();
    endResetModel();
}

void RecordListModel::clear()
{
    beginFill();
    endFill();
}

QString RecordListModel::line(int row) const
{
    const auto r = static_cast<size_t>(row);
    const QByteArray& block = blocks_[starts_[r] >> 32];
    return QString::fromUtf8(block.constData() + (starts_[r] & 0xFFFFFFFFu), lengths_[r]);
}

int RecordListModel::findRowid(std::int64_t rowid) const
{
    // Linear search; when a rowid appears more than once, the first row holding it is returned.
    const auto it = std::find(rowids_.begin(), rowids_.end(), rowid);
    return it == rowids_.end() ? -1 : static_cast<int>(it - rowids_.begin());
}

}  // namespace tarvex
