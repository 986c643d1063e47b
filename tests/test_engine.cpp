/*
 * Tests the database engine end to end. It covers creating and opening files, table definitions
 * and their checks, table and dynaset record sets, values and their conversions, and the JETLIKE
 * matcher on SQLite and on PostgreSQL. It also covers file locks between processes, refusal of
 * damaged files, copies, read-only opens and transactions. A test that needs a second process
 * re-runs this binary through runInChild, and childHook sees the environment variables before main
 * and runs runChild instead of the tests. The child reports an EngineError's text through a file
 * and exit code 3. The Like tests check JetPattern and both engines against GeneralLike, the
 * simpler backtracking matcher kept here as the reference.
 */
#include "database/engine/BulkRows.h"
#include "database/engine/DatabaseState.h"
#include "database/engine/Engine.h"
#include "database/PostgresSchema.h"
#include "support/PgServer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvex::db;

namespace tarvex::db {
// Lets GoogleTest print a TableDef when an equality check fails: each field as name:type/size,
// with "!" for fields that refuse empty values, then each index with its field. It must live in
// TableDef's namespace so argument-dependent lookup finds it.
void PrintTo(const TableDef& def, std::ostream* os)
{
    *os << def.name.toStdString() << " {";
    for (const FieldDef& f : def.fields)
        *os << " " << f.name.toStdString() << ":" << int(f.type) << "/" << f.size << (f.allowEmpty ? "" : "!");
    *os << " } indexes {";
    for (const IndexDef& ix : def.indexes)
        *os << " " << ix.name.toStdString() << "(" << ix.field.toStdString() << ")";
    *os << " }";
}
} // namespace tarvex::db

namespace {

// The User table as the tests expect to read it back: text fields carry their sizes, Long,
// DateTime and Single fields carry 0, and the one index is on Names.
TableDef userTable()
{
    using F = FieldType;
    return {QStringLiteral("User"),
            {{"Rows", F::Long, 0, false},
             {"Names", F::Text, 64, true},
             {"Files", F::Text, 128, true},
             {"CreatedDates", F::DateTime, 0, false},
             {"ModifiedDates", F::DateTime, 0, false},
             {"Versions", F::Single, 0, false},
             {"Titles", F::Text, 255, true},
             {"Descriptions", F::Text, 255, true},
             {"StartDateTimes", F::DateTime, 0, false},
             {"StopDateTimes", F::DateTime, 0, false},
             {"Custom1", F::Text, 64, true},
             {"Custom2", F::Text, 64, true},
             {"Custom3", F::Text, 64, true}},
            {{"User Names", "Names"}}};
}

// The File table has no index, so its definition compares with an empty index list.
TableDef fileTable()
{
    using F = FieldType;
    return {QStringLiteral("File"),
            {{"Type", F::Text, 8, true},
             {"Version", F::Single, 0, false},
             {"Title", F::Text, 64, true},
             {"User", F::Text, 64, true},
             {"Description", F::Text, 255, true},
             {"Custom1", F::Text, 64, true},
             {"Custom2", F::Text, 64, true},
             {"Custom3", F::Text, 64, true}},
            {}};
}

// Builds a local QDateTime; omitted time parts are zero.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Adds one full User row through addNew, setField and update. ModifiedDates is 60 s after start
// and StopDateTimes 5400 s after it, so a run starting at 09:00 stops at 10:30. Descriptions and
// the Custom fields stay null.
void addUser(TableRecordSet& rs, int row, const QString& name, const QDateTime& start = at(2003, 1, 17, 9))
{
    rs.addNew();
    rs.setField("Rows", row);
    rs.setField("Names", name);
    rs.setField("Files", QStringLiteral("C:\\Data\\Run %1.MDB").arg(row));
    rs.setField("CreatedDates", start);
    rs.setField("ModifiedDates", start.addSecs(60));
    rs.setField("Versions", 6.09f);
    rs.setField("Titles", QStringLiteral("Title %1").arg(row));
    rs.setField("StartDateTimes", start);
    rs.setField("StopDateTimes", start.addSecs(5400));
    rs.update();
}

// A user database as the program makes one: User and File tables, one File row.
void makeUserDatabase(const QString& path, int users = 0)
{
    // The file is built by create and appendTable and only becomes a finished database at
    // commitCreate at the end.
    Database db = Database::create(path);
    db.appendTable(userTable());
    db.appendTable(fileTable());
    {
        TableRecordSet file = db.openTable("File");
        file.addNew();
        file.setField("Type", "USER");
        file.setField("Version", 6.09f);
        file.setField("Title", "Default User Database");
        file.setField("Description", "Hourly Usage (Marlix)");
        file.update();
        TableRecordSet user = db.openTable("User");
        for (int i = 1; i <= users; ++i)
            addUser(user, i, QStringLiteral("user%1").arg(i % 7), at(2003, 1, 1 + i % 28, i % 24));
    }
    db.commitCreate();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be read compares unequal to any content, the empty file included.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

std::vector<std::vector<QString>> dumpUsers(Database& db)
{
    std::vector<std::vector<QString>> rows;
    // Ordered by Rows, so dumps from two databases compare row by row.
    DynasetRecordSet rs = db.openDynaset({"SELECT * FROM User ORDER BY Rows", {}});
    for (; !rs.eof(); rs.moveNext()) {
        std::vector<QString> row;
        for (int i = 0; i < rs.fieldCount(); ++i)
            row.push_back(rs.field(i).toString());
        rows.push_back(row);
    }
    return rows;
}

// ---- child processes ------------------------------------------------------
// Some behaviours need a second process: another program holding the lock, a
// crash or a full disk during creation. The test binary re-runs itself with
// TARVEX_ENGINE_CHILD set; this hook runs before main and never returns.

int writeReport(const char* what)
{
    // Puts the error text where the parent will look, then returns 3, the exit code the parent
    // reads as "an EngineError was thrown".
    if (const char* report = std::getenv("TARVEX_ENGINE_REPORT")) {
        if (FILE* f = std::fopen(report, "w")) {
            std::fputs(what, f);
            std::fclose(f);
        }
    }
    return 3;
}

// Exit codes are 0 for success, 1 when an open succeeds without a File table, 3 for an
// EngineError, and 2 for an unknown mode.
int runChild(const std::string& mode, const QString& file)
{
    try {
        if (mode == "open-exclusive" || mode == "open-shared") {
            // As in the tests below, the second argument asks for an exclusive open and the third
            // for read-only.
            Database db = Database::open(file, mode == "open-exclusive", false);
            return db.hasTable("File") ? 0 : 1;
        }
        if (mode == "create-crash") {
            Database db = Database::create(file);
            db.appendTable(userTable());
            TableRecordSet rs = db.openTable("User");
            addUser(rs, 1, "crash");
            std::_Exit(0); // no destructors: as if the power went
        }
        if (mode == "create-disk-full") {
            // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of
            // killing the process. The 10000-byte limit is too small for the 40 users, so creation
            // is expected to throw.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{10000, 10000};
            setrlimit(RLIMIT_FSIZE, &limit);
            makeUserDatabase(file, 40);
            return 0;
        }
    } catch (const EngineError& e) {
        return writeReport(e.what());
    }
    return 2;
}

// A namespace-scope constant initialised by a lambda runs during static initialisation, before
// main. In a child it exits at once, so GoogleTest never starts and no static destructors run.
const int childHook = [] {
    if (const char* mode = std::getenv("TARVEX_ENGINE_CHILD"))
        std::_Exit(runChild(mode, QString::fromLocal8Bit(std::getenv("TARVEX_ENGINE_FILE"))));
    return 0;
}();

// exitCode stays -1 when the child did not exit normally, for example after a signal.
struct ChildResult
{
    int exitCode = -1;
    QString report;
};

ChildResult runInChild(const std::string& mode, const QString& file, const QString& reportFile)
{
    char exe[4096];
    // readlink does not add a terminator; on failure n is -1, exe becomes empty, execve fails and
    // the child exits 127.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    // A report left from an earlier child must not be read as this one's.
    QFile::remove(reportFile);
    // The child gets the parent's environment plus the three variables runChild reads. envp points
    // into env's strings, so env must outlive execve.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("TARVEX_ENGINE_CHILD=" + mode);
    env.push_back("TARVEX_ENGINE_FILE=" + file.toStdString());
    env.push_back("TARVEX_ENGINE_REPORT=" + reportFile.toStdString());
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {exe, nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execve(exe, argv, envp.data());
        // Reached only when execve fails; 127 keeps that apart from runChild's codes.
        std::_Exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ChildResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile f(reportFile);
    if (f.open(QIODevice::ReadOnly))
        r.report = QString::fromUtf8(f.readAll());
    return r;
}

// Each test gets its own temporary folder, removed with the fixture.
class EngineTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

} // namespace

// ---- creation, types, sizes -------------------------------------------------

TEST_F(EngineTest, CreatedDatabaseReadsBackEveryTypeAndItsDefinition)
{
    // The file name follows the program's convention, but the engine does not depend on it.
    const QString file = path("USER.MDB");
    {
        Database db = Database::create(file);
        db.appendTable(userTable());
        TableRecordSet rs = db.openTable("User");
        rs.addNew();
        // The largest value a 32-bit Long can hold.
        rs.setField("Rows", 2147483647);
        // Text longer than the field is cut to its size when written, so 100 characters read back
        // as 64.
        rs.setField("Names", QString(100, u'n'));
        rs.setField("Versions", 6.09f);
        rs.setField("CreatedDates", at(1995, 1, 1, 23, 59, 58));
        rs.setField("Descriptions", QStringLiteral("O'Brien said \"hi\", ünïcødé"));
        // The 64-character limit counts characters, not UTF-16 units: 63 x's and the emoji make
        // 64, so the pair stays whole and "tail" is dropped.
        rs.setField("Custom1", QString(63, u'x') + QStringLiteral("😀tail")); // a surrogate pair at the cut
        rs.update();
        rs.close();
        db.commitCreate();
    }
    Database db = Database::open(file, true, false);
    // The definition read back from the file equals the one appended.
    EXPECT_EQ(db.tableDef("User"), userTable());
    TableRecordSet rs = db.openTable("user"); // Jet table names ignore case
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field("Rows"), Value(2147483647));
    // Field names ignore case as table names do.
    EXPECT_EQ(rs.field("NAMES").toString(), QString(64, u'n'));
    // A Single comes back as a Float value that is exactly 6.09f.
    EXPECT_EQ(rs.field("Versions").kind(), Value::Kind::Float);
    EXPECT_EQ(rs.field("Versions").toFloat(), 6.09f);
    EXPECT_EQ(rs.field("CreatedDates").toDateTime(), at(1995, 1, 1, 23, 59, 58));
    EXPECT_EQ(rs.field("Descriptions").toString(), QStringLiteral("O'Brien said \"hi\", ünïcødé"));
    EXPECT_EQ(rs.field("Custom1").toString(), QString(63, u'x') + QStringLiteral("😀"));
    // A field never set is Null, and Null reads as empty text.
    EXPECT_TRUE(rs.field("Titles").isNull());
    EXPECT_EQ(rs.field("Titles").toString(), "");
    rs.moveNext();
    EXPECT_TRUE(rs.eof());
    // At end of file there is no current record, so any field access throws, even for a field that
    // exists.
    EXPECT_THROW(rs.field("Rows"), EngineError);
    EXPECT_THROW(rs.field("NoSuchField"), EngineError);

    // A dynaset reports the declared kinds even through a SELECT list.
    DynasetRecordSet q = db.openDynaset({"SELECT CreatedDates, Versions, Rows FROM User", {}});
    EXPECT_EQ(q.field("CreatedDates").kind(), Value::Kind::DateTime);
    EXPECT_EQ(q.field("Versions").kind(), Value::Kind::Float);
    EXPECT_EQ(q.field("Rows").kind(), Value::Kind::Long);
}

TEST_F(EngineTest, ChecksRefuseValuesThatBypassTheRecordSet)
{
    const QString file = path("checks.mdb");
    makeUserDatabase(file);
    Database db = Database::open(file, true, false);
    struct Case
    {
        const char* field;
        Value value;
        const char* message; // part of the engine's text
    };
    // Raw SQL bypasses the record set's cutting and conversions, so the engine's own checks refuse
    // these: 65 characters, 2^32 for a Long, and text or a plain number for a date.
    const Case cases[] = {
        {"Names", QString(65, u'a'), "Names holds at most 64 characters"},
        {"Rows", Value(4294967296.0), "Rows must fit a Long"},
        {"CreatedDates", Value("01/17/2003"), "CreatedDates must be a date and time"},
        {"CreatedDates", Value(37638.5), "CreatedDates must be a date and time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        try {
            db.execute(QStringLiteral("INSERT INTO User (%1) VALUES (?)").arg(c.field), {c.value});
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // At the limit the insert passes, and execute returns the number of rows changed.
    EXPECT_EQ(db.execute("INSERT INTO User (Names) VALUES (?)", {QString(64, u'a')}), 1);

    // A field that refuses empty values refuses '' as well as Null.
    TableDef strict{"Strict", {{"Code", FieldType::Text, 4, false}}, {}};
    db.appendTable(strict);
    EXPECT_EQ(db.tableDef("Strict"), strict);
    EXPECT_THROW(db.execute("INSERT INTO Strict VALUES ('')"), EngineError);
}

TEST_F(EngineTest, AppendingATableTwiceFailsAndKeepsTheFirst)
{
    const QString file = path("twice.mdb");
    makeUserDatabase(file);
    Database db = Database::open(file, true, false);
    // Table names ignore case, so FILE collides with File.
    const TableDef other{"FILE", {{"Other", FieldType::Long, 0, true}}, {}};
    try {
        db.appendTable(other);
        FAIL() << "second File table accepted";
    } catch (const EngineError& e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf("already exists"), -1) << e.what();
    }
    // The failed append leaves the first table's definition and its row untouched.
    EXPECT_EQ(db.tableDef("File"), fileTable());
    TableRecordSet rs = db.openTable("File");
    EXPECT_EQ(rs.field("Title").toString(), "Default User Database");
}

TEST_F(EngineTest, BadTableDefinitionsAreRefused)
{
    Database db = Database::create(path("defs.mdb"));
    // Refused in turn: an empty name, no fields, text over 255 characters, two fields differing
    // only in case, an index on a field that does not exist, and the reserved name _TableInfo,
    // which the engine keeps its table dates in.
    const TableDef bad[] = {
        {"", {{"A", FieldType::Long, 0, true}}, {}},
        {"NoFields", {}, {}},
        {"BigText", {{"A", FieldType::Text, 256, true}}, {}},
        {"Twice", {{"A", FieldType::Long, 0, true}, {"a", FieldType::Long, 0, true}}, {}},
        {"BadIndex", {{"A", FieldType::Long, 0, true}}, {{"Ix", "B"}}},
        {"_TableInfo", {{"A", FieldType::Long, 0, true}}, {}},
    };
    for (const TableDef& def : bad)
        EXPECT_THROW(db.appendTable(def), EngineError) << def.name.toStdString();
}

// ---- record sets ----------------------------------------------------------

TEST_F(EngineTest, TableRecordSetAddsEditsAndWalksInOrder)
{
    const QString file = path("walk.mdb");
    makeUserDatabase(file);
    Database db = Database::open(file, true, false);
    TableRecordSet rs = db.openTable("User");
    // An empty table starts at end of file, where moving, editing, setting fields and updating all
    // throw.
    EXPECT_TRUE(rs.eof());
    EXPECT_THROW(rs.moveNext(), EngineError);
    EXPECT_THROW(rs.edit(), EngineError);
    EXPECT_THROW(rs.setField("Names", "x"), EngineError);
    EXPECT_THROW(rs.update(), EngineError);

    addUser(rs, 1, "alpha");
    addUser(rs, 2, "beta");
    EXPECT_TRUE(rs.eof()); // the record current before AddNew stays current
    rs.moveFirst();
    EXPECT_EQ(rs.field("Names").toString(), "alpha");
    rs.moveNext();
    // edit acts on the current record, here the second row.
    rs.edit();
    rs.setField("Names", "gamma");
    EXPECT_EQ(rs.field("Names").toString(), "gamma");
    rs.update();
    EXPECT_EQ(rs.field("Names").toString(), "gamma");
    EXPECT_EQ(rs.field("Rows").toLong(), 2);

    rs.edit();
    rs.setField("Names", "discarded");
    // cancelUpdate drops the change made since edit.
    rs.cancelUpdate();
    EXPECT_EQ(rs.field("Names").toString(), "gamma");
    EXPECT_EQ(rs.recordCount(), 2);

    // A row deleted behind the record set's back does not derail moveNext.
    rs.moveFirst();
    // Row 2 is deleted while row 1 is current, so the next move finds no row and reaches end of
    // file.
    db.execute("DELETE FROM User WHERE Rows = 2");
    rs.moveNext();
    EXPECT_TRUE(rs.eof());
}

TEST_F(EngineTest, TableDatesAreKeptAndUpdatedByWrites)
{
    const QString file = path("dates.mdb");
    // One second earlier, so a time rounded to whole seconds cannot fall before it.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    makeUserDatabase(file, 1);
    Database db = Database::open(file, true, false);
    const QString old = "2001-02-03 04:05:06";
    // Sets both dates of every table to a fixed old time, so any later change to them is visible.
    auto age = [&] { db.execute("UPDATE _TableInfo SET DateCreated = ?1, LastUpdated = ?1", {old}); };
    auto lastUpdated = [&](const char* table) { return db.openTable(table).lastUpdated().toDateTime(); };
    {
        TableRecordSet rs = db.openTable("User");
        EXPECT_GE(rs.dateCreated().toDateTime(), before.addSecs(-1));
        // A new table's creation date is not after its last update.
        EXPECT_LE(rs.dateCreated().toDateTime(), rs.lastUpdated().toDateTime());
    }

    age();
    EXPECT_EQ(lastUpdated("User"), at(2001, 2, 3, 4, 5, 6));
    {
        TableRecordSet rs = db.openTable("User");
        rs.edit();
        rs.setField("Names", "changed");
        rs.update();
    }
    EXPECT_GE(lastUpdated("User"), before);
    // Only the table written to gets a new LastUpdated.
    EXPECT_EQ(lastUpdated("File"), at(2001, 2, 3, 4, 5, 6)); // untouched table keeps its date

    age();
    // A DELETE that removes no row leaves the date alone.
    EXPECT_EQ(db.execute("DELETE FROM User WHERE Rows = 99"), 0);
    EXPECT_EQ(lastUpdated("User"), at(2001, 2, 3, 4, 5, 6)); // nothing changed
    EXPECT_EQ(db.execute("DELETE FROM User"), 1);
    EXPECT_GE(lastUpdated("User"), before);
    // Writes change LastUpdated only; DateCreated keeps the aged value.
    EXPECT_EQ(db.openTable("User").dateCreated().toDateTime(), at(2001, 2, 3, 4, 5, 6));
}

TEST_F(EngineTest, DynasetMovesCountsAndBindsParameters)
{
    const QString file = path("dyn.mdb");
    makeUserDatabase(file);
    Database db = Database::open(file, true, false);
    {
        TableRecordSet rs = db.openTable("User");
        const char* names[] = {"Smith", "smithers", "O'Brien", "Jones", "SMITHSON"};
        int row = 0;
        for (const char* n : names)
            addUser(rs, ++row, n, at(2003, 1, row));
    }
    // JETLIKE ignores case, so smith* matches Smith, smithers and SMITHSON, rows 1, 2 and 5.
    const Query smiths{"SELECT * FROM User WHERE JETLIKE(Names, ?1) ORDER BY Rows", {"smith*"}};
    DynasetRecordSet rs = db.openDynaset(smiths);
    EXPECT_FALSE(rs.bof());
    EXPECT_FALSE(rs.eof());
    EXPECT_EQ(rs.recordCount(), 1); // as Jet: only what has been reached
    rs.moveLast();
    // Reaching the last row makes the count complete.
    EXPECT_EQ(rs.recordCount(), 3);
    EXPECT_EQ(rs.field("Names").toString(), "SMITHSON");
    rs.moveNext();
    EXPECT_TRUE(rs.eof());
    EXPECT_THROW(rs.field("Names"), EngineError);
    EXPECT_THROW(rs.moveNext(), EngineError);
    // From end of file, the first step back lands on SMITHSON and the second on smithers.
    rs.movePrevious();
    rs.movePrevious();
    EXPECT_EQ(rs.field("Names").toString(), "smithers");
    rs.movePrevious();
    rs.movePrevious();
    // Two more steps pass Smith and reach the position before the first row.
    EXPECT_TRUE(rs.bof());
    EXPECT_THROW(rs.movePrevious(), EngineError);
    rs.moveFirst();
    EXPECT_EQ(rs.field("Rows").toLong(), 1);

    // A quote in a bound value is data, never SQL.
    DynasetRecordSet quoted = db.openDynaset({"SELECT Rows FROM User WHERE Names = ?", {"O'Brien"}});
    EXPECT_EQ(quoted.field("Rows").toLong(), 3);

    // A trailing semicolon is accepted. An empty result is at bof and eof at once, and its count
    // stays 0 after moveLast.
    DynasetRecordSet none = db.openDynaset({"SELECT * FROM User WHERE Rows > ?;", {100}});
    EXPECT_TRUE(none.bof());
    EXPECT_TRUE(none.eof());
    none.moveLast();
    EXPECT_EQ(none.recordCount(), 0);

    // openDynaset takes only SELECTs and execute refuses them, so the DELETE never ran and all
    // five rows remain.
    EXPECT_THROW(db.openDynaset({"DELETE FROM User", {}}), EngineError);
    EXPECT_THROW(db.openDynaset({"SELECT * FROM Missing", {}}), EngineError);
    EXPECT_THROW(db.execute("SELECT * FROM User"), EngineError);
    EXPECT_EQ(db.openTable("User").recordCount(), 5);
}

TEST_F(EngineTest, DynasetWalksBackAndForthBeyondWhatItKeepsInMemory)
{
    const QString file = path("long.mdb");
    makeUserDatabase(file, 300);
    // A shared, read-only open is enough for reading.
    Database db = Database::open(file, false, true);
    DynasetRecordSet rs = db.openDynaset({"SELECT Rows FROM User ORDER BY Rows DESC", {}});
    long long expected = 300;
    // Forward the rows come 300 down to 1, so expected ends at 0.
    for (; !rs.eof(); rs.moveNext())
        ASSERT_EQ(rs.field("Rows").toLong(), expected--);
    EXPECT_EQ(expected, 0);
    EXPECT_EQ(rs.recordCount(), 300);
    // Back from the last row, expected climbs again to 300, so rows dropped from memory are
    // fetched anew.
    for (rs.movePrevious(); !rs.bof(); rs.movePrevious())
        ASSERT_EQ(rs.field("Rows").toLong(), ++expected);
    EXPECT_EQ(expected, 300);
    rs.moveLast();
    EXPECT_EQ(rs.field("Rows").toLong(), 1);
}

// Rows by rowid come in the order asked for, across the reader's batches, a
// rowid without a row included; all batches read in one transaction, so a
// writer cannot commit between them and the rows agree with each other.
TEST_F(EngineTest, RowidReaderKeepsTheOrderAskedForInOneReadTransaction)
{
    const QString file = path("rowids.mdb");
    makeUserDatabase(file);
    constexpr int n = 70000;  // more than one batch
    {
        // Rows are added with plain SQLite on the same file, outside the engine.
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h,
                               "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 70000) "
                               "INSERT INTO \"User\" (Rows, Names) SELECT i, 'user ' || i FROM k",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(h);
        sqlite3_close(h);
    }
    // Descending, a rowid twice, a rowid never used, then ascending again.
    std::vector<std::int64_t> ids;
    // The even ids from n down to 2, descending: 35000 of them.
    for (std::int64_t id = n; id >= 1; id -= 2)
        ids.push_back(id);
    // Then 7 twice, an id past the last row, and 1.
    ids.insert(ids.end(), {7, 7, n + 5, 1});
    for (std::int64_t id = 2; id <= 40; ++id)
        ids.push_back(id);

    Database db = Database::open(file, false, true);
    // The engine's own SQLite connection, used to see whether a transaction is open.
    sqlite3* connection = db.state()->conn->get();
    auto rows = std::make_unique<RowidReader>(db, "User", std::vector<QString>{"Rows", "Names"}, ids.data(), ids.size());
    // One transaction for every batch, not one per statement.
    EXPECT_FALSE(sqlite3_get_autocommit(connection));
    std::size_t at = 0;
    bool writerKeptOut = false;
    while (rows->next()) {
        ASSERT_LT(at, ids.size());
        const std::int64_t id = ids[at];
        // An id with no row still yields a position, but not found and with every column null.
        if (id > n) {
            EXPECT_FALSE(rows->found()) << at;
            EXPECT_TRUE(rows->isNull(0));
        } else {
            ASSERT_TRUE(rows->found()) << at;
            EXPECT_EQ(rows->integer(0), id) << at;
            EXPECT_EQ(rows->text(1), "user " + std::to_string(id)) << at;
        }
        // A second connection's update must fail with SQLITE_BUSY while the reader's transaction
        // is open.
        if (at == 100) {
            // Mid-way through the first batch: a writer's commit must wait.
            sqlite3* w = nullptr;
            sqlite3_open(file.toUtf8().constData(), &w);
            writerKeptOut = sqlite3_exec(w, "UPDATE \"User\" SET Names = 'changed'", nullptr, nullptr, nullptr)
                            == SQLITE_BUSY;
            sqlite3_close(w);
        }
        ++at;
    }
    EXPECT_EQ(at, ids.size());
    EXPECT_TRUE(writerKeptOut);
    // next stays false after the end, and the transaction stays open until the reader is gone.
    EXPECT_FALSE(rows->next());
    EXPECT_FALSE(sqlite3_get_autocommit(connection));
    // Closed, the reader ends its transaction and lets writers in.
    rows.reset();
    EXPECT_TRUE(sqlite3_get_autocommit(connection));
    sqlite3* w = nullptr;
    sqlite3_open(file.toUtf8().constData(), &w);
    EXPECT_EQ(sqlite3_exec(w, "UPDATE \"User\" SET Names = 'changed'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(w);
}

// ---- values -----------------------------------------------------------------

TEST(EngineValue, NullReadsAsEmptyTextAndFailsEveryNumericConversion)
{
    // A default Value is Null.
    const Value null;
    EXPECT_EQ(null.toString(), "");
    auto expectNullFault = [](auto convert) {
        try {
            convert();
            ADD_FAILURE() << "Null converted";
        } catch (const EngineError& e) {
            // Every numeric or date conversion of Null throws with "Invalid use of Null" in its
            // text.
            EXPECT_NE(std::string(e.what()).find("Invalid use of Null"), std::string::npos);
        }
    };
    expectNullFault([&] { null.toLong(); });
    expectNullFault([&] { null.toFloat(); });
    expectNullFault([&] { null.toDouble(); });
    expectNullFault([&] { null.toDateTime(); });
}

TEST(EngineValue, ConversionsFollowJet)
{
    // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(Value(2.5).toLong(), 2); // half to even
    EXPECT_EQ(Value(3.5).toLong(), 4);
    // Surrounding spaces are ignored, but text that is no number throws.
    EXPECT_EQ(Value(" 12 ").toLong(), 12);
    EXPECT_THROW(Value("twelve").toLong(), EngineError);
    // 3e9 is past a 32-bit Long's range and 1e300 past a float's, so both throw.
    EXPECT_THROW(Value(3e9).toLong(), EngineError);
    EXPECT_THROW(Value(1e300).toFloat(), EngineError);
    // A Single prints in its shortest form.
    EXPECT_EQ(Value(6.09f).toString(), "6.09");
    // Dates count days from 30 December 1899, with the time as a fraction: 1 January 1900 at noon
    // is 2 days and a half, 2.5.
    EXPECT_EQ(Value(at(1899, 12, 30)).toDouble(), 0.0);
    EXPECT_EQ(Value(at(1900, 1, 1, 12)).toDouble(), 2.5);
    EXPECT_EQ(Value(2.5).toDateTime(), at(1900, 1, 1, 12));
    EXPECT_EQ(Value("2003-01-17 13:05:00").toDateTime(), at(2003, 1, 17, 13, 5));
    // There is no 30 February, so the conversion throws instead of rolling over.
    EXPECT_THROW(Value("2003-02-30 00:00:00").toDateTime(), EngineError);
    // An invalid QDateTime becomes Null.
    EXPECT_TRUE(Value(QDateTime()).isNull());
}

// ---- Like -----------------------------------------------------------------

namespace {

// Jet's Like as SQL runs it, on either engine: the same tables of cases must
// give the same results on both.
class LikeEngine
{
public:
    // Gives both engines one interface, so one table of cases runs on each.
    virtual ~LikeEngine() = default;
    // JETLIKE(value, pattern); empty for NULL. An empty side is bound as NULL.
    virtual std::optional<bool> like(const std::optional<QString>& value, const std::optional<QString>& pattern) = 0;
};

// Registers JETLIKE on an in-memory SQLite database and reuses one prepared statement for every
// call.
class SqliteLike : public LikeEngine
{
public:
    SqliteLike()
    {
        sqlite3_open(":memory:", &m_db);
        registerJetLike(m_db);
        sqlite3_prepare_v2(m_db, "SELECT JETLIKE(?1, ?2)", -1, &m_stmt, nullptr);
    }
    ~SqliteLike() override
    {
        sqlite3_finalize(m_stmt);
        sqlite3_close(m_db);
    }
    std::optional<bool> like(const std::optional<QString>& value, const std::optional<QString>& pattern) override
    {
        // The UTF-8 arrays outlive the step; SQLITE_TRANSIENT makes SQLite take its own copy
        // anyway.
        const QByteArray v = value.value_or(QString()).toUtf8(), p = pattern.value_or(QString()).toUtf8();
        // Both parameters are bound on every call, each as Null when its side is absent.
        for (const auto& [index, text, isNull] : {std::tuple{1, &v, !value}, std::tuple{2, &p, !pattern}}) {
            if (isNull)
                sqlite3_bind_null(m_stmt, index);
            else
                sqlite3_bind_text(m_stmt, index, text->constData(), int(text->size()), SQLITE_TRANSIENT);
        }
        std::optional<bool> out;
        // No row, or a NULL result, leaves the optional empty.
        if (sqlite3_step(m_stmt) == SQLITE_ROW && sqlite3_column_type(m_stmt, 0) != SQLITE_NULL)
            out = sqlite3_column_int(m_stmt, 0) == 1;
        // Reset makes the statement ready for the next call.
        sqlite3_reset(m_stmt);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

class PostgresLike : public LikeEngine
{
public:
    // m_scratch is declared before m_stmt, so its connection exists when the statement is built;
    // createPostgresSchema installs jetlike in the scratch schema.
    PostgresLike() : m_stmt(m_scratch.conn(), std::string_view("SELECT jetlike(?, ?)"))
    {
        tarvex::createPostgresSchema(m_scratch.conn(), {m_scratch.schema(), false, {}});
    }
    std::optional<bool> like(const std::optional<QString>& value, const std::optional<QString>& pattern) override
    {
        // A missing side is bound as a Null Value.
        m_stmt.bind(1, value ? Value(*value) : Value());
        m_stmt.bind(2, pattern ? Value(*pattern) : Value());
        std::optional<bool> out;
        if (m_stmt.step() && !m_stmt.isNull(0))
            out = m_stmt.integer(0) == 1;
        m_stmt.reset();
        return out;
    }

private:
    tarvex::test::PgScratch m_scratch;
    pg::Statement m_stmt;
};

class EngineLikeOn : public ::testing::TestWithParam<const char*>
{
protected:
    // The parameter names the engine. The PostgreSQL one runs only past TARVEX_REQUIRE_PG.
    void SetUp() override
    {
        if (isSqlite()) {
            engine = std::make_unique<SqliteLike>();
            return;
        }
        TARVEX_REQUIRE_PG();
        engine = std::make_unique<PostgresLike>();
    }
    bool isSqlite() const { return std::string(GetParam()) == "SQLite"; }
    std::unique_ptr<LikeEngine> engine;
};

} // namespace

// The name lambda makes the parameter part of each test's name.
INSTANTIATE_TEST_SUITE_P(Engines, EngineLikeOn, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(EngineLikeOn, MatchesAsJetDoes)
{
    struct Case
    {
        const char* value;
        const char* pattern;
        bool expected;
    };
    // Star matches any run and ? one character; # matches one digit. [..] is a set and [!..] one
    // outside it; [*], [?], [#] and [[] are literal. [] matches nothing and vanishes. An unclosed
    // [ or a lone ] is literal, and so is - first or last in a set. Case is ignored beyond ASCII
    // too.
    const Case cases[] = {
        {"Smith", "smith", true},          {"SMITH", "sm*", true},          {"Émile", "é*", true},
        {"ÉMILE", "émile", true},          {"Smith", "Smit", false},        {"abc", "a?c", true},
        {"ac", "a?c", false},              {"a1c", "a#c", true},            {"abc", "a#c", false},
        {"b", "[a-c]", true},              {"B", "[a-c]", true},            {"d", "[a-c]", false},
        {"d", "[!a-c]", true},             {"b", "[!a-c]", false},          {"x", "[!]", true},
        {"a*b", "a[*]b", true},            {"axb", "a[*]b", false},         {"a?", "a[?]", true},
        {"ab", "a[?]", false},             {"a#", "a[#]", true},            {"a1", "a[#]", false},
        {"a[b", "a[[]b", true},            {"ab", "a[]b", true},            {"a]b", "a]b", true},
        {"a[b", "a[b", true},              {"a-", "a[-x]", true},           {"a-", "a[x-]", true},
        {"b", "[ac-eb]", true},            {"O'Brien", "O'Brien", true},    {"O'Brien", "O?Brien", true},
        {"O'Brien", "*'*", true},          {"OBrien", "*'*", false},        {"", "*", true},
        {"", "", true},                    {"a", "", false},                {"", "?", false},
        {"mississippi", "*sip*", true},    {"mississippi", "m*iss*ppi", true}, {"mississippi", "m*x*", false},
        {"abcd", "*d", true},              {"abcdx", "*d", false},          {"abc", "**a**", true},
        {"C:\\Data\\Run 1.MDB", "*run 1.mdb", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " Like " + c.pattern);
        // Each case is checked both on JetPattern directly and through SQL on the engine.
        EXPECT_EQ(JetPattern(QString::fromUtf8(c.pattern)).matches(QString::fromUtf8(c.value)), c.expected);
        EXPECT_EQ(engine->like(QString::fromUtf8(c.value), QString::fromUtf8(c.pattern)), c.expected);
    }
    // A Null on either side is Null, so it never matches, also under NOT.
    EXPECT_EQ(engine->like(std::nullopt, QStringLiteral("*")), std::nullopt);
    EXPECT_EQ(engine->like(QStringLiteral("a"), std::nullopt), std::nullopt);
}

TEST_F(EngineTest, LikeNeverMatchesNullAndCopesWithPathologicalPatterns)
{
    const QString file = path("like.mdb");
    makeUserDatabase(file);
    Database db = Database::open(file, true, false);
    // Three rows: 'ann', a Null, and 255 a's.
    db.execute("INSERT INTO User (Rows, Descriptions) VALUES (1, 'ann'), (2, NULL), (3, ?)", {QString(255, u'a')});
    auto count = [&](const QString& where, const std::vector<Value>& params) {
        DynasetRecordSet rs = db.openDynaset({"SELECT count(*) AS n FROM User WHERE " + where, params});
        return rs.field("n").toLong();
    };
    EXPECT_EQ(count("JETLIKE(Descriptions, ?)", {"*"}), 2);
    // NOT over Null is still Null, so the Null row is left out of both counts.
    EXPECT_EQ(count("NOT JETLIKE(Descriptions, ?)", {"zzz"}), 2);
    // Exponential for a naive recursive matcher; one pass over the value here.
    EXPECT_EQ(count("JETLIKE(Descriptions, ?)", {QString("*a").repeated(40) + "*b"}), 0);
    // With a final star the 255 a's cover the forty a's, so only that row matches.
    EXPECT_EQ(count("JETLIKE(Descriptions, ?)", {QString("*a").repeated(40) + "*"}), 1);
}

// The matcher as it was before it split patterns at their stars: the same
// tokens, matched by two pointers that back up to the last star. Kept as the
// reference that the faster one must agree with.
namespace {

// Turns the pattern into tokens once; matches then walks the value against them.
class GeneralLike
{
public:
    explicit GeneralLike(const QString& pattern)
    {
        // UCS-4, so a character beyond 16 bits is one unit.
        const QList<uint> p = pattern.toUcs4();
        const qsizetype n = p.size();
        for (qsizetype k = 0; k < n; ++k) {
            const char32_t c = p[k];
            Token t;
            if (c == '*') {
                // Runs of stars collapse to one; they match the same as a single star.
                if (!m_tokens.empty() && m_tokens.back().type == Token::Star)
                    continue;
                t.type = Token::Star;
            } else if (c == '?') {
                t.type = Token::AnyOne;
            } else if (c == '#') {
                t.type = Token::Digit;
            } else if (c == '[') {
                qsizetype close = k + 1;
                while (close < n && p[close] != ']')
                    ++close;
                // A [ with no closing ] is the literal character.
                if (close == n) {
                    t.type = Token::Literal;
                    t.ch = '[';
                } else {
                    qsizetype b = k + 1;
                    k = close;
                    // [] adds no token at all, so it matches zero characters.
                    if (b == close)
                        continue;
                    t.type = Token::Set;
                    if (p[b] == '!') {
                        t.negated = true;
                        ++b;
                    }
                    while (b < close) {
                        const char32_t lo = fold(p[b]);
                        // A range needs a character after the dash before ], so in "[x-]" both x
                        // and - are single characters.
                        if (b + 2 < close && p[b + 1] == '-') {
                            t.ranges.push_back({lo, fold(p[b + 2])});
                            b += 3;
                        } else {
                            t.ranges.push_back({lo, lo});
                            ++b;
                        }
                    }
                }
            } else {
                t.type = Token::Literal;
                t.ch = fold(c);
            }
            m_tokens.push_back(t);
        }
    }

    // Two indexes run over value and tokens. On a mismatch after a star, the token index goes back
    // past that star and the star takes one more character. For "abc" and "*c", the star takes "",
    // "a", then "ab" before c matches.
    bool matches(const QString& value) const
    {
        std::u32string s;
        for (const char32_t c : value.toUcs4())
            s.push_back(fold(c));
        const size_t n = s.size(), m = m_tokens.size();
        // SIZE_MAX in starTok means no star has been seen, so a mismatch ends the match.
        size_t i = 0, j = 0, starTok = SIZE_MAX, starPos = 0;
        while (i < n) {
            if (j < m && m_tokens[j].type == Token::Star) {
                starTok = j++;
                starPos = i;
            } else if (j < m && matchOne(m_tokens[j], s[i])) {
                ++i;
                ++j;
            } else if (starTok != SIZE_MAX) {
                j = starTok + 1;
                i = ++starPos;
            } else {
                return false;
            }
        }
        // Stars left at the end match the empty rest.
        while (j < m && m_tokens[j].type == Token::Star)
            ++j;
        return j == m;
    }

private:
    struct Token
    {
        enum Type { Literal, AnyOne, Digit, Set, Star } type = Literal;
        bool negated = false;
        char32_t ch = 0;
        std::vector<std::pair<char32_t, char32_t>> ranges;
    };

    // ASCII is lowered directly; everything else gets Qt's simple case fold, one character to one,
    // so sharp s is never expanded.
    static char32_t fold(char32_t c)
    {
        if (c < 0x80)
            return (c >= 'A' && c <= 'Z') ? c + 32 : c;
        return QChar::toCaseFolded(c);
    }

    // A set matches when the character is in a range, inverted for [!..]. A star never matches a
    // character here, since matches deals with stars.
    static bool matchOne(const Token& t, char32_t c)
    {
        switch (t.type) {
        case Token::Literal: return c == t.ch;
        case Token::AnyOne: return true;
        case Token::Digit: return c >= '0' && c <= '9';
        case Token::Set: {
            bool in = false;
            for (const auto& [lo, hi] : t.ranges)
                in = in || (c >= lo && c <= hi);
            return in != t.negated;
        }
        case Token::Star: return false;
        }
        return false;
    }

    std::vector<Token> m_tokens;
};

// Both ways into the matcher: UTF-16 from Qt, UTF-8 from SQLite.
void expectSameAsGeneral(const QString& value, const QString& pattern, int& failures)
{
    // Checks the UTF-16 and the UTF-8 entry points against the reference. Only the first ten
    // disagreements are reported, so a random run cannot flood the output.
    const bool expected = GeneralLike(pattern).matches(value);
    const JetPattern jet(pattern);
    const QByteArray utf8 = value.toUtf8();
    if (jet.matches(value) != expected || jet.matchesUtf8(utf8.constData(), int(utf8.size())) != expected) {
        if (++failures <= 10)
            ADD_FAILURE() << "\"" << value.toStdString() << "\" Like \"" << pattern.toStdString() << "\" should be "
                          << expected;
    }
}

} // namespace

TEST_P(EngineLikeOn, PartsBetweenStarsMatchAsTheGeneralMatcherDoes)
{
    const QString a64 = QString(64, u'a'), a63 = QString(63, u'a');
    struct Case
    {
        QString value;
        QString pattern;
        bool expected;
    };
    const Case cases[] = {
        // The first and last parts are tied to the ends and may not overlap.
        {"aba", "ab*ba", false},
        {"abba", "ab*ba", true},
        {"abxba", "ab*ba", true},
        {"a", "a*a", false},
        {"aa", "a*a", true},
        {"ab", "a*ab", false},
        {"aab", "a*ab", true},
        // Middle parts: leftmost, in order, not overlapping each other or the ends.
        {"abcabd", "*ab?*d", true},
        {"abab", "*ab*ab", true},
        {"aba", "*ab*ab", false},
        {"xaby", "*ab*by", false},
        {"xabby", "*ab*by", true},
        {"aaab", "*aab*", true},
        {"abacabab", "*abab*", true},
        {"abacaba", "*abab*", false},
        {"a1b2c3", "*#*#*#", true},
        {"a1b2c", "*#*#*#", false},
        {"mississippi", "*ss*ss*pp*", true},
        {"mississippi", "*ss*ss*ss*", false},
        // Only stars, and the empty list that vanishes between them.
        {"", "*", true},
        {"", "**", true},
        {"", "*[]*", true},
        {"", "*a*", false},
        {"a", "*[]*a", true},
        // Parts that span more than one 64-bit word.
        {QString(100, u'a') + "b", "*" + a64 + "b*", true},
        {QString(100, u'a'), "*" + a64 + "b*", false},
        {a63 + "b", "*" + a63 + "b*", true},
        {a63 + "b", "*" + a64 + "b*", false},
        {"x" + QString("ab").repeated(70) + "y", "*x" + QString("a?").repeated(70) + "y*", true},
        {"x" + QString("ab").repeated(70) + "y", "*x" + QString("a?").repeated(71) + "*", false},
        {QString(128, u'-') + ">", "*" + QString(127, u'-') + ">*", true},
        {QString(200, u'-') + "=", "*" + QString(127, u'-') + ">*", false},
        {"x" + QString("ab").repeated(100), "*" + QString("ab").repeated(100) + "*", true},
        {"x" + QString("ab").repeated(99) + "ac", "*" + QString("ab").repeated(100) + "*", false},
        {QString("ab").repeated(150) + "c", "*" + QString("[a-b]?").repeated(150) + "c*", true},
        {QString("ab").repeated(150), "*" + QString("[a-b]?").repeated(150) + "c*", false},
        // Case folding as before, also of characters beyond ASCII.
        {"xÉMILEy", "*émile*", true},
        {"STRAẞE", "*straße*", true},
        {"\u212A", "k", true},
        {"kelvin", "*\u212Aelvin*", true},
        // Where folding is not lowering: the micro sign and mu, the final
        // sigma, the long s; sharp s stays one character.
        {"5 µm", "*Μm", true},
        {"ΟΔΟΣ", "*οδος", true},
        {"οδος", "ΟΔΟΣ", true},
        {"ſ", "S", true},
        {"Straße", "*SS*", false},
        {"Ꭰ", "ꭰ", true},
        {"λΛ", "*λλ*", true},
        {"aλbλc", "*λ?λ*", true},
        {"aλbμc", "*λ?λ*", false},
        // Lists, "?" and "#" on characters beyond ASCII.
        {"xéy", "*x[à-ÿ]y*", true},
        {"xÉy", "*x[à-ÿ]y*", true},
        {"xey", "*x[à-ÿ]y*", false},
        {"xéy", "*x[!a-z]y*", true},
        {"xey", "*x[!a-z]y*", false},
        {"xéy", "*x[!à-ÿ]y*", false},
        {"xλy", "*x[!à-ÿ]y*", true},
        {"xλy", "*x[aλ]y*", true},
        {"xéy", "*x[b-é]y*", true},
        {"xλy", "*x[b-é]y*", false},
        {"xλy", "*x[!b-é]y*", true},
        {"xλy", "*x?y*", true},
        {"x٣y", "*x#y*", false},
        {"B", "[A-z]", true},
        {"_", "[A-z]", false},
    };
    // Shared across the cases, so the report limit holds for the whole table.
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString() + " Like " + c.pattern.toStdString());
        EXPECT_EQ(GeneralLike(c.pattern).matches(c.value), c.expected);
        expectSameAsGeneral(c.value, c.pattern, failures);
        EXPECT_EQ(engine->like(c.value, c.pattern), c.expected);
    }
}

// Text read from the file as it is: each byte that does not begin a whole
// UTF-8 sequence stands for one character of its own.
TEST(EngineLike, BytesThatAreNotUtf8CountOneCharacterEach)
{
    struct Case
    {
        const char* bytes;
        const char* pattern;
        bool expected;
    };
    const Case cases[] = {
        {"\xC3\xA9", "\xC3\x89", true},         // é, É
        {"\xE2\x84\xAA", "k", true},             // Kelvin sign
        {"\xF0\x9F\x98\x80", "?", true},         // one character beyond 16 bits
        {"\xC3", "?", true},                   // cut short
        {"\xC3", "??", false},
        {"\xE2\x84", "??", true},
        {"\xF0\x9F\x98", "*???*", true},
        {"a\xFF" "b", "a?b", true},            // never in UTF-8
        {"a\x80\x80" "b", "*a??b*", true},     // continuation bytes alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + " Like " + c.pattern);
        // Bytes are passed exactly as written; only the pattern goes through Qt.
        EXPECT_EQ(JetPattern(QString::fromUtf8(c.pattern)).matchesUtf8(c.bytes, int(std::strlen(c.bytes))), c.expected);
    }
}

// Random patterns over a small alphabet with every kind of token, some with
// parts longer than a word; each tried on random values and on values made
// from the pattern itself, so that many match and many only nearly do.
TEST_P(EngineLikeOn, AgreesWithTheGeneralMatcherOnGeneratedPatterns)
{
    // The star appears twice, so patterns get more of them.
    const QStringList pieces = {"a", "b", "A", "é", "É", "λ", "\u212A", "k", "1", "-", "[", "]", "!",
                                "*", "*", "?", "#", "[a-b]", "[!a]", "[é-λ]", "[!é]", "[]", "[ab1]",
                                "[!a-bé]", "[b-é]"};
    const QStringList letters = {"a", "b", "A", "B", "é", "É", "λ", "Λ", "\u212A", "k",
                                 "K", "1", "7", "-", "[", "]", "!", "*", "?", "#"};
    // A fixed seed makes every run draw the same patterns, so a failure can be reproduced.
    std::mt19937 rng(20240611);
    auto pick = [&](const QStringList& from) { return from[int(rng() % from.size())]; };
    auto randomText = [&](int maxLength) {
        QString s;
        for (int n = int(rng() % (maxLength + 1)); n > 0; --n)
            s += pick(letters);
        return s;
    };
    // A value the pieces would match one by one, now and then changed in one
    // place; joined, a lone "[" or "]" may pair up with another piece.
    auto textFor = [&](const QStringList& used) {
        QString s;
        for (const QString& piece : used) {
            if (piece == "*") {
                s += randomText(3);
                continue;
            }
            // Chooses a character the piece matches; a piece that matches none, such as [], adds
            // nothing.
            const GeneralLike one(piece);
            QStringList fit;
            for (const QString& c : letters)
                if (one.matches(c))
                    fit << c;
            if (!fit.isEmpty())
                s += pick(fit);
        }
        // One value in three gets a single change: a replaced, added or removed character.
        if (rng() % 3 == 0 && !s.isEmpty()) {
            const int at = int(rng() % s.size());
            switch (rng() % 3) {
            case 0: s[at] = pick(letters)[0]; break;
            case 1: s.insert(at, pick(letters)); break;
            default: s.remove(at, 1); break;
            }
        }
        return s;
    };
    // Long ones leave out the lone brackets, which would pair up across them.
    QStringList longPieces = pieces;
    longPieces.removeAll("[");
    longPieces.removeAll("]");
    int failures = 0, matched = 0, tried = 0;
    for (int round = 0; round < 6000; ++round) {
        // Every fifth round builds a long pattern of 60 to 359 pieces; the others use 1 to 12.
        const bool longParts = round % 5 == 0;
        QStringList used;
        const int count = longParts ? 60 + int(rng() % 300) : 1 + int(rng() % 12);
        for (int k = 0; k < count; ++k) {
            QString piece = pick(longParts ? longPieces : pieces);
            // In long patterns a drawn star is kept only one time in eight, so parts between stars
            // grow long.
            while (longParts && piece == "*" && rng() % 8 != 0)
                piece = pick(longPieces);
            used << piece;
        }
        const QString pattern = used.join(QString());
        // Two values made from the pattern and one random value per round.
        for (const QString& value : {textFor(used), textFor(used), randomText(longParts ? 200 : 12)}) {
            expectSameAsGeneral(value, pattern, failures);
            const bool expected = GeneralLike(pattern).matches(value);
            // The engine is compared with the reference as well, and counts toward the same limit
            // on reports.
            if (engine->like(value, pattern) != expected && ++failures <= 10)
                ADD_FAILURE() << GetParam() << ": \"" << value.toStdString() << "\" Like \"" << pattern.toStdString()
                              << "\" should be " << expected;
            matched += expected ? 1 : 0;
            ++tried;
        }
    }
    EXPECT_EQ(failures, 0);
    // The set must hold both outcomes in good number to prove anything.
    EXPECT_GT(matched, tried / 10);
    EXPECT_LT(matched, tried * 9 / 10);
}

// ---- locks and processes ----------------------------------------------------

TEST_F(EngineTest, ExclusiveOpenSharesWithinTheProgramAndRefusesOtherProcesses)
{
    // The child exits 3 when the open throws; its report must name the file.
    const QString file = path("locked.mdb");
    const QString report = path("report.txt");
    makeUserDatabase(file);
    {
        Database first = Database::open(file, true, false);
        Database second = Database::open(file, true, false); // the program's own connections share
        // A shared read-only connection from the same program joins in too.
        Database third = Database::open(file, false, true);
        second.execute("INSERT INTO User (Rows) VALUES (1)");
        // The write through second is seen through first, as all three use the same file.
        EXPECT_EQ(first.openTable("User").recordCount(), 1);

        for (const char* mode : {"open-exclusive", "open-shared"}) {
            SCOPED_TRACE(mode);
            const ChildResult r = runInChild(mode, file, report);
            EXPECT_EQ(r.exitCode, 3);
            EXPECT_TRUE(r.report.contains(file)) << r.report.toStdString();
            EXPECT_TRUE(r.report.contains("another program")) << r.report.toStdString();
        }
    }
    {
        Database shared = Database::open(file, false, false);
        // While this process holds a shared open, another process may share it but not take it
        // exclusively.
        EXPECT_EQ(runInChild("open-shared", file, report).exitCode, 0);
        EXPECT_EQ(runInChild("open-exclusive", file, report).exitCode, 3);
        {
            // Upgrading our own shared hold to exclusive needs no other holder.
            Database exclusive = Database::open(file, true, false);
            // With this process exclusive, another process cannot even share.
            EXPECT_EQ(runInChild("open-shared", file, report).exitCode, 3);
        }
        EXPECT_EQ(runInChild("open-shared", file, report).exitCode, 0);
    }
    // With nothing open, the exclusive child succeeds, and no lock file is left behind.
    EXPECT_EQ(runInChild("open-exclusive", file, report).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(file + ".lock"));
}

// ---- bad files --------------------------------------------------------------

TEST_F(EngineTest, FilesThatAreNotGoodDatabasesAreRefusedAndLeftUntouched)
{
    const QString good = path("good.mdb");
    makeUserDatabase(good, 200);
    const QByteArray real = readAll(good);
    // The good file must span more than eight 4096-byte pages, so a half cut at a page boundary
    // still leaves pages.
    ASSERT_GT(real.size(), 8 * 4096);

    QByteArray random(5000, 0);
    for (char& c : random)
        c = char(QRandomGenerator::global()->bounded(256));
    // Zero bytes with a header string at offset 4 that names another database format.
    QByteArray jet(2048, 0);
    jet.replace(4, 15, "Standard Jet DB");
    QByteArray ace = jet;
    ace.replace(4, 15, "Standard ACE DB");
    // The two bytes at offset 16 hold the page size in a SQLite header; these give an invalid one.
    QByteArray badPageSize = real;
    badPageSize[16] = 0x03;
    badPageSize[17] = 0x00;
    QByteArray badMagic = real;
    badMagic[0] = 'X';

    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* message;
    };
    // A cut at a page boundary is reported as truncated, a cut inside a page as damaged.
    const Case cases[] = {
        {"random.mdb", random, "is not a database"},
        {"zero.mdb", QByteArray(), "is empty"},
        {"halfpages.mdb", real.left(real.size() / 2 / 4096 * 4096), "truncated"},
        {"midpage.mdb", real.left(real.size() / 2 + 100), "damaged"},
        {"jet.mdb", jet, "Microsoft Access"},
        {"ace.accdb", ace, "Microsoft Access"},
        {"pages.mdb", badPageSize, "invalid page size"},
        {"magic.mdb", badMagic, "is not a database"},
        {"header.mdb", real.left(60), "damaged"},
    };
    for (const Case& c : cases) {
        const QString file = path(c.name);
        writeAll(file, c.bytes);
        for (bool readOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (readOnly ? " read-only" : " read-write"));
            try {
                Database db = Database::open(file, true, readOnly);
                ADD_FAILURE() << "opened";
            } catch (const EngineError& e) {
                const QString what = QString::fromUtf8(e.what());
                EXPECT_TRUE(what.contains(file)) << e.what();
                EXPECT_TRUE(what.contains(c.message)) << e.what();
            }
            // A refused file keeps its bytes and gains no journal, WAL, shared-memory or lock
            // file, whether opened read-only or not.
            EXPECT_EQ(readAll(file), c.bytes);
            for (const char* side : {"-journal", "-wal", "-shm", ".lock"})
                EXPECT_FALSE(QFileInfo::exists(file + side)) << side;
        }
    }
}

TEST_F(EngineTest, MissingAndExistingFilesAreRefusedWithoutChange)
{
    const QString missing = path("missing.mdb");
    try {
        // Opening a missing file throws, names it, and does not create it.
        Database::open(missing, false, false);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(missing));
    }
    EXPECT_FALSE(QFileInfo::exists(missing));

    const QString existing = path("existing.mdb");
    writeAll(existing, "keep me");
    // create refuses a name already in use and leaves that file's bytes as they were.
    EXPECT_THROW(Database::create(existing), EngineError);
    EXPECT_EQ(readAll(existing), "keep me");
}

// ---- half-made creations ----------------------------------------------------

TEST_F(EngineTest, CreationNotCommittedLeavesNoGoodFile)
{
    const QString dropped = path("dropped.mdb");
    {
        Database db = Database::create(dropped);
        db.appendTable(userTable());
        // The database counts as being created until commitCreate.
        EXPECT_TRUE(db.isCreating());
    }
    // Without commitCreate the half-made file is removed, freeing the name.
    EXPECT_FALSE(QFileInfo::exists(dropped));
    makeUserDatabase(dropped); // the name is free again
    EXPECT_NO_THROW(Database::open(dropped, true, false));

    const QString crashed = path("crashed.mdb");
    // The child's _Exit(0) skips every destructor, so the half-made file stays on disk.
    EXPECT_EQ(runInChild("create-crash", crashed, path("r.txt")).exitCode, 0);
    ASSERT_TRUE(QFileInfo::exists(crashed));
    try {
        Database::open(crashed, true, false);
        FAIL() << "a creation cut short opened";
    } catch (const EngineError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(crashed)) << e.what();
    }
}

TEST_F(EngineTest, DiskFullDuringCreationLeavesNoGoodFile)
{
    const QString file = path("full.mdb");
    const ChildResult r = runInChild("create-disk-full", file, path("r.txt"));
    // Exit code 3 means the child caught an EngineError for the size limit.
    ASSERT_EQ(r.exitCode, 3) << "creation did not hit the size limit";
    EXPECT_TRUE(r.report.contains(file)) << r.report.toStdString();
    // A file left behind by the failed creation must not open.
    if (QFileInfo::exists(file))
        EXPECT_THROW(Database::open(file, true, false), EngineError);
}

// ---- copies and read-only ---------------------------------------------------

TEST_F(EngineTest, CopyIsAConsistentDatabaseEqualToItsSource)
{
    const QString source = path("source.mdb");
    const QString copy = path("copy.mdb");
    makeUserDatabase(source, 50);
    Database db = Database::open(source, true, false);
    db.execute("DELETE FROM User WHERE Rows > 40");
    // A reader is still open while the copy is made.
    DynasetRecordSet open = db.openDynaset({"SELECT * FROM User", {}}); // a reader mid-way
    // An older file at the target is replaced.
    writeAll(copy, "an older file of that name");
    copyDatabase(db, copy);
    {
        Database c = Database::open(copy, false, true);
        EXPECT_EQ(dumpUsers(c), dumpUsers(db));
        EXPECT_EQ(c.tableDef("User"), userTable());
        EXPECT_EQ(c.openTable("File").field("Title").toString(), "Default User Database");
        EXPECT_EQ(dumpUsers(c).size(), 40u);
    }
    {
        Database copyOpen = Database::open(copy, false, true);
        EXPECT_THROW(copyDatabase(db, copy), EngineError); // open here: never replaced under us
    }
    // Onto its own name: the file is replaced by an identical copy.
    const auto before = dumpUsers(db);
    // Copying onto the source's own name gives back the same rows.
    copyDatabase(db, source);
    {
        Database s = Database::open(source, false, true);
        EXPECT_EQ(dumpUsers(s), before);
    }
    const QString fromPath = path("frompath.mdb");
    // This overload copies from a path, not from an open database.
    copyDatabase(copy, fromPath);
    Database again = Database::open(fromPath, true, false);
    EXPECT_EQ(dumpUsers(again).size(), 40u);
    // No temporary file whose name contains tarvex is left in the folder.
    EXPECT_EQ(QDir(m_dir.path()).entryList({"*tarvex*"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(EngineTest, ReadOnlyOpenRefusesEveryWrite)
{
    const QString file = path("ro.mdb");
    makeUserDatabase(file, 3);
    const QByteArray before = readAll(file);
    {
        Database db = Database::open(file, true, true);
        TableRecordSet rs = db.openTable("User");
        EXPECT_EQ(rs.field("Rows").toLong(), 1);
        // A read-only open reads normally, but adding, editing, deleting and appending tables all
        // throw.
        EXPECT_THROW(rs.addNew(), EngineError);
        EXPECT_THROW(rs.edit(), EngineError);
        EXPECT_THROW(db.execute("DELETE FROM User"), EngineError);
        EXPECT_THROW(db.appendTable({"More", {{"A", FieldType::Long, 0, true}}, {}}), EngineError);
        try {
            db.execute("UPDATE User SET Names = 'x'");
        } catch (const EngineError& e) {
            // The refusal says read-only.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("read-only")) << e.what();
        }
        EXPECT_EQ(db.openDynaset({"SELECT count(*) AS n FROM User", {}}).field("n").toLong(), 3);
    }
    // Nothing in the file changed.
    EXPECT_EQ(readAll(file), before);
}

TEST_F(EngineTest, TransactionGroupsWritesAndRollsBackUnlessCommitted)
{
    const QString file = path("tx.mdb");
    makeUserDatabase(file);
    Database db = Database::open(file, true, false);
    {
        // A Transaction left without commit rolls back when destroyed, so the insert is gone.
        Transaction t(db);
        db.execute("INSERT INTO User (Rows) VALUES (1)");
    }
    EXPECT_EQ(db.openTable("User").recordCount(), 0);
    {
        Transaction t(db);
        TableRecordSet rs = db.openTable("User");
        addUser(rs, 1, "kept");
        addUser(rs, 2, "kept");
        // commit keeps both rows, and a second connection sees them.
        t.commit();
    }
    Database other = Database::open(file, false, true);
    EXPECT_EQ(other.openTable("User").recordCount(), 2);
}
