/*
 * Opens a database file through SQLite's C API and runs one-shot queries against it. integer and
 * text read column 0 of the first row. rows flattens every row into one comparable string, exec
 * runs statements that return nothing, and hasTable looks the name up in sqlite_master. Each query
 * prepares, steps and finalizes its own statement, so only the connection stays open between
 * calls, and the destructor closes it.
 */
#pragma once
// A user database file as another tool sees it: SQLite's C API directly,
// without the program's engine layer, to check what is really stored.
#include <QFile>
#include <QString>
#include <QStringList>
#include <sqlite3.h>

namespace tarvex::test {

struct Raw {
    sqlite3* db = nullptr;
    explicit Raw(const QString& path, bool readOnly = true)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, nullptr);
    }
    ~Raw() { sqlite3_close(db); }
    long long integer(const QString& sql) const
    {
        sqlite3_stmt* st = nullptr;
        // A query that fails to prepare and a query with no row both answer -1.
        long long v = -1;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    QString text(const QString& sql) const
    {
        sqlite3_stmt* st = nullptr;
        QString v;
        // A NULL value gives a null pointer from sqlite3_column_text, which reads as an empty
        // string.
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return v;
    }
    // Every row of a query, its values joined, for comparing whole records.
    QStringList rows(const QString& sql) const
    {
        QStringList out;
        sqlite3_stmt* st = nullptr;
        // A query that does not prepare comes back as one row naming its SQL, so a comparison
        // fails and shows it.
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            return {QStringLiteral("bad query: ") + sql};
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList values;
            // Each value is written as its SQLite storage class number and its text, so the
            // integer 42 gives "1:42" and the text abc gives "3:abc". A number stored as text
            // therefore differs from the same number stored as an integer.
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                values << (sqlite3_column_type(st, i) == SQLITE_NULL
                               ? QStringLiteral("<null>")
                               : QStringLiteral("%1:%2").arg(sqlite3_column_type(st, i)).arg(QString::fromUtf8(
                                     reinterpret_cast<const char*>(sqlite3_column_text(st, i)))));
            out << values.join(u'|');
        }
        sqlite3_finalize(st);
        return out;
    }
    bool exec(const QString& sql) const { return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool hasTable(const char* name) const
    {
        return integer(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='%1'")
                           .arg(QLatin1String(name)))
               == 1;
    }
};

}  // namespace tarvex::test
