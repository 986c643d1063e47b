/*
 * Gathers the runs of one or more databases into UsageFacts and derives from them period tables,
 * top values, an hour-of-week occupancy grid, run checks and the charges of a rate table.
 * scanUsage reads each source through the user's query, turning stored start and stop times into
 * day numbers; rows without both times are counted as left out, and those with a start and a null
 * stop are kept as open runs. ValueIndex interns the values of each of the five groupings (three
 * custom fields, names, instrument) into the facts' value lists, so a run holds positions in those
 * lists. Sums are kept in whole seconds and turned into hours last, so every table agrees with the
 * report.
 */
#include "usage/UsageSummary.h"

#include "database/FileInfoData.h"
#include "database/engine/DatabaseState.h"
#include "database/engine/Engine.h"
#include "util/Format.h"
#include "util/Bytes.h"
#include "util/Misc.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvex {
namespace {

// Julian day of 1899-12-30, day 0 of the stored day numbers.
constexpr qint64 kJulianDayZero = 2415019;

// Seconds of a wall-clock day number; stored times are whole seconds.
qint64 secondsOf(double days)
{
    // Rounds to the nearest second, halves away from zero, so float error in a stored day fraction
    // cannot drop a second: 0.5 days gives 43200.
    return std::llround(days * 86400.0);
}

qint64 floorDiv(qint64 a, qint64 b)
{
    // Floor division, unlike C++'s truncating one: floorDiv(-1, 86400) is -1, not 0, so times
    // before day 0 land in the right day.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// 0 = Monday; day 0 (1899-12-30) was a Saturday.
int weekdayOf(qint64 day)
{
    // Day 0 maps to 5, Saturday when Monday is 0; the second modulo keeps earlier days in 0 to 6,
    // e.g. day -6 gives ((-1 % 7) + 7) % 7 = 6, a Sunday.
    return int(((day + 5) % 7 + 7) % 7);
}

qint64 dayOf(double days)
{
    // Goes through rounded seconds, so a time within half a second of midnight counts in the next
    // day.
    return floorDiv(secondsOf(days), 86400);
}

QDate dateOfDay(qint64 day)
{
    return QDate::fromJulianDay(day + kJulianDayZero);
}

struct ViewHash {
    using is_transparent = void;
    // Transparent, with std::equal_to<>, so the maps can be searched with any string_view without
    // building a key of their own type.
    size_t operator()(std::string_view v) const
    {
        // FNV-1a: the values are short, and most are met many times.
        size_t h = 1469598103934665603ull;
        for (unsigned char c : v)
            h = (h ^ c) * 1099511628211ull;
        return h;
    }
};

// The distinct values of one grouping, compared as the report compares them
// (blanks trimmed, case ignored), indexed by spelling so that a repeated
// spelling costs one lookup and no text.
class ValueIndex {
public:
    // Keeps a reference to a value list of the facts: the list must outlive the index, and every
    // index returned is a position in it.
    explicit ValueIndex(QStringList& shown) : shown_(shown) {}

    int indexOf(std::string_view value)
    {
        // Consecutive rows often repeat a value; the last spelling is compared first, and it views
        // a kept string, so it stays valid.
        if (last_ >= 0 && value == lastSpelling_)
            return last_;
        auto spelt = bySpelling_.find(value);
        // A spelling not seen before goes through its key once; recording spelling to index lets
        // later repeats skip the upper-casing.
        if (spelt == bySpelling_.end()) {
            const int index = indexOfKey(value);
            spelt = bySpelling_.emplace(keep(value), index).first;
        }
        last_ = spelt->second;
        lastSpelling_ = spelt->first;
        return last_;
    }

private:
    int indexOfKey(std::string_view value)
    {
        // ASCII values are upper-cased byte by byte (only a to z); other values are decoded from
        // UTF-8 and upper-cased by Qt, so "café" and "CAFÉ" share one index.
        std::string key;
        QString text;
        if (isAscii(value)) {
            key.assign(value);
            for (char& c : key)
                if (c >= 'a' && c <= 'z')
                    c = char(c - 'a' + 'A');
            text = QString::fromLatin1(value.data(), qsizetype(value.size()));
        } else {
            text = QString::fromUtf8(value.data(), qsizetype(value.size()));
            key = text.toUpper().toStdString();
        }
        if (const auto known = byKey_.find(std::string_view(key)); known != byKey_.end())
            return known->second;
        const int index = int(shown_.size());
        // The first spelling met is the one shown; an empty value is shown as Unknown, which is
        // how rate tables name blank values.
        shown_.push_back(text.isEmpty() ? QStringLiteral("Unknown") : text);
        byKey_.emplace(keep(key), index);
        return index;
    }
    // Texts the maps look at live here; a deque never moves its elements.
    std::string_view keep(std::string_view v)
    {
        // The std::string objects in a deque never move, so the string_views the maps hold, even
        // into short-string buffers, stay valid.
        kept_.emplace_back(v);
        return kept_.back();
    }

    QStringList& shown_;
    std::deque<std::string> kept_;
    std::unordered_map<std::string_view, int, ViewHash, std::equal_to<>> bySpelling_, byKey_;
    int last_ = -1;
    std::string_view lastSpelling_;
};

// Hours per value of a grouping from whole seconds, as the report sums them.
std::vector<double> reportSums(const UsageFacts& facts, GroupBy by)
{
    const int g = int(by);
    // Per value index, the seconds of its runs are summed, then divided once: runs of 1800 s and
    // 5400 s under one value give 7200 s, 2.0 hours.
    std::vector<std::int64_t> seconds(size_t(facts.values[size_t(g)].size()), 0);
    for (const MeasuredRun& r : facts.runs)
        seconds[size_t(r.value[size_t(g)])] += r.seconds;
    std::vector<double> sums(seconds.size());
    for (size_t i = 0; i < seconds.size(); ++i)
        sums[i] = double(seconds[i]) / 3600.0;
    return sums;
}

QString upperTrimmed(const QString& v)
{
    return trimBlanks(v).toUpper();
}

}  // namespace

namespace {

// The runs of one database added to facts whose values the indexes keep.
void scanInto(UsageFacts& facts, std::array<ValueIndex, kGroupings>& index, db::Database& database,
              const UserQuery& query, bool hasCustomFields, int instrument)
{
    // Without custom fields only four columns are selected, and cell(4 + g) is then never read.
    const db::Query sql = query.sqlSelecting(
        hasCustomFields ? QStringLiteral("rowid, Names, StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3")
                        : QStringLiteral("rowid, Names, StartDateTimes, StopDateTimes"));
    db::Statement st(*database.state()->conn, sql.sql);
    st.bindAll(sql.params);
    auto cell = [&st](int column) {
        const std::string_view t = st.text(column);
        // Each text is trimmed of blanks before it is compared or indexed.
        return trimmedBytes(t.data(), int(t.size()));
    };
    while (st.step()) {
        MeasuredRun run;
        const std::string_view start = st.text(2), stop = st.text(3);
        const auto startSize = int(start.size()), stopSize = int(stop.size());
        // A run is measured only when both times parse; a failed parse may leave a partial day
        // number, which the continue discards.
        if (!storedToDayNumber(start.data(), startSize, run.startDays)
            || !storedToDayNumber(stop.data(), stopSize, run.stopDays)) {
            // A null stop with a valid start is a run still going: it is kept with its rowid for
            // the checks and the charges, yet still counted as left out.
            if (st.isNull(3) && storedToDayNumber(start.data(), startSize, run.startDays))
                facts.open.emplace_back(st.integer(0), run.startDays);
            ++facts.leftOut;
            continue;
        }
        run.rowid = st.integer(0);
        // The difference of two rounded times, not a rounded difference, so it matches the stored
        // whole seconds; it is negative when the stop is before the start.
        run.seconds = secondsOf(run.stopDays) - secondsOf(run.startDays);
        run.hours = double(run.seconds) / 3600.0;
        facts.totalSeconds += run.seconds;
        for (int g = 0; g < 3; ++g)
            run.value[size_t(g)] = index[size_t(g)].indexOf(hasCustomFields ? cell(4 + g) : std::string_view());
        run.value[3] = index[3].indexOf(cell(1));
        // Grouping 4 is the instrument, indexed once per source by scanUsage.
        run.value[4] = instrument;
        facts.runs.push_back(run);
    }
}

}  // namespace

UsageFacts scanUsage(db::Database& database, const UserQuery& query, bool hasCustomFields)
{
    // One source, named as instrumentOf names it.
    return scanUsage(std::vector<UsageSource>{{&database, hasCustomFields, instrumentOf(database)}}, query);
}

UsageFacts scanUsage(const std::vector<UsageSource>& sources, const UserQuery& query)
{
    UsageFacts facts;
    // Each index is bound to its own value list of the facts, in grouping order, so values[g] and
    // run.value[g] agree.
    std::array<ValueIndex, kGroupings> index = {ValueIndex(facts.values[0]), ValueIndex(facts.values[1]),
                                                ValueIndex(facts.values[2]), ValueIndex(facts.values[3]),
                                                ValueIndex(facts.values[4])};
    for (const UsageSource& source : sources) {
        // Trimmed and interned like any value, so two sources whose names differ only in case or
        // blanks count as one instrument.
        const QByteArray name = trimBlanks(source.instrument).toUtf8();
        const int instrument = index[4].indexOf(std::string_view(name.constData(), size_t(name.size())));
        scanInto(facts, index, *source.database, query, source.hasCustomFields, instrument);
    }
    facts.totalHours = double(facts.totalSeconds) / 3600.0;
    return facts;
}

QString instrumentOf(const db::Database& database)
{
    const db::DatabaseState& st = *database.state();
    // A server database is named by its schema, a file by its name without its last extension:
    // "lab.v2.db" gives "lab.v2".
    return st.isServer() ? st.schema : QFileInfo(st.fileName).completeBaseName();
}

QStringList instrumentNames(const std::vector<const db::Database*>& databases)
{
    QStringList own;
    for (const db::Database* d : databases)
        own << instrumentOf(*d);
    QStringList names = own;
    // A file database whose name equals another file database's, ignoring case, is named by its
    // folder instead: /a/LAB.db and /b/lab.db become "a" and "b". It compares the unchanged names,
    // so a rename never triggers another; server databases keep their schema names.
    for (size_t k = 0; k < databases.size(); ++k) {
        if (databases[k]->state()->isServer())
            continue;
        for (size_t j = 0; j < databases.size(); ++j)
            if (j != k && !databases[j]->state()->isServer()
                && own[qsizetype(j)].compare(own[qsizetype(k)], Qt::CaseInsensitive) == 0) {
                names[qsizetype(k)] = QFileInfo(databases[k]->fileName()).absoluteDir().dirName();
                break;
            }
    }
    return names;
}

QStringList instrumentNames(const std::vector<db::Database>& databases)
{
    std::vector<const db::Database*> all;
    for (const db::Database& d : databases)
        all.push_back(&d);
    return instrumentNames(all);
}

std::vector<UsageSource> usageSources(std::vector<db::Database>& databases)
{
    const QStringList instruments = instrumentNames(databases);
    std::vector<UsageSource> sources;
    for (size_t k = 0; k < databases.size(); ++k)
        sources.push_back({&databases[k], fileTableVersion(databases[k]) >= CustomFieldsVersion,
                           instruments[qsizetype(k)]});
    return sources;
}

PeriodTable hoursPerPeriod(const UsageFacts& facts, GroupBy by, Period period)
{
    PeriodTable table;
    const size_t g = size_t(by);
    // Columns are every value of the grouping, in first-met order, whether or not a run falls in a
    // period.
    table.values = facts.values[g];
    if (facts.runs.empty())
        return table;
    // Periods as numbers: months since year 0, or the Monday's day number.
    auto periodOf = [period](double days) -> qint64 {
        const qint64 day = dayOf(days);
        if (period == Period::Week)
            return day - weekdayOf(day);
        const QDate d = dateOfDay(day);
        return qint64(d.year()) * 12 + (d.month() - 1);
    };
    qint64 first = periodOf(facts.runs.front().startDays), last = first;
    std::vector<qint64> of(facts.runs.size());
    for (size_t i = 0; i < facts.runs.size(); ++i) {
        of[i] = periodOf(facts.runs[i].startDays);
        first = std::min(first, of[i]);
        last = std::max(last, of[i]);
    }
    const qint64 step = period == Period::Week ? 7 : 1;
    // Rows span first to last with empty periods included: runs in January and April give 4 month
    // rows; weeks step by 7 since keys are Mondays.
    const size_t rows = size_t((last - first) / step + 1);
    // Whole seconds first, so that a column adds up to the report's hours.
    std::vector<std::vector<std::int64_t>> seconds(rows, std::vector<std::int64_t>(size_t(table.values.size()), 0));
    for (size_t i = 0; i < facts.runs.size(); ++i)
        seconds[size_t((of[i] - first) / step)][size_t(facts.runs[i].value[g])] += facts.runs[i].seconds;
    table.hours.assign(rows, std::vector<double>(size_t(table.values.size()), 0.0));
    for (size_t r = 0; r < rows; ++r)
        for (size_t v = 0; v < seconds[r].size(); ++v)
            table.hours[r][v] = double(seconds[r][v]) / 3600.0;
    table.periodStarts.reserve(rows);
    for (size_t r = 0; r < rows; ++r) {
        const qint64 p = first + qint64(r) * step;
        // Month keys go back to the first of the month: year floorDiv(p, 12), month p % 12 + 1.
        table.periodStarts.push_back(period == Period::Week ? dateOfDay(p) : QDate(int(floorDiv(p, 12)), int(p % 12) + 1, 1));
    }
    return table;
}

Period naturalPeriod(const QDate& from, const QDate& to)
{
    // Months when the range is at least three months long, weeks otherwise or when either date is
    // invalid.
    return from.isValid() && to.isValid() && from.addMonths(3) <= to ? Period::Month : Period::Week;
}

std::vector<ValueHours> topValues(const UsageFacts& facts, GroupBy by, int limit)
{
    const std::vector<double> sums = reportSums(facts, by);
    const QStringList& values = facts.values[size_t(by)];
    const double total = facts.totalHours;
    std::vector<size_t> order(sums.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Stable, so values with equal hours keep their first-met order; a limit of 0 or less keeps
    // them all.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sums[a] > sums[b]; });
    if (limit > 0 && order.size() > size_t(limit))
        order.resize(size_t(limit));
    std::vector<ValueHours> top;
    top.reserve(order.size());
    for (size_t i : order)
        top.push_back({values[qsizetype(i)], sums[i], total != 0 ? sums[i] / total : 0.0});
    return top;
}

OccupancyGrid occupancy(const UsageFacts& facts)
{
    // Value-initialized, so every cell starts at zero; cells are indexed by weekday (Monday 0) and
    // hour of day.
    OccupancyGrid grid{};
    for (const MeasuredRun& r : facts.runs) {
        qint64 from = secondsOf(r.startDays);
        const qint64 to = secondsOf(r.stopDays);
        // Runs without length, or stopping before they start, add nothing.
        if (to <= from)
            continue;
        // Whole weeks fill every hour alike; only the rest is walked.
        const qint64 weeks = (to - from) / (7 * 86400);
        if (weeks > 0)
            for (auto& day : grid)
                for (double& h : day)
                    h += double(weeks);
        from += weeks * 7 * 86400;
        // Hour by hour, each piece adds its fraction: 09:30 to 11:15 adds 0.5 to hour 9, 1 to hour
        // 10 and 0.25 to hour 11.
        while (from < to) {
            const qint64 hour = floorDiv(from, 3600);
            const qint64 end = std::min(to, (hour + 1) * 3600);
            const qint64 day = floorDiv(hour, 24);
            grid[size_t(weekdayOf(day))][size_t(hour - day * 24)] += double(end - from) / 3600.0;
            from = end;
        }
    }
    return grid;
}

std::int64_t wholeSeconds(double days)
{
    return secondsOf(days);
}

std::int64_t wholeSeconds(const QDateTime& now)
{
    // Goes through the stored format, so now is rounded exactly as stored times are and compares
    // with them; a failed parse leaves day 0.
    const QByteArray stored = db::formatStoredDateTime(now).toLatin1();
    double days = 0;
    storedToDayNumber(stored.constData(), int(stored.size()), days);
    return secondsOf(days);
}

std::string usDateTime24(std::int64_t seconds)
{
    // Floor division keeps times before day 0 in the right day, with inDay always 0 to 86399.
    const qint64 day = floorDiv(seconds, 86400);
    const qint64 inDay = seconds - day * 86400;
    const QDate d = dateOfDay(day);
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d", d.month(), d.day(), d.year(), int(inDay / 3600),
                  int(inDay / 60 % 60));
    return text;
}

void sortByStart(std::vector<RunSpan>& runs)
{
    const auto byStart = [](const RunSpan& a, const RunSpan& b) {
        // Ties on start are broken by rowid, so the order and every list built from it are the
        // same each time.
        return a.start != b.start ? a.start < b.start : a.rowid < b.rowid;
    };
    // The report reads its runs in start order already.
    if (!std::is_sorted(runs.begin(), runs.end(), byStart))
        std::sort(runs.begin(), runs.end(), byStart);
}

// Two runs overlap when each starts before the other stops. In start order,
// a run overlaps each earlier run still going at its start, unless both
// start at once and it has no length. A run past the limit has a stop that
// is probably wrong: it is listed for that alone.
void RunSweep::add(const RunSpan& run)
{
    // Open runs, stopped at now by checkRuns, are only checked for length and never overlap
    // another run.
    if (run.open) {
        if (double(run.stop - run.start) > limitSeconds_)
            tooLong.push_back(run.rowid);
        return;
    }
    if (run.stop < run.start) {
        stopBeforeStart.push_back(run.rowid);
        return;
    }
    // A run past the limit is listed as too long and kept out of the overlap sweep.
    if (double(run.stop - run.start) > limitSeconds_) {
        tooLong.push_back(run.rowid);
        return;
    }
    // With this comparator the heap's front is the run that stops first.
    const auto laterStop = [](const RunSpan& a, const RunSpan& b) { return a.stop > b.stop; };
    // Runs stopped at or before this start are dropped: touching runs do not overlap. This needs
    // runs to come in start order.
    while (!going_.empty() && going_.front().stop <= run.start) {
        std::pop_heap(going_.begin(), going_.end(), laterStop);
        going_.pop_back();
    }
    met_.clear();
    for (const RunSpan& other : going_)
        if (other.start < run.start || run.stop > run.start)
            met_.push_back(&other);
    // Heap order is arbitrary, so the runs met are put in start order; the pointers are used
    // before going_ changes.
    std::sort(met_.begin(), met_.end(), [](const RunSpan* a, const RunSpan* b) {
        return a->start != b->start ? a->start < b->start : a->rowid < b->rowid;
    });
    // Each pair lists the earlier run first: for A 9-11, B 10-12 and C 11-13, B gives (A, B), and
    // C gives (B, C) since A stopped at 11.
    for (const RunSpan* other : met_)
        overlaps.push_back({other->rowid, run.rowid});
    // Runs of no length are never kept as going, so they can overlap only runs that started before
    // them.
    if (run.stop > run.start) {
        going_.push_back(run);
        std::push_heap(going_.begin(), going_.end(), laterStop);
    }
}

RunChecks checkRuns(const UsageFacts& facts, double limitHours, const QDateTime& now)
{
    std::vector<RunSpan> runs;
    runs.reserve(facts.runs.size() + facts.open.size());
    for (const MeasuredRun& r : facts.runs)
        runs.push_back({secondsOf(r.startDays), secondsOf(r.stopDays), r.rowid});
    const std::int64_t nowSeconds = wholeSeconds(now);
    for (const auto& [rowid, startDays] : facts.open)
        runs.push_back({secondsOf(startDays), nowSeconds, rowid, true});
    sortByStart(runs);
    RunSweep sweep(limitHours);
    for (const RunSpan& r : runs)
        sweep.add(r);
    RunChecks checks;
    std::unordered_map<std::int64_t, bool> paired;
    for (const Overlap& o : sweep.overlaps) {
        paired.emplace(o.first, true);
        paired.emplace(o.second, true);
    }
    for (const RunSpan& r : runs)
        if (paired.erase(r.rowid))
            checks.overlapping.push_back(r.rowid);
    checks.overlaps = std::move(sweep.overlaps);
    checks.stopBeforeStart = std::move(sweep.stopBeforeStart);
    checks.tooLong = std::move(sweep.tooLong);
    return checks;
}

namespace {

// One line of CSV (RFC 4180 quoting); false when a quote is left open.
bool splitCsvLine(QStringView line, QStringList& fields)
{
    fields.clear();
    QString field;
    bool quoted = false;
    // A quote anywhere outside quotes opens a quoted part, even within a field: a"b,c"d is the one
    // field ab,cd. A doubled quote inside quotes gives one quote. Fields are not trimmed here.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < line.size() && line[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return !quoted;
}

}  // namespace

RateTable parseRateTable(const QByteArray& text, const QStringList& labels)
{
    QString all = QString::fromUtf8(text);
    // A leading byte-order mark is dropped; line numbers count every line, blank ones included.
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);
    const QStringList lines = all.split(u'\n');
    RateTable table;
    int fieldLine = 0;
    QHash<QString, int> valueLines;  // by upper-cased value
    bool header = false;
    QStringList fields;
    auto fail = [](int line, const QString& reason) { throw RateTableError{line, reason}; };
    // Blank gives 0 unless required; the C locale wants a dot as decimal point; infinities, NaN
    // and negative numbers are refused.
    auto number = [&](int line, const QString& what, const QString& t, bool required) -> double {
        const QString v = t.trimmed();
        if (v.isEmpty()) {
            if (required)
                fail(line, QStringLiteral("the %1 is missing").arg(what));
            return 0;
        }
        bool ok = false;
        const double d = QLocale::c().toDouble(v, &ok);
        if (!ok || !std::isfinite(d))
            fail(line, QStringLiteral("the %1 \"%2\" is not a number").arg(what, v));
        if (d < 0)
            fail(line, QStringLiteral("the %1 %2 is negative; it must be 0 or more").arg(what, v));
        return d;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int line = int(i) + 1;
        QString t = lines[i];
        // Chopping a trailing carriage return lets files with CRLF line ends parse alike.
        if (t.endsWith(u'\r'))
            t.chop(1);
        if (t.trimmed().isEmpty())
            continue;
        if (!splitCsvLine(t, fields))
            fail(line, QStringLiteral("a quote is not closed"));
        if (!header) {
            static const QStringList names = {QStringLiteral("field"), QStringLiteral("value"), QStringLiteral("rate"),
                                              QStringLiteral("minimum"), QStringLiteral("rounding")};
            // The first non-blank line must hold 3 to 5 of the header names, in order, ignoring
            // case and blanks: Field,Value,Rate passes.
            bool ok = fields.size() >= 3 && fields.size() <= 5;
            for (qsizetype c = 0; ok && c < fields.size(); ++c)
                ok = fields[c].trimmed().compare(names[c], Qt::CaseInsensitive) == 0;
            if (!ok)
                fail(line, QStringLiteral("the first line must be the header field,value,rate,minimum,rounding"));
            header = true;
            continue;
        }
        if (fields.size() < 3 || fields.size() > 5)
            fail(line, QStringLiteral("%1 columns; a line is field,value,rate and optionally minimum,rounding")
                           .arg(fields.size()));
        const QString fieldName = fields[0].trimmed();
        int field = -1;
        // A field is found by its label first, then as Custom1 to Custom3; labels past the third
        // are ignored.
        for (int c = 0; c < 3 && field < 0; ++c)
            if (c < labels.size() && !labels[c].trimmed().isEmpty()
                && fieldName.compare(labels[c].trimmed(), Qt::CaseInsensitive) == 0)
                field = c;
        for (int c = 0; c < 3 && field < 0; ++c)
            if (fieldName.compare(QStringLiteral("Custom%1").arg(c + 1), Qt::CaseInsensitive) == 0)
                field = c;
        if (field < 0)
            fail(line, QStringLiteral("\"%1\" is not a custom field: give its label (%2) or Custom1, Custom2 or "
                                      "Custom3")
                           .arg(fieldName, labels.mid(0, 3).join(QStringLiteral(", "))));
        // The first rate line fixes the field; each later line must rate the same one.
        if (fieldLine == 0) {
            table.field = GroupBy(field);
            fieldLine = line;
        } else if (GroupBy(field) != table.field) {
            fail(line, QStringLiteral("\"%1\" is another field than line %2's; all lines must rate the same field")
                           .arg(fieldName)
                           .arg(fieldLine));
        }
        Rate rate;
        rate.value = fields[1].trimmed();
        if (rate.value.isEmpty())
            fail(line, QStringLiteral("the value is blank (Unknown stands for blank values, * for any other value)"));
        // "*" stands for any other value; other values are keyed trimmed and upper-cased, so "abc"
        // and " ABC " are the same value twice.
        const QString key = rate.value == QLatin1String("*") ? rate.value : upperTrimmed(rate.value);
        if (const auto earlier = valueLines.constFind(key); earlier != valueLines.cend())
            fail(line, QStringLiteral("\"%1\" has a rate already, on line %2").arg(rate.value).arg(*earlier));
        valueLines.insert(key, line);
        rate.perHour = number(line, QStringLiteral("rate"), fields[2], true);
        rate.minimumHours = fields.size() > 3 ? number(line, QStringLiteral("minimum"), fields[3], false) : 0;
        rate.roundingHours = fields.size() > 4 ? number(line, QStringLiteral("rounding"), fields[4], false) : 0;
        table.rates.push_back(rate);
    }
    if (!header)
        fail(1, QStringLiteral("the rate table is empty; its first line must be the header "
                               "field,value,rate,minimum,rounding"));
    // No rates is reported at the last line's number, counting the empty line after a final
    // newline.
    if (table.rates.empty())
        fail(int(lines.size()), QStringLiteral("the rate table has no rates"));
    return table;
}

QString rateTableFileName(const QString& userDataDirectory)
{
    return userDataDirectory + QStringLiteral("/RATES.CSV");
}

double billedHours(std::int64_t seconds, const Rate& rate)
{
    double hours = double(seconds) / 3600.0;
    if (rate.roundingHours > 0) {
        // Up to the step; a hair over a step from the division is not another step.
        const double steps = hours / rate.roundingHours;
        hours = std::ceil(steps - 1e-9) * rate.roundingHours;
    }
    // The minimum applies after the rounding.
    return std::max(hours, rate.minimumHours);
}

Charges charges(const UsageFacts& facts, const RateTable& table)
{
    Charges out;
    const size_t g = size_t(table.field);
    const QStringList& values = facts.values[g];
    QHash<QString, const Rate*> byValue;
    const Rate* other = nullptr;
    // A later "*" line would replace an earlier one; parseRateTable refuses a second one.
    for (const Rate& rate : table.rates) {
        if (rate.value == QLatin1String("*"))
            other = &rate;
        else
            byValue.insert(upperTrimmed(rate.value), &rate);
    }
    std::vector<const Rate*> rateOf(size_t(values.size()));
    out.perValue.resize(size_t(values.size()));
    for (qsizetype v = 0; v < values.size(); ++v) {
        out.perValue[size_t(v)].value = values[v];
        // A value with no rate of its own takes the "*" rate, or none when the table has no "*".
        rateOf[size_t(v)] = byValue.value(upperTrimmed(values[v]), other);
    }
    // Each run is a session: rounded and raised to the minimum on its own.
    // Whole seconds per value, so that hours agree with the report's.
    std::vector<std::int64_t> seconds(size_t(values.size()), 0);
    std::vector<std::pair<double, std::int64_t>> notCharged;
    for (const MeasuredRun& r : facts.runs) {
        const size_t v = size_t(r.value[g]);
        // Runs stopping before they start are not charged; they are listed, with open runs, by
        // start and then rowid.
        if (r.seconds < 0) {
            notCharged.emplace_back(r.startDays, r.rowid);
            continue;
        }
        Charge& c = out.perValue[v];
        ++c.runs;
        seconds[v] += r.seconds;
        // Billed hours add up per run, each rounded and raised to the minimum on its own.
        if (rateOf[v])
            c.billedHours += billedHours(r.seconds, *rateOf[v]);
    }
    for (const auto& [rowid, startDays] : facts.open)
        notCharged.emplace_back(startDays, rowid);
    std::stable_sort(notCharged.begin(), notCharged.end());
    for (const auto& n : notCharged)
        out.notCharged.push_back(n.second);
    for (size_t v = 0; v < out.perValue.size(); ++v) {
        Charge& c = out.perValue[v];
        c.hours = double(seconds[v]) / 3600.0;
        // A value with no rate bills its plain hours and has no amount; only values with a rate
        // add to the total.
        if (!rateOf[v]) {
            c.billedHours = c.hours;
            continue;
        }
        c.amount = c.billedHours * rateOf[v]->perHour;
        out.total += *c.amount;
    }
    return out;
}

}  // namespace tarvex
