#pragma once
// A new user database at path holding n runs spread evenly over ten years
// from 2015, none overlapping another, with varied users, titles, departments and accounts.
#include "common/App.h"
#include "database/UserDatabase.h"
#include "support/BenchUiPort.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <QFile>
#include <sqlite3.h>
#include <string>

namespace tarvex::bench {

inline void writeUserRuns(const QString& path, int n)
{
    QFile::remove(path);
    BenchUiPort ui;
    App app(ui);
    app.state.CurrentFileInfo.User = QStringLiteral("Lab");
    UserOpenNewFile(app, path);
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO \"User\" VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    const char* names[] = {"Ann Smith", "Bob Jones", "Cara Lopez", "Dev Patel", "Eve Smithson", "Fay O'Brien"};
    const char* depts[] = {"Geology", "Physics", "Chemistry", "Materials", ""};
    // UTC keeps the generation clear of the time-zone lookups of local time.
    const QDateTime base(QDate(2015, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < n; ++i) {
        // Runs do not overlap, as on one instrument: at a million runs in ten
        // years each is shorter than the gap to the next.
        const qint64 spacing = 315360000LL / n;
        const QDateTime start = base.addSecs(static_cast<qint64>(i) * spacing);
        const QDateTime stop = start.addSecs(std::min<qint64>(3600 + (i % 7) * 900, spacing * 9 / 10));
        const QByteArray s = start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        const QByteArray e = stop.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        const std::string file = "C:\\Data\\Run\\Sample " + std::to_string(i) + ".MDB";
        const std::string title = "Olivine traverse " + std::to_string(i % 500) + " Fo90 basalt";
        sqlite3_bind_int(st, 1, i + 1);
        sqlite3_bind_text(st, 2, names[i % 6], -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, s.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, e.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 6, 6.09);
        sqlite3_bind_text(st, 7, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 8, "Traverse across the grain, 20 points", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 9, s.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 10, e.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 11, depts[i % 5], -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 12, (i % 3) ? "4711" : "4712", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 13, "Petrology", -1, SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The sample program directory with a USER.MDB of n runs.
struct ProgramDirectory {
    QTemporaryDir dir;
    QString path = dir.path();

    explicit ProgramDirectory(int n)
    {
        const QString sample = QStringLiteral(TARVEX_SOURCE_DIR "/sample");
        for (const QString& name : QDir(sample).entryList(QDir::Files))
            QFile::copy(sample + u'/' + name, path + u'/' + name);
        writeUserRuns(path + QStringLiteral("/USER.MDB"), n);
    }
};

}  // namespace tarvex::bench
