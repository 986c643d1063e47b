#include "usage/UsageReport.h"

#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "database/engine/DatabaseState.h"
#include "log/LogWriter.h"
#include "util/Cp1252.h"
#include "util/Format.h"
#include "util/Bytes.h"
#include "util/Misc.h"
#include "usage/RowsAhead.h"
#include "usage/UsageSummary.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include "util/AtomicFile.h"
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <cmath>
#include <string_view>
#include <sqlite3.h>

namespace tarvex {
namespace {

QString r8(const QString& t)
{
    return t.size() >= 8 ? t : QString(8 - t.size(), u' ') + t;
}

QString left(const QString& t, int width)
{
    return t.size() >= width ? t : t + QString(width - t.size(), u' ');
}

void appendLeft(QString& line, QStringView t, int width)
{
    line += t;
    for (qsizetype i = t.size(); i < width; ++i)
        line += u' ';
}

// Lines of USER.OUT; a failed write is a fault of the report. Lines are
// gathered into blocks: a long report writes a million of them.
class ReportFile {
public:
    explicit ReportFile(QIODevice& out) : out_(out) {}
    // Room for a line of n bytes, to be filled by the caller.
    char* extend(size_t n)
    {
        if (!checked_) {
            requireOpen();
            checked_ = true;
        }
        if (used_ + n > capacity_) {
            flush();
            if (n > capacity_) {
                capacity_ = std::max(n, kBlock);
                block_ = std::make_unique<char[]>(capacity_);
            }
        }
        char* at = block_.get() + used_;
        used_ += n;
        return at;
    }
    // A line of plain ASCII, which is the same in Windows-1252.
    void asciiLine(std::string_view bytes)
    {
        char* to = extend(bytes.size() + 2);
        std::memcpy(to, bytes.data(), bytes.size());
        to[bytes.size()] = '\r';
        to[bytes.size() + 1] = '\n';
    }
    // A line of any text: in Windows-1252 while every character fits, else
    // the whole report from its start in UTF-8 (see toUtf8()).
    void line(const QString& text)
    {
        if (!utf8_ && !cp1252HoldsAll(text))
            toUtf8();
        if (utf8_) {
            const QByteArray bytes = text.toUtf8();
            char* to = extend(size_t(bytes.size()) + 2);
            std::memcpy(to, bytes.constData(), size_t(bytes.size()));
            to[bytes.size()] = '\r';
            to[bytes.size() + 1] = '\n';
            return;
        }
        char* to = extend(size_t(text.size()) + 2);
        toCp1252(text, to);
        to[text.size()] = '\r';
        to[text.size() + 1] = '\n';
    }
    bool utf8() const { return utf8_; }
    QString name() const
    {
        const auto* f = qobject_cast<QFile*>(&out_);
        const auto* a = qobject_cast<AtomicFileDevice*>(&out_);
        return f ? f->fileName() : a ? a->fileName() : QStringLiteral("USER.OUT");
    }
    // Writes the lines gathered so far; the report calls it before it ends.
    void flush()
    {
        if (used_ == 0)
            return;
        const qint64 n = qint64(used_);
        used_ = 0;
        if (out_.write(block_.get(), n) != n)
            throw Fault(QStringLiteral("Unable to write the usage report: %1").arg(out_.errorString()));
    }

private:
    // What was written so far (the header too) is Windows-1252: written
    // again as UTF-8 after a byte-order mark. ASCII lines, nearly all, are
    // the same bytes in both, so the fast paths never ask.
    void toUtf8()
    {
        flush();
        constexpr std::string_view mark("\xEF\xBB\xBF");
        if (auto* atomic = qobject_cast<AtomicFileDevice*>(&out_)) {
            atomic->rewrite(mark, appendCp1252AsUtf8);
        } else if (auto* buffer = qobject_cast<QBuffer*>(&out_)) {
            std::string bytes(mark);
            appendCp1252AsUtf8(std::string_view(buffer->data().constData(), size_t(buffer->data().size())), bytes);
            buffer->buffer() = QByteArray(bytes.data(), qsizetype(bytes.size()));
            buffer->seek(buffer->size());
        } else {
            throw Fault(QStringLiteral("Some runs hold characters that Windows-1252 lacks, so the usage report must "
                                       "be written as UTF-8 from its start, and an output that is no file cannot "
                                       "be written again. Write the report to a file instead."));
        }
        utf8_ = true;
    }
    void requireOpen()
    {
        if (!out_.isOpen())
            throw Fault(QStringLiteral("Unable to create the usage report file %1: %2").arg(name(), out_.errorString()));
    }

    static constexpr size_t kBlock = 64 * 1024;
    QIODevice& out_;
    bool checked_ = false;
    std::unique_ptr<char[]> block_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    bool utf8_ = false;
};



}  // namespace

size_t formatHours(float hours, char out[32])
{
    // Correctly rounded to three decimals, as QString::number does, without
    // its cost per line of a long report.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(hours), std::chars_format::fixed, 3);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    size_t n = 0;
    if (s.starts_with("0.")) {
        s.remove_prefix(1);
    } else if (s.starts_with("-0.")) {
        out[n++] = '-';
        s.remove_prefix(2);
    }
    s = s.substr(0, 31 - n);
    std::memcpy(out + n, s.data(), s.size());
    return n + s.size();
}

QString formatHours(float hours)
{
    char out[32];
    return QString::fromLatin1(out, qsizetype(formatHours(hours, out)));
}

namespace {

std::string_view utf16Bytes(const QString& text)
{
    return {reinterpret_cast<const char*>(text.utf16()), size_t(text.size()) * sizeof(char16_t)};
}

}  // namespace

template <class MakeValue>
std::uint32_t HoursList::indexOfKey(std::string_view key, MakeValue makeValue)
{
    const std::uint64_t hash = ByteIndex::hash(key);
    if (const std::uint32_t* known = byKey_.find(key, hash))
        return *known;
    const auto index = std::uint32_t(pairs_.size());
    pairs_.push_back({makeValue(), 0.0f});
    byKey_.insert(key, hash, index);
    return index;
}

std::uint32_t HoursList::indexOf(const QString& value)
{
    // The same test as MiscStringsAreSame: trimmed, case ignored. Keys are
    // UTF-8, so that an ASCII value's key is its own bytes; a text that is
    // not valid UTF-16 keeps its UTF-16 bytes after 0xFF, which UTF-8 never has.
    const QString key = trimBlanks(value).toUpper();
    if (key.isValidUtf16())
        return indexOfKey(key.toUtf8().toStdString(), [&] { return value; });
    std::string bytes("\xFF");
    bytes += utf16Bytes(key);
    return indexOfKey(bytes, [&] { return value; });
}

HoursPair& HoursList::pairFor(const QString& value)
{
    const std::string_view spelling = utf16Bytes(value);
    const std::uint64_t hash = ByteIndex::hash(spelling);
    if (const std::uint32_t* spelt = bySpelling_.find(spelling, hash))
        return pairs_[*spelt];
    const std::uint32_t index = indexOf(value);
    bySpelling_.insert(spelling, hash, index);
    return pairs_[index];
}

HoursPair& HoursList::pairForAscii(std::string_view value, std::uint64_t hash)
{
    if (const std::uint32_t* spelt = byAsciiSpelling_.find(value, hash))
        return pairs_[*spelt];
    // The key without a text: blanks trimmed, a-z in upper case, as
    // QString::toUpper leaves every other ASCII character.
    std::string_view trimmed = value;
    while (!trimmed.empty() && trimmed.front() == ' ')
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ')
        trimmed.remove_suffix(1);
    key_.assign(trimmed);
    for (char& ch : key_)
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
    const std::uint32_t index =
        indexOfKey(key_, [&] { return QString::fromLatin1(value.data(), qsizetype(value.size())); });
    byAsciiSpelling_.insert(value, hash, index);
    return pairs_[index];
}

void UserFormAddCustomFieldHours(App& app, float hours, const QString& value1, const QString& value2,
                                 const QString& value3, HoursList lists[3])
{
    guarded(app, "UserFormAddCustomFieldHours", [&] {
        const QString* values[3] = {&value1, &value2, &value3};
        for (int i = 0; i < 3; ++i)
            lists[i].pairFor(*values[i]).hours += hours;
    });
}

namespace {

// The pane's lines of a long report, given to the log a few at a time: the
// log then hands its text to the pane once per few lines instead of once per
// line. The log's text is the same, line for line. Off when nothing shows
// the log (a program without windows and without a disk log).
class LogLines {
public:
    LogLines(App& app, bool on) : app_(app), on_(on) {}
    ~LogLines() { flush(); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    bool on() const { return on_; }
    void ascii(std::string_view line)
    {
        chunk_ += line;
        chunk_ += "\r\n";
        if (chunk_.size() >= kChunk)
            flush();
    }
    void text(const QString& line)
    {
        if (!on_)
            return;
        flush();
        IOWriteLog(app_, line);
    }
    void flush()
    {
        if (chunk_.empty())
            return;
        // The log ends each line it is given with CR LF.
        IOWriteLog(app_, QLatin1StringView(chunk_.data(), qsizetype(chunk_.size()) - 2));
        chunk_.clear();
    }

private:
    // Below the pane's trim step, so that its trims keep up as they do
    // with lines given one at a time.
    static constexpr size_t kChunk = 2000;
    App& app_;
    const bool on_;
    std::string chunk_;
};

// A record's two lines made from texts: for rows with characters other than
// plain ASCII, which the fast path leaves to this.
void writeReportLines(ReportFile& file, LogLines& log, float hours, QLatin1StringView unmeasured,
                      const QString& user, const QString& title, const QString c[3], const QString& fileName,
                      const QString& startText, const QString& stopText)
{
    const QString h = r8(unmeasured.isEmpty() ? formatHours(hours) : QStringLiteral("-"));
    if (log.on()) {
        QString logLine;
        logLine.reserve(160);
        logLine += h;
        for (const QString* t :
             std::initializer_list<const QString*>{&user, &title, &c[0], &c[1], &c[2], &fileName}) {
            logLine += u' ';
            appendLeft(logLine, QStringView(*t).left(15), 16);
        }
        logLine += u' ';
        appendLeft(logLine, startText, 22);
        logLine += u' ';
        appendLeft(logLine, stopText, 22);
        if (!unmeasured.isEmpty()) {
            logLine += u' ';
            logLine += unmeasured;
        }
        log.text(logLine);
    }
    QString fileLine;
    fileLine.reserve(200);
    fileLine += h;
    for (const QString* t :
         std::initializer_list<const QString*>{&user, &title, &c[0], &c[1], &c[2], &fileName, &startText, &stopText}) {
        fileLine += QLatin1String(" \t");
        fileLine += *t;
    }
    if (!unmeasured.isEmpty()) {
        fileLine += QLatin1String(" \t");
        fileLine += unmeasured;
    }
    file.line(fileLine);
}

// A run's texts as the engine gave them, trimmed; the times as stored.
struct RunBytes {
    std::string_view user, title, custom[3], fileName;
    const char* start = nullptr;
    int startSize = 0;
    const char* stop = nullptr;
    int stopSize = 0;
    bool ascii() const
    {
        return isAscii(user) && isAscii(title) && isAscii(fileName) && isAscii(custom[0]) && isAscii(custom[1])
               && isAscii(custom[2]);
    }
};

// A run's two lines, the pane's (when logged) and USER.OUT's. Nearly every
// run is plain ASCII: its lines are made from the engine's bytes. Any other
// goes through texts, so that both make the very same lines.
void writeRunLines(ReportFile& file, LogLines& log, const RunBytes& r, bool ascii, float hours,
                   QLatin1StringView unmeasured)
{
    if (!ascii) {
        auto text = [](std::string_view b) { return QString::fromUtf8(b.data(), qsizetype(b.size())); };
        const QString c[3] = {text(r.custom[0]), text(r.custom[1]), text(r.custom[2])};
        writeReportLines(file, log, hours, unmeasured, text(r.user), text(r.title), c, text(r.fileName),
                         storedToUsDateTime(r.start, r.startSize), storedToUsDateTime(r.stop, r.stopSize));
        return;
    }
    char startText[19], stopText[19];
    const std::string_view startView(startText, storedToUsDateTime(r.start, r.startSize, startText) ? 19 : 0);
    const std::string_view stopView(stopText, storedToUsDateTime(r.stop, r.stopSize, stopText) ? 19 : 0);
    char hoursText[32];
    const std::string_view h =
        unmeasured.isEmpty() ? std::string_view(hoursText, formatHours(hours, hoursText)) : std::string_view("-");
    const std::string_view why(unmeasured.data(), size_t(unmeasured.size()));
    // The hours in eight columns, as both lines begin.
    char padded[40];
    const size_t pad = h.size() < 8 ? 8 - h.size() : 0;
    std::memset(padded, ' ', pad);
    std::memcpy(padded + pad, h.data(), h.size());
    const std::string_view paddedHours(padded, pad + h.size());
    if (log.on()) {
        // The pane's line in fixed columns: each text cut to 15 in 16, the
        // times in 22; at most 31 + 6 * 17 + 2 * 23 + 1 + 37 bytes.
        char logLine[256];
        char* o = logLine;
        auto put = [&o](std::string_view t) {
            std::memcpy(o, t.data(), t.size());
            o += t.size();
        };
        auto column = [&o, &put](std::string_view t, size_t cut, size_t width) {
            *o++ = ' ';
            t = t.substr(0, cut);
            put(t);
            if (t.size() < width) {
                std::memset(o, ' ', width - t.size());
                o += width - t.size();
            }
        };
        put(paddedHours);
        for (std::string_view t : {r.user, r.title, r.custom[0], r.custom[1], r.custom[2], r.fileName})
            column(t, 15, 16);
        column(startView, 22, 22);
        column(stopView, 22, 22);
        if (!why.empty()) {
            *o++ = ' ';
            put(why);
        }
        log.ascii(std::string_view(logLine, size_t(o - logLine)));
    }
    // USER.OUT's line: the same padded hours, then every text whole after " \t".
    const std::string_view fields[] = {r.user,     r.title,   r.custom[0], r.custom[1], r.custom[2],
                                       r.fileName, startView, stopView,    why};
    const size_t fieldCount = why.empty() ? 8 : 9;
    size_t length = paddedHours.size() + 2;
    for (size_t i = 0; i < fieldCount; ++i)
        length += 2 + fields[i].size();
    char* to = file.extend(length);
    std::memcpy(to, paddedHours.data(), paddedHours.size());
    to += paddedHours.size();
    for (size_t i = 0; i < fieldCount; ++i) {
        to[0] = ' ';
        to[1] = '\t';
        std::memcpy(to + 2, fields[i].data(), fields[i].size());
        to += 2 + fields[i].size();
    }
    to[0] = '\r';
    to[1] = '\n';
}

// The checks' runs: the sweep over the measured runs and the reading back of
// the runs it lists, by rowid a batch at a time (one statement for many
// runs, inside the report's read transaction), on a second thread a few
// batches ahead of the thread that writes their lines. The overlapping runs
// are read as the sweep finds them; then those that stop before they start,
// then those past the limit.
class CheckedRunsAhead {
public:
    enum List { Overlapping, StopBeforeStart, TooLong };
    struct Batch {
        List list = Overlapping;
        size_t runs = 0;
        std::vector<char> bytes;
        // Per run and column: offset (-1: NULL) and size; column 0's offset
        // is -1 for a run not found.
        std::vector<std::int32_t> cells;
    };
    static constexpr int kColumns = 9;  // rowid, Names, Files, Titles, start, stop, Custom1-3

    // runs are sorted here, and must stay until this object goes; from here
    // until then only the reading thread touches the connection.
    CheckedRunsAhead(const db::Connection& conn, bool customs, std::vector<RunSpan>& runs, double limitHours)
        : customs_(customs), runs_(runs), sweep_(limitHours)
    {
        QString sql = customs ? QStringLiteral("SELECT rowid, Names, Files, Titles, StartDateTimes, StopDateTimes, "
                                               "Custom1, Custom2, Custom3 FROM \"User\" WHERE rowid IN (")
                              : QStringLiteral("SELECT rowid, Names, Files, Titles, StartDateTimes, StopDateTimes "
                                               "FROM \"User\" WHERE rowid IN (");
        for (size_t i = 0; i < kBatchRuns; ++i)
            sql += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
        sql += u')';
        st_ = db::Statement(conn, sql);
        reader_ = std::thread([this] { read(); });
    }
    ~CheckedRunsAhead()
    {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }
    CheckedRunsAhead(const CheckedRunsAhead&) = delete;
    CheckedRunsAhead& operator=(const CheckedRunsAhead&) = delete;

    // The next batch; nullptr at the end. A fault of the reading thread is
    // thrown here, after the batches read before it.
    const Batch* next()
    {
        std::unique_lock lock(mutex_);
        if (current_) {
            spare_.push_back(std::move(current_));
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return !full_.empty() || done_; });
        if (full_.empty()) {
            if (fault_)
                std::rethrow_exception(std::exchange(fault_, nullptr));
            return nullptr;
        }
        current_ = std::move(full_.front());
        full_.pop_front();
        return current_.get();
    }

private:
    static constexpr size_t kBatchRuns = 500;
    static constexpr size_t kBatchesAhead = 4;

    void read()
    {
        try {
            sortByStart(runs_);
            for (const RunSpan& run : runs_) {
                sweep_.add(run);
                if (sweep_.overlapping.size() >= kBatchRuns && !fetchAll(Overlapping, sweep_.overlapping))
                    return;
            }
            sweep_.finish();
            if (fetchAll(Overlapping, sweep_.overlapping) && fetchAll(StopBeforeStart, sweep_.stopBeforeStart))
                fetchAll(TooLong, sweep_.tooLong);
        } catch (...) {
            std::lock_guard lock(mutex_);
            fault_ = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }

    // Reads the runs of these rowids in batches and empties the list; false
    // when cancelled.
    bool fetchAll(List list, std::vector<std::int64_t>& rowids)
    {
        for (size_t from = 0; from < rowids.size(); from += kBatchRuns)
            if (!fetch(list, rowids.data() + from, std::min(kBatchRuns, rowids.size() - from)))
                return false;
        rowids.clear();
        return true;
    }

    bool fetch(List list, const std::int64_t* rowids, size_t n)
    {
        std::unique_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return cancelled_ || full_.size() < kBatchesAhead; });
            if (cancelled_)
                return false;
            if (!spare_.empty()) {
                batch = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!batch)
            batch = std::make_unique<Batch>();
        batch->list = list;
        batch->runs = n;
        batch->bytes.clear();
        batch->cells.assign(n * kColumns * 2, -1);
        sqlite3_stmt* s = st_.get();
        st_.reset();
        places_.clear();
        for (size_t i = 0; i < kBatchRuns; ++i) {
            if (i < n) {
                sqlite3_bind_int64(s, int(i) + 1, rowids[i]);
                places_.push_back({rowids[i], std::int32_t(i)});
            } else {
                sqlite3_bind_null(s, int(i) + 1);
            }
        }
        std::sort(places_.begin(), places_.end());
        const int columns = customs_ ? kColumns : 6;
        while (st_.step()) {
            const std::int64_t rowid = sqlite3_column_int64(s, 0);
            const auto at = std::lower_bound(places_.begin(), places_.end(), std::make_pair(rowid, std::int32_t(0)));
            if (at == places_.end() || at->first != rowid)
                continue;
            std::int32_t* cell = &batch->cells[size_t(at->second) * kColumns * 2];
            cell[0] = 0;
            for (int c = 1; c < columns; ++c) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                const int size = sqlite3_column_bytes(s, c);
                cell[c * 2] = p ? std::int32_t(batch->bytes.size()) : -1;
                cell[c * 2 + 1] = p ? size : 0;
                if (p)
                    batch->bytes.insert(batch->bytes.end(), p, p + size);
            }
        }
        {
            std::lock_guard lock(mutex_);
            full_.push_back(std::move(batch));
        }
        changed_.notify_all();
        return true;
    }

    const bool customs_;
    std::vector<RunSpan>& runs_;
    RunSweep sweep_;
    db::Statement st_;
    std::vector<std::pair<std::int64_t, std::int32_t>> places_;  // a batch's rowids and their places
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> full_;
    std::vector<std::unique_ptr<Batch>> spare_;
    std::unique_ptr<Batch> current_;
    bool done_ = false;
    bool cancelled_ = false;
    std::exception_ptr fault_;
    std::thread reader_;
};

// A line of the report's end, to the pane (when logged) and USER.OUT.
void writeEndLine(ReportFile& file, LogLines& log, const QString& text, bool quoted)
{
    log.text(text);
    file.line(quoted ? u'"' + text + u'"' : text);
}

// The checks at the report's end: the runs that overlap another, that stop
// before they start, that run past the limit; each list's lines as its runs
// are read back.
void writeRunChecks(App& app, ReportFile& file, LogLines& log, const db::Connection& conn, bool customs,
                    std::vector<RunSpan>& runs, const std::function<void()>& keepResponsive)
{
    const double limit = app.ini.RunLengthLimitHours;
    const QString hoursText = QString::number(limit, 'g', 6);
    auto caption = [&](const QString& text) {
        writeEndLine(file, log, QString(), false);
        writeEndLine(file, log, text, true);
    };
    // The lists in order; one without runs says so, or is left out.
    int at = -1;  // the list whose lines are being written
    auto reach = [&](int list) {
        for (int next = at + 1; next <= list; ++next) {
            const bool listed = next == list;
            switch (next) {
            case CheckedRunsAhead::Overlapping:
                caption(listed ? QStringLiteral("Runs that overlap another run (one instrument cannot run twice at once):")
                               : QStringLiteral("No runs overlap."));
                break;
            case CheckedRunsAhead::StopBeforeStart:
                if (listed)
                    caption(QStringLiteral("Runs that stop before they start:"));
                break;
            case CheckedRunsAhead::TooLong:
                caption(listed ? QStringLiteral("Runs longer than %1 hours (a stop may have been forgotten):").arg(hoursText)
                               : QStringLiteral("No run is longer than %1 hours.").arg(hoursText));
                break;
            }
        }
        at = std::max(at, list);
    };
    {
        CheckedRunsAhead ahead(conn, customs, runs, limit);
        while (const CheckedRunsAhead::Batch* batch = ahead.next()) {
            reach(batch->list);
            for (size_t i = 0; i < batch->runs; ++i) {
                const std::int32_t* cell = &batch->cells[i * CheckedRunsAhead::kColumns * 2];
                if (cell[0] < 0)
                    continue;  // gone: not in this state of the file
                auto text = [&](int c) -> const char* {
                    return cell[c * 2] < 0 ? nullptr : batch->bytes.data() + cell[c * 2];
                };
                auto trimmed = [&](int c) { return trimmedBytes(text(c), cell[c * 2 + 1]); };
                RunBytes r;
                r.user = trimmed(1);
                r.fileName = fileNameBytes(trimmed(2));
                r.title = trimmed(3);
                r.start = text(4);
                r.startSize = cell[4 * 2 + 1];
                r.stop = text(5);
                r.stopSize = cell[5 * 2 + 1];
                if (customs)
                    for (int k = 0; k < 3; ++k)
                        r.custom[k] = trimmed(6 + k);
                double startDays = 0, stopDays = 0;
                storedToDayNumber(r.start, r.startSize, startDays);
                storedToDayNumber(r.stop, r.stopSize, stopDays);
                // An open run is listed as the report lists it above.
                if (!r.stop)
                    writeRunLines(file, log, r, r.ascii(), 0.0f, QLatin1StringView("not counted: has no stop time"));
                else
                    writeRunLines(file, log, r, r.ascii(), static_cast<float>((stopDays - startDays) * 24.0), {});
            }
            keepResponsive();
        }
    }
    runs = std::vector<RunSpan>();
    reach(CheckedRunsAhead::TooLong + 1);
}

// The charges of RATES.CSV, when the user data folder has one; a broken
// table is reported with its line and the report goes on without charges.
std::optional<Charges> chargesOfRateTable(App& app, db::Database& database, const UserQuery& query, bool customs)
{
    const QString name = rateTableFileName(app.ini.UserDataDirectory);
    QFile f(name);
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly)) {
        app.ui.message(MsgIcon::Warning, QStringLiteral("UserCalculateUsage"),
                       QStringLiteral("Unable to read the rate table %1 (%2); the report goes on without charges.")
                           .arg(name, f.errorString()));
        return std::nullopt;
    }
    RateTable table;
    try {
        table = parseRateTable(f.readAll(), {app.ini.CustomLabel1, app.ini.CustomLabel2, app.ini.CustomLabel3});
    } catch (const RateTableError& e) {
        app.ui.message(MsgIcon::Warning, QStringLiteral("UserCalculateUsage"),
                       QStringLiteral("The rate table %1 cannot be used: line %2: %3. The report goes on without "
                                      "charges.")
                           .arg(name)
                           .arg(e.line)
                           .arg(e.reason));
        return std::nullopt;
    }
    return charges(scanUsage(database, query, customs), table);
}

QString moneyText(double amount)
{
    return QString::number(amount, 'f', 2);
}

void writeCharges(ReportFile& file, LogLines& log, const Charges& billed)
{
    writeEndLine(file, log, QString(), false);
    writeEndLine(file, log, QStringLiteral("Charges from the rate table:"), true);
    for (const Charge& c : billed.perValue) {
        const QString value = c.value.isEmpty() ? QStringLiteral("Unknown") : c.value;
        writeEndLine(file, log,
                     value + u'\t' + r8(formatHours(float(c.billedHours))) + QStringLiteral(" hours\t") +
                         (c.amount ? moneyText(*c.amount) : QStringLiteral("unrated: no rate, not charged")),
                     false);
    }
    writeEndLine(file, log, QStringLiteral("%1 Total charges (rated values only)").arg(moneyText(billed.total)),
                 true);
}

}  // namespace

void writeUsageHeader(App& app, QIODevice& out)
{
    ReportFile file(out);
        IOWriteLog(app, QString());
        IOWriteLog(app, QStringLiteral("Hourly Report For Selected Range :"));
        file.line(QStringLiteral("\"Hourly Report For Selected Range :\""));
        const QStringList captions = {r8(QStringLiteral("Hours")),
                                      left(QStringLiteral("User"), 16),
                                      left(QStringLiteral("Title"), 16),
                                      left(app.ini.CustomLabel1, 16),
                                      left(app.ini.CustomLabel2, 16),
                                      left(app.ini.CustomLabel3, 16),
                                      left(QStringLiteral("File Name"), 16),
                                      left(QStringLiteral("Start"), 22),
                                      left(QStringLiteral("Stop"), 22)};
        IOWriteLog(app, captions.join(u' '));
        file.line(captions.join(u'\t'));
        file.flush();
}


namespace {

// The report over the query's runs: its text to out (and the pane) when
// out is given, its figures to the sink when one is given.
void writeUsage(App& app, db::Database& database, const UserQuery& query, bool customs, QIODevice* out,
                UsageSink* sink)
{
    std::optional<ReportFile> file;
    if (out)
        file.emplace(*out);
    // A program without windows keeps only the disk log: without one, the
    // pane's lines would be made for nothing.
    LogLines log(app, out && (app.windows || app.state.DiskLogOpen));
    Hourglass busy(app);
    db::Connection& conn = *database.state()->conn;
    // The runs and, later, the checks' lines are read from one state of the file.
    db::ReadTransaction snapshot(conn);
    // Only the fields the report shows; the custom fields only where the
    // database has them.
    const db::Query sql = query.sqlSelecting(
        customs ? QStringLiteral("Names, Files, Titles, StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3, rowid")
                : QStringLiteral("Names, Files, Titles, StartDateTimes, StopDateTimes, rowid"));
    const int rowidColumn = customs ? 8 : 5;
    // Every measured run's times and rowid, and every open run's start, for
    // the checks at the report's end.
    std::vector<RunSpan> measured;
    const std::int64_t nowSeconds = wholeSeconds(app.now());
    db::Statement st(conn, sql.sql);
    st.bindAll(sql.params);
    float total = 0.0f;
    long long leftOut = 0;
    HoursList lists[3];
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    // Let the log timer and repaints run; often enough to stay responsive,
    // not so often that the report waits on them.
    const std::function<void()> keepResponsive = [&sinceEvents, &log] {
        if (sinceEvents.elapsed() >= 40) {
            log.flush();
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
    };
    FileInfo& info = app.state.CurrentFileInfo;
    // The last reported record's texts go to CurrentFileInfo; they are
    // kept as bytes on the fast path and turned into texts once.
    std::string lastUser, lastTitle, lastFile, lastCustom[3];
    bool lastFromBytes = false;
    // Columns: Names, Files, Titles, StartDateTimes, StopDateTimes, Custom1-3.
    // The rows are read a batch ahead on a second thread while this one
    // makes their lines.
    std::optional<RowsAhead> rows(std::in_place, st, rowidColumn, rowidColumn, 3, 4);
    while (rows->next()) {
        RunBytes r;
        r.start = rows->text(3);
        r.startSize = rows->size(3);
        r.stop = rows->text(4);
        r.stopSize = rows->size(4);
        // A run that cannot be measured is listed, marked and left out of
        // the sums; one forgotten stop must not cost the whole report.
        const RowsAhead::Times& times = rows->times();
        QLatin1StringView unmeasured;
        if (!times.startOk)
            unmeasured = r.startSize > 0 ? QLatin1StringView("not counted: has no valid start time")
                                         : QLatin1StringView("not counted: has no start time");
        else if (!times.stopOk)
            unmeasured = r.stopSize > 0 ? QLatin1StringView("not counted: has no valid stop time")
                                        : QLatin1StringView("not counted: has no stop time");
        const float hours = unmeasured.isEmpty() ? times.hours : 0.0f;
        if (unmeasured.isEmpty()) {
            total += hours;
            if (file)
                measured.push_back({wholeSeconds(times.startDays), wholeSeconds(times.stopDays), rows->rowid()});
        } else {
            ++leftOut;
            if (file && times.startOk && !r.stop)
                measured.push_back({wholeSeconds(times.startDays), nowSeconds, rows->rowid(), true});
        }

        auto cell = [&](int column) {
            return trimmedBytes(rows->text(column), rows->size(column));
        };
        r.user = cell(0);
        r.title = cell(2);
        r.fileName = fileNameBytes(cell(1));
        if (customs)
            for (int i = 0; i < 3; ++i)
                r.custom[i] = cell(5 + i);
        const bool ascii = r.ascii();
        const bool sums = app.state.SumElapsedHoursUsingCustomFields && unmeasured.isEmpty();
        if (ascii) {
            // The sums' slots are asked for now and read after the lines are
            // made: three look-ups in tables of many values then wait once.
            std::uint64_t valueHash[3] = {};
            if (sums)
                for (int i = 0; i < 3; ++i) {
                    valueHash[i] = ByteIndex::hash(r.custom[i]);
                    lists[i].prefetchAscii(valueHash[i]);
                }
            if (file)
                writeRunLines(*file, log, r, true, hours, unmeasured);
            // The slots asked for above are in by now; the pairs they name are
            // asked for in turn and read after the sink has its figures.
            HoursPair* pairs[3] = {};
            if (sums)
                for (int i = 0; i < 3; ++i) {
                    pairs[i] = &lists[i].pairForAscii(r.custom[i], valueHash[i]);
                    __builtin_prefetch(&pairs[i]->hours, 1);
                }
            lastUser.assign(r.user);
            lastTitle.assign(r.title);
            lastFile.assign(r.fileName);
            for (int i = 0; i < 3; ++i)
                lastCustom[i].assign(r.custom[i]);
            lastFromBytes = true;
            if (sums)
                for (HoursPair* pair : pairs)
                    pair->hours += hours;
        } else {
            if (file)
                writeRunLines(*file, log, r, false, hours, unmeasured);
            auto text = [](std::string_view b) { return QString::fromUtf8(b.data(), qsizetype(b.size())); };
            const QString ct[3] = {text(r.custom[0]), text(r.custom[1]), text(r.custom[2])};
            info.User = text(r.user);
            info.Title = text(r.title);
            if (customs) {
                info.Custom1 = ct[0];
                info.Custom2 = ct[1];
                info.Custom3 = ct[2];
            }
            app.state.CurrentFileName = text(r.fileName);
            lastFromBytes = false;
            if (sums) {
                UserFormAddCustomFieldHours(app, hours, ct[0], ct[1], ct[2], lists);
                stopIfFailed(app);
            }
        }
        if (sink) {
            UsageRun run;
            run.hours = hours;
            run.measured = unmeasured.isEmpty();
            run.note = std::string_view(unmeasured.data(), size_t(unmeasured.size()));
            run.user = r.user;
            run.title = r.title;
            for (int i = 0; i < 3; ++i)
                run.custom[i] = r.custom[i];
            run.file = r.fileName;
            run.startStored = std::string_view(r.start ? r.start : "", size_t(r.startSize));
            run.stopStored = std::string_view(r.stop ? r.stop : "", size_t(r.stopSize));
            run.ascii = ascii;
            sink->run(run);
        }
        keepResponsive();
    }
    if (lastFromBytes) {
        info.User = QString::fromLatin1(lastUser.data(), qsizetype(lastUser.size()));
        info.Title = QString::fromLatin1(lastTitle.data(), qsizetype(lastTitle.size()));
        if (customs) {
            info.Custom1 = QString::fromLatin1(lastCustom[0].data(), qsizetype(lastCustom[0].size()));
            info.Custom2 = QString::fromLatin1(lastCustom[1].data(), qsizetype(lastCustom[1].size()));
            info.Custom3 = QString::fromLatin1(lastCustom[2].data(), qsizetype(lastCustom[2].size()));
        }
        app.state.CurrentFileName = QString::fromLatin1(lastFile.data(), qsizetype(lastFile.size()));
    }
    rows.reset();
    st = db::Statement();
    const std::optional<Charges> billed = file ? chargesOfRateTable(app, database, query, customs) : std::nullopt;

    if (file) {
        const QString totalLine = r8(formatHours(total)) + QStringLiteral(" Total Hours For the Selected Range");
        writeEndLine(*file, log, QString(), false);
        writeEndLine(*file, log, totalLine, true);
        if (leftOut > 0)
            writeEndLine(*file, log,
                         leftOut == 1
                             ? QStringLiteral("1 run left out of the total: it has no valid start or stop time")
                             : QStringLiteral("%1 runs left out of the total: they have no valid start or stop time")
                                   .arg(leftOut),
                         true);
    }
    if (sink)
        sink->total(total, leftOut);
    if (app.state.SumElapsedHoursUsingCustomFields) {
        const QString labels[3] = {app.ini.CustomLabel1, app.ini.CustomLabel2, app.ini.CustomLabel3};
        const QString unknown = QStringLiteral("Unknown");
        for (int i = 0; i < 3; ++i) {
            if (file) {
                writeEndLine(*file, log, QString(), false);
                writeEndLine(*file, log, QStringLiteral("Sum of elapsed hours based on ") + labels[i] + u':',
                             true);
            }
            std::string bytes;
            for (const HoursPair& p : lists[i]) {
                const QString& value = p.value.isEmpty() ? unknown : p.value;
                if (sink)
                    sink->sum(i, labels[i], value, p.hours);
                if (!file)
                    continue;
                // Plain ASCII pairs (nearly all) are written as bytes, as the
                // report's lines are: a field of many values makes many pairs.
                bool asciiValue = true;
                for (QChar ch : value)
                    asciiValue = asciiValue && ch.unicode() < 0x80;
                if (!asciiValue) {
                    writeEndLine(*file, log, value + u'\t' + r8(formatHours(p.hours)) + QStringLiteral(" hours"),
                                 false);
                    continue;
                }
                char hoursText[32];
                const size_t n = formatHours(p.hours, hoursText);
                bytes.clear();
                for (QChar ch : value)
                    bytes += static_cast<char>(ch.unicode());
                bytes += '\t';
                if (n < 8)
                    bytes.append(8 - n, ' ');
                bytes.append(hoursText, n);
                bytes += " hours";
                if (log.on())
                    log.ascii(bytes);
                file->asciiLine(bytes);
            }
        }
    }
    if (file) {
        writeRunChecks(app, *file, log, conn, customs, measured, keepResponsive);
        if (billed)
            writeCharges(*file, log, *billed);
    }
    snapshot.end();
    database.close();
    busy.release();
    if (file) {
        file->flush();
        if (file->utf8())
            app.ui.message(MsgIcon::Warning, QStringLiteral("UserCalculateUsage"),
                           QStringLiteral("Some runs hold characters that Windows-1252 lacks, so %1 was written as "
                                          "UTF-8 with a byte-order mark, to keep every character; other programs may "
                                          "need to be told that it is UTF-8.")
                               .arg(file->name()));
    }
}

}  // namespace

void writeUsageBody(App& app, db::Database& database, const UserQuery& query, bool customs, QIODevice& out,
                    UsageSink* sink)
{
    writeUsage(app, database, query, customs, &out, sink);
}

void writeUsageFigures(App& app, db::Database& database, const UserQuery& query, bool customs, UsageSink& sink)
{
    writeUsage(app, database, query, customs, nullptr, &sink);
}

}  // namespace tarvex
