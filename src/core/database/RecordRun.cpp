#include "database/RecordRun.h"

#include "database/Corrections.h"
#include "database/FileInfoData.h"
#include "database/Spool.h"

#include "database/engine/DatabaseState.h"
#include "exchange/Exchange.h"


#include <cmath>
#include <limits>

namespace tarvex {

QString cutToField(const QString& text, qsizetype size)
{
    if (text.size() <= size)
        return text;
    return text.left(text.at(size - 1).isHighSurrogate() ? size - 1 : size);
}

QString storedRunDate(const QString& text, const char* field)
{
    if (text.trimmed().isEmpty())
        return QString();
    const QByteArray bytes = text.trimmed().toUtf8();
    const auto stored = exchangeDateToStored(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!stored || stored->empty())
        throw RunRefused{QStringLiteral("%1 \"%2\" is not a date").arg(QLatin1String(field), text)};
    return QString::fromStdString(*stored);
}

namespace {

QString cut(const QString& text, qsizetype size)
{
    return cutToField(text, size);
}

QString storedDate(const QString& text, const char* field, const QString& blank)
{
    const QString stored = storedRunDate(text, field);
    return stored.isEmpty() ? blank : stored;
}

// A run's fields as they are stored: checked, converted and cut.
struct StoredRun {
    QString user, file, title, description, custom[3];
    QString start, stop, created, modified;  // stop blank: an open run
};

StoredRun storedRun(const RunRecord& run, const QString& nowStored, bool open)
{
    StoredRun r;
    r.user = cut(run.user, 64);
    r.file = cut(run.file, 128);
    r.title = cut(run.title, 64);
    r.description = cut(run.description, 255);
    for (int i = 0; i < 3; ++i)
        r.custom[i] = cut(run.custom[i], 64);
    r.start = storedDate(run.start, "StartDateTimes", QString());
    if (!open)
        r.stop = storedDate(run.stop, "StopDateTimes", QString());
    r.created = storedDate(run.created, "CreatedDates", nowStored);
    r.modified = storedDate(run.modified, "ModifiedDates", nowStored);
    // A value that export could write but import not read back is no value.
    if (run.version && !std::isfinite(*run.version))
        throw RunRefused{QStringLiteral("Versions (%1) is not a finite number").arg(double(*run.version))};
    if (r.start.isEmpty())
        throw RunRefused{QStringLiteral("StartDateTimes is blank")};
    if (!open && r.stop.isEmpty())
        throw RunRefused{QStringLiteral("StopDateTimes is blank")};
    return r;
}

// A write to the User table of a database that File > Open would open,
// rolled back unless committed. Immediate: what is read inside it (the last
// Rows, the open runs) is read under the write lock, so two recorders at
// once never give one number twice or stop one run twice.
class UserWrite {
public:
    UserWrite(db::Database& database, float programVersion) : state_(*database.state())
    {
        state_.requireWritable();
        state_.conn->exec(state_.isServer() ? "BEGIN" : "BEGIN IMMEDIATE");
        open_.conn = state_.conn.get();
        const QString why = userDatabaseRefusal(database, programVersion);
        if (!why.isEmpty())
            throw DatabaseRefused(why);
    }

    // On a server the transaction's lock stands for the file's write lock:
    // recorders at once take Rows (and stop open runs) one after another.
    // Taken as late as it can be, since every recorder waits for it; what
    // is read under it is only what the lock keeps consistent.
    void lockRows()
    {
        if (state_.isServer())
            db::pg::lockForTransaction(state_.conn->server(), db::pg::advisoryKey(QStringLiteral("rows:") + state_.schema));
    }

    db::Connection& conn() { return *state_.conn; }
    // Open runs are found through an index of them alone, made by the first
    // start or stop: a stop then reads a few records, not the whole table.
    void indexOpenRuns()
    {
        // A server's schema has its indexes from the start, and a recorder
        // may not make one.
        if (state_.isServer())
            return;
        conn().exec("CREATE INDEX IF NOT EXISTS \"User Open Runs\" ON \"User\" (StartDateTimes) "
                    "WHERE StopDateTimes IS NULL");
    }
    // A run's key, for a run sent to a server: one already there was
    // stored by an earlier send whose reply was lost. A file keeps no key.
    void checkKey(const QString& key)
    {
        if (!key.isEmpty() && state_.isServer() && runKeyStored(state_.conn->server(), key))
            throw RunAlreadyStored{key};
    }
    void storeKey(const QString& key, std::int64_t rowid)
    {
        if (!key.isEmpty() && state_.isServer())
            storeRunKey(state_.conn->server(), key, rowid);
    }
    void commit()
    {
        state_.touchTables({QStringLiteral("User")});
        conn().exec("COMMIT");
        open_.conn = nullptr;
    }

private:
    // Rolls back what was begun, also when the constructor throws.
    struct Open {
        db::Connection* conn = nullptr;
        ~Open()
        {
            if (conn)
                conn->execQuietly("ROLLBACK");
        }
    };
    db::DatabaseState& state_;
    Open open_;
};

// Rows of the next record: 1 for the first, else the last record's plus one.
std::int32_t nextRows(const db::Connection& conn)
{
    db::Statement last(conn, std::string_view("SELECT Rows FROM \"User\" ORDER BY rowid DESC LIMIT 1"));
    if (!last.step() || last.isNull(0))
        return 1;
    const std::int64_t next = last.integer(0) + 1;
    // Rows is a Long: a number past its range is refused, not wrapped.
    if (next > std::numeric_limits<std::int32_t>::max())
        throw RunRefused{QStringLiteral("the last record's Rows (%1) leaves no next number").arg(next - 1)};
    return static_cast<std::int32_t>(next);
}

// Adds the record; returns its rowid. A blank stop is stored as none.
std::int64_t insertRun(const db::Connection& conn, const StoredRun& r, std::int32_t rows, float version)
{
    // Databases older than the custom fields have no place for them.
    const bool customs = conn.hasColumn("User", "Custom1");
    db::Statement insert(conn, customs ? std::string_view(
        "INSERT INTO \"User\" (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, Descriptions, "
        "StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)")
                                       : std::string_view(
        "INSERT INTO \"User\" (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, Descriptions, "
        "StartDateTimes, StopDateTimes) VALUES (?,?,?,?,?,?,?,?,?,?)"));
    std::vector<db::Value> values = {db::Value(rows), r.user, r.file, r.created, r.modified, db::Value(version),
                                     r.title, r.description, r.start,
                                     r.stop.isEmpty() ? db::Value() : db::Value(r.stop)};
    if (customs)
        values.insert(values.end(), {r.custom[0], r.custom[1], r.custom[2]});
    insert.bindAll(values);
    insert.step();
    return conn.lastInsertRowid();
}

std::vector<OpenRun> readOpenRuns(const db::Connection& conn)
{
    std::vector<OpenRun> open;
    db::Statement st(conn, std::string_view("SELECT rowid, Names, Files, Titles, StartDateTimes FROM \"User\" "
                                            "WHERE StopDateTimes IS NULL ORDER BY StartDateTimes, rowid"));
    while (st.step())
        open.push_back({st.integer(0), st.column(1, db::ColumnKind::Text).toString(),
                        st.column(2, db::ColumnKind::Text).toString(), st.column(3, db::ColumnKind::Text).toString(),
                        st.column(4, db::ColumnKind::Text).toString()});
    return open;
}

QString openRunsText(const std::vector<OpenRun>& runs)
{
    QString text;
    for (const OpenRun& r : runs)
        text += QStringLiteral("\n  id %1: user \"%2\", data file \"%3\", started %4")
                    .arg(r.id)
                    .arg(r.user, r.file, r.start);
    return text;
}

}  // namespace

std::int32_t recordRun(db::Database& database, const RunRecord& run, const QString& nowStored, float programVersion,
                       const ClosedPeriodConsent* consent, const QString& runKey)
{
    const StoredRun r = storedRun(run, nowStored, false);
    UserWrite write(database, programVersion);
    ClosedPeriodGuard closed(database, consent ? *consent : ClosedPeriodConsent{});
    closed.require(r.start, QStringLiteral("the run (start %1)").arg(r.start));
    write.lockRows();
    write.checkKey(runKey);
    const std::int32_t rows = nextRows(write.conn());
    const std::int64_t id = insertRun(write.conn(), r, rows, run.version.value_or(programVersion));
    write.storeKey(runKey, id);
    if (closed.isClosed(r.start))
        closed.added(id);
    write.commit();
    return rows;
}

std::int64_t startRun(db::Database& database, const RunRecord& run, const QString& nowStored, float programVersion,
                      const ClosedPeriodConsent* consent, const QString& runKey)
{
    const StoredRun r = storedRun(run, nowStored, true);
    UserWrite write(database, programVersion);
    ClosedPeriodGuard closed(database, consent ? *consent : ClosedPeriodConsent{});
    closed.require(r.start, QStringLiteral("the run (start %1)").arg(r.start));
    write.lockRows();
    write.checkKey(runKey);
    write.indexOpenRuns();
    const std::int64_t id = insertRun(write.conn(), r, nextRows(write.conn()), run.version.value_or(programVersion));
    write.storeKey(runKey, id);
    if (closed.isClosed(r.start))
        closed.added(id);
    write.commit();
    return id;
}

std::vector<OpenRun> openRuns(db::Database& database)
{
    db::Connection& conn = *database.state()->conn;
    db::ReadTransaction snapshot(conn);
    std::vector<OpenRun> open = readOpenRuns(conn);
    snapshot.end();
    return open;
}

OpenRun stopRun(db::Database& database, const RunSelector& selector, const QString& stop, const QString& nowStored,
                float programVersion, const ClosedPeriodConsent* consent, const QString& runKey)
{
    const QString stopStored = storedDate(stop, "StopDateTimes", QString());
    if (stopStored.isEmpty())
        throw RunRefused{QStringLiteral("StopDateTimes is blank")};
    UserWrite write(database, programVersion);
    write.indexOpenRuns();
    write.lockRows();
    write.checkKey(runKey);
    const std::vector<OpenRun> open = readOpenRuns(write.conn());
    // Compared as recorded: cut to the field, blanks around ignored.
    const QString wanted = selector.text.left(selector.by == RunSelector::By::File ? 128 : 64).trimmed();
    std::vector<OpenRun> fit;
    for (const OpenRun& r : open) {
        const bool fits = selector.by == RunSelector::By::Only || (selector.by == RunSelector::By::Id && r.id == selector.id)
                          || (selector.by == RunSelector::By::User
                              && r.user.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
                          || (selector.by == RunSelector::By::File
                              && r.file.trimmed().compare(wanted, Qt::CaseInsensitive) == 0);
        if (fits)
            fit.push_back(r);
    }
    if (fit.size() != 1) {
        QString what;
        switch (selector.by) {
        case RunSelector::By::Only: what = QStringLiteral("the open run"); break;
        case RunSelector::By::Id: what = QStringLiteral("run %1").arg(selector.id); break;
        case RunSelector::By::User: what = QStringLiteral("the open run of user \"%1\"").arg(wanted); break;
        case RunSelector::By::File: what = QStringLiteral("the open run of data file \"%1\"").arg(wanted); break;
        }
        if (open.empty())
            throw NoOpenRun{QStringLiteral("Cannot stop %1: no run is open.").arg(what), {}};
        if (fit.empty())
            throw NoOpenRun{QStringLiteral("Cannot stop %1: it is not open. The open runs:%2")
                                .arg(what, openRunsText(open)),
                            open};
        throw NoOpenRun{QStringLiteral("Cannot stop %1: %2 open runs fit; give the id of one:%3")
                            .arg(what)
                            .arg(fit.size())
                            .arg(openRunsText(fit)),
                        fit};
    }
    const OpenRun& run = fit.front();
    // Both in the stored form, whose order is that of the times.
    if (stopStored < run.start)
        throw RunRefused{QStringLiteral("the stop %1 is before run %2's start %3").arg(stopStored).arg(run.id).arg(run.start)};
    ClosedPeriodGuard closed(database, consent ? *consent : ClosedPeriodConsent{});
    closed.require(run.start, QStringLiteral("run %1 (start %2)").arg(run.id).arg(run.start));
    db::Statement update(write.conn(), std::string_view("UPDATE \"User\" SET StopDateTimes = ?, ModifiedDates = ? "
                                                        "WHERE rowid = ? AND StopDateTimes IS NULL"));
    update.bindAll({stopStored, nowStored});
    update.bindInt64(3, run.id);
    update.step();
    update = db::Statement();
    write.storeKey(runKey, run.id);
    if (closed.isClosed(run.start))
        closed.stopped(run.id, QString(), stopStored);
    write.commit();
    return run;
}

QString runAsExchangeLine(const RunRecord& run)
{
    auto q = [](const QString& s) {
        QString t = s;
        t.replace(u'"', u'\'');
        return u'"' + t + u'"';
    };
    const QString version = run.version ? QString::number(double(*run.version)) : QString();
    return QStringList{QStringLiteral("0"), q(run.user), q(run.file), q(run.created), q(run.modified), version,
                       q(run.title), q(run.description), q(run.start), q(run.stop), q(run.custom[0]),
                       q(run.custom[1]), q(run.custom[2])}
        .join(u',');
}

}  // namespace tarvex
