#pragma once
// The search window's criteria as options: a date range, the date field the
// range and order use, and one match on user, title, file or description
// with the window's pattern rules.
#include "cli/Output.h"
#include "usage/UserQuery.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <optional>

namespace tarvex::cli {

void addCriteriaOptions(QCommandLineParser& parser, const QString& defaultSort);
// The query, or nothing after a message on err.
std::optional<UserQuery> criteriaQuery(const QCommandLineParser& parser, const QDate& today, QTextStream& err);
QString criteriaHelp();

// A date and time as scripts write it, as the stored text "yyyy-MM-dd
// hh:mm:ss": "now"; ISO 8601 with "T" or a blank, its fractional seconds
// dropped, an offset ("Z", "+01:00", "-0500") turned into local time, as the
// suite records. Any other text is returned as it stands, for the exchange
// file's forms to be tried on it.
QString scriptDateTime(const QString& text, const QDateTime& now);

// An option given where it changes nothing is a wrong command line, not one
// to ignore: false after "--option applies only to <where>" on err.
bool refuseUnused(const QCommandLineParser& parser, const char* option, bool applies, const QString& where,
                  QTextStream& err);

// A reason the core gives, with the User table's field names turned into the
// options that set them (StartDateTimes into --start).
QString namedByOptions(QString reason);

// Options of the tables: --format, --encoding, --output, and for csv
// --delimiter, --decimal-comma and --locale.
void addTableOptions(QCommandLineParser& parser, const QStringList& formats);
struct TableOptions {
    QString format;
    bool windows1252 = false;
    CsvStyle csv;
};
// The table options, checked against the formats; nothing after a message on err.
std::optional<TableOptions> tableOptions(const QCommandLineParser& parser, const QStringList& formats,
                                         QTextStream& err);

}  // namespace tarvex::cli
