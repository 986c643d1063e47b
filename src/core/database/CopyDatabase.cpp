/*
 * Copies the runs of one user database, a file or a server database, into another that is new or
 * already exists. Copier::run checks both databases and refuses to copy a database into itself. It
 * opens the target, or creates it: on a server by making the schema, and for a file under a
 * temporary name that is linked into place only after the copy commits. copyInOneTransaction does
 * all target writes under one savepoint, with a read transaction on the source. It refuses a
 * non-empty target unless appending, then copies the File row, the runs through RunInserter, and
 * the history tables, or notes the history left behind. Each copied table is hashed as sent and
 * again as read back from the target with RowHash; a differing count or hash throws before the
 * savepoint is released.
 */
#include "database/CopyDatabase.h"

#include "common/App.h"
#include "database/Corrections.h"
#include "database/FileInfoData.h"
#include "database/PostgresSchema.h"
#include "database/UserDatabase.h"
#include "database/engine/DatabaseState.h"
#include "database/engine/Engine.h"
#include "database/engine/Postgres.h"
#include "util/AtomicFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace tarvex {

namespace {

// Decides how a run field is hashed and bound: as an integer, as a float's shortest text, or as
// text.
enum class Kind { Long, Single, Text };

struct RunColumn {
    const char* name;
    Kind kind;
};

// The fields of "User" in the table's order; dates go over as the stored
// text, which is the same form on both engines.
constexpr RunColumn kRunColumns[] = {
    {"Rows", Kind::Long},          {"Names", Kind::Text},          {"Files", Kind::Text},
    {"CreatedDates", Kind::Text},  {"ModifiedDates", Kind::Text},  {"Versions", Kind::Single},
    {"Titles", Kind::Text},        {"Descriptions", Kind::Text},   {"StartDateTimes", Kind::Text},
    {"StopDateTimes", Kind::Text}, {"Custom1", Kind::Text},        {"Custom2", Kind::Text},
    {"Custom3", Kind::Text},
};
// The last three entries of kRunColumns; they are left out of the copy unless both databases have
// them.
constexpr int kCustomColumns = 3;
// The index of StartDateTimes in kRunColumns; in a row read with rowid first, it is column 1 +
// kStartColumn.
constexpr int kStartColumn = 8;

// Single-precision fields compare as the float they are: a file keeps the
// float widened to a double, the server the float itself.
std::string floatText(double v)
{
    // to_chars of a float gives the shortest text that reads back as the same float, so 0.1 gives
    // "0.1" whether it was stored as a double or as a float.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, float(v));
    return std::string(buf, res.ptr);
}

// A run's fields as bytes that no two different runs share: each value
// with its kind and length.
class RowHash {
public:
    // The null marker has no length prefix, so it cannot collide with a value, which always starts
    // with a kind letter and a length.
    void null() { h_.addData(QByteArrayView("N;")); }
    void value(char kind, std::string_view bytes)
    {
        char head[24];
        // The kind and length come before the bytes; for example, text "abc" adds "T3:abc;". This
        // way "ab"+"c" and "a"+"bc" hash differently.
        const int n = std::snprintf(head, sizeof head, "%c%zu:", kind, bytes.size());
        h_.addData(QByteArrayView(head, n));
        h_.addData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        h_.addData(QByteArrayView(";"));
    }
    // Integers are hashed as their decimal text, with kind 'I'.
    void integer(std::int64_t v) { value('I', std::to_string(v)); }
    // Field k of a row as it was read.
    void field(const db::Statement& st, int column, Kind kind)
    {
        // Returns through null() or value(); the hash therefore depends on the kind given, not on
        // how the engine stores the value.
        if (st.isNull(column))
            return null();
        switch (kind) {
        case Kind::Long: return integer(st.integer(column));
        case Kind::Single: return value('F', floatText(st.real(column)));
        case Kind::Text: return value('T', st.text(column));
        }
    }
    // A newline closes each row, so a field cannot slide between neighbouring rows.
    void endRow() { h_.addData(QByteArrayView("\n")); }
    // The hex SHA-256 of everything added so far; the sent and read-back hashes are compared as
    // these strings.
    QString hex() const { return QString::fromLatin1(h_.result().toHex()); }

private:
    QCryptographicHash h_{QCryptographicHash::Sha256};
};

QString quoted(const QString& name)
{
    return db::quoteIdentifier(name);
}

// A missing table counts as having no rows; otherwise one fetched row is enough to answer.
bool hasRows(const db::Connection& conn, const QString& table)
{
    if (!conn.hasTable(table))
        return false;
    db::Statement st(conn, QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(quoted(table)));
    return st.step();
}

// Expects the table to exist; the single row of count(*) is read directly.
long long countRows(const db::Connection& conn, const QString& table)
{
    db::Statement st(conn, QStringLiteral("SELECT count(*) FROM %1").arg(quoted(table)));
    st.step();
    return st.integer(0);
}

// What tells two server databases apart: the server (its port and start),
// the database and the instrument.
QString serverIdentity(const db::Connection& conn)
{
    // concat_ws skips NULL parts, such as the address on a local socket connection, so the text
    // stays comparable between two connections to the same server.
    db::Statement st(conn, std::string_view("SELECT concat_ws('/', inet_server_addr(), inet_server_port(), "
                                            "pg_postmaster_start_time(), current_database(), current_schema())"));
    st.step();
    return st.string(0);
}

// The history tables in the order they go over.
const char* const kHistoryTables[] = {kHistoryTable, kDeletedRunsTable, kClosedPeriodsTable};

// Holds the state of one copy; run() is its only entry point and is meant to be called once.
class Copier {
public:
    Copier(App& app, const QString& source, const QString& target, const CopyOptions& options)
        : app_(app), sourceName_(source), targetName_(target), options_(options)
    {
    }

    CopyResult run()
    {
        // A connection string has no file to check for; the open reports it instead.
        if (!db::pg::isConnectionString(sourceName_) && !QFileInfo::exists(sourceName_))
            throw CopyRefused(QStringLiteral("The database %1 was not found.").arg(sourceName_));
        source_ = db::Database::open(sourceName_, false, true);
        const db::Connection& from = *source_.state()->conn;
        if (!from.hasTable(QStringLiteral("User")))
            throw CopyRefused(QStringLiteral("%1 is not a Tarvex user database: it has no table \"User\".")
                                  .arg(source_.fileName()));

        const bool serverTarget = db::pg::isConnectionString(targetName_);
        // Only two existing files are compared here, by canonical path, so a link or relative name
        // pointing at the source is refused too. Two server databases are compared after opening.
        if (!serverTarget && QFileInfo(targetName_).exists()
            && !db::pg::isConnectionString(sourceName_)
            && QFileInfo(targetName_).canonicalFilePath() == QFileInfo(sourceName_).canonicalFilePath())
            throw CopyRefused(QStringLiteral("%1 and %2 are the same database.").arg(sourceName_, targetName_));

        // A dangling symbolic link is opened as an existing target rather than replaced by a new
        // file.
        if (serverTarget)
            openServerTarget();
        else if (QFileInfo::exists(targetName_) || QFileInfo(targetName_).isSymLink())
            target_ = db::Database::open(targetName_, false, false);
        else
            createFileTarget();
        const db::Connection& to = *target_.state()->conn;
        // Two server connections are the same database when their identities match.
        if (from.isServer() && to.isServer() && serverIdentity(from) == serverIdentity(to))
            throw CopyRefused(QStringLiteral("%1 and %2 are the same database.")
                                  .arg(source_.fileName(), target_.fileName()));
        // Also checked for created targets, which have just been given the table.
        if (!to.hasTable(QStringLiteral("User")))
            throw CopyRefused(QStringLiteral("%1 is not a Tarvex user database: it has no table \"User\".")
                                  .arg(target_.fileName()));

        // A failure anywhere in the copy removes a file that this copy created; an existing target
        // keeps only what its transaction leaves.
        try {
            copyInOneTransaction();
        } catch (...) {
            dropCreatedFile();
            throw;
        }
        // temp_ is set only by createFileTarget, so an existing or server target is used in place.
        if (!temp_.isEmpty())
            putCreatedFileInPlace();
        return result_;
    }

private:
    // The instrument's tables as init makes them, when it has none yet; in
    // a transaction of their own, since the copy's needs them to exist.
    void openServerTarget()
    {
        {
            // The setup connection lives only in this block and is closed before the target is
            // opened on its own connection.
            db::pg::Connection setup(targetName_);
            db::pg::Statement has(setup, std::string_view("SELECT to_regclass('\"User\"') IS NOT NULL"));
            has.step();
            // to_regclass gives NULL for a missing table, so the comparison is "t" only when
            // "User" exists.
            if (has.text(0) != "t") {
                // The check's statement is let go before the schema is made on the same
                // connection.
                has = db::pg::Statement();
                const QString createdSchema = createPostgresSchema(setup);
                addUserFileRow(setup, createdSchema, app_.state.ProgramVersionNumber);
                result_.targetCreated = true;
            }
        }
        target_ = db::Database::open(targetName_, false, false);
    }

    // A new file is made under a temporary name beside the target, in the
    // transaction the copy goes on in, and given its name once committed:
    // a copy that fails leaves no file behind.
    void createFileTarget()
    {
        // Any file already at the temporary name is removed, so Database::create starts from
        // nothing.
        temp_ = createTemporaryBeside(targetName_);
        ::unlink(QFile::encodeName(temp_).constData());
        try {
            target_ = db::Database::create(temp_);
            target_.appendTable(userTableDef());
            appendFileTable(app_, USER, target_);
        } catch (...) {
            dropCreatedFile();
            throw;
        }
        // Makes copyInOneTransaction take the source's File row even with --append.
        result_.targetCreated = true;
    }

    // Used from catch blocks, so it must not throw; it also removes the journal file that may
    // remain beside the temporary file.
    void dropCreatedFile() noexcept
    {
        if (temp_.isEmpty())
            return;
        target_.close();
        QFile::remove(temp_);
        QFile::remove(temp_ + QStringLiteral("-journal"));
        temp_.clear();
    }

    void putCreatedFileInPlace()
    {
        // The copy is committed and the file closed before it gets its name, so the target name
        // never shows an unfinished database.
        target_.commitCreate();
        target_.close();
        const QByteArray from = QFile::encodeName(temp_), to = QFile::encodeName(targetName_);
        // A link, not a rename: a file made at the name meanwhile is kept.
        if (::link(from.constData(), to.constData()) != 0) {
            const int err = errno;
            if (err == EEXIST) {
                dropCreatedFile();
                throw CopyRefused(QStringLiteral("%1 was made by another program during the copy; it was left as "
                                                 "it is and nothing was copied.")
                                      .arg(targetName_));
            }
            // If the rename also fails, the temporary file is removed and its error is reported.
            if (::rename(from.constData(), to.constData()) != 0) {
                const int renameErr = errno;
                dropCreatedFile();
                throw CopyRefused(QStringLiteral("Unable to create %1: %2").arg(targetName_, systemReason(renameErr)));
            }
        } else {
            ::unlink(from.constData());
        }
        // Cleared so that a later dropCreatedFile does nothing.
        temp_.clear();
        syncFolderOf(targetName_);
    }

    void copyInOneTransaction()
    {
        db::DatabaseState& tst = *target_.state();
        // Fails before anything is written when the target cannot be written.
        tst.requireWritable();
        db::Connection& to = *tst.conn;
        db::Connection& from = *source_.state()->conn;
        // Every write to the target happens under this savepoint, which is released only at the
        // end; a throw anywhere before leaves it unreleased.
        db::Savepoint write(to);
        // Recorders adding runs to a server wait for the copy, as for each other.
        if (to.isServer())
            db::pg::lockForTransaction(to.server(), db::pg::advisoryKey(QStringLiteral("rows:") + tst.schema));
        // The source is read inside one read transaction, so counts, runs and history come from
        // one state of it.
        db::ReadTransaction snapshot(from);

        // Without --append the target must hold no runs and no history; with it, runs are added
        // after the existing ones.
        if (!options_.append) {
            if (hasRows(to, QStringLiteral("User")))
                throw CopyRefused(
                    QStringLiteral("%1 already holds %2 runs; nothing was copied. Give --append to add the runs of "
                                   "%3 after them.")
                        .arg(target_.fileName())
                        .arg(countRows(to, QStringLiteral("User")))
                        .arg(source_.fileName()));
            for (const char* t : kHistoryTables)
                if (hasRows(to, QString::fromLatin1(t)))
                    throw CopyRefused(QStringLiteral("%1 holds no runs but a history of changes (table \"%2\"); "
                                                     "nothing was copied. Give --append to add the runs to it.")
                                          .arg(target_.fileName(), QString::fromLatin1(t)));
        }

        // The custom fields, where the source has them.
        const bool sourceCustoms = from.hasColumn(QStringLiteral("User"), QStringLiteral("Custom1"));
        const bool targetCustoms = to.hasColumn(QStringLiteral("User"), QStringLiteral("Custom1"));
        // A target without the custom columns is refused only when a source run has a non-empty
        // custom value; if all are empty, the columns are dropped from the copy.
        if (sourceCustoms && !targetCustoms) {
            db::Statement any(from, std::string_view("SELECT 1 FROM \"User\" WHERE coalesce(Custom1, '') <> '' OR "
                                                     "coalesce(Custom2, '') <> '' OR coalesce(Custom3, '') <> '' "
                                                     "LIMIT 1"));
            if (any.step())
                throw CopyRefused(QStringLiteral("%1 is older than the custom fields, and runs of %2 have values in "
                                                 "them; nothing was copied.")
                                      .arg(target_.fileName(), source_.fileName()));
        }
        // 13 columns when both databases have the custom fields, otherwise 10.
        columns_ = int(std::size(kRunColumns)) - (sourceCustoms && targetCustoms ? 0 : kCustomColumns);

        // A database made for the copy takes the source's description of itself.
        if (!options_.append || result_.targetCreated)
            copyFileRow(from, to);
        copyRuns(from, to);
        // Appending never mixes histories: the source's history is only noted as left behind.
        if (options_.append)
            noteHistoryLeftBehind(from);
        else
            copyHistory(from, to);
        snapshot.end();
        // Only marked as changed when runs were actually added.
        if (result_.runs > 0)
            tst.touchTables({QStringLiteral("User")});
        write.release();
    }

    // The source's own row (title, user, description, custom texts) in place
    // of the one a new database gets.
    void copyFileRow(const db::Connection& from, const db::Connection& to)
    {
        // Either side without a File table keeps whatever it has.
        if (!from.hasTable(QStringLiteral("File")) || !to.hasTable(QStringLiteral("File")))
            return;
        const bool customs = from.hasColumn(QStringLiteral("File"), QStringLiteral("Custom1"))
                             && to.hasColumn(QStringLiteral("File"), QStringLiteral("Custom1"));
        const QString columns = customs ? QStringLiteral("Type, Version, Title, \"User\", Description, Custom1, "
                                                         "Custom2, Custom3")
                                        : QStringLiteral("Type, Version, Title, \"User\", Description");
        db::Statement read(from, QStringLiteral("SELECT %1 FROM \"File\"").arg(columns));
        if (!read.step())
            return;
        db::Statement clear(to, std::string_view("DELETE FROM \"File\""));
        clear.step();
        // Five fields, or eight with the custom texts; marks becomes "?1, ?2, ..." up to n.
        const int n = customs ? 8 : 5;
        QString marks;
        for (int k = 1; k <= n; ++k)
            marks += (k > 1 ? QStringLiteral(", ?") : QStringLiteral("?")) + QString::number(k);
        db::Statement put(to, QStringLiteral("INSERT INTO \"File\" (%1) VALUES (%2)").arg(columns, marks));
        for (int k = 0; k < n; ++k) {
            if (read.isNull(k))
                put.bindNull(k + 1);
            else if (k == 1)
                put.bindDouble(k + 1, double(float(read.real(k))));
            else
                put.bindText(k + 1, read.text(k));
        }
        put.step();
    }

    // The first columns_ names of kRunColumns, in table order; the same list is used for reading,
    // inserting and reading back.
    QString runColumnList() const
    {
        QString list;
        for (int k = 0; k < columns_; ++k)
            list += (k ? QStringLiteral(", ") : QString()) + QString::fromLatin1(kRunColumns[k].name);
        return list;
    }

    // The Rows the next appended run gets, and the closed day no appended
    // run may start in.
    void prepareAppend(const db::Connection& to)
    {
        {
            // The last rowid and Rows the target holds before the copy; both stay 0 when it has no
            // runs.
            db::Statement last(to, std::string_view("SELECT rowid, Rows FROM \"User\" ORDER BY rowid DESC LIMIT 1"));
            if (last.step()) {
                lastRowidBefore_ = last.integer(0);
                lastRows_ = last.isNull(1) ? 0 : last.integer(1);
            }
        }
        // closedThrough_ keeps the first ten characters of the latest Through, and runs are
        // compared against it as text.
        if (to.hasTable(QString::fromLatin1(kClosedPeriodsTable))) {
            db::Statement closed(to, std::string_view("SELECT max(Through) FROM \"Closed Periods\""));
            if (closed.step() && !closed.isNull(0))
                closedThrough_ = std::string(closed.text(0)).substr(0, 10);
        }
    }

    void copyRuns(const db::Connection& from, const db::Connection& to)
    {
        if (options_.append)
            prepareAppend(to);
        const QString columns = runColumnList();
        // Counted inside the source's read transaction, so it must equal the number of rows the
        // loop reads.
        sourceRuns_ = countRows(from, QStringLiteral("User"));
        // Appended runs get lastRows_+1 onward, so the last one would be lastRows_ + sourceRuns_.
        // For example, lastRows_ 2147483000 with 1000 runs would pass the 32-bit limit.
        if (options_.append && lastRows_ + sourceRuns_ > std::numeric_limits<std::int32_t>::max())
            throw CopyRefused(QStringLiteral("%1 runs after the last Rows of %2 (%3) would pass the largest Rows "
                                             "number; nothing was copied.")
                                  .arg(sourceRuns_)
                                  .arg(target_.fileName())
                                  .arg(lastRows_));

        // rowid comes first, so field k is at column 1 + k.
        db::Statement read(from, QStringLiteral("SELECT rowid, %1 FROM \"User\" ORDER BY rowid").arg(columns));
        // The source's rowids are kept only when not appending; fromFile selects how
        // single-precision values are bound.
        RunInserter insert(to, columns, columns_, !options_.append, !from.isServer());
        RowHash hash;
        std::int64_t rows = lastRows_;
        while (read.step()) {
            const std::int64_t rowid = read.integer(0);
            std::optional<std::int64_t> newRows;
            // Appended runs are numbered in the source's rowid order, one after another, following
            // the target's last Rows.
            if (options_.append) {
                newRows = ++rows;
                if (!closedThrough_.empty() && !read.isNull(1 + kStartColumn)) {
                    const std::string_view start = read.text(1 + kStartColumn);
                    // A run whose start is on or before the closed day refuses the whole copy; a
                    // start shorter than ten characters is not compared.
                    if (start.size() >= 10 && start.substr(0, 10) <= std::string_view(closedThrough_))
                        throw CopyRefused(
                            QStringLiteral("Run %1 of %2 (start %3) would go into the period of %4 closed through "
                                           "%5; nothing was copied. Runs are added to a closed period only by "
                                           "import --append with --closed-ok and a reason.")
                                .arg(rowid)
                                .arg(source_.fileName())
                                .arg(QString::fromUtf8(start.data(), qsizetype(start.size())))
                                .arg(target_.fileName())
                                .arg(QString::fromStdString(closedThrough_)));
                }
            } else {
                // The rowid is hashed only when it is kept, matching what verifyRuns reads back.
                hash.integer(rowid);
            }
            for (int k = 0; k < columns_; ++k) {
                // The Rows hashed is the one the target receives, not the source's.
                if (k == 0 && newRows)
                    hash.integer(*newRows);
                else
                    hash.field(read, 1 + k, kRunColumns[k].kind);
            }
            hash.endRow();
            insert.add(read, rowid, newRows);
            // A run without Rows counts as 0 in the first and last Rows reported.
            const std::int32_t stored = newRows ? std::int32_t(*newRows)
                                                : (read.isNull(1) ? 0 : std::int32_t(read.integer(1)));
            if (result_.runs == 0)
                result_.firstRows = stored;
            result_.lastRows = stored;
            ++result_.runs;
            // Progress is reported every 1000 runs and once more at the end with the total.
            if (options_.progress && result_.runs % 1000 == 0)
                options_.progress(result_.runs);
        }
        insert.finish();
        if (options_.progress)
            options_.progress(result_.runs);
        result_.checksum = hash.hex();
        // Runs inside the open savepoint, so a mismatch throws before anything is kept.
        verifyRuns(to);
    }

    // The runs as the target now holds them, read back inside the copy's
    // transaction: the same number, the same checksum, or nothing stays.
    void verifyRuns(const db::Connection& to)
    {
        // When appending, only rows after the previous last rowid are read back; otherwise the
        // minimum int64 takes the whole table, which held no runs before.
        db::Statement back(to, QStringLiteral("SELECT rowid, %1 FROM \"User\" WHERE rowid > ?1 ORDER BY rowid")
                                   .arg(runColumnList()));
        back.bindInt64(1, options_.append ? lastRowidBefore_ : std::numeric_limits<std::int64_t>::min());
        RowHash hash;
        long long n = 0;
        while (back.step()) {
            // Hashed field by field exactly as copyRuns did, so equal data gives equal checksums
            // across engines.
            if (!options_.append)
                hash.integer(back.integer(0));
            for (int k = 0; k < columns_; ++k)
                hash.field(back, 1 + k, kRunColumns[k].kind);
            hash.endRow();
            ++n;
        }
        // The count must match both the source's count and the number sent.
        if (n != sourceRuns_ || n != result_.runs)
            throw CopyRefused(QStringLiteral("%1 holds %2 runs after the copy where %3 has %4; the copy was rolled "
                                             "back and nothing was stored.")
                                  .arg(target_.fileName())
                                  .arg(n)
                                  .arg(source_.fileName())
                                  .arg(sourceRuns_));
        // Single-precision fields hash through floatText on both sides, so a file's widened double
        // and a server's float give the same text.
        if (hash.hex() != result_.checksum)
            throw CopyRefused(QStringLiteral("The runs read back from %1 differ from those of %2 (checksum %3 where "
                                             "%4 was sent); the copy was rolled back and nothing was stored.")
                                  .arg(target_.fileName(), source_.fileName(), hash.hex(), result_.checksum));
    }

    // Into a file one prepared insert reused, a row at a time; into a
    // server one COPY, whose rows go in large pieces of one request.
    class RunInserter {
    public:
        // Column names for COPY are quoted here; with no rowid, mid(2) drops the leading ", ".
        RunInserter(const db::Connection& to, const QString& columns, int fields, bool keepRowid, bool fromFile)
            : to_(to), fields_(fields), keepRowid_(keepRowid), fromFile_(fromFile)
        {
            if (to.isServer()) {
                QString quotedColumns;
                for (int k = 0; k < fields; ++k)
                    quotedColumns += QStringLiteral(", \"%1\"").arg(QLatin1String(kRunColumns[k].name));
                // A COPY gives the identity column the values it is sent.
                copy_ = std::make_unique<db::pg::CopyIn>(
                    to.server(), QStringLiteral("COPY \"User\" (%1%2) FROM STDIN")
                                     .arg(keepRowid ? QStringLiteral("rowid") : QString(),
                                          keepRowid ? quotedColumns : quotedColumns.mid(2))
                                     .toStdString());
                return;
            }
            QString marks;
            // One parameter per field, plus one for the rowid when it is kept first.
            for (int p = 1; p <= fields + (keepRowid ? 1 : 0); ++p)
                marks += (p > 1 ? QStringLiteral(", ?") : QStringLiteral("?")) + QString::number(p);
            one_ = db::Statement(to, QStringLiteral("INSERT INTO \"User\" (%1%2) VALUES (%3)")
                                         .arg(keepRowid ? QStringLiteral("rowid, ") : QString(), columns, marks));
        }

        void add(const db::Statement& read, std::int64_t rowid, std::optional<std::int64_t> newRows)
        {
            // COPY takes the values as text in column order, with null() marking NULLs.
            if (copy_) {
                if (keepRowid_)
                    copy_->text(std::to_string(rowid));
                for (int k = 0; k < fields_; ++k) {
                    const int c = 1 + k;
                    if (k == 0 && newRows)
                        copy_->text(std::to_string(*newRows));
                    else if (read.isNull(c))
                        copy_->null();
                    else if (kRunColumns[k].kind == Kind::Long)
                        copy_->text(std::to_string(read.integer(c)));
                    else if (kRunColumns[k].kind == Kind::Single)
                        copy_->text(floatText(read.real(c)));
                    else
                        copy_->text(read.text(c));
                }
                copy_->endRow();
                return;
            }
            // Parameter numbers run ahead of field numbers by one when the rowid takes place 1.
            int p = 1;
            if (keepRowid_)
                one_.bindInt64(p++, rowid);
            for (int k = 0; k < fields_; ++k, ++p) {
                const int c = 1 + k;
                if (k == 0 && newRows)
                    one_.bindInt64(p, *newRows);
                else if (read.isNull(c))
                    one_.bindNull(p);
                else if (kRunColumns[k].kind == Kind::Long)
                    one_.bindInt64(p, read.integer(c));
                else if (kRunColumns[k].kind == Kind::Single)
                    // A file's double as it is; a server's float as the program widens one.
                    one_.bindDouble(p, fromFile_ ? read.real(c) : double(float(read.real(c))));
                else
                    one_.bindText(p, read.text(c));
            }
            one_.step();
            // Reset after each step so the same prepared insert takes the next run.
            one_.reset();
        }

        // Does nothing for a file target, whose inserts are already done.
        void finish()
        {
            if (!copy_)
                return;
            copy_->finish();
            copy_.reset();
            if (keepRowid_) {
                // The identity goes on after the runs given their own rowids.
                db::Statement next(to_, std::string_view(
                    "SELECT setval(pg_get_serial_sequence('\"User\"', 'rowid'), max(rowid)) FROM \"User\" "
                    "HAVING max(rowid) IS NOT NULL"));
                // HAVING yields no row for an empty table, so setval is not called with a NULL.
                next.step();
            }
        }

    private:
        const db::Connection& to_;
        int fields_;
        bool keepRowid_, fromFile_;
        db::Statement one_;
        std::unique_ptr<db::pg::CopyIn> copy_;
    };

    // The history tables, where the source has them and the target can
    // hold them; ids and rowids as they were, so the hash chain still holds.
    void copyHistory(const db::Connection& from, const db::Connection& to)
    {
        // Indexed in parallel with kHistoryTables: history entries, deleted runs and closed
        // periods.
        long long* counts[] = {&result_.historyEntries, &result_.deletedRuns, &result_.closedPeriods};
        bool made = false;
        for (size_t t = 0; t < std::size(kHistoryTables); ++t) {
            const QString table = QString::fromLatin1(kHistoryTables[t]);
            // Source tables that are missing or empty are skipped and leave their count at 0.
            if (!hasRows(from, table))
                continue;
            if (!to.hasTable(table)) {
                // A server target never gets the tables made here; a file target gets all of them
                // on the first table that needs them.
                if (to.isServer()) {
                    result_.notes << QStringLiteral("The %1 rows of \"%2\" stay in %3 only: the server database has "
                                                    "no table for them.")
                                         .arg(countRows(from, table))
                                         .arg(table, source_.fileName());
                    continue;
                }
                if (!made)
                    ensureCorrectionTables(target_);
                made = true;
            }
            *counts[t] = copyTable(from, to, table);
        }
        // A deleted run's id is never given again, also after a purge.
        if (!from.isServer() && !to.isServer() && result_.deletedRuns > 0) {
            db::Statement seq(from, std::string_view("SELECT seq FROM sqlite_sequence WHERE name = 'Deleted Runs'"));
            if (seq.step()) {
                db::Statement put(to, std::string_view(
                    "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'Deleted Runs'"));
                put.bindInt64(1, seq.integer(0));
                put.step();
            }
        }
    }

    // A table copied column by column, each value as its kind; read back
    // and compared as the runs are.
    long long copyTable(const db::Connection& from, const db::Connection& to, const QString& table)
    {
        // Rows go in the order of their first column, and all columns are taken in the source's
        // order.
        db::Statement read(from, QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(quoted(table)));
        db::Statement insert;
        std::vector<db::ColumnKind> kinds;
        QStringList names;
        RowHash sent;
        long long n = 0;
        while (read.step()) {
            // The insert is built from the first row's column names and declared kinds, so an
            // empty table never builds one.
            if (!insert) {
                QString marks;
                for (int c = 0; c < read.columnCount(); ++c) {
                    names << read.columnName(c);
                    kinds.push_back(read.declaredKind(c));
                    marks += (c ? QStringLiteral(", ?") : QStringLiteral("?")) + QString::number(c + 1);
                }
                QStringList quotedNames;
                for (const QString& name : names)
                    quotedNames << quoted(name);
                insert = db::Statement(to, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                               .arg(quoted(table), quotedNames.join(QStringLiteral(", ")), marks));
            }
            for (int c = 0; c < int(names.size()); ++c) {
                // A column named Versions is handled as single precision, whatever its declared
                // kind.
                const bool single = names[c] == QLatin1String("Versions");
                if (read.isNull(c))
                    insert.bindNull(c + 1);
                else if (kinds[size_t(c)] == db::ColumnKind::Long)
                    insert.bindInt64(c + 1, read.integer(c));
                else if (kinds[size_t(c)] == db::ColumnKind::Single || single)
                    insert.bindDouble(c + 1, single ? double(float(read.real(c))) : read.real(c));
                else
                    insert.bindText(c + 1, read.text(c));
                // The sent hash uses the source's values; the read-back hash uses the target's
                // values, with the same rule.
                hashValue(sent, read, c, single);
            }
            sent.endRow();
            insert.step();
            insert.reset();
            ++n;
        }
        // No row was read, so there is nothing to compare.
        if (names.isEmpty())
            return 0;
        QStringList quotedNames;
        for (const QString& name : names)
            quotedNames << quoted(name);
        // Read back by the same named columns, in the same order as sent.
        db::Statement back(to, QStringLiteral("SELECT %1 FROM %2 ORDER BY 1")
                                   .arg(quotedNames.join(QStringLiteral(", ")), quoted(table)));
        RowHash got;
        long long m = 0;
        while (back.step()) {
            for (int c = 0; c < int(names.size()); ++c)
                hashValue(got, back, c, names[c] == QLatin1String("Versions"));
            got.endRow();
            ++m;
        }
        // A differing row count or hash throws inside the savepoint.
        if (m != n || got.hex() != sent.hex())
            throw CopyRefused(QStringLiteral("The table \"%1\" read back from %2 differs from that of %3; the copy "
                                             "was rolled back and nothing was stored.")
                                  .arg(table, target_.fileName(), source_.fileName()));
        return n;
    }

    // Only two forms are used: a Versions value as its float's text, and anything else as the
    // engine's text of the value.
    static void hashValue(RowHash& hash, const db::Statement& st, int c, bool single)
    {
        if (st.isNull(c))
            hash.null();
        else if (single)
            hash.value('F', floatText(st.real(c)));
        else
            hash.value('T', st.text(c));
    }

    // Fills the notes only: with --append, each non-empty history table of the source is reported
    // with its row count.
    void noteHistoryLeftBehind(const db::Connection& from)
    {
        for (const char* t : kHistoryTables) {
            const QString table = QString::fromLatin1(t);
            if (hasRows(from, table))
                result_.notes << QStringLiteral("The %1 rows of \"%2\" stay in %3 only: a history of changes is "
                                                "not added to another database's.")
                                     .arg(countRows(from, table))
                                     .arg(table, source_.fileName());
        }
    }

    App& app_;
    QString sourceName_, targetName_;
    CopyOptions options_;
    db::Database source_, target_;
    QString temp_;  // the new file, until it is given the target's name
    CopyResult result_;
    // How many leading kRunColumns entries take part in the copy; set once the custom-field check
    // is done.
    int columns_ = 0;
    long long sourceRuns_ = 0;
    // Set only when appending; both stay 0 for a target with no runs.
    std::int64_t lastRowidBefore_ = 0, lastRows_ = 0;
    std::string closedThrough_;
};

}  // namespace

// Each call makes its own Copier, so no state carries over from one copy to the next.
CopyResult copyUserDatabase(App& app, const QString& source, const QString& target, const CopyOptions& options)
{
    return Copier(app, source, target, options).run();
}

}  // namespace tarvex
