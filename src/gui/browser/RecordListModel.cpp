/*
 * Turns a list of rowids into the search window's fixed-width record lines, reading each record
 * only when its line is drawn. The model holds nothing but rowids; data() calls line(), which
 * answers from the bounded recent_ cache or reads the record through source() and the reusable
 * byRowid_ statement. setSource and releaseSource drop that connection and statement, and the next
 * draw opens them again. A list is filled by beginFill, append for each rowid, then endFill, and
 * appendLines grows it at the end. linesUtf8 builds the same lines in bulk through RowidReader for
 * the clipboard.
 */
#include "browser/RecordListModel.h"

#include "util/Bytes.h"

#include "database/engine/BulkRows.h"
#include "database/engine/DatabaseState.h"
#include "util/Format.h"
#include "util/Misc.h"

#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace tarvex {
namespace {

// When the cache holds this many lines it is emptied whole, not trimmed one line at a time.
constexpr qsizetype kRecentLines = 4096;
constexpr QLatin1StringView kNoLongerThere("(this record is no longer in the database)");

void pad(QString& line, qsizetype n)
{
    // Thirty-two blanks, exactly the widest pad asked for here: a title's width of 32 with an
    // empty title. A count of zero or less appends nothing.
    static constexpr char blanks[] = "                                ";
    if (n > 0)
        line.append(QLatin1StringView(blanks, n));
}

// A column of a line from the record's UTF-8 text, as recordListLine makes
// it. ASCII, the usual case, goes in as it stands; other text is decoded
// first, so the cut falls where it falls in the line drawn.
void appendColumn(QString& line, std::string_view utf8, bool trim, qsizetype cut, qsizetype width)
{
    if (isAscii(utf8)) {
        if (trim)
            utf8 = trimmedBytes(utf8);
        // In ASCII a byte is a character, so the cut counts bytes.
        const qsizetype n = std::min<qsizetype>(qsizetype(utf8.size()), cut);
        line.append(QLatin1StringView(utf8.data(), n));
        pad(line, width - n);
        return;
    }
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // Here the cut counts UTF-16 units of the decoded text, as recordListLine cuts its QStrings.
    const QStringView v = (trim ? trimBlanksView(text) : QStringView(text)).left(cut);
    line.append(v);
    pad(line, width - v.size());
}

// Keeps only what follows the last slash or backslash, cut to 15 and padded to 16: "
// C:\data\run1.txt " gives "run1.txt" and 8 blanks.
void appendFileColumn(QString& line, std::string_view utf8)
{
    if (isAscii(utf8)) {
        utf8 = trimmedBytes(utf8);
        const std::size_t slash = utf8.find_last_of("\\/");
        if (slash != std::string_view::npos)
            utf8.remove_prefix(slash + 1);
        // Already trimmed above, so it is not trimmed again.
        appendColumn(line, utf8, false, 15, 16);
        return;
    }
    const QString name = fileNameOnly(trimBlanks(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))));
    const QStringView v = QStringView(name).left(15);
    line.append(v);
    pad(line, 16 - v.size());
}

}  // namespace

// Columns are date (padded to 22), user 15/16, title 31/32, each custom 15/16, and file 15/16,
// with one blank between. That is 22+1+16+1+32+1+16 = 89 characters, or 89 + 3×17 = 140 with
// customs, the sizes reserved below.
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
    // The date's cut is its own length, so it is never shortened; a date longer than 22 widens the
    // line.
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
    // While a fill is under way the view is told there are no rows, so it asks for none of a
    // half-built list; a valid parent has no children in a flat list.
    return parent.isValid() || filling_ ? 0 : count();
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return line(index.row());
    // The line's identity for callers: its record's rowid, not its row.
    if (role == KeyRole)
        return QVariant::fromValue<qlonglong>(rowid(index.row()));
    return {};
}

void RecordListModel::setSource(const QString& databaseName, const QString& dateField, bool customs)
{
    // The connection and statement are kept only when all three settings match and the open file
    // is still the one on disk. byRowid_ is reset before the close because it was prepared on that
    // connection.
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
    // The cache is emptied too: the new fill may list a different source or date field.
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
    // Gives back the spare capacity push_back grew, which can be large for a million rowids.
    rowids_.shrink_to_fit();
    endResetModel();
}

void RecordListModel::appendLines(const std::vector<std::int64_t>& rowids)
{
    if (rowids.empty())
        return;
    // Rows count() to count()+n-1: with 10 lines and 3 rowids, rows 10 to 12.
    beginInsertRows({}, count(), count() + int(rowids.size()) - 1);
    rowids_.insert(rowids_.end(), rowids.begin(), rowids.end());
    endInsertRows();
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
        // that is gone is not retried; the next list build says why. A
        // server that went away is asked again only after a pause (the
        // window reconnects and redraws the list itself).
        if (db::pg::isConnectionString(databaseName_)) {
            // A server that failed is closed, and source() refuses to reach it for 2 seconds, so
            // each line drawn meanwhile fails at once.
            byRowid_.reset();
            database_.close();
            quietUntil_ = QDeadlineTimer(2000);
            return {};
        }
        // Only one retry is pending at a time, and only while the file still exists. After 250 ms
        // every line is redrawn, and lines still uncached are read again.
        if (!retryScheduled_ && QFileInfo::exists(databaseName_)) {
            retryScheduled_ = true;
            // line() is const but schedules the redraw; using self as the timer's context drops
            // the timer if the model is destroyed first.
            auto* self = const_cast<RecordListModel*>(this);
            QTimer::singleShot(250, self, [self] {
                self->retryScheduled_ = false;
                if (self->count() > 0)
                    emit self->dataChanged(self->index(0), self->index(self->count() - 1), {Qt::DisplayRole});
            });
        }
        // Drawn blank for now and not cached, so the next draw reads again.
        return {};
    }
    if (recent_.size() >= kRecentLines)
        recent_.clear();
    recent_.insert(id, text);
    return text;
}

db::Database& RecordListModel::source() const
{
    // Opened lazily on the first line drawn after a release; any statement from an earlier
    // connection is discarded.
    if (!database_.isOpen()) {
        byRowid_.reset();
        // Within the pause after a server failure this throws, which line() catches.
        if (!quietUntil_.hasExpired())
            throw db::EngineError(QStringLiteral("The database server was not reached a moment ago."));
        database_ = db::Database::open(databaseName_, false, true);
        // Drawing must not wait long on a writer; a busy read is retried.
        database_.setBusyWait(200);
    }
    return database_;
}

QString RecordListModel::readLine(std::int64_t rowid) const
{
    source();
    if (!byRowid_) {
        // NULL placeholders keep Files at column 6 whether or not the customs are listed.
        const QString customs = customs_ ? QStringLiteral("Custom1, Custom2, Custom3") : QStringLiteral("NULL, NULL, NULL");
        byRowid_ = std::make_unique<db::Statement>(
            *database_.state()->conn,
            QStringLiteral("SELECT %1, Names, Titles, %2, Files FROM \"User\" WHERE rowid = ?1")
                .arg(db::quoteIdentifier(dateField_), customs));
    }
    db::Statement& st = *byRowid_;
    st.bindInt64(1, rowid);
    // Resets the statement on every exit, thrown ones included, so the next bind starts clean.
    struct Reset {
        db::Statement& s;
        ~Reset() { s.reset(); }
    } reset{st};
    // A deleted record gets the notice as its line, and line() caches that notice like any other.
    if (!st.step())
        return kNoLongerThere;
    auto text = [&](int column) { return st.isNull(column) ? QString() : st.string(column); };
    const std::string_view stored = st.isNull(0) ? std::string_view() : st.text(0);
    const QString date = storedToUsDateTime(stored.data(), int(stored.size()));
    QString customs[3];
    if (customs_)
        for (int i = 0; i < 3; ++i)
            customs[i] = text(3 + i);
    // A null customs pointer makes recordListLine leave out the three custom columns.
    return recordListLine(date, text(1), text(2), customs_ ? customs : nullptr, fileNameOnly(trimBlanks(text(6))));
}

QByteArray RecordListModel::linesUtf8() const
{
    return linesUtf8(rowids_.data(), rowids_.size());
}

QByteArray RecordListModel::linesUtf8(const std::vector<int>& rows) const
{
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const int row : rows)
        ids.push_back(rowid(row));
    return linesUtf8(ids.data(), ids.size());
}

QByteArray RecordListModel::linesUtf8(const std::int64_t* rowids, std::size_t count) const
{
    // This reader's order is date, Names, Titles, Files, then Custom1–3, so the file is column 3
    // and the customs are columns 4–6.
    std::vector<QString> fields = {dateField_, QStringLiteral("Names"), QStringLiteral("Titles"), QStringLiteral("Files")};
    if (customs_)
        fields.insert(fields.end(), {QStringLiteral("Custom1"), QStringLiteral("Custom2"), QStringLiteral("Custom3")});
    // A copy the user asked for waits for a writer's commit, as other reads
    // do; drawing goes back to its short wait afterwards.
    db::Database& database = source();
    // ShortWait puts the 200 ms wait back on every exit, if the connection is still open.
    database.setBusyWait(5000);
    struct ShortWait {
        db::Database& d;
        ~ShortWait()
        {
            if (d.isOpen())
                d.setBusyWait(200);
        }
    } shortWait{database};
    db::RowidReader rows(database_, QStringLiteral("User"), fields, rowids, count);
    // A record's line has the same length whatever its record, in ASCII: the
    // text is made where it stays, without growing.
    const qsizetype width = (customs_ ? 140 : 89) + 2;
    QByteArray text;
    text.reserve(qsizetype(count) * width);
    // value[] holds Names and Titles, then the three customs when listed. kCut gives 15 for names,
    // 31 for titles and 15 for each custom.
    const int columns = customs_ ? 5 : 2;
    constexpr int kCut[5] = {15, 31, 15, 15, 15};
    std::string_view value[5];
    char line[160];
    QString wide;
    while (rows.next()) {
        // A missing record's line is the notice alone, unpadded.
        if (!rows.found()) {
            text.append(kNoLongerThere.data(), kNoLongerThere.size());
            text += "\r\n";
            continue;
        }
        const std::string_view stored = rows.text(0);
        char date[19];
        // When the stored date does not convert, 19 blanks stand in its place.
        const bool dated = storedToUsDateTime(stored.data(), int(stored.size()), date);
        // Names, Titles, the customs, then the file name.
        value[0] = rows.text(1);
        value[1] = rows.text(2);
        for (int i = 2; i < columns; ++i)
            value[i] = rows.text(2 + i);
        std::string_view file = rows.text(3);
        // One non-ASCII byte in any column sends the whole line through the decoding path, so its
        // cuts match line().
        bool ascii = isAscii(file);
        for (int i = 0; i < columns; ++i)
            ascii = ascii && isAscii(value[i]);
        if (!ascii) {
            // Decoded column by column, so the cuts fall as in the line drawn.
            wide.clear();
            wide.append(QLatin1StringView(dated ? date : "                   ", 19));
            pad(wide, 22 - 19);
            for (int i = 0; i < columns; ++i) {
                wide += u' ';
                // Each width is its cut plus one, the cut/width pairs recordListLine uses (15/16,
                // 31/32).
                appendColumn(wide, value[i], true, kCut[i], kCut[i] + 1);
            }
            wide += u' ';
            appendFileColumn(wide, file);
            text += wide.toUtf8();
            text += "\r\n";
            continue;
        }
        // ASCII, the usual record: one byte a character, the line made in
        // bytes as it stands.
        char* w = line;
        // Copies up to cut bytes and blanks to cut+1: "alice" with cut 15 writes 5 bytes and 11
        // blanks.
        auto put = [&w](std::string_view v, std::size_t cut) {
            const std::size_t n = std::min(v.size(), cut);
            std::memcpy(w, v.data(), n);
            std::memset(w + n, ' ', cut + 1 - n);
            w += cut + 1;
        };
        if (dated)
            std::memcpy(w, date, 19);
        else
            std::memset(w, ' ', 19);
        // Three blanks after the 19-character date make the date column 22 wide.
        std::memset(w + 19, ' ', 3);
        w += 22;
        for (int i = 0; i < columns; ++i) {
            *w++ = ' ';
            put(trimmedBytes(value[i]), std::size_t(kCut[i]));
        }
        file = trimmedBytes(file);
        if (const std::size_t slash = file.find_last_of("\\/"); slash != std::string_view::npos)
            file.remove_prefix(slash + 1);
        *w++ = ' ';
        put(file, 15);
        *w++ = '\r';
        *w++ = '\n';
        // Without customs: 22 + 17 + 32 + 17 + 2 = 90 bytes, under the 160-byte buffer. The blanks
        // before each column make the total add up to the 91 reserved.
        text.append(line, w - line);
    }
    return text;
}

int RecordListModel::findRowid(std::int64_t rowid, int hint) const
{
    // The hint is checked first; otherwise the whole list is scanned, and the first match wins.
    if (hint >= 0 && hint < count() && rowids_[static_cast<size_t>(hint)] == rowid)
        return hint;
    const auto it = std::find(rowids_.begin(), rowids_.end(), rowid);
    return it == rowids_.end() ? -1 : static_cast<int>(it - rowids_.begin());
}

int RecordListModel::recordChanged(std::int64_t rowid, int hint)
{
    // Dropping the cached line makes the next draw read the record again.
    recent_.remove(rowid);
    return findRowid(rowid, hint);
}

}  // namespace tarvex
