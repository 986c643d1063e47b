#pragma once
// The search window's criteria as options: a date range, the date field the
// range and order use, and one match on user, title, file or description
// with the window's pattern rules.
#include "usage/UserQuery.h"

#include <QCommandLineParser>
#include <optional>

namespace tarvex::cli {

void addCriteriaOptions(QCommandLineParser& parser, const QString& defaultSort);
// The query, or nothing after a message on err.
std::optional<UserQuery> criteriaQuery(const QCommandLineParser& parser, const QDate& today, QTextStream& err);
QString criteriaHelp();

// Options of the tables: --format, --encoding, --output.
void addTableOptions(QCommandLineParser& parser, const QStringList& formats);
struct TableOptions {
    QString format;
    bool windows1252 = false;
};
// The table options, checked against the formats; nothing after a message on err.
std::optional<TableOptions> tableOptions(const QCommandLineParser& parser, const QStringList& formats,
                                         QTextStream& err);

}  // namespace tarvex::cli
