#pragma once
// Adding one run to a user database, as the acquisition programs record them.
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tarvex {

namespace db { class Database; }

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
std::int32_t recordRun(db::Database& database, const RunRecord& run, const QString& nowStored,
                       float programVersion);

// The run as one exchange-file line, for a recorder to keep or retry.
QString runAsExchangeLine(const RunRecord& run);

}  // namespace tarvex
