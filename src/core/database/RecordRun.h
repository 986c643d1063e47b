#pragma once
// Adding one run to a user database, as the acquisition programs record them.
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tarvex {

namespace db { class Database; }
struct ClosedPeriodConsent;

// A run as given by its recorder. Dates are texts in any form the exchange
// file takes (ISO 8601, the general date form, US month-first).
struct RunRecord {
    QString user, file, title, description;
    QString start, stop;
    QString custom[3];
    QString created, modified;  // blank: the time of recording
    std::optional<float> version;  // none: the program's version
};

// Why a run cannot be recorded (a date that is no date); the text names the field.
struct RunRefused {
    QString reason;
};

// The text cut to a field of `size` characters as the engine counts them
// (UTF-16 units); a character of two units is kept whole or dropped.
QString cutToField(const QString& text, qsizetype size);
// A date text in any form the exchange file takes, in the storage form; blank
// for a blank text. Throws RunRefused naming the field for a text that is no date.
QString storedRunDate(const QString& text, const char* field);

// The database is one that File > Open refuses (a newer version, another
// kind of database); what() is File > Open's message.
class DatabaseRefused : public std::runtime_error {
public:
    explicit DatabaseRefused(const QString& why) : std::runtime_error(why.toStdString()) {}
};

// Checks and converts the run, then adds it in one write transaction: Rows is
// 1 for the first record, else the Rows of the table's last record plus one;
// texts are stored as given (any Unicode), cut to their fields (Titles to
// 64 characters). Returns the new record's Rows. Throws RunRefused before
// anything is written, and the engine's errors as they come.
// A run starting in a closed billing period needs the consent (else
// ClosedPeriodRefused, Corrections.h) and gets a history entry; so does a
// stop set on one. The closed-through day is looked up once, in the write.
std::int32_t recordRun(db::Database& database, const RunRecord& run, const QString& nowStored,
                       float programVersion, const ClosedPeriodConsent* consent = nullptr);

// The run as one exchange-file line, for a recorder to keep or retry.
QString runAsExchangeLine(const RunRecord& run);

// Runs recorded as they happen: started, then stopped later, perhaps by
// another process or machine. An open run is one without StopDateTimes.
struct OpenRun {
    std::int64_t id = 0;  // the record's rowid
    QString user, file, title;
    QString start;  // as stored
};

// Stores the run with its start and no stop, as recordRun() stores a run
// (same checks, cuts and Rows); run.stop is not used. Returns the record's
// rowid, which stays its id in this database.
std::int64_t startRun(db::Database& database, const RunRecord& run, const QString& nowStored, float programVersion,
                      const ClosedPeriodConsent* consent = nullptr);

// The open runs in start order, read in one transaction.
std::vector<OpenRun> openRuns(db::Database& database);

// Which open run to stop: by id, by user or data file (as recorded, trimmed,
// without regard to case), or the only one there is.
struct RunSelector {
    enum class By { Only, Id, User, File } by = By::Only;
    std::int64_t id = 0;
    QString text;
};

// No open run, or more than one, fits the selector; the reason names the
// open runs there are (or says there are none).
struct NoOpenRun {
    QString reason;
    std::vector<OpenRun> open;
};

// Sets the stop of the one open run the selector gives (and its
// ModifiedDates to now), in one write transaction; returns that run. Throws
// NoOpenRun when none or several fit, RunRefused when the stop is no date
// or lies before the run's start; nothing is written then.
OpenRun stopRun(db::Database& database, const RunSelector& selector, const QString& stop, const QString& nowStored,
                float programVersion, const ClosedPeriodConsent* consent = nullptr);

}  // namespace tarvex
