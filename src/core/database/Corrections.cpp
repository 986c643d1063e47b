#include "database/Corrections.h"

#include "database/engine/Database.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

namespace tarvex {
namespace {

std::function<QDateTime()>& clock()
{
    static std::function<QDateTime()> c;
    return c;
}

}  // namespace

ChangeAuthor thisProcessAuthor(const QString& name)
{
    ChangeAuthor a;
    a.login = qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME", qEnvironmentVariable("USERNAME")));
    a.name = name.trimmed();
    a.program = QCoreApplication::instance() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                             : QStringLiteral("tarvex");
    a.host = QSysInfo::machineHostName();
    return a;
}

QString authorText(const ChangeAuthor& a)
{
    const QString where = QStringLiteral("%1@%2, %3").arg(a.login, a.host, a.program);
    return a.name.isEmpty() ? where : QStringLiteral("%1 (%2)").arg(a.name, where);
}

QString runFieldColumn(RunField field)
{
    static const char* const names[] = {"Names",          "Files",         "Titles",  "Descriptions", "StartDateTimes",
                                        "StopDateTimes", "Custom1",       "Custom2", "Custom3"};
    return QString::fromLatin1(names[int(field)]);
}

QString runFieldOption(RunField field)
{
    static const char* const names[] = {"user",  "data-file", "title",   "description", "start",
                                        "stop",  "custom1",   "custom2", "custom3"};
    return QString::fromLatin1(names[int(field)]);
}

std::optional<RunField> runFieldOfColumn(const QString& column)
{
    for (int i = 0; i < kRunFieldCount; ++i)
        if (runFieldColumn(RunField(i)).compare(column, Qt::CaseInsensitive) == 0)
            return RunField(i);
    return std::nullopt;
}

QString& RunFields::operator[](RunField f)
{
    switch (f) {
    case RunField::User: return user;
    case RunField::File: return file;
    case RunField::Title: return title;
    case RunField::Description: return description;
    case RunField::Start: return start;
    case RunField::Stop: return stop;
    case RunField::Custom1: return custom[0];
    case RunField::Custom2: return custom[1];
    case RunField::Custom3: return custom[2];
    }
    return user;
}

const QString& RunFields::operator[](RunField f) const { return const_cast<RunFields&>(*this)[f]; }

bool RunFields::operator==(const RunFields& o) const
{
    for (int i = 0; i < kRunFieldCount; ++i)
        if ((*this)[RunField(i)] != o[RunField(i)])
            return false;
    return true;
}

QString changeKindName(ChangeKind kind)
{
    static const char* const names[] = {"edit", "delete", "restore", "add", "close-period", "purge"};
    return QString::fromLatin1(names[int(kind)]);
}

void setCorrectionsClock(std::function<QDateTime()> c) { clock() = std::move(c); }

// Stubs, filled in next.
std::optional<StoredRunRow> readRun(db::Database&, std::int64_t) { return std::nullopt; }
AmendResult amendRun(db::Database&, std::int64_t, const RunFields&, const ChangeAuthor&, const QString&, bool)
{
    throw CorrectionRefused{QStringLiteral("Editing runs is not available yet.")};
}
DeleteResult deleteRunsKeeping(db::Database&, const std::vector<std::int64_t>&, const ChangeAuthor&, const QString&,
                               bool)
{
    throw CorrectionRefused{QStringLiteral("Deleting runs is not available yet.")};
}
std::vector<DeletedRun> deletedRuns(db::Database&, QDate, QDate) { return {}; }
RestoreResult restoreRun(db::Database&, std::int64_t, const ChangeAuthor&, const QString&, bool)
{
    throw CorrectionRefused{QStringLiteral("Restoring runs is not available yet.")};
}
std::vector<HistoryEntry> runHistory(db::Database&, std::int64_t) { return {}; }
std::vector<HistoryEntry> historyInRange(db::Database&, QDate, QDate) { return {}; }
ClosedPeriod closePeriod(db::Database&, QDate, const ChangeAuthor&, const QString&)
{
    throw CorrectionRefused{QStringLiteral("Closing periods is not available yet.")};
}
std::vector<ClosedPeriod> closedPeriods(db::Database&) { return {}; }
std::optional<QDate> closedThrough(db::Database&) { return std::nullopt; }
bool startsInClosedPeriod(const std::optional<QDate>& through, const QString& storedStart)
{
    return through && !storedStart.isEmpty() && QDate::fromString(storedStart.left(10), Qt::ISODate) <= *through;
}
PurgeResult purgeBefore(db::Database&, QDate, const ChangeAuthor&, const QString&) { return {}; }
std::optional<HistoryBreak> checkHistory(db::Database&) { return std::nullopt; }
std::vector<BillingChange> changedAfterBilling(db::Database&) { return {}; }
QStringList billingChangeLines(const std::vector<BillingChange>&) { return {}; }
void ensureCorrectionTables(db::Database&) {}

}  // namespace tarvex
