#pragma once
// A new user database at path holding n runs spread evenly over ten years
// from 2015, with varied users, titles, departments and accounts. Apart: no
// run overlaps another, as on one instrument. Merged: two instruments' runs
// in one database, the first one's added before the second's, so that every
// run overlaps a run of the other; and a few runs left open for five days
// (each over some 1,400 others at 1M runs), a few that stop before they start.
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

enum class Layout { Apart, Merged };

inline void writeUserRuns(const QString& path, int n, Layout layout = Layout::Apart)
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
    const qint64 spacing = 315360000LL / n;
    for (int k = 0; k < n; ++k) {
        // Merged: the even runs (one instrument) first, then the odd ones.
        const int i = layout == Layout::Apart ? k : k < (n + 1) / 2 ? 2 * k : 2 * (k - (n + 1) / 2) + 1;
        const QDateTime start = base.addSecs(static_cast<qint64>(i) * spacing);
        // Apart: at a million runs in ten years each is shorter than the gap
        // to the next. Merged: each outlasts the gap to the other instrument's
        // next run, never the gap to its own instrument's next.
        qint64 length = layout == Layout::Apart ? std::min<qint64>(3600 + (i % 7) * 900, spacing * 9 / 10)
                                                : spacing + (i % 7 + 1) * spacing / 8;
        if (layout == Layout::Merged && i % 100000 == 50000)
            length = 5 * 86400;
        if (layout == Layout::Merged && i % 250000 == 125001)
            length = -3600;
        const QDateTime stop = start.addSecs(length);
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

    explicit ProgramDirectory(int n, Layout layout = Layout::Apart)
    {
        const QString sample = QStringLiteral(TARVEX_SOURCE_DIR "/sample");
        for (const QString& name : QDir(sample).entryList(QDir::Files))
            QFile::copy(sample + u'/' + name, path + u'/' + name);
        writeUserRuns(path + QStringLiteral("/USER.MDB"), n, layout);
    }
};

}  // namespace tarvex::bench
