#include "browser/RecordListModel.h"

#include "database/engine/DatabaseState.h"
#include "util/Format.h"
#include "util/Misc.h"

#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <sqlite3.h>

namespace tarvex {
namespace {

constexpr qsizetype kRecentLines = 4096;

}  // namespace

QString recordListLine(const QString& date, const QString& user, const QString& title, const QString* customs,
                       const QString& file)
{
    // Appended in place: a million lines are built for a full list.
    auto column = [](QString& line, QStringView text, int cut, int width) {
        text = text.left(cut);
        line += text;
        for (qsizetype i = text.size(); i < width; ++i)
            line += u' ';
    };
    QString line;
    line.reserve(customs ? 140 : 89);
    column(line, date, date.size(), 22);
    line += u' ';
    column(line, trimBlanksView(user), 15, 16);
    line += u' ';
    column(line, trimBlanksView(title), 31, 32);
    line += u' ';
    if (customs)
        for (int i = 0; i < 3; ++i) {
            column(line, trimBlanksView(customs[i]), 15, 16);
            line += u' ';
        }
    column(line, file, 15, 16);
    return line;
}

RecordListModel::RecordListModel(QObject* parent) : QAbstractListModel(parent) {}
RecordListModel::~RecordListModel() = default;

int RecordListModel::rowCount(const QModelIndex& parent) const
{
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

void RecordListModel::setSource(const QString& databaseName, const QString& dateField, bool customs)
{
    if (databaseName != databaseName_ || dateField != dateField_ || customs != customs_ || !database_.isOpen()
        || database_.isReplacedOnDisk()) {
        byRowid_.reset();
        database_.close();
    }
    databaseName_ = databaseName;
    dateField_ = dateField;
    customs_ = customs;
}

void RecordListModel::releaseSource()
{
    byRowid_.reset();
    database_.close();
}

void RecordListModel::beginFill()
{
    beginResetModel();
    filling_ = true;
    rowids_.clear();
    recent_.clear();
}

void RecordListModel::append(std::int64_t rowid)
{
    rowids_.push_back(rowid);
}

void RecordListModel::endFill()
{
    filling_ = false;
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
    const std::int64_t id = rowid(row);
    if (const auto it = recent_.constFind(id); it != recent_.cend())
        return *it;
    QString text;
    try {
        text = readLine(id);
    } catch (const std::exception&) {
        // Busy (another program is writing): drawn again shortly. A file
        // that is gone is not retried; the next list build says why.
        if (!retryScheduled_ && QFileInfo::exists(databaseName_)) {
            retryScheduled_ = true;
            auto* self = const_cast<RecordListModel*>(this);
            QTimer::singleShot(250, self, [self] {
                self->retryScheduled_ = false;
                if (self->count() > 0)
                    emit self->dataChanged(self->index(0), self->index(self->count() - 1), {Qt::DisplayRole});
            });
        }
        return {};
    }
    if (recent_.size() >= kRecentLines)
        recent_.clear();
    recent_.insert(id, text);
    return text;
}

QString RecordListModel::readLine(std::int64_t rowid) const
{
    if (!database_.isOpen()) {
        byRowid_.reset();
        database_ = db::Database::open(databaseName_, false, true);
        // Drawing must not wait long on a writer; a busy read is retried.
        sqlite3_busy_timeout(database_.state()->conn->get(), 200);
    }
    if (!byRowid_) {
        const QString customs = customs_ ? QStringLiteral("Custom1, Custom2, Custom3") : QStringLiteral("NULL, NULL, NULL");
        byRowid_ = std::make_unique<db::Statement>(
            *database_.state()->conn,
            QStringLiteral("SELECT %1, Names, Titles, %2, Files FROM \"User\" WHERE rowid = ?1")
                .arg(db::quoteIdentifier(dateField_), customs));
    }
    db::Statement& st = *byRowid_;
    sqlite3_bind_int64(st.get(), 1, rowid);
    struct Reset {
        db::Statement& s;
        ~Reset() { s.reset(); }
    } reset{st};
    if (!st.step())
        return QStringLiteral("(this record is no longer in the database)");
    auto text = [&](int column) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), column));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(st.get(), column)) : QString();
    };
    const QString date = storedToUsDateTime(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)),
                                            sqlite3_column_bytes(st.get(), 0));
    QString customs[3];
    if (customs_)
        for (int i = 0; i < 3; ++i)
            customs[i] = text(3 + i);
    return recordListLine(date, text(1), text(2), customs_ ? customs : nullptr, fileNameOnly(trimBlanks(text(6))));
}

int RecordListModel::findRowid(std::int64_t rowid, int hint) const
{
    if (hint >= 0 && hint < count() && rowids_[static_cast<size_t>(hint)] == rowid)
        return hint;
    const auto it = std::find(rowids_.begin(), rowids_.end(), rowid);
    return it == rowids_.end() ? -1 : static_cast<int>(it - rowids_.begin());
}

}  // namespace tarvex
