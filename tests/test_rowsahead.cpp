// The report's rows read ahead on a second thread: every row in order across
// batches, NULL apart from empty text, a fault where it happened, and an end
// that never hangs.
#include "database/engine/EngineError.h"
#include "database/engine/Sqlite.h"
#include "usage/RowsAhead.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

using namespace tarvex;

namespace {

// A table of n rows: k, a text of k (NULL every seventh), a start (blank every
// fifth) and a stop.
struct Rows : ::testing::Test {
    db::Connection conn{QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE};

    void fill(int n)
    {
        conn.exec("CREATE TABLE t(k INTEGER, name TEXT, start TEXT, stop TEXT)");
        conn.exec("BEGIN");
        db::Statement insert(conn, std::string_view("INSERT INTO t VALUES (?1, ?2, ?3, ?4)"));
        for (int k = 0; k < n; ++k) {
            insert.reset();
            sqlite3_bind_int(insert.get(), 1, k);
            const std::string name = k % 7 == 0 ? std::string() : "run " + std::to_string(k);
            if (k % 7 == 0)
                sqlite3_bind_null(insert.get(), 2);
            else
                sqlite3_bind_text(insert.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert.get(), 3, k % 5 == 0 ? "" : "2003-03-04 23:00:00", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert.get(), 4, "2003-03-05 01:30:00", -1, SQLITE_STATIC);
            insert.step();
        }
        conn.exec("COMMIT");
    }
};

TEST_F(Rows, EveryRowInOrderAcrossBatches)
{
    const int n = 10000;  // more than two batches
    fill(n);
    db::Statement st(conn, std::string_view("SELECT name, start, stop, k FROM t ORDER BY k"));
    RowsAhead rows(st, 3, 3, 1, 2);
    int k = 0;
    while (rows.next()) {
        ASSERT_EQ(rows.rowid(), k);
        if (k % 7 == 0) {
            EXPECT_EQ(rows.text(0), nullptr);
        } else {
            ASSERT_NE(rows.text(0), nullptr);
            EXPECT_EQ(std::string(rows.text(0), size_t(rows.size(0))), "run " + std::to_string(k));
        }
        const RowsAhead::Times& t = rows.times();
        EXPECT_EQ(t.startOk, k % 5 != 0);
        EXPECT_TRUE(t.stopOk);
        if (t.startOk)
            EXPECT_EQ(t.seconds, 9000);
        ++k;
    }
    EXPECT_EQ(k, n);
    EXPECT_FALSE(rows.next());
}

// The engine fails at a row: the rows before it are given, then the fault.
TEST_F(Rows, AFaultComesAfterTheRowsReadBeforeIt)
{
    fill(9000);
    sqlite3_create_function(
        conn.get(), "fail_at", 2, SQLITE_UTF8, nullptr,
        [](sqlite3_context* context, int, sqlite3_value** args) {
            if (sqlite3_value_int(args[0]) == sqlite3_value_int(args[1]))
                sqlite3_result_error(context, "the disk went away", -1);
            else
                sqlite3_result_int(context, 1);
        },
        nullptr, nullptr);
    db::Statement st(conn, std::string_view("SELECT name, start, stop, k FROM t WHERE fail_at(k, 5000)"));
    RowsAhead rows(st, 3, 3, 1, 2);
    int given = 0;
    try {
        while (rows.next())
            ++given;
        FAIL() << "the fault was not thrown";
    } catch (const db::EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("the disk went away"), std::string::npos) << e.what();
    }
    EXPECT_EQ(given, 5000);
}

// The user of the rows stops early (a write failed): the reading thread, which
// may be waiting for room, ends with it.
TEST_F(Rows, LettingGoEarlyEndsTheReader)
{
    fill(50000);
    db::Statement st(conn, std::string_view("SELECT name, start, stop, k FROM t ORDER BY k"));
    for (int taken : {0, 1, 4096, 20000}) {
        st.reset();
        RowsAhead rows(st, 3, 3, 1, 2);
        for (int i = 0; i < taken; ++i)
            ASSERT_TRUE(rows.next());
    }
}

}  // namespace
