#include "cli/Criteria.h"

#include <QTextStream>

namespace tarvex::cli {

void addCriteriaOptions(QCommandLineParser& parser, const QString& defaultSort)
{
    parser.addOption({QStringLiteral("from"), QStringLiteral("First day of the range (default 1/1/1900)."),
                      QStringLiteral("date")});
    parser.addOption({QStringLiteral("to"),
                      QStringLiteral("Last bound of the range: runs up to the start of this day, as in the search "
                                     "window (default tomorrow)."),
                      QStringLiteral("date")});
    parser.addOption({QStringLiteral("sort"),
                      QStringLiteral("The date field of the range and order: created, modified or start (default %1).")
                          .arg(defaultSort),
                      QStringLiteral("field"), defaultSort});
    for (const char* field : {"user", "title", "file", "description"})
        parser.addOption({QString::fromLatin1(field),
                          QStringLiteral("Only runs whose %1 contains the match (* ? # [a-z] as in the search window).")
                              .arg(QString::fromLatin1(field)),
                          QStringLiteral("match")});
}

QString criteriaHelp()
{
    return QStringLiteral(
        "\nDates: ISO 8601 (2026-12-01) or month first (12/1/2026). At most one of --user, --title, --file and\n"
        "--description.\n");
}

std::optional<UserQuery> criteriaQuery(const QCommandLineParser& parser, const QDate& today, QTextStream& err)
{
    UserQuery q;
    q.from = QDate(1900, 1, 1);
    q.to = today.addDays(1);
    auto date = [&](const char* option, QDate& into) {
        const QString name = QString::fromLatin1(option);
        if (!parser.isSet(name))
            return true;
        const auto d = parseTypedDate(parser.value(name));
        if (!d) {
            err << "tarvex-cli: --" << name << " \"" << parser.value(name) << "\" is not a date" << Qt::endl;
            return false;
        }
        into = *d;
        return true;
    };
    if (!date("from", q.from) || !date("to", q.to))
        return std::nullopt;
    const QString sort = parser.value(QStringLiteral("sort"));
    if (sort == QLatin1String("created"))
        q.dateField = DateField::CreatedDates;
    else if (sort == QLatin1String("modified"))
        q.dateField = DateField::ModifiedDates;
    else if (sort == QLatin1String("start"))
        q.dateField = DateField::StartDateTimes;
    else {
        err << "tarvex-cli: --sort must be created, modified or start" << Qt::endl;
        return std::nullopt;
    }
    const char* fields[] = {"user", "title", "file", "description"};
    for (int i = 0; i < 4; ++i) {
        const QString name = QString::fromLatin1(fields[i]);
        if (!parser.isSet(name))
            continue;
        if (q.criterion != 0) {
            err << "tarvex-cli: give at most one of --user, --title, --file and --description" << Qt::endl;
            return std::nullopt;
        }
        q.criterion = i + 1;
        q.match = parser.value(name).trimmed();
    }
    return q;
}

void addTableOptions(QCommandLineParser& parser, const QStringList& formats)
{
    parser.addOption({QStringLiteral("format"), QStringLiteral("Output format: %1.").arg(formats.join(QStringLiteral(", "))),
                      QStringLiteral("format"), formats.first()});
    parser.addOption({QStringLiteral("encoding"),
                      QStringLiteral("CSV text encoding: utf-8 or windows-1252 (default utf-8)."),
                      QStringLiteral("name"), QStringLiteral("utf-8")});
    parser.addOption({QStringLiteral("output"),
                      QStringLiteral("Write to this file (replaced only when complete) instead of standard output."),
                      QStringLiteral("file")});
}

std::optional<TableOptions> tableOptions(const QCommandLineParser& parser, const QStringList& formats,
                                         QTextStream& err)
{
    TableOptions t;
    t.format = parser.value(QStringLiteral("format"));
    if (!formats.contains(t.format)) {
        err << "tarvex-cli: --format must be " << formats.join(QStringLiteral(", ")) << Qt::endl;
        return std::nullopt;
    }
    const QString encoding = parser.value(QStringLiteral("encoding")).toLower();
    if (encoding != QLatin1String("utf-8") && encoding != QLatin1String("windows-1252")) {
        err << "tarvex-cli: --encoding must be utf-8 or windows-1252" << Qt::endl;
        return std::nullopt;
    }
    t.windows1252 = encoding == QLatin1String("windows-1252");
    return t;
}

}  // namespace tarvex::cli
