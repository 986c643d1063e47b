/*
 * Builds the hours-of-use report over the records the search form's current query selects, writing
 * each run both to the log pane and to USER.OUT. UserCalculateUsage first settles the form's list,
 * then steps through one SQLite statement row by row. For each run it measures the hours, writes a
 * padded log line and a tab-delimited file line, and may add the hours to three per-custom-field
 * lists. Totals and, when enabled, the custom-field sums follow. runUsageReport writes through an
 * atomic device and commits it only when the report ended without an error.
 */
#include "browser/UsageReport.h"

#include "browser/FormSEARCH.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "database/engine/DatabaseState.h"
#include "log/LogWriter.h"
#include "util/Cp1252.h"
#include "util/Format.h"
#include "util/Misc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include "util/AtomicFile.h"
#include <charconv>
#include <cmath>
#include <string_view>
#include <sqlite3.h>

namespace tarvex {
namespace {

QString r8(const QString& t)
{
    // Right-aligns in eight columns; a longer text is kept whole, so it pushes the following
    // columns along.
    return t.size() >= 8 ? t : QString(8 - t.size(), u' ') + t;
}

QString left(const QString& t, int width)
{
    return t.size() >= width ? t : t + QString(width - t.size(), u' ');
}

// Pads the caller's line in place instead of building a padded copy; text already at or past the
// width gets no padding.
void appendLeft(QString& line, QStringView t, int width)
{
    line += t;
    for (qsizetype i = t.size(); i < width; ++i)
        line += u' ';
}

// Lines of USER.OUT; a failed write is a fault of the report.
class ReportFile {
public:
    explicit ReportFile(QIODevice& out) : out_(out) {}
    void line(const QString& text)
    {
        // Checked on every line, so a device that never opened becomes a Fault at the first line
        // written, naming the file when the device is a QFile or an AtomicFileDevice.
        if (!out_.isOpen()) {
            const auto* f = qobject_cast<QFile*>(&out_);
            const auto* a = qobject_cast<AtomicFileDevice*>(&out_);
            const QString name = f ? f->fileName() : a ? a->fileName() : QStringLiteral("USER.OUT");
            throw Fault(QStringLiteral("Unable to create the usage report file %1: %2").arg(name, out_.errorString()));
        }
        // One buffer for every line: no allocation per line.
        buffer_.resize(text.size() + 2);
        // One byte per character fills the first text.size() bytes, which leaves the last two
        // bytes for CR LF.
        toCp1252(text, buffer_.data());
        buffer_[text.size()] = '\r';
        buffer_[text.size() + 1] = '\n';
        // A short write counts as a failure just as an error return does.
        if (out_.write(buffer_) != buffer_.size())
            throw Fault(QStringLiteral("Unable to write the usage report: %1").arg(out_.errorString()));
    }

private:
    QIODevice& out_;
    QByteArray buffer_;
};


// Databases whose file table version is below this are read without the Custom1-3 columns, so
// those fields stay empty in the report.
constexpr float CustomFieldsVersion = 2.05f;

}  // namespace

QString formatHours(float hours)
{
    // Correctly rounded to three decimals, as QString::number does, without
    // its cost per line of a long report.
    char buf[64];
    // Example: 0.25 gives "0.250", which loses its leading zero below to become ".250"; -0.25
    // gives "-0.250" and becomes "-.250"; 12.5 stays "12.500".
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(hours), std::chars_format::fixed, 3);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    QString out;
    if (s.starts_with("0."))
        s.remove_prefix(1);
    else if (s.starts_with("-0.")) {
        out += u'-';
        s.remove_prefix(2);
    }
    out += QLatin1StringView(s.data(), qsizetype(s.size()));
    return out;
}

HoursPair& HoursList::pairFor(const QString& value)
{
    // The same test as MiscStringsAreSame (trimmed, case ignored); a value
    // spelt exactly as one met before needs no key worked out.
    if (const auto spelt = bySpelling_.constFind(value); spelt != bySpelling_.cend())
        return pairs_[*spelt];
    // Example: "  lab a" and "LAB A" both give the key "LAB A" and share one pair, whose value
    // keeps the spelling met first.
    const QString key = trimBlanks(value).toUpper();
    size_t index;
    if (const auto known = byKey_.constFind(key); known != byKey_.cend()) {
        index = *known;
    } else {
        index = pairs_.size();
        pairs_.push_back({value, 0.0f, key});
        byKey_.insert(key, index);
    }
    // Each new spelling is remembered, so the next row spelt the same way is found by the first
    // lookup.
    bySpelling_.insert(value, index);
    return pairs_[index];
}

void UserFormAddCustomFieldHours(App& app, float hours, const QString& value1, const QString& value2,
                                 const QString& value3, HoursList lists[3])
{
    guarded(app, "UserFormAddCustomFieldHours", [&] {
        const QString* values[3] = {&value1, &value2, &value3};
        // Each run's hours go into all three lists, one list per custom field, under that field's
        // value.
        for (int i = 0; i < 3; ++i)
            lists[i].pairFor(*values[i]).hours += hours;
    });
}

void UserCalculateUsage(App& app, QIODevice& out)
{
    guarded(app, "UserCalculateUsage", [&] {
        FormSEARCH& f = searchForm(app);
        ReportFile file(out);
        // One list build for the report: turning "Sort By Date Started" on
        // rebuilds the list with all users, and the rebuild below makes the
        // report's own list. The first is skipped when the second follows
        // with valid inputs (it would only be replaced); with all users, the
        // second keeps the list the first made.
        const int criterion = f.checkedCriterion();
        // Only a change of the date option rebuilds the list; if it is already 2, setting it below
        // builds nothing.
        const bool dateRebuilds = f.optionDate() != 2;
        f.skipDateRebuild_ = criterion != 0 && f.searchInputsValid(criterion);
        f.setOptionDate(2);
        // True only when the date change really rebuilt the list and left no error.
        const bool listJustBuilt = dateRebuilds && !f.skipDateRebuild_ && !app.state.ErrorFlag;
        // Cleared at once, so later date changes rebuild as usual.
        f.skipDateRebuild_ = false;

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

        Hourglass busy(app);
        db::Database database =
            db::Database::open(app.state.UserDatabaseName, app.state.DatabaseOpenExclusive[USER - 1], true);
        const float version = fileTableVersion(database);
        const bool customs = version >= CustomFieldsVersion;

        // With all users (criterion 0), the list just built already is the report's list, so
        // UserFormUpdateList is told to keep it this once.
        f.keepListOnce_ = criterion == 0 && listJustBuilt;
        UserFormUpdateList(app, criterion);
        f.keepListOnce_ = false;
        stopIfFailed(app);
        const UserQuery query = *f.currentQuery();

        // Only the fields the report shows; the custom fields only where the
        // database has them.
        const db::Query sql = query.sqlSelecting(
            customs ? QStringLiteral("Names, Files, Titles, StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3")
                    : QStringLiteral("Names, Files, Titles, StartDateTimes, StopDateTimes"));
        db::Statement st(*database.state()->conn, sql.sql);
        st.bindAll(sql.params);
        float total = 0.0f;
        long long leftOut = 0;
        HoursList lists[3];
        auto text = [&](int column) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), column));
            // A NULL column gives an empty string; text is decoded by its byte count, then trimmed
            // of blanks.
            return p ? trimBlanks(QString::fromUtf8(p, sqlite3_column_bytes(st.get(), column))) : QString();
        };
        QElapsedTimer sinceEvents;
        sinceEvents.start();
        FileInfo& info = app.state.CurrentFileInfo;
        // Columns: Names, Files, Titles, StartDateTimes, StopDateTimes, Custom1-3.
        while (st.step()) {
            const QString user = text(0);
            const QString title = text(2);
            const QString fileName = fileNameOnly(text(1));
            QString c[3];
            if (customs)
                for (int i = 0; i < 3; ++i)
                    c[i] = text(5 + i);
            info.User = user;
            info.Title = title;
            if (customs) {
                info.Custom1 = c[0];
                info.Custom2 = c[1];
                info.Custom3 = c[2];
            }
            app.state.CurrentFileName = fileName;

            const auto* start = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 3));
            const int startSize = sqlite3_column_bytes(st.get(), 3);
            const auto* stop = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 4));
            const int stopSize = sqlite3_column_bytes(st.get(), 4);
            // A run that cannot be measured is listed, marked and left out of
            // the sums; one forgotten stop must not cost the whole report.
            double startDays = 0, stopDays = 0;
            const bool startOk = storedToDayNumber(start, startSize, startDays);
            const bool stopOk = storedToDayNumber(stop, stopSize, stopDays);
            QString unmeasured;
            // Start is checked before stop, so a run lacking both is reported for its start only;
            // an empty column reads "has no", while an unparsable one reads "has no valid".
            if (!startOk)
                unmeasured = startSize > 0 ? QStringLiteral("not counted: has no valid start time")
                                           : QStringLiteral("not counted: has no start time");
            else if (!stopOk)
                unmeasured = stopSize > 0 ? QStringLiteral("not counted: has no valid stop time")
                                          : QStringLiteral("not counted: has no stop time");
            // Day numbers differ in days, so hours are the difference times 24: start 45000.25 and
            // stop 45000.5 give 0.25 days, that is 6 hours.
            const float hours = unmeasured.isEmpty() ? static_cast<float>((stopDays - startDays) * 24.0) : 0.0f;
            if (unmeasured.isEmpty())
                total += hours;
            else
                ++leftOut;

            const QString startText = storedToUsDateTime(start, startSize);
            const QString stopText = storedToUsDateTime(stop, stopSize);
            // Unmeasured runs show "-" in the hours column, right-aligned like the figures.
            const QString h = r8(unmeasured.isEmpty() ? formatHours(hours) : QStringLiteral("-"));
            QString logLine;
            logLine.reserve(160);
            logLine += h;
            for (const QString* t : std::initializer_list<const QString*>{&user, &title, &c[0], &c[1], &c[2], &fileName}) {
                logLine += u' ';
                // In the log, each field is cut to 15 characters and padded to 16 so it lines up
                // under its caption.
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
            for (const QString* t : std::initializer_list<const QString*>{&user, &title, &c[0], &c[1], &c[2], &fileName, &startText, &stopText}) {
                // The file gets every field in full, each preceded by a blank and a tab.
                fileLine += QLatin1String(" \t");
                fileLine += *t;
            }
            if (!unmeasured.isEmpty()) {
                fileLine += QLatin1String(" \t");
                fileLine += unmeasured;
            }
            file.line(fileLine);

            // Custom-field sums take only measured runs, just as the total does.
            if (app.state.SumElapsedHoursUsingCustomFields && unmeasured.isEmpty()) {
                UserFormAddCustomFieldHours(app, hours, c[0], c[1], c[2], lists);
                stopIfFailed(app);
            }
            // Let the log timer and repaints run; often enough to stay
            // responsive, not so often that the report waits on them.
            if (sinceEvents.elapsed() >= 40) {
                QCoreApplication::processEvents();
                sinceEvents.restart();
            }
        }
        // The statement is released before the database closes, so the close does not meet a
        // statement still prepared on its connection.
        st = db::Statement();
        database.close();
        busy.release();
        QCoreApplication::processEvents();

        const QString totalLine = r8(formatHours(total)) + QStringLiteral(" Total Hours For the Selected Range");
        IOWriteLog(app, QString());
        IOWriteLog(app, totalLine);
        file.line(QString());
        file.line(u'"' + totalLine + u'"');
        // Singular and plural wording for the runs left out; nothing is written when none were.
        if (leftOut > 0) {
            const QString leftOutLine =
                leftOut == 1 ? QStringLiteral("1 run left out of the total: it has no valid start or stop time")
                             : QStringLiteral("%1 runs left out of the total: they have no valid start or stop time")
                                   .arg(leftOut);
            IOWriteLog(app, leftOutLine);
            file.line(u'"' + leftOutLine + u'"');
        }
        if (!app.state.SumElapsedHoursUsingCustomFields)
            return;
        const QString labels[3] = {app.ini.CustomLabel1, app.ini.CustomLabel2, app.ini.CustomLabel3};
        for (int i = 0; i < 3; ++i) {
            IOWriteLog(app, QString());
            file.line(QString());
            const QString caption = QStringLiteral("Sum of elapsed hours based on ") + labels[i] + u':';
            IOWriteLog(app, caption);
            file.line(u'"' + caption + u'"');
            for (const HoursPair& p : lists[i]) {
                // Pairs print in the order their values were first met; an empty value prints as
                // "Unknown".
                const QString pair = (p.value.isEmpty() ? QStringLiteral("Unknown") : p.value) + u'\t' +
                                     r8(formatHours(p.hours)) + QStringLiteral(" hours");
                IOWriteLog(app, pair);
                file.line(pair);
            }
        }
    });
}

void runUsageReport(App& app)
{
    const QString path = app.ini.UserDataDirectory + QStringLiteral("/USER.OUT");
    // Written beside USER.OUT and put in its place only when complete: a
    // report cut short (a full disk) leaves the last complete one.
    AtomicFileDevice out(path);
    // The report writes into the pending device; USER.OUT is replaced only when both the report
    // and the commit leave ErrorFlag clear.
    UserCalculateUsage(app, out);
    if (app.state.ErrorFlag)
        return;
    guarded(app, "UserCalculateUsage", [&] { out.commit(); });
    if (!app.state.ErrorFlag)
        app.ui.message(MsgIcon::Information, QStringLiteral("TARVEX"),
                       QStringLiteral("Output saved as tab delimited text in %1").arg(path));
}

}  // namespace tarvex
