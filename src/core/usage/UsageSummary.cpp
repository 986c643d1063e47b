#include "usage/UsageSummary.h"

#include "database/engine/DatabaseState.h"
#include "database/engine/Engine.h"
#include "util/Format.h"
#include "util/Bytes.h"
#include "util/Misc.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <sqlite3.h>

namespace tarvex {
namespace {

// Julian day of 1899-12-30, day 0 of the stored day numbers.
constexpr qint64 kJulianDayZero = 2415019;

// Seconds of a wall-clock day number; stored times are whole seconds.
qint64 secondsOf(double days)
{
    return std::llround(days * 86400.0);
}

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// 0 = Monday; day 0 (1899-12-30) was a Saturday.
int weekdayOf(qint64 day)
{
    return int(((day + 5) % 7 + 7) % 7);
}

qint64 dayOf(double days)
{
    return floorDiv(secondsOf(days), 86400);
}

QDate dateOfDay(qint64 day)
{
    return QDate::fromJulianDay(day + kJulianDayZero);
}

struct ViewHash {
    using is_transparent = void;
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
    explicit ValueIndex(QStringList& shown) : shown_(shown) {}

    int indexOf(std::string_view value)
    {
        if (last_ >= 0 && value == lastSpelling_)
            return last_;
        auto spelt = bySpelling_.find(value);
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
        shown_.push_back(text.isEmpty() ? QStringLiteral("Unknown") : text);
        byKey_.emplace(keep(key), index);
        return index;
    }
    // Texts the maps look at live here; a deque never moves its elements.
    std::string_view keep(std::string_view v)
    {
        kept_.emplace_back(v);
        return kept_.back();
    }

    QStringList& shown_;
    std::deque<std::string> kept_;
    std::unordered_map<std::string_view, int, ViewHash, std::equal_to<>> bySpelling_, byKey_;
    int last_ = -1;
    std::string_view lastSpelling_;
};

// Hours per value of a grouping, summed in single precision in query order
// as the report sums them.
std::vector<float> reportSums(const UsageFacts& facts, GroupBy by)
{
    const int g = int(by);
    std::vector<float> sums(size_t(facts.values[size_t(g)].size()), 0.0f);
    for (const MeasuredRun& r : facts.runs)
        sums[size_t(r.value[size_t(g)])] += r.hours;
    return sums;
}

QString upperTrimmed(const QString& v)
{
    return trimBlanks(v).toUpper();
}

}  // namespace

UsageFacts scanUsage(db::Database& database, const UserQuery& query, bool hasCustomFields)
{
    UsageFacts facts;
    const db::Query sql = query.sqlSelecting(
        hasCustomFields ? QStringLiteral("rowid, Names, StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3")
                        : QStringLiteral("rowid, Names, StartDateTimes, StopDateTimes"));
    db::Statement st(*database.state()->conn, sql.sql);
    st.bindAll(sql.params);
    sqlite3_stmt* s = st.get();
    ValueIndex index[4] = {ValueIndex(facts.values[0]), ValueIndex(facts.values[1]), ValueIndex(facts.values[2]),
                           ValueIndex(facts.values[3])};
    auto cell = [s](int column) {
        return trimmedBytes(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                            sqlite3_column_bytes(s, column));
    };
    while (st.step()) {
        MeasuredRun run;
        const auto* start = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
        const int startSize = sqlite3_column_bytes(s, 2);
        const auto* stop = reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
        const int stopSize = sqlite3_column_bytes(s, 3);
        if (!storedToDayNumber(start, startSize, run.startDays) || !storedToDayNumber(stop, stopSize, run.stopDays)) {
            if (!stop && storedToDayNumber(start, startSize, run.startDays))
                facts.open.emplace_back(sqlite3_column_int64(s, 0), run.startDays);
            ++facts.leftOut;
            continue;
        }
        run.rowid = sqlite3_column_int64(s, 0);
        run.hours = static_cast<float>((run.stopDays - run.startDays) * 24.0);
        facts.totalHours += run.hours;
        for (int g = 0; g < 3; ++g)
            run.value[size_t(g)] = index[g].indexOf(hasCustomFields ? cell(4 + g) : std::string_view());
        run.value[3] = index[3].indexOf(cell(1));
        facts.runs.push_back(run);
    }
    return facts;
}

PeriodTable hoursPerPeriod(const UsageFacts& facts, GroupBy by, Period period)
{
    PeriodTable table;
    const size_t g = size_t(by);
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
    const size_t rows = size_t((last - first) / step + 1);
    table.hours.assign(rows, std::vector<double>(size_t(table.values.size()), 0.0));
    for (size_t i = 0; i < facts.runs.size(); ++i)
        table.hours[size_t((of[i] - first) / step)][size_t(facts.runs[i].value[g])] += facts.runs[i].hours;
    table.periodStarts.reserve(rows);
    for (size_t r = 0; r < rows; ++r) {
        const qint64 p = first + qint64(r) * step;
        table.periodStarts.push_back(period == Period::Week ? dateOfDay(p) : QDate(int(floorDiv(p, 12)), int(p % 12) + 1, 1));
    }
    return table;
}

Period naturalPeriod(const QDate& from, const QDate& to)
{
    return from.isValid() && to.isValid() && from.addMonths(3) <= to ? Period::Month : Period::Week;
}

std::vector<ValueHours> topValues(const UsageFacts& facts, GroupBy by, int limit)
{
    const std::vector<float> sums = reportSums(facts, by);
    const QStringList& values = facts.values[size_t(by)];
    double total = 0;
    for (float h : sums)
        total += h;
    std::vector<size_t> order(sums.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sums[a] > sums[b]; });
    if (limit > 0 && order.size() > size_t(limit))
        order.resize(size_t(limit));
    std::vector<ValueHours> top;
    top.reserve(order.size());
    for (size_t i : order)
        top.push_back({values[qsizetype(i)], double(sums[i]), total != 0 ? double(sums[i]) / total : 0.0});
    return top;
}

OccupancyGrid occupancy(const UsageFacts& facts)
{
    OccupancyGrid grid{};
    for (const MeasuredRun& r : facts.runs) {
        qint64 from = secondsOf(r.startDays);
        const qint64 to = secondsOf(r.stopDays);
        if (to <= from)
            continue;
        // Whole weeks fill every hour alike; only the rest is walked.
        const qint64 weeks = (to - from) / (7 * 86400);
        if (weeks > 0)
            for (auto& day : grid)
                for (double& h : day)
                    h += double(weeks);
        from += weeks * 7 * 86400;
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
    const QByteArray stored = db::formatStoredDateTime(now).toLatin1();
    double days = 0;
    storedToDayNumber(stored.constData(), int(stored.size()), days);
    return secondsOf(days);
}

void sortByStart(std::vector<RunSpan>& runs)
{
    const auto byStart = [](const RunSpan& a, const RunSpan& b) {
        return a.start != b.start ? a.start < b.start : a.rowid < b.rowid;
    };
    // The report reads its runs in start order already.
    if (!std::is_sorted(runs.begin(), runs.end(), byStart))
        std::sort(runs.begin(), runs.end(), byStart);
}

// Two runs overlap when each starts before the other stops. In start order,
// a run of some length overlaps one before it when their latest stop is
// after its start, and one after it when the next run of some length starts
// before it stops or a run of no length lies strictly inside it. A run of no
// length overlaps only a run that started strictly before it and stops after.
void RunSweep::add(const RunSpan& run)
{
    if (run.open) {
        if (double(run.stop - run.start) > limitSeconds_)
            tooLong.push_back(run.rowid);
        return;
    }
    if (run.stop < run.start) {
        stopBeforeStart.push_back(run.rowid);
        return;
    }
    if (double(run.stop - run.start) > limitSeconds_)
        tooLong.push_back(run.rowid);
    if (first_ || run.start != lastStart_)
        latestStopBefore_ = latestStop_;
    first_ = false;
    lastStart_ = run.start;
    if (run.stop == run.start) {
        if (held_ && heldRun_.stop <= run.start)
            decide(false);
        else if (held_ && heldRun_.start < run.start)
            decide(true);
        if (latestStopBefore_ > run.start)
            (held_ ? behind_ : overlapping).push_back(run.rowid);
    } else {
        if (held_)
            decide(heldRun_.stop > run.start);
        if (latestStop_ > run.start) {
            overlapping.push_back(run.rowid);
        } else {
            held_ = true;
            heldRun_ = run;
        }
    }
    latestStop_ = std::max(latestStop_, run.stop);
}

void RunSweep::decide(bool overlaps)
{
    if (overlaps)
        overlapping.push_back(heldRun_.rowid);
    overlapping.insert(overlapping.end(), behind_.begin(), behind_.end());
    behind_.clear();
    held_ = false;
}

void RunSweep::finish()
{
    if (held_)
        decide(false);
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
    sweep.finish();
    return {std::move(sweep.overlapping), std::move(sweep.stopBeforeStart), std::move(sweep.tooLong)};
}

namespace {

// One line of CSV (RFC 4180 quoting); false when a quote is left open.
bool splitCsvLine(QStringView line, QStringList& fields)
{
    fields.clear();
    QString field;
    bool quoted = false;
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
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);
    const QStringList lines = all.split(u'\n');
    RateTable table;
    int fieldLine = 0;
    QHash<QString, int> valueLines;  // by upper-cased value
    bool header = false;
    QStringList fields;
    auto fail = [](int line, const QString& reason) { throw RateTableError{line, reason}; };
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
        if (t.endsWith(u'\r'))
            t.chop(1);
        if (t.trimmed().isEmpty())
            continue;
        if (!splitCsvLine(t, fields))
            fail(line, QStringLiteral("a quote is not closed"));
        if (!header) {
            static const QStringList names = {QStringLiteral("field"), QStringLiteral("value"), QStringLiteral("rate"),
                                              QStringLiteral("minimum"), QStringLiteral("rounding")};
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
        const QString key = rate.value == QLatin1String("*") ? rate.value : upperTrimmed(rate.value);
        if (const auto earlier = valueLines.constFind(key); earlier != valueLines.cend())
            fail(line, QStringLiteral("\"%1\" has a rate already, on line %2").arg(rate.value).arg(*earlier));
        valueLines.insert(key, line);
        rate.perHour = number(line, QStringLiteral("rate"), fields[2], true);
        rate.minimum = fields.size() > 3 ? number(line, QStringLiteral("minimum"), fields[3], false) : 0;
        rate.roundingHours = fields.size() > 4 ? number(line, QStringLiteral("rounding"), fields[4], false) : 0;
        table.rates.push_back(rate);
    }
    if (!header)
        fail(1, QStringLiteral("the rate table is empty; its first line must be the header "
                               "field,value,rate,minimum,rounding"));
    if (table.rates.empty())
        fail(int(lines.size()), QStringLiteral("the rate table has no rates"));
    return table;
}

QString rateTableFileName(const QString& userDataDirectory)
{
    return userDataDirectory + QStringLiteral("/RATES.CSV");
}

Charges charges(const UsageFacts& facts, const RateTable& table)
{
    Charges out;
    const size_t g = size_t(table.field);
    const QStringList& values = facts.values[g];
    // Whole seconds per value: a bill is not left to single-precision sums.
    std::vector<qint64> seconds(size_t(values.size()), 0);
    for (const MeasuredRun& r : facts.runs)
        seconds[size_t(r.value[g])] += secondsOf(r.stopDays) - secondsOf(r.startDays);
    QHash<QString, const Rate*> byValue;
    const Rate* other = nullptr;
    for (const Rate& rate : table.rates) {
        if (rate.value == QLatin1String("*"))
            other = &rate;
        else
            byValue.insert(upperTrimmed(rate.value), &rate);
    }
    for (qsizetype v = 0; v < values.size(); ++v) {
        Charge c;
        c.value = values[v];
        c.hours = double(seconds[size_t(v)]) / 3600.0;
        c.billedHours = c.hours;
        const Rate* rate = byValue.value(upperTrimmed(c.value), other);
        if (rate) {
            if (rate->roundingHours > 0) {
                // Up to the step; a hair over a step from the division is not another step.
                const double steps = c.hours / rate->roundingHours;
                c.billedHours = std::ceil(steps - 1e-9) * rate->roundingHours;
            }
            c.amount = std::max(c.billedHours * rate->perHour, rate->minimum);
            out.total += *c.amount;
        }
        out.perValue.push_back(c);
    }
    return out;
}

}  // namespace tarvex
