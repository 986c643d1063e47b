/*
 * Turns the search window's criteria and the table options on a command line into a UserQuery and
 * a TableOptions, and rewrites script date-times as the stored "yyyy-MM-dd hh:mm:ss" text.
 * addCriteriaOptions and addTableOptions register options that criteriaQuery and tableOptions read
 * back, so each reader needs its adder to have run on the same parser before parsing. The readers
 * stop at the first bad value with a "tarvex-cli:" line on err and return nothing. namedByOptions
 * and refuseUnused let commands word errors in terms of the options a person typed.
 */
#include "cli/Criteria.h"

#include <QRegularExpression>
#include <QTextStream>
#include <QTimeZone>

namespace tarvex::cli {

// Example: "2026-12-01T10:30:15.5+01:30" gives date 2026-12-01 and time 10:30:15 with the fraction
// dropped; the offset gives 1*3600+30*60 = 5400 seconds, and the result is that instant in the
// machine's local time.
QString scriptDateTime(const QString& text, const QDateTime& now)
{
    static const QString stored = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("now"), Qt::CaseInsensitive) == 0)
        return now.toString(stored);
    // Seconds, fraction and offset are each optional; case-insensitive, so "t" and "z" pass too,
    // and 130 compares "Z" without case for the same reason.
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,]\d+)?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$)"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = iso.match(t);
    // Text that is not this ISO form comes back trimmed, not as given.
    if (!m.hasMatch())
        return t;
    auto n = [&](int i) { return m.captured(i).toInt(); };
    const QDate date(n(1), n(2), n(3));
    const QTime time(n(4), n(5), m.captured(6).isEmpty() ? 0 : n(6));
    // A well-formed but impossible value such as 2026-02-30 or 25:00 is also handed back as typed.
    if (!date.isValid() || !time.isValid())
        return t;
    const QString offset = m.captured(7);
    // Without an offset the time is taken as local time already and is only reformatted.
    if (offset.isEmpty())
        return QDateTime(date, time).toString(stored);
    int seconds = 0;
    if (offset.compare(QLatin1String("Z"), Qt::CaseInsensitive) != 0) {
        // The sign is dropped and any colon removed, so "+01:00" and "-0500" both reach the digits
        // "0100" and "0500"; "+05" has no minutes and gives 0.
        const QString digits = offset.mid(1).remove(u':');
        const int hours = digits.left(2).toInt(), minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
        if (hours > 18 || minutes > 59)
            return t;
        seconds = (offset[0] == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    // QTimeZone(seconds) is a fixed offset from UTC; "Z" leaves seconds at 0, that is, UTC.
    return QDateTime(date, time, QTimeZone(seconds)).toLocalTime().toString(stored);
}

// Only --sort carries a default, so parser.value("sort") always has a value, while --from, --to
// and the match options are read only when isSet.
void addCriteriaOptions(QCommandLineParser& parser, const QString& defaultSort)
{
    parser.addOption({QStringLiteral("from"), QStringLiteral("First day of the range (default 1/1/1900)."),
                      QStringLiteral("date")});
    parser.addOption({QStringLiteral("to"),
                      QStringLiteral("Last day of the range, included (default today)."),
                      QStringLiteral("date")});
    parser.addOption({QStringLiteral("sort"),
                      QStringLiteral("The date field of the range and order: created, modified or start (default %1).")
                          .arg(defaultSort),
                      QStringLiteral("field"), defaultSort});
    // criteriaQuery numbers the criterion by position in its own list of these four names, so the
    // two lists must keep the same names.
    for (const char* field : {"user", "title", "file", "description"})
        parser.addOption({QString::fromLatin1(field),
                          QStringLiteral("Only runs whose %1 contains the match (* ? # [a-z] as in the search window).")
                              .arg(QString::fromLatin1(field)),
                          QStringLiteral("match")});
}

QString criteriaHelp()
{
    return QStringLiteral(
        "\nDates: ISO 8601 (2026-12-01) or month first (12/1/2026). The range holds every run of --from to\n"
        "--to, both days included (--from 2026-11-01 --to 2026-11-30 is November). At most one of --user,\n"
        "--title, --file and --description.\n");
}

// With no options the range is 1900-01-01 through today. Example: --from 2026-11-01 --to
// 2026-11-30 gives q.from 2026-11-01 and q.to 2026-12-01, which the range stops before.
std::optional<UserQuery> criteriaQuery(const QCommandLineParser& parser, const QDate& today, QTextStream& err)
{
    UserQuery q;
    q.from = QDate(1900, 1, 1);
    q.to = today.addDays(1);
    // Leaves into untouched when the option is absent, so the defaults set above and below
    // survive.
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
    QDate lastDay = today;
    if (!date("from", q.from) || !date("to", lastDay))
        return std::nullopt;
    // Checked against the typed last day, before the extra day is added, so equal --from and --to
    // make a valid one-day range.
    if (q.from > lastDay) {
        err << "tarvex-cli: the range is reversed: --from " << q.from.toString(Qt::ISODate) << " is after --to "
            << lastDay.toString(Qt::ISODate) << Qt::endl;
        return std::nullopt;
    }
    // The window's range ends at the start of its last date; a person's "to" includes the day.
    q.to = lastDay.addDays(1);
    q.beforeTo = true;
    // Compared exactly, so "Created" is refused.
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
    // The criterion is 1 for user, 2 for title, 3 for file, 4 for description; 0 means no match is
    // applied.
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
        // The match is trimmed; a match that is empty after trimming still sets its criterion.
        q.match = parser.value(name).trimmed();
    }
    return q;
}

// Example: "StartDateTimes must be before StopDateTimes" becomes "--start must be before
// StopDateTimes"; only a field at the very start is renamed, and the first table entry that fits
// wins.
QString namedByOptions(QString reason)
{
    static const std::pair<const char*, const char*> options[] = {
        {"StartDateTimes", "--start"},  {"StopDateTimes", "--stop"},   {"CreatedDates", "--created"},
        {"ModifiedDates", "--modified"}, {"Descriptions", "--description"}, {"Names", "--user"},
        {"Files", "--data-file"},       {"Titles", "--title"},         {"Versions", "--version"},
        {"Custom1", "--custom1"},       {"Custom2", "--custom2"},      {"Custom3", "--custom3"},
    };
    // The field leads the reason; a value quoted after it is the user's and stays.
    for (const auto& [field, option] : options) {
        const QLatin1String name(field);
        // The character after the name must not be a letter or digit, so a longer word that merely
        // begins with a field name is left alone.
        if (reason.startsWith(name) && (reason.size() == name.size() || !reason[name.size()].isLetterOrNumber()))
            return QLatin1String(option) + reason.mid(name.size());
    }
    return reason;
}

// True when the option applies here or was not given; false only for a given option that changes
// nothing.
bool refuseUnused(const QCommandLineParser& parser, const char* option, bool applies, const QString& where,
                  QTextStream& err)
{
    if (applies || !parser.isSet(QString::fromLatin1(option)))
        return true;
    err << "tarvex-cli: --" << option << " applies only to " << where << Qt::endl;
    return false;
}

// The default format is formats.first(), so formats must hold at least one entry.
void addTableOptions(QCommandLineParser& parser, const QStringList& formats)
{
    parser.addOption({QStringLiteral("format"), QStringLiteral("Output format: %1.").arg(formats.join(QStringLiteral(", "))),
                      QStringLiteral("format"), formats.first()});
    parser.addOption({QStringLiteral("encoding"),
                      QStringLiteral("Text encoding: utf-8 (default) or windows-1252, where csv refuses a value "
                                     "it cannot hold and json escapes what is not ASCII."),
                      QStringLiteral("name"), QStringLiteral("utf-8")});
    parser.addOption({QStringLiteral("output"),
                      QStringLiteral("Write to this file (replaced only when complete) instead of standard output; "
                                     "- is standard output."),
                      QStringLiteral("file")});
}

// --format is matched with its case, while --encoding is lower-cased first, so "UTF-8" is
// accepted; t.csv keeps its default CsvStyle here.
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
