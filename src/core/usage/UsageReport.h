#pragma once
// Hours of use over the searched records: to the log pane and to USER.OUT.
#include <QByteArray>
#include "usage/UserQuery.h"
#include "util/ByteIndex.h"

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

namespace tarvex {

class App;

struct HoursPair {
    QString value;  // as first met
    std::int64_t seconds = 0;  // whole seconds: the sums are exact
};
// The pairs of one custom field in first-met order, with an index by key so
// that a report of many distinct values stays linear.
class HoursList {
public:
    size_t size() const { return pairs_.size(); }
    const HoursPair& operator[](size_t i) const { return pairs_[i]; }
    std::vector<HoursPair>::const_iterator begin() const { return pairs_.begin(); }
    std::vector<HoursPair>::const_iterator end() const { return pairs_.end(); }
    // The pair of a value, made when the value is first met.
    HoursPair& pairFor(const QString& value);
    // The same for a value of plain ASCII bytes, without making a text of it
    // when its spelling was met before.
    HoursPair& pairForAscii(std::string_view value) { return pairForAscii(value, ByteIndex::hash(value)); }
    // The same with the value's hash, after prefetchAscii: a report asks
    // for the next pairs while it writes its lines.
    HoursPair& pairForAscii(std::string_view value, std::uint64_t hash);
    void prefetchAscii(std::uint64_t hash) const { byAsciiSpelling_.prefetch(hash); }

private:
    // The pair of a value not met in this spelling before.
    std::uint32_t indexOf(const QString& value);
    // The pair of a key (see indexOf), made with makeValue() when new.
    template <class MakeValue>
    std::uint32_t indexOfKey(std::string_view key, MakeValue makeValue);

    std::vector<HoursPair> pairs_;
    // By key: the value as values are compared, trimmed and in upper case.
    ByteIndex byKey_;
    // By spelling, to skip the key for repeats: texts as UTF-16 bytes,
    // ASCII values as their own bytes.
    ByteIndex bySpelling_;
    ByteIndex byAsciiSpelling_;
    std::string key_;  // room for an ASCII value's key
};

// "####.000": no leading zero, three decimals (0.25 gives .250).
QString formatHours(float hours);
// The same into out; returns its length.
size_t formatHours(float hours, char out[32]);
// Whole seconds as hours with three decimals, rounded half away from zero,
// exactly: "####.000", or with a leading zero (0.250) for tables. A value
// that rounds to zero has no sign.
size_t secondsAsHours(std::int64_t seconds, char out[32], bool leadingZero = false);
QString secondsAsHours(std::int64_t seconds, bool leadingZero = false);

void UserFormAddCustomFieldHours(App& app, std::int64_t seconds, const QString& value1, const QString& value2,
                                 const QString& value3, HoursList lists[3]);
// The report's parts, written to the log and to out (USER.OUT's bytes): its
// caption lines; then a line per run of the query with its hours, the total,
// the runs left out and, when SumElapsedHoursUsingCustomFields is on, the
// per-value sums. Then, after USER.OUT's last line and outside it, the run
// checks and the charges (see AfterReport). Faults are thrown. The search
// window's report and the command line's share them.
//
// A sink, when given, receives the same figures as they are written, for
// outputs other than the report's text (the command line's csv and json).
struct UsageRun {
    std::int64_t seconds = 0;
    bool measured = true;
    std::string_view note;  // why an unmeasured run is left out
    // The engine's UTF-8 bytes, valid during the call: texts trimmed, the
    // file's name without its folder, the times as stored.
    std::string_view user, title, custom[3], file;
    std::string_view startStored, stopStored;
    bool ascii = true;  // every text above is plain ASCII
};
class UsageSink {
public:
    virtual ~UsageSink() = default;
    virtual void run(const UsageRun& run) = 0;
    virtual void total(std::int64_t seconds, long long leftOut) = 0;
    // Sums per value of custom field (0-2), in the report's order; a blank value is "Unknown".
    virtual void sum(int field, const QString& label, const QString& value, std::int64_t seconds) = 0;
};

struct RateTable;
// What follows the report, never in USER.OUT: the runs that overlap, stop
// before they start or run past RunLengthLimitHours, and the charges of a
// rate table. They go to the pane, and to `out` (UTF-8 lines) when given.
struct AfterReport {
    bool checks = true;
    bool charges = true;
    // The rate table; none: RATES.CSV in the user data folder, when there.
    const RateTable* rates = nullptr;
    QIODevice* out = nullptr;
};
void writeUsageHeader(App& app, QIODevice& out);
void writeUsageBody(App& app, db::Database& database, const UserQuery& query, bool customs, QIODevice& out,
                    const AfterReport& after = {}, UsageSink* sink = nullptr);
// Only the sink's figures: no text, no checks, no charges.
void writeUsageFigures(App& app, db::Database& database, const UserQuery& query, bool customs, UsageSink& sink);
}  // namespace tarvex
