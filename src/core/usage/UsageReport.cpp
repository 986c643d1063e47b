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

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include "util/AtomicFile.h"
#include <charconv>
#include <algorithm>
#include <cstring>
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
    void line(const QString& text)
    {
        char* to = extend(size_t(text.size()) + 2);
        toCp1252(text, to);
        to[text.size()] = '\r';
        to[text.size() + 1] = '\n';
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
    void requireOpen()
    {
        if (!out_.isOpen()) {
            const auto* f = qobject_cast<QFile*>(&out_);
            const auto* a = qobject_cast<AtomicFileDevice*>(&out_);
            const QString name = f ? f->fileName() : a ? a->fileName() : QStringLiteral("USER.OUT");
            throw Fault(QStringLiteral("Unable to create the usage report file %1: %2").arg(name, out_.errorString()));
        }
    }

    static constexpr size_t kBlock = 64 * 1024;
    QIODevice& out_;
    bool checked_ = false;
    std::unique_ptr<char[]> block_;
    size_t capacity_ = 0;
    size_t used_ = 0;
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

// A record's two lines made from texts: for rows with characters other than
// plain ASCII, which the fast path leaves to this.
void writeReportLines(App& app, ReportFile& file, float hours, QLatin1StringView unmeasured, const QString& user,
                      const QString& title, const QString c[3], const QString& fileName, const QString& startText,
                      const QString& stopText)
{
    const QString h = r8(unmeasured.isEmpty() ? formatHours(hours) : QStringLiteral("-"));
    QString logLine;
    logLine.reserve(160);
    logLine += h;
    for (const QString* t : std::initializer_list<const QString*>{&user, &title, &c[0], &c[1], &c[2], &fileName}) {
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
    IOWriteLog(app, logLine);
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

// One section of the checks at the report's end: a caption, the runs as
// the report lists them (or, when there are none, what that means).
struct CheckList {
    QString caption;
    QString none;  // written instead when there are no runs; empty: the section is left out
    struct Run {
        float hours;
        QString user, title, custom[3], file, start, stop;
    };
    std::vector<Run> runs;
};

std::vector<CheckList> runCheckLists(App& app, db::Database& database, const UsageFacts& measured, bool customs)
{
    const double limit = app.ini.RunLengthLimitHours;
    const RunChecks checks = checkRuns(measured, limit);
    std::vector<CheckList> lists(3);
    lists[0].caption = QStringLiteral("Runs that overlap another run (one instrument cannot run twice at once):");
    lists[0].none = QStringLiteral("No runs overlap.");
    lists[1].caption = QStringLiteral("Runs that stop before they start:");
    const QString hoursText = QString::number(limit, 'g', 6);
    lists[2].caption = QStringLiteral("Runs longer than %1 hours (a stop may have been forgotten):").arg(hoursText);
    lists[2].none = QStringLiteral("No run is longer than %1 hours.").arg(hoursText);
    db::Statement byRowid(*database.state()->conn,
                          customs ? QStringLiteral("SELECT Names, Files, Titles, StartDateTimes, StopDateTimes, "
                                                   "Custom1, Custom2, Custom3 FROM \"User\" WHERE rowid = ?")
                                  : QStringLiteral("SELECT Names, Files, Titles, StartDateTimes, StopDateTimes "
                                                   "FROM \"User\" WHERE rowid = ?"));
    auto text = [&](int column) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(byRowid.get(), column));
        return QString::fromUtf8(p, sqlite3_column_bytes(byRowid.get(), column));
    };
    const std::vector<std::int64_t>* rowids[3] = {&checks.overlapping, &checks.stopBeforeStart, &checks.tooLong};
    for (int k = 0; k < 3; ++k)
        for (std::int64_t rowid : *rowids[k]) {
            byRowid.reset();
            sqlite3_bind_int64(byRowid.get(), 1, rowid);
            if (!byRowid.step())
                continue;
            CheckList::Run r;
            const QByteArray start = text(3).toLatin1(), stop = text(4).toLatin1();
            double startDays = 0, stopDays = 0;
            storedToDayNumber(start.constData(), int(start.size()), startDays);
            storedToDayNumber(stop.constData(), int(stop.size()), stopDays);
            r.hours = static_cast<float>((stopDays - startDays) * 24.0);
            r.user = trimBlanks(text(0));
            const QByteArray path = text(1).toUtf8();
            const std::string_view name = fileNameBytes(trimmedBytes(path.constData(), int(path.size())));
            r.file = QString::fromUtf8(name.data(), qsizetype(name.size()));
            r.title = trimBlanks(text(2));
            if (customs)
                for (int i = 0; i < 3; ++i)
                    r.custom[i] = trimBlanks(text(5 + i));
            r.start = storedToUsDateTime(start.constData(), int(start.size()));
            r.stop = storedToUsDateTime(stop.constData(), int(stop.size()));
            lists[size_t(k)].runs.push_back(std::move(r));
        }
    return lists;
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

void writeChecksAndCharges(App& app, ReportFile& file, const std::vector<CheckList>& lists,
                           const std::optional<Charges>& billed)
{
    auto line = [&](const QString& text, bool quoted) {
        IOWriteLog(app, text);
        file.line(quoted ? u'"' + text + u'"' : text);
    };
    for (const CheckList& list : lists) {
        if (list.runs.empty() && list.none.isEmpty())
            continue;
        line(QString(), false);
        if (list.runs.empty()) {
            line(list.none, true);
            continue;
        }
        line(list.caption, true);
        for (const CheckList::Run& r : list.runs)
            writeReportLines(app, file, r.hours, QLatin1StringView(), r.user, r.title, r.custom, r.file, r.start,
                             r.stop);
    }
    if (!billed)
        return;
    line(QString(), false);
    line(QStringLiteral("Charges from the rate table:"), true);
    for (const Charge& c : billed->perValue) {
        const QString value = c.value.isEmpty() ? QStringLiteral("Unknown") : c.value;
        line(value + u'\t' + r8(formatHours(float(c.billedHours))) + QStringLiteral(" hours\t") +
                 (c.amount ? moneyText(*c.amount) : QStringLiteral("unrated: no rate, not charged")),
             false);
    }
    line(QStringLiteral("%1 Total charges (rated values only)").arg(moneyText(billed->total)), true);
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

void writeUsageBody(App& app, db::Database& database, const UserQuery& query, bool customs, QIODevice& out,
                    UsageSink* sink)
{
    ReportFile file(out);
    Hourglass busy(app);
    // Only the fields the report shows; the custom fields only where the
    // database has them.
    const db::Query sql = query.sqlSelecting(
        customs ? QStringLiteral("Names, Files, Titles, StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3, rowid")
                : QStringLiteral("Names, Files, Titles, StartDateTimes, StopDateTimes, rowid"));
    const int rowidColumn = customs ? 8 : 5;
    // Every measured run's times, for the checks at the report's end.
    UsageFacts measured;
    db::Statement st(*database.state()->conn, sql.sql);
    st.bindAll(sql.params);
    float total = 0.0f;
    long long leftOut = 0;
    HoursList lists[3];
    QElapsedTimer sinceEvents;
    sinceEvents.start();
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
        const char* start = rows->text(3);
        const int startSize = rows->size(3);
        const char* stop = rows->text(4);
        const int stopSize = rows->size(4);
        // A run that cannot be measured is listed, marked and left out of
        // the sums; one forgotten stop must not cost the whole report.
        const RowsAhead::Times& times = rows->times();
        const double startDays = times.startDays, stopDays = times.stopDays;
        const bool startOk = times.startOk, stopOk = times.stopOk;
        QLatin1StringView unmeasured;
        if (!startOk)
            unmeasured = startSize > 0 ? QLatin1StringView("not counted: has no valid start time")
                                       : QLatin1StringView("not counted: has no start time");
        else if (!stopOk)
            unmeasured = stopSize > 0 ? QLatin1StringView("not counted: has no valid stop time")
                                      : QLatin1StringView("not counted: has no stop time");
        const float hours = unmeasured.isEmpty() ? times.hours : 0.0f;
        if (unmeasured.isEmpty()) {
            total += hours;
            measured.runs.push_back({rows->rowid(), startDays, stopDays, hours, {}});
        } else {
            ++leftOut;
        }

        auto cell = [&](int column) {
            return trimmedBytes(rows->text(column), rows->size(column));
        };
        const std::string_view user = cell(0), title = cell(2);
        const std::string_view fileName = fileNameBytes(cell(1));
        std::string_view c[3];
        if (customs)
            for (int i = 0; i < 3; ++i)
                c[i] = cell(5 + i);
        // Nearly every row is plain ASCII: its lines are made from the
        // engine's bytes. Any other row goes through texts, so that both
        // make the very same lines.
        if (isAscii(user) && isAscii(title) && isAscii(fileName) && isAscii(c[0]) && isAscii(c[1])
            && isAscii(c[2])) {
            // The sums' slots are asked for now and read after the lines are
            // made: three look-ups in tables of many values then wait once.
            const bool sums = app.state.SumElapsedHoursUsingCustomFields && unmeasured.isEmpty();
            std::uint64_t valueHash[3] = {};
            if (sums)
                for (int i = 0; i < 3; ++i) {
                    valueHash[i] = ByteIndex::hash(c[i]);
                    lists[i].prefetchAscii(valueHash[i]);
                }
            char startText[19], stopText[19];
            const std::string_view startView(startText, storedToUsDateTime(start, startSize, startText) ? 19 : 0);
            const std::string_view stopView(stopText, storedToUsDateTime(stop, stopSize, stopText) ? 19 : 0);
            char hoursText[32];
            const std::string_view h =
                unmeasured.isEmpty() ? std::string_view(hoursText, formatHours(hours, hoursText)) : std::string_view("-");
            const std::string_view why(unmeasured.data(), size_t(unmeasured.size()));
            // The pane's line in fixed columns: the hours in eight, each text
            // cut to 15 in 16, the times in 22; at most 31 + 6 * 17 + 2 * 23 + 1 + 37 bytes.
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
            if (h.size() < 8) {
                std::memset(o, ' ', 8 - h.size());
                o += 8 - h.size();
            }
            put(h);
            const std::string_view paddedHours(logLine, size_t(o - logLine));
            for (std::string_view t : {user, title, c[0], c[1], c[2], fileName})
                column(t, 15, 16);
            column(startView, 22, 22);
            column(stopView, 22, 22);
            if (!why.empty()) {
                *o++ = ' ';
                put(why);
            }
            // The slots asked for above are in by now; the pairs they name are
            // asked for in turn and read after the lines are written.
            HoursPair* pairs[3] = {};
            if (sums)
                for (int i = 0; i < 3; ++i) {
                    pairs[i] = &lists[i].pairForAscii(c[i], valueHash[i]);
                    __builtin_prefetch(&pairs[i]->hours, 1);
                }
            IOWriteLog(app, QLatin1StringView(logLine, o - logLine));
            // USER.OUT's line: the same padded hours, then every text whole after " \t".
            const std::string_view fields[] = {user, title, c[0], c[1], c[2], fileName, startView, stopView, why};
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
            if (sink) {
                auto text = [](std::string_view b) { return QString::fromLatin1(b.data(), qsizetype(b.size())); };
                UsageRun r;
                r.hours = hours;
                r.measured = unmeasured.isEmpty();
                r.note = unmeasured;
                r.user = text(user);
                r.title = text(title);
                for (int i = 0; i < 3; ++i)
                    r.custom[i] = text(c[i]);
                r.file = text(fileName);
                r.start = text(startView);
                r.stop = text(stopView);
                r.startStored = QString::fromUtf8(start, startSize);
                r.stopStored = QString::fromUtf8(stop, stopSize);
                sink->run(r);
            }
            lastUser.assign(user);
            lastTitle.assign(title);
            lastFile.assign(fileName);
            for (int i = 0; i < 3; ++i)
                lastCustom[i].assign(c[i]);
            lastFromBytes = true;
            if (sums)
                for (HoursPair* pair : pairs)
                    pair->hours += hours;
        } else {
            const QString userText = QString::fromUtf8(user.data(), qsizetype(user.size()));
            const QString titleText = QString::fromUtf8(title.data(), qsizetype(title.size()));
            const QString fileText = QString::fromUtf8(fileName.data(), qsizetype(fileName.size()));
            QString ct[3];
            for (int i = 0; i < 3; ++i)
                ct[i] = QString::fromUtf8(c[i].data(), qsizetype(c[i].size()));
            const QString startText = storedToUsDateTime(start, startSize);
            const QString stopText = storedToUsDateTime(stop, stopSize);
            writeReportLines(app, file, hours, unmeasured, userText, titleText, ct, fileText, startText, stopText);
            if (sink)
                sink->run({hours, unmeasured.isEmpty(), unmeasured, userText, titleText, {ct[0], ct[1], ct[2]},
                           fileText, startText, stopText, QString::fromUtf8(start, startSize),
                           QString::fromUtf8(stop, stopSize)});
            info.User = userText;
            info.Title = titleText;
            if (customs) {
                info.Custom1 = ct[0];
                info.Custom2 = ct[1];
                info.Custom3 = ct[2];
            }
            app.state.CurrentFileName = fileText;
            lastFromBytes = false;
            if (app.state.SumElapsedHoursUsingCustomFields && unmeasured.isEmpty()) {
                UserFormAddCustomFieldHours(app, hours, ct[0], ct[1], ct[2], lists);
                stopIfFailed(app);
            }
        }
        // Let the log timer and repaints run; often enough to stay
        // responsive, not so often that the report waits on them.
        if (sinceEvents.elapsed() >= 40) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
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
    const std::vector<CheckList> checkLists = runCheckLists(app, database, measured, customs);
    measured = UsageFacts();
    const std::optional<Charges> billed = chargesOfRateTable(app, database, query, customs);
    database.close();
    busy.release();
    QCoreApplication::processEvents();

    const QString totalLine = r8(formatHours(total)) + QStringLiteral(" Total Hours For the Selected Range");
    IOWriteLog(app, QString());
    IOWriteLog(app, totalLine);
    file.line(QString());
    file.line(u'"' + totalLine + u'"');
    if (leftOut > 0) {
        const QString leftOutLine =
            leftOut == 1 ? QStringLiteral("1 run left out of the total: it has no valid start or stop time")
                         : QStringLiteral("%1 runs left out of the total: they have no valid start or stop time")
                               .arg(leftOut);
        IOWriteLog(app, leftOutLine);
        file.line(u'"' + leftOutLine + u'"');
    }
    if (sink)
        sink->total(total, leftOut);
    if (!app.state.SumElapsedHoursUsingCustomFields) {
        writeChecksAndCharges(app, file, checkLists, billed);
        file.flush();
        return;
    }
    const QString labels[3] = {app.ini.CustomLabel1, app.ini.CustomLabel2, app.ini.CustomLabel3};
    const QString unknown = QStringLiteral("Unknown");
    for (int i = 0; i < 3; ++i) {
        IOWriteLog(app, QString());
        file.line(QString());
        const QString caption = QStringLiteral("Sum of elapsed hours based on ") + labels[i] + u':';
        IOWriteLog(app, caption);
        file.line(u'"' + caption + u'"');
        std::string bytes;
        for (const HoursPair& p : lists[i]) {
            const QString& value = p.value.isEmpty() ? unknown : p.value;
            if (sink)
                sink->sum(i, labels[i], value, p.hours);
            // Plain ASCII pairs (nearly all) are written as bytes, as the
            // report's lines are: a field of many values makes many pairs.
            bool ascii = true;
            for (QChar ch : value)
                ascii = ascii && ch.unicode() < 0x80;
            if (!ascii) {
                const QString pair = value + u'\t' + r8(formatHours(p.hours)) + QStringLiteral(" hours");
                IOWriteLog(app, pair);
                file.line(pair);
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
            IOWriteLog(app, QLatin1StringView(bytes.data(), qsizetype(bytes.size())));
            file.asciiLine(bytes);
        }
    }
    writeChecksAndCharges(app, file, checkLists, billed);
    file.flush();
}

}  // namespace tarvex
