#include "usage/UsageReport.h"

#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/Corrections.h"
#include "database/FileInfoData.h"
#include "database/engine/BulkRows.h"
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
#include <unordered_map>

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

size_t secondsAsHours(std::int64_t seconds, char out[32], bool leadingZero)
{
    // Thousandths of an hour are 3.6 seconds: rounded half away from zero
    // in whole numbers, so no sum or tie depends on binary fractions.
    const std::uint64_t magnitude = seconds < 0 ? 0 - std::uint64_t(seconds) : std::uint64_t(seconds);
    const std::uint64_t thousandths = (magnitude * 10 + 18) / 36;
    std::uint64_t whole = thousandths / 1000;
    const unsigned fraction = unsigned(thousandths % 1000);
    size_t n = 0;
    if (seconds < 0 && thousandths != 0)
        out[n++] = '-';
    if (whole != 0 || leadingZero) {
        char digits[24];
        size_t d = 0;
        do {
            digits[d++] = char('0' + whole % 10);
            whole /= 10;
        } while (whole != 0);
        while (d > 0)
            out[n++] = digits[--d];
    }
    out[n++] = '.';
    out[n++] = char('0' + fraction / 100);
    out[n++] = char('0' + fraction / 10 % 10);
    out[n++] = char('0' + fraction % 10);
    return n;
}

QString secondsAsHours(std::int64_t seconds, bool leadingZero)
{
    char out[32];
    return QString::fromLatin1(out, qsizetype(secondsAsHours(seconds, out, leadingZero)));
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
    pairs_.push_back({makeValue(), 0});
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

void UserFormAddCustomFieldHours(App& app, std::int64_t seconds, const QString& value1, const QString& value2,
                                 const QString& value3, HoursList lists[3])
{
    guarded(app, "UserFormAddCustomFieldHours", [&] {
        const QString* values[3] = {&value1, &value2, &value3};
        for (int i = 0; i < 3; ++i)
            lists[i].pairFor(*values[i]).seconds += seconds;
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
void writeReportLines(ReportFile& file, LogLines& log, std::int64_t seconds, QLatin1StringView unmeasured,
                      const QString& user, const QString& title, const QString c[3], const QString& fileName,
                      const QString& startText, const QString& stopText)
{
    const QString h = r8(unmeasured.isEmpty() ? secondsAsHours(seconds) : QStringLiteral("-"));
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
void writeRunLines(ReportFile& file, LogLines& log, const RunBytes& r, bool ascii, std::int64_t seconds,
                   QLatin1StringView unmeasured)
{
    if (!ascii) {
        auto text = [](std::string_view b) { return QString::fromUtf8(b.data(), qsizetype(b.size())); };
        const QString c[3] = {text(r.custom[0]), text(r.custom[1]), text(r.custom[2])};
        writeReportLines(file, log, seconds, unmeasured, text(r.user), text(r.title), c, text(r.fileName),
                         storedToUsDateTime(r.start, r.startSize), storedToUsDateTime(r.stop, r.stopSize));
        return;
    }
    char startText[19], stopText[19];
    const std::string_view startView(startText, storedToUsDateTime(r.start, r.startSize, startText) ? 19 : 0);
    const std::string_view stopView(stopText, storedToUsDateTime(r.stop, r.stopSize, stopText) ? 19 : 0);
    char hoursText[32];
    const std::string_view h =
        unmeasured.isEmpty() ? std::string_view(hoursText, secondsAsHours(seconds, hoursText)) : std::string_view("-");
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

// A line of the report's end, to the pane (when logged) and USER.OUT.
void writeEndLine(ReportFile& file, LogLines& log, const QString& text, bool quoted)
{
    log.text(text);
    file.line(quoted ? u'"' + text + u'"' : text);
}

// The lines after the report, outside USER.OUT: to the pane and, when
// asked, to a device of their own as UTF-8 lines.
class AfterLines {
public:
    AfterLines(LogLines& log, QIODevice* out) : log_(log), out_(out) {}
    void line(std::string_view utf8)
    {
        if (log_.on()) {
            if (isAscii(utf8))
                log_.ascii(utf8);
            else
                log_.text(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
        }
        if (out_) {
            buffer_ += utf8;
            buffer_ += '\n';
            if (buffer_.size() >= 64 * 1024)
                flush();
        }
    }
    void line(const QString& text) { line(std::string_view(text.toUtf8().toStdString())); }
    void flush()
    {
        if (!out_ || buffer_.empty())
            return;
        if (out_->write(buffer_.data(), qint64(buffer_.size())) != qint64(buffer_.size()))
            throw Fault(QStringLiteral("Unable to write the run checks and charges: %1").arg(out_->errorString()));
        buffer_.clear();
    }

private:
    LogLines& log_;
    QIODevice* out_;
    std::string buffer_;
};

// The runs the checks and charges name, as a person finds them again: by
// their Rows, user and times. Only the runs named are read back (a few
// statements inside the report's read transaction): the report keeps no
// more than the times of the others.
class RunNames {
public:
    RunNames(db::Database& database, const std::vector<RunSpan>& runs, std::vector<std::int64_t> rowids)
    {
        std::sort(rowids.begin(), rowids.end());
        rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
        if (rowids.empty())
            return;
        named_.reserve(rowids.size());
        for (std::int64_t rowid : rowids)
            named_.emplace(rowid, Named{});
        for (const RunSpan& r : runs)
            if (auto at = named_.find(r.rowid); at != named_.end())
                at->second.span = &r;
        db::RowidReader reader(database, QStringLiteral("User"), {QStringLiteral("Rows"), QStringLiteral("Names")},
                               rowids.data(), rowids.size());
        for (size_t i = 0; reader.next(); ++i) {
            if (!reader.found())
                continue;
            Named& n = named_[rowids[i]];
            n.rows = reader.isNull(0) ? 0 : reader.integer(0);
            const std::string_view user = reader.text(1);
            n.user.assign(trimmedBytes(user));
        }
    }
    // "Rows 12 (Ann Smith, 03/04/2026 09:00-12:00)"; the stop's date only when another day's.
    void describe(std::int64_t rowid, std::string& to) const
    {
        const auto at = named_.find(rowid);
        if (at == named_.end() || !at->second.span)
            return;
        const Named& n = at->second;
        const RunSpan& r = *n.span;
        to += "Rows ";
        to += std::to_string(n.rows);
        to += " (";
        to += n.user;
        to += ", ";
        const std::string start = usDateTime24(r.start);
        to += start;
        to += '-';
        if (r.open) {
            to += ", not stopped)";
            return;
        }
        const std::string stop = usDateTime24(r.stop);
        to += stop.compare(0, 10, start, 0, 10) == 0 ? stop.substr(11) : stop;
        to += ')';
    }
    const RunSpan* span(std::int64_t rowid) const
    {
        const auto at = named_.find(rowid);
        return at == named_.end() ? nullptr : at->second.span;
    }

private:
    struct Named {
        const RunSpan* span = nullptr;
        std::int64_t rows = 0;
        std::string user;
    };
    std::unordered_map<std::int64_t, Named> named_;
};

// The runs the checks list: pairs of runs that overlap, runs that stop
// before they start, runs past the limit (listed once, as forgotten stops;
// the runs during them are not listed against them).
RunSweep sweepRuns(App& app, const std::vector<RunSpan>& runs)
{
    RunSweep sweep(app.ini.RunLengthLimitHours);
    for (const RunSpan& r : runs)
        sweep.add(r);
    return sweep;
}

void writeRunChecks(App& app, AfterLines& lines, const RunNames& names, const RunSweep& sweep)
{
    const QString hoursText = QString::number(app.ini.RunLengthLimitHours, 'g', 6);
    std::string text;
    lines.line(std::string_view());
    if (sweep.overlaps.empty()) {
        lines.line(std::string_view("No runs overlap."));
    } else {
        lines.line(std::string_view("Runs that overlap (one instrument cannot run twice at once):"));
        for (const Overlap& o : sweep.overlaps) {
            text.clear();
            names.describe(o.first, text);
            text += " overlaps ";
            names.describe(o.second, text);
            lines.line(text);
        }
    }
    if (!sweep.stopBeforeStart.empty()) {
        lines.line(std::string_view());
        lines.line(std::string_view("Runs that stop before they start:"));
        for (std::int64_t rowid : sweep.stopBeforeStart) {
            text.clear();
            names.describe(rowid, text);
            lines.line(text);
        }
    }
    lines.line(std::string_view());
    if (sweep.tooLong.empty()) {
        lines.line(QStringLiteral("No run is longer than %1 hours.").arg(hoursText));
    } else {
        lines.line(QStringLiteral("Runs longer than %1 hours (a stop may have been forgotten; they are not listed as "
                                  "overlapping the runs during them):")
                       .arg(hoursText));
        for (std::int64_t rowid : sweep.tooLong) {
            text.clear();
            names.describe(rowid, text);
            const RunSpan* r = names.span(rowid);
            if (r && !r->open) {
                char hours[32];
                text += ", ";
                text.append(hours, secondsAsHours(r->stop - r->start, hours, true));
                text += " hours";
            }
            lines.line(text);
        }
    }
}

// Runs of closed billing periods changed after the close, with the hours
// each change moved; said only where a period is closed.
void writeBillingChanges(App& app, AfterLines& lines, db::Database& database)
{
    if (!closedThrough(database))
        return;
    const std::vector<BillingChange> changes = changedAfterBilling(database);
    lines.line(std::string_view());
    if (changes.empty()) {
        lines.line(std::string_view("No run of a closed billing period was changed after billing."));
        return;
    }
    lines.line(std::string_view("Runs changed after billing (their period was closed before the change):"));
    for (const QString& line :
         billingChangeLines(changes, {app.ini.CustomLabel1, app.ini.CustomLabel2, app.ini.CustomLabel3}))
        lines.line(line);
}

// The rate table: the one given, or RATES.CSV of the user data folder when
// there; a broken one is reported with its line and the report goes on
// without charges.
std::optional<RateTable> rateTableOf(App& app)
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
    try {
        return parseRateTable(f.readAll(), {app.ini.CustomLabel1, app.ini.CustomLabel2, app.ini.CustomLabel3});
    } catch (const RateTableError& e) {
        app.ui.message(MsgIcon::Warning, QStringLiteral("UserCalculateUsage"),
                       QStringLiteral("The rate table %1 cannot be used: line %2: %3. The report goes on without "
                                      "charges.")
                           .arg(name)
                           .arg(e.line)
                           .arg(e.reason));
        return std::nullopt;
    }
}

QString moneyText(double amount)
{
    // Never "-0.00".
    return QString::number(std::abs(amount) < 0.005 ? 0.0 : amount, 'f', 2);
}

QString billedText(double hours)
{
    return secondsAsHours(std::llround(hours * 3600.0));
}

void writeCharges(App& app, AfterLines& lines, const RunNames& names, const RateTable& table,
                  const Charges& billed)
{
    const QString labels[3] = {app.ini.CustomLabel1, app.ini.CustomLabel2, app.ini.CustomLabel3};
    const QString field = table.field == GroupBy::User ? QStringLiteral("User") : labels[int(table.field)];
    lines.line(std::string_view());
    lines.line(QStringLiteral("Charges per %1 from the rate table (each run's hours rounded up to its rate's step, "
                              "then raised to its minimum; hours billed):")
                   .arg(field));
    for (const Charge& c : billed.perValue) {
        const QString value = c.value.isEmpty() ? QStringLiteral("Unknown") : c.value;
        lines.line(value + u'\t' + r8(billedText(c.billedHours)) + QStringLiteral(" hours\t") +
                   (c.amount ? moneyText(*c.amount) : QStringLiteral("unrated: no rate, not charged")));
    }
    lines.line(QStringLiteral("%1 Total charges (rated values only)").arg(moneyText(billed.total)));
    if (billed.notCharged.empty())
        return;
    lines.line(std::string_view());
    lines.line(std::string_view("Runs not charged, having no valid duration (not stopped, or stopping before they "
                                "start):"));
    std::string text;
    for (std::int64_t rowid : billed.notCharged)
        if (names.span(rowid)) {
            text.clear();
            names.describe(rowid, text);
            lines.line(text);
        }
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
                const AfterReport& after, UsageSink* sink)
{
    std::optional<ReportFile> file;
    if (out)
        file.emplace(*out);
    // A program without windows keeps only the disk log: without one, the
    // pane's lines would be made for nothing.
    LogLines log(app, out && (app.windows || app.state.DiskLogOpen));
    Hourglass busy(app);
    db::Connection& conn = *database.state()->conn;
    // The runs and, later, the charges are read from one state of the file.
    db::ReadTransaction snapshot(conn);
    const std::optional<RateTable> rates =
        out && after.charges ? (after.rates ? std::optional<RateTable>(*after.rates) : rateTableOf(app)) : std::nullopt;
    // The runs the checks and charges may name, with their times, Rows and user.
    const bool spans = out && (after.checks || rates);
    // Only the fields the report shows; the custom fields only where the
    // database has them.
    const db::Query sql = query.sqlSelecting(
        customs ? QStringLiteral("Names, Files, Titles, StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3, rowid")
                : QStringLiteral("Names, Files, Titles, StartDateTimes, StopDateTimes, rowid"));
    const int rowidColumn = customs ? 8 : 5;
    // Every measured run's times and rowid, and every open run's start, for
    // the checks and charges after the report.
    std::vector<RunSpan> measured;
    const std::int64_t nowSeconds = wholeSeconds(app.now());
    db::Statement st(conn, sql.sql);
    st.bindAll(sql.params);
    std::int64_t total = 0;  // whole seconds: exact at any length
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
        const std::int64_t seconds = unmeasured.isEmpty() ? times.seconds : 0;
        auto cell = [&](int column) {
            return trimmedBytes(rows->text(column), rows->size(column));
        };
        r.user = cell(0);
        if (unmeasured.isEmpty())
            total += seconds;
        else
            ++leftOut;
        if (spans && times.startOk && (unmeasured.isEmpty() || !r.stop)) {
            RunSpan span{times.startSeconds, unmeasured.isEmpty() ? times.startSeconds + seconds : nowSeconds,
                         rows->rowid(), !unmeasured.isEmpty()};
            measured.push_back(span);
        }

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
                writeRunLines(*file, log, r, true, seconds, unmeasured);
            // The slots asked for above are in by now; the pairs they name are
            // asked for in turn and read after the sink has its figures.
            HoursPair* pairs[3] = {};
            if (sums)
                for (int i = 0; i < 3; ++i) {
                    pairs[i] = &lists[i].pairForAscii(r.custom[i], valueHash[i]);
                    __builtin_prefetch(&pairs[i]->seconds, 1);
                }
            lastUser.assign(r.user);
            lastTitle.assign(r.title);
            lastFile.assign(r.fileName);
            for (int i = 0; i < 3; ++i)
                lastCustom[i].assign(r.custom[i]);
            lastFromBytes = true;
            if (sums)
                for (HoursPair* pair : pairs)
                    pair->seconds += seconds;
        } else {
            if (file)
                writeRunLines(*file, log, r, false, seconds, unmeasured);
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
                UserFormAddCustomFieldHours(app, seconds, ct[0], ct[1], ct[2], lists);
                stopIfFailed(app);
            }
        }
        if (sink) {
            UsageRun run;
            run.seconds = seconds;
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
    const std::optional<Charges> billed = rates ? std::optional<Charges>(charges(scanUsage(database, query, customs), *rates))
                                                : std::nullopt;

    if (file) {
        const QString totalLine = r8(secondsAsHours(total)) + QStringLiteral(" Total Hours For the Selected Range");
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
                    sink->sum(i, labels[i], value, p.seconds);
                if (!file)
                    continue;
                // Plain ASCII pairs (nearly all) are written as bytes, as the
                // report's lines are: a field of many values makes many pairs.
                bool asciiValue = true;
                for (QChar ch : value)
                    asciiValue = asciiValue && ch.unicode() < 0x80;
                if (!asciiValue) {
                    writeEndLine(*file, log, value + u'\t' + r8(secondsAsHours(p.seconds)) + QStringLiteral(" hours"),
                                 false);
                    continue;
                }
                char hoursText[32];
                const size_t n = secondsAsHours(p.seconds, hoursText);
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
    if (file)
        file->flush();
    if (spans) {
        sortByStart(measured);
        AfterLines lines(log, after.out);
        std::optional<RunSweep> sweep;
        std::vector<std::int64_t> named;
        if (after.checks) {
            sweep.emplace(sweepRuns(app, measured));
            for (const Overlap& o : sweep->overlaps) {
                named.push_back(o.first);
                named.push_back(o.second);
            }
            named.insert(named.end(), sweep->stopBeforeStart.begin(), sweep->stopBeforeStart.end());
            named.insert(named.end(), sweep->tooLong.begin(), sweep->tooLong.end());
        }
        if (billed)
            named.insert(named.end(), billed->notCharged.begin(), billed->notCharged.end());
        const RunNames names(database, measured, std::move(named));
        if (sweep) {
            writeRunChecks(app, lines, names, *sweep);
            writeBillingChanges(app, lines, database);
        }
        if (billed)
            writeCharges(app, lines, names, *rates, *billed);
        lines.flush();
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
                    const AfterReport& after, UsageSink* sink)
{
    writeUsage(app, database, query, customs, &out, after, sink);
}

void writeUsageFigures(App& app, db::Database& database, const UserQuery& query, bool customs, UsageSink& sink)
{
    writeUsage(app, database, query, customs, nullptr, AfterReport{false, false}, &sink);
}

}  // namespace tarvex
