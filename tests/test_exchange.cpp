// The exchange file: its exact form on export, its reading rules on import,
// round trips, bad input, and the File menu's Import and Export flows.
#include "app/GuiWindows.h"
#include "app/FileMenu.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "common/ErrorGuard.h"
#include "config/InitFiles.h"
#include "app/FileInformationDialog.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "exchange/Exchange.h"
#include "support/Engines.h"
#include "support/FaultVfs.h"
#include "support/Fixture.h"
#include "util/AtomicFile.h"
#include "util/Format.h"

#include <QBuffer>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// How a stopped import names what it kept, in the singular for one record.
QString storedBefore(std::size_t count, const QString& where)
{
    // QString::arg fills the lowest-numbered marker that is left. In the plural text the first
    // arg(count) takes %1, so %2 becomes the lowest and the second arg fills it with where. For
    // example, count 3 gives "the 3 records read before it are stored in X.", and count 1 gives
    // "the 1 record read before it is stored in X."
    return (count == 1 ? QStringLiteral("the 1 record read before it is stored in %1.")
                       : QStringLiteral("the %1 records read before it are stored in %2.").arg(count))
        .arg(where);
}

// One User-table record as addRun writes it. An invalid QDateTime and an empty version are stored
// with no value. The version defaults to 6.09 and Rows defaults to 1, so an ExRun{} is a complete,
// valid record.
struct ExRun {
    int rows = 1;
    QString name;
    QString file;
    QDateTime created;
    QDateTime modified;
    std::optional<float> version = 6.09f;
    QString title;
    QString description;
    QDateTime start;
    QDateTime stop;
    QString custom1, custom2, custom3;
};

// Builds a date-time in local time from its parts. The time parts default to zero, so at(2003, 1,
// 16) is midnight, and the export writes that as a date alone ("1/16/2003").
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// The User fields in the order that an exchange line carries its thirteen values. records() builds
// each row in this order, and kFields.indexOf(name) finds a field's column in those rows.
const QStringList kFields = {"Rows",   "Names",        "Files",          "CreatedDates",  "ModifiedDates",
                             "Versions", "Titles",     "Descriptions",   "StartDateTimes", "StopDateTimes",
                             "Custom1", "Custom2",     "Custom3"};

// A device that hands out a few bytes per read, so values and line ends fall
// across the reader's refills.
class TrickleDevice : public QIODevice {
public:
    // The device opens itself read-only at construction, so it is ready to hand to a reader with
    // no further call.
    TrickleDevice(QByteArray data, qint64 step) : data_(std::move(data)), step_(step) { open(QIODevice::ReadOnly); }
    // A sequential device cannot seek or report its size. Readers must take its bytes once, in
    // order, as they would from a stream.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        // Each read gives the smallest of what was asked, the step and what is left. With 10 bytes
        // and a step of 3 the reads return 3, 3, 3, 1 and then 0, and the 0 marks the end of the
        // data.
        const qint64 n = std::min({max, step_, qint64(data_.size()) - pos_});
        // When n is 0, memcpy copies nothing, so a read at the end never touches out.
        std::memcpy(out, data_.constData() + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    // Writes are refused with -1, because the device only serves bytes.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 step_;
    qint64 pos_ = 0;
};

// Every record the reader takes from bytes, as lists of decoded values, read
// whole and in small pieces; the error text when reading stops on a fault.
struct ReadResult {
    // One QStringList per record, in file order, with kExchangeValues entries each.
    std::vector<QStringList> records;
    // Empty when the reader reached the end without a fault.
    QString error;
};

// Reads every record until next() returns false or throws. Records taken before a throw stay in
// the result, so a case can check both what was read and where reading stopped.
ReadResult readWith(QIODevice& in)
{
    ReadResult r;
    // The reader is built on the device, so the device's refill pattern decides how the bytes
    // arrive at it.
    ExchangeReader reader(in);
    try {
        while (reader.next()) {
            QStringList values;
            for (int k = 0; k < kExchangeValues; ++k)
                values << QString::fromLatin1(reader.value(k).data(), qsizetype(reader.value(k).size()));
            r.records.push_back(values);
        }
    } catch (const ExchangeError& e) {
        // The exception's what() text is kept whole, including the record and line prefix that the
        // cases compare.
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}

QByteArray line(const QStringList& values)
{
    // The values are joined with commas and a CR LF is added. toLatin1 turns each character into
    // one byte, so strings built with fromLatin1 come out as the very bytes they were made from.
    return values.join(u',').toLatin1() + "\r\n";
}

// Thirteen values with the given Rows, all of them valid.
QStringList good(int rows, const QString& name = QStringLiteral("Ann"))
{
    // Rows and Versions are unquoted and the texts and dates are quoted, as the export writes
    // them. The name goes between quotes as given. Value 5 is "6.09", and several cases swap it
    // with replaceInStrings.
    return {QString::number(rows), '"' + name + '"', "\"C:\\Data\\run.MDB\"", "\"1/16/2003 10:15:00 AM\"",
            "\"1/16/2003\"", "6.09", "\"Title\"", "\"Desc\"", "\"1/16/2003 9:00:00 AM\"",
            "\"1/16/2003 5:30:00 PM\"", "\"Geology\"", "\"4711\"", "\"Group A\""};
}

// Each test gets a scripted UI (t.ui), a temporary program directory and a database maker for one
// engine. Dialog answers are queued on t.ui before the call that asks for them.
struct ExchangeTest : ::testing::Test {
    TestApp t;
    ProgramDir dir;
    EngineDatabases dbs;

    // The plain fixture uses the file engine. ExchangeOn passes its parameter here so that the
    // same cases also run on the server engine.
    explicit ExchangeTest(Engine engine = Engine::File) : dbs(engine) {}

    void SetUp() override
    {
        // The program and user-data paths point into the temporary directory, so every file a test
        // makes lands there.
        t.app.state.ProgramPath = dir.programPath();
        t.app.ini.UserDataDirectory = dir.path();
        // Gives the File Information dialog a user name to show for each new database.
        t.app.state.CurrentFileInfo.User = QStringLiteral("Lab Manager");
    }

    // A new, empty user database on the test's engine; the name that opens it.
    QString makeDb(const QString& name)
    {
        // The returned name is the one that opens the database. It is used from here on instead of
        // the path given.
        const QString made = dbs.make(t.app, dir.file(name));
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        // Clearing the messages after a successful make means later checks see only the messages
        // of the step under test.
        t.ui.messages.clear();
        return made;
    }
    // Where an import of that name goes: a file not yet there, or a new
    // instrument's empty tables on the server.
    QString importTarget(const QString& name) { return dbs.onServer() ? makeDb(name) : dir.file(name); }

    // Appends one record to the User table with every field set from r, including the ones left at
    // their defaults.
    void addRun(const QString& path, const ExRun& r)
    {
        db::Database d = db::Database::open(path, false, false);
        db::TableRecordSet rs = d.openTable(QStringLiteral("User"));
        rs.addNew();
        // An invalid date-time becomes an empty Value, so that field is stored with no value
        // rather than as some default date.
        auto date = [](const QDateTime& dt) { return dt.isValid() ? db::Value(dt) : db::Value(); };
        rs.setField("Rows", r.rows);
        rs.setField("Names", r.name);
        rs.setField("Files", r.file);
        rs.setField("CreatedDates", date(r.created));
        rs.setField("ModifiedDates", date(r.modified));
        // An empty version is stored with no value. ExportFaults uses this to make a record that
        // the export refuses.
        rs.setField("Versions", r.version ? db::Value(*r.version) : db::Value());
        rs.setField("Titles", r.title);
        rs.setField("Descriptions", r.description);
        rs.setField("StartDateTimes", date(r.start));
        rs.setField("StopDateTimes", date(r.stop));
        rs.setField("Custom1", r.custom1);
        rs.setField("Custom2", r.custom2);
        rs.setField("Custom3", r.custom3);
        // The new record is written only by this update, so a run whose update is skipped leaves
        // the table unchanged.
        rs.update();
    }

    // Every record of the User table in stored order, each field as text
    // ("" for no value) so that two databases compare field by field.
    std::vector<QStringList> records(const QString& path)
    {
        // Rows come back in stored order, which for these tests is the order of the addRun calls
        // or of the imported file.
        std::vector<QStringList> out;
        db::Database d = db::Database::open(path, false, true);
        for (db::TableRecordSet rs = d.openTable(QStringLiteral("User")); !rs.eof(); rs.moveNext()) {
            QStringList r;
            for (const QString& f : kFields)
                r << rs.field(f).toString();
            out.push_back(r);
        }
        return out;
    }

    std::optional<QByteArray> exportDb(const QString& dbPath, const QString& datName = QStringLiteral("out.dat"))
    {
        // The export reads from the open user database, so the name is set first.
        t.app.state.UserDatabaseName = dbPath;
        exportExchangeFile(t.app, dir.file(datName));
        // The error flag, not the file's presence, marks failure. A failed export must leave any
        // earlier file alone, so reading it back would not show the failure.
        if (t.app.state.ErrorFlag)
            return std::nullopt;
        return dir.read(datName);
    }

    // Imports bytes into a new database of the given name through the
    // routine: the new-database dialog and the File Information dialog are answered.
    void importBytes(const QByteArray& bytes, const QString& dbName, const QString& datName = QStringLiteral("in.dat"))
    {
        // The database name is turned into a full path in the test directory before the shared
        // routine runs.
        importInto(bytes, dir.file(dbName), datName);
    }
    // The same into a database named whole (importTarget()); a server's
    // instrument is described already, so no dialog is answered there.
    void importInto(const QByteArray& bytes, const QString& target, const QString& datName)
    {
        // The exchange file is written first, and the answers are queued in the order the import
        // asks for them: the new database's name, then the File Information dialog.
        dir.write(datName, bytes);
        t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(target));
        // Only a database in a file gets the File Information dialog. Queuing its answer on a
        // server would leave an unused script behind.
        if (!dbs.onServer())
            t.ui.dialogScripts.push_back([](QDialog& d) { static_cast<FileInformationDialog&>(d).clickOk(); });
        QFile file(dir.file(datName));
        // The file is opened as the import's source before the routine runs. The routine reads
        // from the open device and never opens it itself.
        ASSERT_TRUE(openExchangeFile(t.app, file, false));
        // Mode 1 imports and mode 2 exports.
        // ExchangeTest.ImportStopsQuietlyWhenTheNewDatabaseIsNotChosen expects any other mode to
        // do nothing.
        UserFormImportExport(t.app, 1, file);
    }

    // The one error box of a failed import or export.
    QString errorText()
    {
        // Only the first critical message counts, and its title must name the routine. When there
        // is none, the empty result makes contains("") true, which the encoding cases rely on when
        // no error is expected.
        for (const RecordedMessage& m : t.ui.messages)
            if (m.icon == MsgIcon::Critical) {
                EXPECT_EQ(m.title, "UserFormImportExport");
                return m.text;
            }
        return {};
    }
};

// A database with the cases an export must carry: Windows-1252 accents, a
// quote, commas, a line break in a description, an empty start time,
// midnight, noon and midnight-past times, small and large numbers.
std::vector<ExRun> sampleRuns()
{
    // The first run carries the cases that need quoting: commas, a quote mark, a CR LF inside the
    // description, and characters that all fit the Windows-1252 code page.
    ExRun a;
    a.rows = 12;
    a.name = "Ann Smith";
    a.file = "C:\\Data\\Run\\Sample 12.MDB";
    a.created = at(2003, 1, 16, 10, 15);
    a.modified = at(2003, 1, 16);
    a.version = 6.09f;
    a.title = QString::fromUtf8("Garnet 12' wafer, 5 µm, 25 °C, Zoë — 100 €");
    a.description = "Fe, Mg, Ca, Mn\r\nsecond line";
    // Written "12:00:01 AM": hour 0 shows as 12 with AM.
    a.start = at(2003, 1, 16, 0, 0, 1);
    // Noon is written "12:00:00 PM".
    a.stop = at(2003, 1, 16, 12, 0);
    a.custom1 = "Geology";
    a.custom2 = "4711";
    a.custom3 = "Group A";

    ExRun b;
    // INT32_MAX is the largest Rows the import accepts (see RowsAndVersions).
    b.rows = 2147483647;
    b.name = "";
    b.file = "";
    // 0.25 is written ".25", with no leading zero.
    b.version = 0.25f;
    // 64 characters, the most a title keeps on import (see ImportCases), so the round trip loses
    // nothing.
    b.title = QString(64, u'T');
    b.description = "";
    // Only the stop time is set, so the other three dates are written as empty quoted values.
    b.stop = at(1999, 12, 31, 23, 59, 59);

    ExRun c;
    c.rows = -3;
    c.name = "O'Brien";
    c.file = "/data/run 3.mdb";
    // The years 100 and 9999 come out with four digits ("1/1/0100"). The import refuses a year
    // below 100.
    c.created = at(100, 1, 1, 12, 30);
    c.modified = at(9999, 12, 31, 23, 59, 59);
    // Written in exponent form, "1e+10".
    c.version = 1e10f;
    c.title = "x";
    // 255 characters, the most a description keeps on import.
    c.description = QString(255, u'd');
    c.start = at(2024, 2, 29, 13, 5, 7);
    c.stop = at(2024, 2, 29, 14, 0);
    c.custom3 = "last";
    return {a, b, c};
}

// The tables of cases whose results must not depend on the engine.
struct ExchangeOn : ExchangeTest, ::testing::WithParamInterface<Engine> {
    ExchangeOn() : ExchangeTest(GetParam()) {}
    void SetUp() override
    {
        // The engine requirement is checked before the base SetUp, which makes databases on that
        // engine.
        TARVEX_REQUIRE_ENGINE(GetParam());
        ExchangeTest::SetUp();
    }
    // True when the databases of this run live on the server rather than in files.
    bool onServer() const { return dbs.onServer(); }
};

// Every TEST_P of ExchangeOn runs once per engine, with the engine's name in the test name.
INSTANTIATE_TEST_SUITE_P(Engines, ExchangeOn, bothEngines(), engineName);

}  // namespace

TEST_P(ExchangeOn, ExportWritesTheExactLines)
{
    // On the server the name returned by makeDb is the one to export from, not the file path.
    const QString path = makeDb("USER.MDB");
    for (const ExRun& r : sampleRuns())
        addRun(path, r);
    const std::optional<QByteArray> out = exportDb(path);
    ASSERT_TRUE(out) << t.ui.texts().join("\n").toStdString();
    // The expected bytes of the three sample runs. Numbers are bare, texts and dates are quoted,
    // an empty value is "", and CR LF ends each record, the last included. The title's characters
    // are single Windows-1252 bytes, with no byte-order mark. "\xB0" "C" is split because a hex
    // escape would otherwise swallow the C.
    const QByteArray expected =
        "12,\"Ann Smith\",\"C:\\Data\\Run\\Sample 12.MDB\",\"1/16/2003 10:15:00 AM\",\"1/16/2003\",6.09,"
        "\"Garnet 12' wafer, 5 \xB5m, 25 \xB0" "C, Zo\xEB \x97 100 \x80\",\"Fe, Mg, Ca, Mn\r\nsecond line\","
        "\"1/16/2003 12:00:01 AM\",\"1/16/2003 12:00:00 PM\",\"Geology\",\"4711\",\"Group A\"\r\n"
        "2147483647,\"\",\"\",\"\",\"\",.25,\"" + QByteArray(64, 'T') + "\",\"\",\"\",\"12/31/1999 11:59:59 PM\","
        "\"\",\"\",\"\"\r\n"
        "-3,\"O'Brien\",\"/data/run 3.mdb\",\"1/1/0100 12:30:00 PM\",\"12/31/9999 11:59:59 PM\",1e+10,\"x\",\""
        + QByteArray(255, 'd') + "\",\"2/29/2024 1:05:07 PM\",\"2/29/2024 2:00:00 PM\",\"\",\"\",\"last\"\r\n";
    EXPECT_EQ(*out, expected);
    // No message at all: a file that fits the code page gets no UTF-8 notice.
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

TEST_P(ExchangeOn, RoundTripGivesTheSameFileAndRecords)
{
    const QString first = makeDb("first.mdb");
    for (const ExRun& r : sampleRuns())
        addRun(first, r);
    const std::optional<QByteArray> exported = exportDb(first, "one.dat");
    ASSERT_TRUE(exported);

    // On files this is a name not yet taken. On a server it is an instrument already made with
    // empty tables.
    const QString second = importTarget("second.mdb");
    importInto(*exported, second, "in.dat");
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    // A finished import leaves the new database open.
    EXPECT_EQ(t.app.state.UserDatabaseName, second);
    // Every field compares as text in stored order, so dates, the 0.25 version and the
    // 255-character description must come back unchanged.
    EXPECT_EQ(records(second), records(first));

    const std::optional<QByteArray> again = exportDb(second, "two.dat");
    ASSERT_TRUE(again);
    // Exporting the imported copy again gives the first file byte for byte.
    EXPECT_EQ(*again, *exported);
}

TEST_P(ExchangeOn, WritingRules)
{
    struct Case {
        const char* what;
        ExRun run;
        QByteArray expected;  // the whole line
    };
    ExRun blanks;
    blanks.rows = 1;
    // The test expects the blanks on both sides to be dropped, giving "Ann".
    blanks.name = "  Ann  ";
    // The format has no escape for a double quote inside a quoted value, so the expected line
    // carries single quotes instead.
    blanks.title = QString::fromUtf8("He said \"12\" inch");
    // Both characters lie outside Windows-1252. The expected file therefore starts with a UTF-8
    // byte-order mark and carries the description in UTF-8.
    blanks.description = QString::fromUtf8("α-quartz, 𝄞");
    // 6.0 is written "6", with no decimal point.
    blanks.version = 6.0f;
    // Quotes and other characters anywhere in and after long runs of ASCII.
    ExRun runs;
    runs.rows = 2;
    // Quotes at offsets 7 and 16, and at the end of the file name, check that a quote is replaced
    // wherever it falls in a run of ASCII.
    runs.name = QString::fromUtf8("0123456\"89abcdef\"");
    // An é after 24 ASCII characters. It fits the code page, so it is written as one byte and the
    // file stays without a byte-order mark.
    runs.title = QString::fromUtf8("01234567\"9abcdefghijklmn\xC3\xA9pqrstuvwxyz\"");
    runs.description = QString::fromUtf8("0123456789abcdefghijklmnopqrstu\xC2\xB5");
    runs.file = QString::fromUtf8("\"0123456789abcdef\"\"");
    runs.version = 6.0f;
    const Case cases[] = {
        {"blanks trimmed, quotes replaced; characters outside the code page make the file UTF-8", blanks,
         "\xEF\xBB\xBF" "1,\"Ann\",\"\",\"\",\"\",6,\"He said '12' inch\",\"\xCE\xB1-quartz, \xF0\x9D\x84\x9E\",\"\",\"\",\"\",\"\",\"\"\r\n"},
        {"long runs", runs,
         "2,\"0123456'89abcdef'\",\"'0123456789abcdef''\",\"\",\"\",6,\"01234567'9abcdefghijklmn\xE9pqrstuvwxyz'\","
         "\"0123456789abcdefghijklmnopqrstu\xB5\",\"\",\"\",\"\",\"\",\"\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new database holding only its own record, so each expected text
        // is the whole file.
        const QString path = makeDb("w.mdb");
        addRun(path, c.run);
        const std::optional<QByteArray> out = exportDb(path);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, c.expected);
    }
}

TEST_F(ExchangeTest, CustomTextsOfAnOldDatabaseAreWrittenEmpty)
{
    const QString path = makeDb("old.mdb");
    ExRun r;
    r.name = "Ann";
    r.custom1 = "Geology";
    r.custom3 = "Group A";
    addRun(path, r);
    {
        db::Database d = db::Database::open(path, false, false);
        // The File table's version is set to 2.0. The test expects the export to write Custom1 to
        // Custom3 of such a database empty, even though they hold text.
        d.execute(QStringLiteral("UPDATE \"File\" SET Version = ?"), {2.0f});
    }
    const std::optional<QByteArray> out = exportDb(path);
    ASSERT_TRUE(out);
    // After 6.09 come seven empty values: Titles, Descriptions, the two times and the three custom
    // texts. Only Custom1 and Custom3 held text, so those two show the rule.
    EXPECT_TRUE(out->endsWith("6.09,\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n")) << out->constData();
}

TEST_F(ExchangeTest, ExportFaults)
{
    // No open database: a warning, nothing written.
    {
        // A blank database name makes the export stop with a warning before it writes anything.
        t.app.state.UserDatabaseName.clear();
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // Mode 2 exports into the open buffer.
        UserFormImportExport(t.app, 2, buffer);
        EXPECT_TRUE(t.app.state.ErrorFlag);
        ASSERT_EQ(t.ui.messages.size(), 1u);
        EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
        EXPECT_EQ(t.ui.texts()[0], "UserFormImportExport: The user database file name is blank");
        EXPECT_TRUE(buffer.data().isEmpty());
        t.ui.messages.clear();
    }
    // A record without Versions stops the export; nothing is written, and an
    // earlier file of that name stays as it was.
    {
        const QString path = makeDb("nulls.mdb");
        ExRun ok;
        ok.rows = 1;
        addRun(path, ok);
        ExRun bad;
        // Records are counted from 1 in stored order, so the refused record is number 2 in the
        // message. Another valid record follows it.
        bad.rows = 2;
        bad.version.reset();
        addRun(path, bad);
        addRun(path, ok);
        dir.write("nulls.dat", "an earlier export\r\n");
        EXPECT_FALSE(exportDb(path, "nulls.dat"));
        EXPECT_TRUE(errorText().contains("record 2 of the User table has no value in Versions")) << errorText().toStdString();
        EXPECT_TRUE(errorText().contains("was not written")) << errorText().toStdString();
        // The earlier file of that name is still the same bytes after the failed export.
        EXPECT_EQ(dir.read("nulls.dat"), "an earlier export\r\n");
        t.ui.messages.clear();
    }
    // Values the import would refuse (a NUL, more than it reads) stop the
    // export with the record named; files of other programs may hold them.
    {
        struct Case {
            const char* what;
            QByteArray description;
            const char* expected;
        };
        const Case cases[] = {
            {"NUL", QByteArray("before\0after", 12), "Record 2 of the User table holds a NUL character in Descriptions"},
            {"oversized", QByteArray(int(kExchangeMaxValue) + 1, 'x'),
             "Record 2 of the User table holds 65537 characters in Descriptions, more than the 65536"},
        };
        for (const Case& c : cases) {
            const QString path = makeDb(QStringLiteral("odd-%1.mdb").arg(QLatin1String(c.what)));
            addRun(path, ExRun{});
            {
                sqlite3* raw = nullptr;
                // A raw SQLite connection lets the test store values that the program's database
                // layer would not write.
                ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
                sqlite3_exec(raw, "PRAGMA ignore_check_constraints=1", nullptr, nullptr, nullptr);
                sqlite3_stmt* st = nullptr;
                sqlite3_prepare_v2(raw, "INSERT INTO User (Rows, Versions, Descriptions) VALUES (2, 6.09, ?1)", -1, &st, nullptr);
                // An explicit byte length keeps the embedded NUL. SQLITE_TRANSIENT makes SQLite
                // copy the bytes before the call returns.
                sqlite3_bind_text(st, 1, c.description.constData(), int(c.description.size()), SQLITE_TRANSIENT);
                EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << c.what;
                sqlite3_finalize(st);
                sqlite3_close(raw);
            }
            // The odd record is placed between two valid ones, so the message must name record 2.
            addRun(path, ExRun{});
            const QString datName = QStringLiteral("odd-%1.dat").arg(QLatin1String(c.what));
            EXPECT_FALSE(exportDb(path, datName)) << c.what;
            EXPECT_TRUE(errorText().contains(QLatin1String(c.expected))) << c.what << ": " << errorText().toStdString();
            // No file of that name existed before, and none is left after the refused export.
            EXPECT_FALSE(dir.exists(datName)) << c.what;
            t.ui.messages.clear();
        }
    }
    // The disk fills in the middle: the user is told why, and an earlier file
    // of that name is left whole.
    {
        const QString path = makeDb("filling.mdb");
        // 300 records produce more than the 5000 bytes after which writes fail.
        for (int i = 0; i < 300; ++i)
            addRun(path, ExRun{});
        dir.write("filling.dat", "an earlier export\r\n");
        // Output writes fail with ENOSPC once 5000 bytes have gone out. The fault is reset with
        // (-1, 0) before any check, so later reads and writes work.
        failOutputWritesAfter(5000, ENOSPC);
        EXPECT_FALSE(exportDb(path, "filling.dat"));
        failOutputWritesAfter(-1, 0);
        // The system's text for ENOSPC must reach the user.
        EXPECT_TRUE(errorText().contains("No space left on device")) << errorText().toStdString();
        EXPECT_EQ(dir.read("filling.dat"), "an earlier export\r\n");
        // No file whose name contains "tarvex", hidden ones included, may remain in the directory
        // after the stopped export.
        EXPECT_EQ(QDir(dir.path()).entryList({"*tarvex*"}, QDir::Files | QDir::Hidden), QStringList());
        t.ui.messages.clear();
    }
    // A full disk: the write fault is reported, not taken for success.
    {
        const QString path = makeDb("full.mdb");
        addRun(path, ExRun{});
        t.app.state.UserDatabaseName = path;
        // Every write to /dev/full fails with ENOSPC, so the fault appears while the routine
        // writes to the open device itself.
        QFile full(QStringLiteral("/dev/full"));
        ASSERT_TRUE(openExchangeFile(t.app, full, true));
        UserFormImportExport(t.app, 2, full);
        EXPECT_TRUE(t.app.state.ErrorFlag);
        // The message names the device the write failed on.
        EXPECT_TRUE(errorText().startsWith("Cannot write to /dev/full")) << errorText().toStdString();
    }
}

TEST(ExchangeReaderTest, ReadingRules)
{
    // chopped(2) drops a line's CR LF. Record 1 keeps only 12 values and a line break, so the
    // reader takes "C3" from the next line as value 13. The rest of that line is record 2, which
    // has all 13 values.
    const QByteArray twelve = line(good(1).mid(0, 12)).chopped(2) + "\r\n\"C3\"," + line(good(2)).chopped(2) + "\r\n";
    struct Case {
        const char* what;
        QByteArray input;
        // Each expected record may be shorter than 13 values, because only the pairs in check are
        // looked up.
        std::vector<QStringList> expected;  // only the values named below are compared
        std::vector<std::pair<int, int>> check;  // (record, value) pairs compared with expected
        QString error;
    };
    const QStringList g1 = good(1);
    std::vector<Case> cases = {
        {"empty file", "", {}, {}, ""},
        {"only line ends and blanks", "\r\n  \r\n\n", {}, {}, ""},
        {"quotes dropped, commas inside kept, blanks before values skipped",
         "  7,  \"a, b\" ,\"\",\"\",\"\",  6.09,\"t\",\"\",\"\",\"\",\"\",\"\",\"x\"\r\n",
         {{"7", "a, b", "", "", "", "6.09", "t", "", "", "", "", "", "x"}}, {{0, 0}, {0, 1}, {0, 5}, {0, 12}}, ""},
        {"twelve values take the next line's first value; the rest goes to the next record", twelve,
         {{"1", "Ann", "C:\\Data\\run.MDB", "1/16/2003 10:15:00 AM", "1/16/2003", "6.09", "Title", "Desc",
           "1/16/2003 9:00:00 AM", "1/16/2003 5:30:00 PM", "Geology", "4711", "C3"},
          {"2"}},
         {{0, 12}, {0, 11}, {1, 0}}, ""},
        {"LF and CR line ends, no line end at the end",
         line(g1).replace("\r\n", "\n") + line(good(2)).replace("\r\n", "\r") + line(good(3)).chopped(2),
         {{"1"}, {"2"}, {"3"}}, {{0, 0}, {1, 0}, {2, 0}}, ""},
        {"a quoted value runs over line ends",
         "1,\"a\r\nb\",\"\",\"\",\"\",1,\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n", {{"1", "a\r\nb"}}, {{0, 1}}, ""},
        {"unquoted values lose trailing blanks", "5 ,ann smith ,\"\",\"\",\"\",6.09 ,\"\",\"\",\"\",\"\",\"\",\"\",z \r\n",
         {{"5", "ann smith", "", "", "", "6.09", "", "", "", "", "", "", "z"}}, {{0, 0}, {0, 1}, {0, 5}, {0, 12}}, ""},
        {"a truncated record", line(g1) + "2,\"Bob\",\"f\",\"\",\"\",1,\"t\"\r\n", {{"1"}}, {{0, 0}},
         "Record 2 (line 2): the file ends after 7 of the record's 13 values."},
        {"a quoted text cut off by the end of the file", line(g1) + "\r\n2,\"Bob\r\nand more", {}, {},
         "Record 2 (line 4): Names is a quoted text begun on line 3 that the end of the file cuts off."},
        {"text after a closing quote", "1,\"12\" wafer\",\"\"", {}, {},
         "Record 1 (line 1): Names has more text after its closing double quote (\"w\")."},
        {"a NUL byte", line(g1) + QByteArray("2,\"B\0b\"", 7), {}, {},
         "Record 2 (line 2): Names holds a NUL character: the file is binary data, not an exchange file."},
        {"a value of 100000 characters", line(g1) + "3," + QByteArray(100000, 'x'), {}, {},
         "Record 2 (line 2): Names runs past 65536 characters: no field holds that much, so this is not an "
         "exchange file."},
        {"a UTF-8 byte-order mark is not part of the first value", "\xEF\xBB\xBF" + line(g1) + line(good(2)),
         {{"1"}, {"2"}}, {{0, 0}, {1, 0}}, ""},
        {"a byte-order mark before a quoted first value", "\xEF\xBB\xBF\"7\"" + line(g1).mid(1), {{"7", "Ann"}},
         {{0, 0}, {0, 1}}, ""},
    };
    for (const Case& c : cases) {
        // Steps of 1 and 3 bytes make every value, quote and line end fall across the reader's
        // refills. A step of 2^30 hands over the whole input in one read.
        for (qint64 step : {qint64(1), qint64(3), qint64(1) << 30}) {
            SCOPED_TRACE(std::string(c.what) + ", read " + std::to_string(step) + " bytes at a time");
            TrickleDevice in(c.input, step);
            const ReadResult r = readWith(in);
            EXPECT_EQ(r.error, c.error);
            // The record count is checked only when reading succeeds. A fault case checks only the
            // records named in check.
            if (c.error.isEmpty())
                ASSERT_EQ(r.records.size(), c.expected.size());
            for (auto [rec, k] : c.check) {
                // A record a case checks must have been read before any fault.
                ASSERT_LT(size_t(rec), r.records.size());
                EXPECT_EQ(r.records[size_t(rec)][k], c.expected[size_t(rec)][k]) << "record " << rec << " value " << k;
            }
        }
    }
}

TEST(ExchangeReaderTest, ALongLineIsRefusedInBoundedMemory)
{
    // 64 MB without a comma or a line end: refused at the cap, not held whole.
    class Endless : public QIODevice {
    public:
        Endless() { open(QIODevice::ReadOnly); }
        bool isSequential() const override { return true; }
        qint64 served = 0;

    protected:
        qint64 readData(char* out, qint64 max) override
        {
            // 64 MiB of 'x' with no comma or line end, then end of data.
            if (served >= (qint64(64) << 20))
                return 0;
            // Each call fills the whole buffer asked for, so served counts exactly what the reader
            // pulled.
            std::memset(out, 'x', size_t(max));
            served += max;
            return max;
        }
        qint64 writeData(const char*, qint64) override { return -1; }
    } in;
    const ReadResult r = readWith(in);
    EXPECT_TRUE(r.error.startsWith("Record 1 (line 1): Rows runs past 65536 characters")) << r.error.toStdString();
    // At most 2 MiB may be pulled from the 64 MiB, so the reader must stop soon after the cap
    // instead of holding the whole line.
    EXPECT_LE(in.served, qint64(2) << 20) << "reading stopped at the cap";
}

TEST(ExchangeDatesTest, DateTextsTheImportAccepts)
{
    struct Case {
        const char* text;
        std::optional<std::string> stored;
    };
    // An empty or blank text stores as an empty string (no date), and a refused one gives nullopt.
    // Two-digit years 00 to 29 become 2000 to 2029, and 30 to 99 become 1930 to 1999. So "2/29/30"
    // is refused, because 1930 is no leap year. 12 AM is hour 0, 12 PM is hour 12, and 13 PM or 0
    // AM is refused.
    const Case cases[] = {
        {"", std::string()},
        {"   ", std::string()},
        {"1/16/2003", "2003-01-16 00:00:00"},
        {"1/16/2003 10:15:00 AM", "2003-01-16 10:15:00"},
        {"01/16/2003 10:15 pm", "2003-01-16 22:15:00"},
        {"1/16/2003 12:00:00 AM", "2003-01-16 00:00:00"},
        {"1/16/2003 12:30:00 PM", "2003-01-16 12:30:00"},
        {"  12/31/1999 23:59:59 ", "1999-12-31 23:59:59"},
        {"2003-01-16", "2003-01-16 00:00:00"},
        {"2003-01-16 10:15", "2003-01-16 10:15:00"},
        {"2003-01-16T10:15:30", "2003-01-16 10:15:30"},
        {"2/29/2024", "2024-02-29 00:00:00"},
        {"2/29/2023", std::nullopt},
        {"13/1/2003", std::nullopt},
        {"1/32/2003", std::nullopt},
        {"1/16/03", "2003-01-16 00:00:00"},
        {"1/16/03 10:15:00 AM", "2003-01-16 10:15:00"},
        {"12/31/99 23:59", "1999-12-31 23:59:00"},
        {"1/1/00", "2000-01-01 00:00:00"},
        {"2/29/00", "2000-02-29 00:00:00"},
        {"12/31/29 11:59:59 PM", "2029-12-31 23:59:59"},
        {"1/1/30 12:00:00 AM", "1930-01-01 00:00:00"},
        {"2/29/30", std::nullopt},
        {"1/16/3", std::nullopt},
        {"1/16/003", std::nullopt},
        {"1/16/20031", std::nullopt},
        {"1/16/03x", std::nullopt},
        {"1/16/2003 13:00:00 PM", std::nullopt},
        {"1/16/2003 0:00 AM", std::nullopt},
        {"1/16/2003 24:00", std::nullopt},
        {"1/16/2003 10:60", std::nullopt},
        {"1/16/2003 10:15:00 XM", std::nullopt},
        {"1/16/2003x", std::nullopt},
        {"2003-1-16", std::nullopt},
        {"2003-01-16 10:15:30Z", std::nullopt},
        {"1/1/0099", std::nullopt},
        {"yesterday", std::nullopt},
        {"37637.5", std::nullopt},
    };
    // Each stored result is printed with its input text when a check fails.
    for (const Case& c : cases)
        EXPECT_EQ(exchangeDateToStored(c.text), c.stored) << c.text;
}

TEST(ExchangeDatesTest, GeneralFormMatchesTheSharedFormatter)
{
    // Midnight, one second past it, noon, the last second of a day, and the years 100 and 9999.
    const QDateTime cases[] = {at(2003, 1, 16),           at(2003, 1, 16, 10, 15),      at(2003, 1, 16, 0, 0, 1),
                               at(2003, 1, 16, 12),       at(2003, 1, 16, 23, 59, 59),  at(2003, 12, 1, 13, 5, 9),
                               at(100, 1, 1, 0, 30),      at(9999, 12, 31, 23, 59, 59), at(2024, 2, 29, 11, 59, 59)};
    for (const QDateTime& dt : cases) {
        // The stored form is "YYYY-MM-DD hh:mm:ss", as the database layer formats it.
        const std::string stored = db::formatStoredDateTime(dt).toStdString();
        const std::optional<std::string> general = storedToGeneralDate(stored);
        ASSERT_TRUE(general) << stored;
        // The general form must match the formatter the rest of the program uses for dates.
        EXPECT_EQ(QString::fromStdString(*general), generalDateTime(dt)) << stored;
        // Reading the general form back must give the same stored text, so export followed by
        // import keeps the date.
        EXPECT_EQ(exchangeDateToStored(*general), stored) << "read back";
    }
    // Not a stored date-time: each part out of range or not digits, or the form wrong.
    for (const char* bad : {"2003-02-30 00:00:00", "2003-01-16", "2003-01-16 00:00:0a", "2003-01-16 24:00:00",
                            "2003-01-16 00:60:00", "0099-12-31 00:00:00", "2003-01-16T00:00:00", "20/3-01-16 00:00:00",
                            "2003-13-01 00:00:00", "2003-01-16 00:00:00 "}) {
        EXPECT_FALSE(storedToGeneralDate(bad)) << bad;
        // The buffer overload writes into a caller's array of kGeneralDateMax bytes, and each
        // refused input must give a length of 0.
        char out[kGeneralDateMax];
        EXPECT_EQ(storedToGeneralDate(bad, out), 0u) << bad;
    }
}

TEST(ExchangeNumbersTest, RowsAndVersions)
{
    struct Case {
        const char* rows;
        const char* versions;
        std::int32_t rowsValue;
        float versionsValue;
        const char* error;  // "" when the record converts
    };
    const Case cases[] = {
        {"12", "6.09", 12, 6.09f, ""},
        {" +12 ", ".25", 12, 0.25f, ""},
        {"-2147483648", "-1", INT32_MIN, -1.0f, ""},
        {"\"7\"", "1e+10", 7, 1e10f, ""},
        {"2147483647", "3.4028235e38", INT32_MAX, 3.4028235e38f, ""},
        {"+-5", "6.09", 0, 0, "Rows \"+-5\" is not a whole number."},
        {"1.5", "6.09", 0, 0, "Rows \"1.5\" is not a whole number."},
        {"0x10", "6.09", 0, 0, "Rows \"0x10\" is not a whole number."},
        {"", "6.09", 0, 0, "Rows has no value: a whole number is needed."},
        {"-2147483649", "6.09", 0, 0, "Rows \"-2147483649\" does not fit a Long (-2147483648 to 2147483647)."},
        {"1", "\" 6.09 \"", 1, 6.09f, ""},
        {"1", "nan", 0, 0, "Versions \"nan\" is not a number."},
        {"1", "1e39", 0, 0, "Versions \"1e39\" does not fit a single-precision number."},
        {"1", "six", 0, 0, "Versions \"six\" is not a number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rows) + " / " + c.versions);
        // Only value 0 (Rows) and value 5 (Versions) change. The other eleven stay valid, so any
        // error comes from these two.
        QStringList values = good(1);
        values[0] = QString::fromLatin1(c.rows);
        values[5] = QString::fromLatin1(c.versions);
        QBuffer in;
        in.setData(line(values));
        in.open(QIODevice::ReadOnly);
        ExchangeReader reader(in);
        // The line is read whole before conversion, so every error comes from
        // convertExchangeRecord.
        ASSERT_TRUE(reader.next());
        ExchangeRow row;
        QString error;
        try {
            convertExchangeRecord(reader, row);
        } catch (const ExchangeError& e) {
            // Only the detail text is kept, and the expected texts are compared with its start.
            error = e.detail;
        }
        if (*c.error) {
            EXPECT_TRUE(error.startsWith(QLatin1String(c.error))) << error.toStdString();
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(row.rows, c.rowsValue);
            EXPECT_EQ(row.versions, c.versionsValue);
        }
    }
}

TEST_P(ExchangeOn, ImportCases)
{
    QStringList longTitle = good(1);
    // 80 a's then 10 b's. Cut to 64 characters, the title must hold only a's, which shows it was
    // cut from the end.
    longTitle[6] = '"' + QString(80, u'a') + QString(10, u'b') + '"';
    // The name is cut from 70 to 64 characters, the file from 130 to 128, and the description from
    // 300 to 255.
    longTitle[1] = '"' + QString(70, u'n') + '"';
    longTitle[2] = '"' + QString(130, u'f') + '"';
    longTitle[7] = '"' + QString(300, u'd') + '"';
    QStringList quoted = good(1);
    quoted[6] = "\"12' wafer\"";
    quoted[7] = "\"Fe, Mg, Ca\"";
    quoted[8] = "\"\"";
    // Blanks around an empty quoted value still give no stored value for ModifiedDates.
    quoted[4] = "  \"\"  ";
    QStringList accents = good(1);
    // fromLatin1 keeps each byte as one character, so line() writes the Windows-1252 bytes
    // exactly.
    accents[1] = QString::fromLatin1("\"Zo\xEB M\xFCller \x80\"");
    QStringList twoDigitYears = good(1);
    twoDigitYears[3] = "\"1/16/03 10:15:00 AM\"";
    twoDigitYears[4] = "\"12/31/99\"";
    twoDigitYears[8] = "\"6/30/29 9:00\"";
    twoDigitYears[9] = "\"1/1/30 5:30:00 PM\"";
    QStringList iso = good(1);
    iso[3] = "\"2003-01-16T10:15:00\"";
    iso[9] = "\"1/16/2003 17:30\"";
    // More records than one insert statement takes: the import adds many at once.
    QByteArray many;
    std::vector<QString> manyRows;
    // 700 records with Rows 1 to 700.
    for (int r = 1; r <= 700; ++r) {
        many += line(good(r));
        manyRows.push_back(QString::number(r));
    }

    struct Case {
        const char* what;
        QByteArray input;
        // (field, value) checks of the last stored record
        std::vector<std::pair<QString, QString>> fields;
        std::vector<QString> storedRows;  // Rows of every stored record
        QString error;                    // part of the error box; "" for none
    };
    // replaceInStrings with "^1$" changes only the value that is exactly "1", which is Rows. For
    // Rows 2147483647, the first record is stored and the second is refused.
    const std::vector<Case> cases = {
        {"an empty file gives an empty database", "", {}, {}, ""},
        {"texts cut to their fields, titles to 64", line(longTitle),
         {{"Titles", QString(64, u'a')}, {"Names", QString(64, u'n')}, {"Files", QString(128, u'f')},
          {"Descriptions", QString(255, u'd')}},
         {"1"}, ""},
        {"a quote turned single, commas kept, empty dates without value", line(quoted),
         {{"Titles", "12' wafer"}, {"Descriptions", "Fe, Mg, Ca"}, {"StartDateTimes", ""}, {"ModifiedDates", ""},
          {"StopDateTimes", "2003-01-16 17:30:00"}},
         {"1"}, ""},
        {"Windows-1252 accents", line(accents), {{"Names", QString::fromUtf8("Zoë Müller €")}}, {"1"}, ""},
        {"ISO and 24-hour dates", line(iso),
         {{"CreatedDates", "2003-01-16 10:15:00"}, {"StopDateTimes", "2003-01-16 17:30:00"}}, {"1"}, ""},
        {"Rows and Versions as they stand, numbers repeated",
         line(good(5)) + line(good(5)) + line(QStringList(good(-7)).replaceInStrings("6.09", " +.5")),
         {{"Versions", "0.5"}}, {"5", "5", "-7"}, ""},
        {"a truncated file", line(good(1)) + line(good(2)) + "3,\"Bob\",\"f\",\"\",\"\",1,\"t\"\r\n", {}, {"1", "2"},
         "(line 3): the file ends after 7 of the record's 13 values."},
        {"Rows not a number", line(good(1)) + line(QStringList(good(1)).replaceInStrings(QRegularExpression("^1$"), "abc")),
         {}, {"1"}, "Record 2 of " + QString() + "%DAT% (line 2): Rows \"abc\" is not a whole number."},
        {"Rows too large", line(good(2147483647)) + line(QStringList(good(1)).replaceInStrings(QRegularExpression("^1$"), "2147483648")),
         {}, {"2147483647"}, "Rows \"2147483648\" does not fit a Long"},
        {"Versions not a number", line(QStringList(good(1)).replaceInStrings("6.09", "6.0.9")), {}, {},
         "Record 1 of %DAT% (line 1): Versions \"6.0.9\" is not a number."},
        {"Versions empty", line(good(1)) + line(QStringList(good(2)).replaceInStrings("6.09", "")), {}, {"1"},
         "Versions has no value: a number is needed."},
        {"Versions infinite", line(QStringList(good(1)).replaceInStrings("6.09", "inf")), {}, {},
         "Versions \"inf\" is not a number."},
        {"an unconvertible date", line(good(1)) + line(good(2)) + line(QStringList(good(3)).replaceInStrings("1/16/2003 9:00:00 AM", "2/30/2003")),
         {}, {"1", "2"}, "Record 3 of %DAT% (line 3): StartDateTimes \"2/30/2003\" is not a date"},
        {"binary junk", line(good(1)) + QByteArray("\x01\x02\xFF\x00\x10garbage", 12), {}, {"1"},
         "(line 2): Rows holds a NUL character"},
        {"UTF-8 with accents", line(good(1)) + line(good(2, QString::fromLatin1("Jos\xC3\xA9"))),
         {{"Names", QString::fromUtf8("José")}}, {"1", "2"}, ""},
        {"two-digit years", line(twoDigitYears),
         {{"CreatedDates", "2003-01-16 10:15:00"}, {"ModifiedDates", "1999-12-31 00:00:00"},
          {"StartDateTimes", "2029-06-30 09:00:00"}, {"StopDateTimes", "1930-01-01 17:30:00"}},
         {"1"}, ""},
        {"more records than one insert takes, the last insert partly filled", many.left(many.indexOf("521,")),
         {}, std::vector<QString>(manyRows.begin(), manyRows.begin() + 520), ""},
        {"a fault after several inserts keeps every record before it",
         many + line(QStringList(good(701)).replaceInStrings("1/16/2003 9:00:00 AM", "2/30/2003")), {}, manyRows,
         "Record 701 of %DAT% (line 701): StartDateTimes \"2/30/2003\" is not a date"},
        {"a two-digit year that is no date", line(good(1)) + line(QStringList(good(2)).replaceInStrings("1/16/2003 9:00:00 AM", "2/29/30")),
         {}, {"1"}, "Record 2 of %DAT% (line 2): StartDateTimes \"2/29/30\" is not a date"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t.ui.messages.clear();
        // Each case gets its own target and exchange file, numbered imp1, imp2 and so on.
        const QString target = importTarget(QStringLiteral("imp%1.mdb").arg(++n));
        const QString datName = QStringLiteral("imp%1.dat").arg(n);
        // The open name from before the import is kept, because a stopped server import must leave
        // it as it was.
        const QString openBefore = t.app.state.UserDatabaseName;
        importInto(c.input, target, datName);
        // A server's import is one transaction: one that stops stores nothing,
        // and the open database stays the one that was open.
        const bool whole = !onServer() || c.error.isEmpty();
        if (onServer())
            EXPECT_EQ(t.ui.dialogsShown, 0) << "an instrument on a server is described already";
        else
            EXPECT_EQ(t.ui.dialogsShown, n) << "the File Information dialog comes before the records";
        EXPECT_EQ(t.app.state.UserDatabaseName, whole ? target : openBefore) << "the new database is the open one";
        const std::vector<QStringList> recs = records(target);
        std::vector<QString> rows;
        for (const QStringList& r : recs)
            rows.push_back(r[0]);
        // Rows is the first field in each record, so rows lists the stored records by their Rows.
        EXPECT_EQ(rows, whole ? c.storedRows : std::vector<QString>{});
        if (c.error.isEmpty()) {
            EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        } else {
            EXPECT_TRUE(t.app.state.ErrorFlag);
            const QString text = errorText();
            QString expected = c.error;
            // %DAT% stands for the exchange file's full path, which is known only at run time.
            expected.replace("%DAT%", dir.file(datName));
            EXPECT_TRUE(text.contains(expected)) << text.toStdString() << "\nexpected: " << expected.toStdString();
            // The message ends by saying what was kept: on a server, nothing; on files, the
            // records counted by storedBefore.
            EXPECT_TRUE(text.endsWith(onServer() ? QStringLiteral("no record was stored, and %1 is unchanged.")
                                                       .arg(db::shownName(target))
                                                 : storedBefore(c.storedRows.size(), target)))
                << text.toStdString();
        }
        for (const auto& [field, value] : c.fields) {
            // When a server import stopped, there is no stored record to check.
            if (!whole)
                break;
            ASSERT_FALSE(recs.empty());
            EXPECT_EQ(recs.back()[kFields.indexOf(field)], value) << field.toStdString();
        }
    }
}

namespace {

// While it lives, every connection opened sees a length() that takes the
// name "REFUSED" for 1000 characters, so the table's checks refuse it.
class RefusedName {
public:
    // SQLite calls install for every connection opened from now on in this process. The destructor
    // cancels that, so later tests get the built-in length().
    RefusedName() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    ~RefusedName() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }

private:
    static int install(sqlite3* db, char**, const void*)
    {
        // length() with one argument is registered again on each new connection, replacing the
        // built-in function there.
        return sqlite3_create_function(db, "length", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                       nullptr, &length, nullptr, nullptr);
    }
    static void length(sqlite3_context* ctx, int, sqlite3_value** v)
    {
        // NULL gives NULL, as the built-in function does, so empty fields still pass the table's
        // checks.
        if (sqlite3_value_type(v[0]) == SQLITE_NULL)
            return sqlite3_result_null(ctx);
        const auto* s = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
        const int bytes = sqlite3_value_bytes(v[0]);
        int chars = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each character
        // counts once. "é" is two bytes but counts as 1.
        for (int i = 0; i < bytes; ++i)
            chars += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
        // "REFUSED" counts as 1000 characters, more than any field holds, so a length check on
        // Names refuses only that record.
        sqlite3_result_int(ctx, std::string_view(s, size_t(bytes)) == "REFUSED" ? 1000 : chars);
    }
};

}  // namespace

// A record that the table's own checks refuse stops the import there, and
// it is named: in a file the records before it are stored, also those of its
// own insert; on a server, whose import is one transaction, none is.
TEST_P(ExchangeOn, ARecordTheTableRefusesIsNamedAndTheOnesBeforeItStored)
{
    struct Case {
        // The refused record's Rows equals its record number and its line number, because each
        // record is one line.
        int refused;  // its Rows, which is its place in the file
        int records;
    };
    // In the middle of an insert of many records; among the few left at the end.
    const Case cases[] = {{300, 600}, {255, 260}};
    std::optional<RefusedName> refusing;
    // The length override applies only to SQLite connections. On the server the column itself is
    // narrowed.
    if (!onServer())
        refusing.emplace();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        QByteArray bytes;
        for (int r = 1; r <= c.records; ++r)
            bytes += line(good(r, r == c.refused ? QStringLiteral("REFUSED") : QStringLiteral("Ann")));
        t.ui.messages.clear();
        const QString target = importTarget(QStringLiteral("refused%1.mdb").arg(++n));
        // On the server its own check of the field's size, narrowed by another
        // tool so that the name "REFUSED" does not fit.
        if (onServer())
            dbs.scratchOf(target).conn().exec("ALTER TABLE \"User\" ALTER COLUMN \"Names\" TYPE varchar(5)");
        importInto(bytes, target, QStringLiteral("refused%1.dat").arg(n));
        EXPECT_TRUE(t.app.state.ErrorFlag);
        const std::vector<QStringList> recs = records(target);
        if (onServer()) {
            EXPECT_TRUE(recs.empty());
        } else {
            // On files every record before the refused one is kept, including those of its own
            // insert, and the last kept one is the record just before it.
            ASSERT_EQ(recs.size(), size_t(c.refused - 1));
            EXPECT_EQ(recs.back()[0], QString::number(c.refused - 1));
        }
        const QString text = errorText();
        EXPECT_TRUE(text.contains(QStringLiteral("Record %1 of %2 (line %1): ")
                                      .arg(c.refused)
                                      .arg(dir.file(QStringLiteral("refused%1.dat").arg(n)))))
            << text.toStdString();
        // The message gives the limit of the engine that refused: 64 on files, 5 on the narrowed
        // server column.
        EXPECT_TRUE(text.contains(onServer() ? "Names holds at most 5 characters" : "Names holds at most 64 characters"))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(onServer() ? QStringLiteral("no record was stored, and %1 is unchanged.")
                                                   .arg(db::shownName(target))
                                             : storedBefore(c.refused - 1, target)))
            << text.toStdString();
    }
}

namespace {

// A valid line whose Titles holds the given bytes as they stand.
QByteArray titled(int rows, const QByteArray& title)
{
    // The placeholder title "@" is put in through line(), then swapped for the raw bytes. The
    // bytes therefore pass through no conversion and stay exactly as given, UTF-8 or Windows-1252.
    QStringList v = good(rows);
    v[6] = QStringLiteral("\"@\"");
    return line(v).replace("\"@\"", '"' + title + '"');
}

// ASCII records from Rows `from` on until the file passes `size` bytes, and
// how many records that took.
QByteArray asciiRecords(int from, qsizetype size, int* count)
{
    QByteArray out;
    *count = 0;
    // Records are added until the size is at least size, so the result may end past it by up to
    // one line.
    while (out.size() < size) {
        out += line(good(from + *count));
        // count reports how many records were added, so the caller can predict the total number of
        // records.
        ++*count;
    }
    return out;
}

}  // namespace

// Windows-1252 or UTF-8, decided once for the whole file: from a file that can
// be read twice, and from a stream that cannot.
TEST_F(ExchangeTest, TheEncodingIsDecidedForTheWholeFile)
{
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray utf8Accents = QStringLiteral(u"Zoë Müller, 25 °C – 5 €").toUtf8();

    // UTF-8 at the start, Windows-1252 past the reader's first 64 KiB.
    int before = 0;
    // Record 1 is UTF-8, then at least 70000 bytes of ASCII, then a Windows-1252 record with Rows
    // 9999, which lies past the first 64 KiB.
    const QByteArray mixed = titled(1, QStringLiteral(u"Zoë").toUtf8()) + asciiRecords(2, 70000, &before)
                             + titled(9999, "M\xFCller");

    // An "é" whose two bytes lie on both sides of the first 64 KiB: a long
    // description fills the first record up to the place.
    const QByteArray eAcute = QStringLiteral(u"é").toUtf8();
    // The offset of the title's first byte in a line with Rows 0.
    const qsizetype titleAt = titled(0, "@").indexOf('@');
    QStringList first = good(0);
    // base is the line's length without the description value.
    const qsizetype base = line(first).size() - first[7].size();
    first[7] = '"' + QString(65535 - 10 - titleAt - base - 2, u'd') + '"';
    const QByteArray straddling = line(first) + titled(0, "aaaaaaaaaa" + eAcute);
    // Checks the arithmetic: é's two bytes are at 65535 and 65536.
    ASSERT_EQ(straddling.mid(65535, 2), eAcute);

    struct Outcome {
        // The number of records in the new database.
        std::size_t stored = 0;                        // records in the new database
        // A record of -1 means the last record.
        std::vector<std::pair<int, QString>> titles;  // (record, Titles); -1 is the last
        QString error;                                 // part of the error box; "" for none
    };
    struct Case {
        const char* what;
        QByteArray input;
        Outcome file;
        // Used when the file is read from a stream and gives another outcome, as the mixed case
        // does.
        std::optional<Outcome> stream;  // when a stream gives another outcome
    };
    const std::vector<Case> cases = {
        {"Windows-1252 ß and a dash, whose bytes are also a UTF-8 character (U+07D6)",
         titled(1, "Wei\xDF\x96Probe"), {1, {{0, QStringLiteral(u"Weiß–Probe")}}, ""}, {}},
        {"Windows-1252 curly quotes around an accented capital", titled(1, "\x93" "CAF" "\xC9\x94"),
         {1, {{0, QStringLiteral(u"“CAFÉ”")}}, ""}, {}},
        {"UTF-8 without a byte-order mark", line(good(1)) + titled(2, utf8Accents),
         {2, {{0, "Title"}, {1, QStringLiteral(u"Zoë Müller, 25 °C – 5 €")}}, ""}, {}},
        {"UTF-8 with a byte-order mark", bom + titled(1, utf8Accents),
         {1, {{0, QStringLiteral(u"Zoë Müller, 25 °C – 5 €")}}, ""}, {}},
        {"a byte-order mark before ASCII text", bom + titled(1, "Plain"), {1, {{0, "Plain"}}, ""}, {}},
        {"UTF-8 titles are cut to 64 characters, not bytes", titled(1, QString(70, u'é').toUtf8()),
         {1, {{0, QString(64, u'é')}}, ""}, {}},
        {"a UTF-8 character across the first 64 KiB", straddling,
         {2, {{1, QStringLiteral(u"aaaaaaaaaaé")}}, ""}, {}},
        {"UTF-8 text, then Windows-1252 text far on: the whole file is Windows-1252", mixed,
         {std::size_t(before) + 2, {{0, QStringLiteral(u"ZoÃ«")}, {-1, QStringLiteral(u"Müller")}}, ""},
         Outcome{std::size_t(before) + 1, {{0, QStringLiteral(u"Zoë")}},
                 QStringLiteral(u"Titles \"M\uFFFDller\" is not UTF-8 text, although the text before it is")}},
        {"UTF-8 of characters Windows-1252 lacks, without a byte-order mark",
         titled(1, QStringLiteral(u"Fe₂O₃").toUtf8()), {1, {{0, QStringLiteral(u"Fe₂O₃")}}, ""}, {}},
        {"names in Polish, Greek and Chinese, without a byte-order mark",
         titled(1, QStringLiteral(u"Łukasz Żółć").toUtf8()) + titled(2, QStringLiteral(u"Paweł Αλέξανδρος").toUtf8())
             + titled(3, QStringLiteral(u"王小明 Щука").toUtf8()),
         {3, {{0, QStringLiteral(u"Łukasz Żółć")}, {1, QStringLiteral(u"Paweł Αλέξανδρος")},
              {2, QStringLiteral(u"王小明 Щука")}}, ""},
         {}},
        {"a Windows-1252 capital before a symbol, valid UTF-8 of a character outside names' scripts",
         titled(1, "T\xDC\x99 \xC9\xBB"), {1, {{0, QStringLiteral(u"TÜ™ É»")}}, ""}, {}},
        {"a byte-order mark, then Windows-1252 text", bom + line(good(1)) + titled(2, "M\xFCller"),
         {1, {}, QStringLiteral(u"(line 2): Titles \"M\uFFFDller\" is not UTF-8 text, although the file begins "
                                u"with a UTF-8 byte-order mark.")},
         {}},
        {"a byte-order mark, then characters Windows-1252 lacks",
         bom + line(good(1)) + titled(2, QStringLiteral(u"Fe₂O₃ standard 𝄞").toUtf8()),
         {2, {{1, QStringLiteral(u"Fe₂O₃ standard 𝄞")}}, ""}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const bool stream : {false, true}) {
            // A file is read through QFile once, so the step does not matter there. A stream is
            // read 1 byte at a time, and also all at once.
            for (const qint64 step : stream ? std::vector<qint64>{1, qint64(1) << 30} : std::vector<qint64>{0}) {
                SCOPED_TRACE(std::string(c.what) + (stream ? ", as a stream read " + std::to_string(step) + " bytes at a time" : ""));
                const Outcome& want = stream && c.stream ? *c.stream : c.file;
                t.ui.messages.clear();
                const QString dbName = QStringLiteral("enc%1.mdb").arg(++n);
                // The stream goes to the routine directly, so its dialog answers are queued here
                // instead of through importBytes.
                if (stream) {
                    TrickleDevice in(c.input, step);
                    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file(dbName)));
                    t.ui.dialogScripts.push_back([](QDialog& d) { static_cast<FileInformationDialog&>(d).clickOk(); });
                    // Mode 1 imports from the TrickleDevice, which cannot be read twice, so the
                    // encoding is decided from the bytes the reader has already seen.
                    UserFormImportExport(t.app, 1, in);
                } else {
                    importBytes(c.input, dbName, QStringLiteral("enc%1.dat").arg(n));
                }
                const std::vector<QStringList> recs = records(dir.file(dbName));
                EXPECT_EQ(recs.size(), want.stored);
                for (const auto& [rec, title] : want.titles) {
                    // -1 picks the last record. A missing record is reported, and the case goes
                    // on.
                    const std::size_t at = rec < 0 ? recs.size() - 1 : std::size_t(rec);
                    if (at >= recs.size()) {
                        ADD_FAILURE() << "no record " << at;
                        continue;
                    }
                    EXPECT_EQ(recs[at][kFields.indexOf("Titles")].toStdString(), title.toStdString()) << "record " << at;
                }
                // The error flag must be set exactly when the case expects an error text.
                EXPECT_EQ(t.app.state.ErrorFlag, !want.error.isEmpty());
                EXPECT_TRUE(errorText().contains(want.error)) << errorText().toStdString();
            }
        }
    }
}

// Names and titles from everywhere: nothing becomes '?', the file turns
// UTF-8 with a byte-order mark, says so, and reads back as stored.
TEST_F(ExchangeTest, TextsTheCodePageLacksAreExportedAsUtf8AndComeBackWhole)
{
    const QString path = makeDb("world.mdb");
    std::vector<ExRun> runs = sampleRuns();
    // These characters are outside Windows-1252, so the export must switch to UTF-8 instead of
    // writing '?'.
    runs[0].name = QString::fromUtf8("Łukasz Wójcik");
    runs[1].title = QString::fromUtf8("Ωmega 石英 𝄞");
    // The code page's own characters before the first that it lacks and
    // after it: the whole file is written again in UTF-8, not only what follows.
    runs[0].title = QString::fromUtf8("Zoë — 100 €");
    runs[2].description = QString::fromUtf8("Zoë — 100 € ‰");
    for (const ExRun& r : runs)
        addRun(path, r);
    const std::optional<QByteArray> out = exportDb(path, "world.dat");
    ASSERT_TRUE(out) << t.ui.texts().join("\n").toStdString();
    // The byte-order mark comes first.
    EXPECT_TRUE(out->startsWith("\xEF\xBB\xBF")) << out->left(40).toHex().constData();
    // The byte-order mark appears only once.
    EXPECT_EQ(out->count("\xEF\xBB\xBF"), 1);
    EXPECT_TRUE(out->contains("\"\xC5\x81ukasz W\xC3\xB3jcik\"")) << out->constData();
    EXPECT_TRUE(out->contains("\"\xCE\xA9mega \xE7\x9F\xB3\xE8\x8B\xB1 \xF0\x9D\x84\x9E\"")) << out->constData();
    // The record written after the missing characters is in UTF-8 as well.
    EXPECT_TRUE(out->contains("Zo\xC3\xAB \xE2\x80\x94 100 \xE2\x82\xAC \xE2\x80\xB0")) << out->constData();
    EXPECT_FALSE(out->contains('?'));
    // The one message tells the user that the file is UTF-8 and names it.
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_TRUE(t.ui.messages[0].text.contains("UTF-8")) << t.ui.messages[0].text.toStdString();
    EXPECT_TRUE(t.ui.messages[0].text.contains(dir.file("world.dat"))) << t.ui.messages[0].text.toStdString();

    // The reader takes the file as UTF-8 and gets every value as stored.
    QBuffer in;
    in.setData(*out);
    in.open(QIODevice::ReadOnly);
    ExchangeReader reader(in);
    std::vector<QStringList> read;
    while (reader.next()) {
        QStringList values;
        for (int k = 0; k < kExchangeValues; ++k)
            values << QString::fromUtf8(reader.value(k).data(), qsizetype(reader.value(k).size()));
        read.push_back(values);
    }
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0][1], runs[0].name);
    EXPECT_EQ(read[1][6], runs[1].title);
    EXPECT_EQ(read[2][7], runs[2].description);
}

TEST_F(ExchangeTest, AVersionThatIsNoNumberStopsTheExport)
{
    // Each literal overflows a double, so SQLite stores an infinite value with that sign.
    for (const char* value : {"9e999", "-9e999"}) {
        SCOPED_TRACE(value);
        // inf0.mdb for positive, inf1.mdb for negative, so each case has its own database.
        const QString path = makeDb(QStringLiteral("inf%1.mdb").arg(value[0] == '-' ? 1 : 0));
        addRun(path, ExRun{});
        {
            db::Database d = db::Database::open(path, false, false);
            d.execute(QStringLiteral("UPDATE \"User\" SET Versions = %1").arg(QLatin1String(value)), {});
        }
        EXPECT_FALSE(exportDb(path, "inf.dat"));
        EXPECT_TRUE(errorText().contains("Record 1 of the User table holds")) << errorText().toStdString();
        EXPECT_TRUE(errorText().contains("in Versions, which is not a number")) << errorText().toStdString();
        // The export is refused before any file of that name appears.
        EXPECT_FALSE(dir.exists("inf.dat"));
        t.ui.messages.clear();
    }
}

// An import onto an existing database replaces it only once it has finished:
// a bad record or a full disk leaves the old file byte for byte, and the
// message says where the records read before the fault are.
TEST_F(ExchangeTest, ImportOntoAnExistingDatabaseReplacesItOnlyWhenFinished)
{
    FaultVfs::install();
    struct Case {
        const char* what;
        int badRecord;           // 0: none
        std::int64_t fullAfter;  // bytes the disk takes, -1: no limit
        const char* told;        // in the message; "" when the import succeeds
        // -2 allows either outcome: with no kept file nothing is left beside the old one, and with
        // a kept file its name must be in the message.
        int keptRecords;         // in the file beside the old one; -1: no such file; -2: as many as were committed
    };
    const Case cases[] = {
        {"bad date in record 3", 3, -1, "OLD.MDB is unchanged, and the 2 records read before it are stored in", 2},
        {"bad date in record 2", 2, -1, "OLD.MDB is unchanged, and the 1 record read before it is stored in", 1},
        {"bad first record", 1, -1, "no record was stored, and", -1},
        {"full disk", 0, 200000, "OLD.MDB is unchanged", -2},
        {"finished", 0, -1, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString old = folder.filePath(QStringLiteral("OLD.MDB"));
        // OLD.MDB is made and opened first, and 200 old records are added, so the import goes onto
        // an existing database.
        UserOpenNewFile(t.app, old);
        for (int i = 0; i < 200; ++i)
            addRun(old, ExRun{});
        // The copy named "before" is a second file in the folder. A clean outcome therefore leaves
        // 2 files, and a kept partial import leaves 3.
        QFile::copy(old, folder.filePath(QStringLiteral("before")));
        // The old database's bytes are kept, to show later that a failed import did not touch
        // them.
        const QByteArray oldBytes = [&] {
            QFile f(old);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        QByteArray bytes;
        // 3000 records, each named "New", so replaced records are easy to tell from the old ones.
        for (int r = 1; r <= 3000; ++r) {
            QStringList v = good(r, QStringLiteral("New"));
            if (r == c.badRecord)
                v[8] = QStringLiteral("\"2/30/2003 9:00:00 AM\"");
            bytes += line(v);
        }
        dir.write("new.dat", bytes);
        t.ui.messages.clear();
        t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(old));
        t.ui.dialogScripts.push_back([](QDialog& d) { static_cast<FileInformationDialog&>(d).clickOk(); });
        QFile file(dir.file("new.dat"));
        ASSERT_TRUE(openExchangeFile(t.app, file, false));
        {
            // The write limit lasts only for this block. Without a limit, the fault layer is
            // switched off.
            FailingWrites disk(c.fullAfter);
            if (c.fullAfter < 0)
                FaultVfs::disarm();
            UserFormImportExport(t.app, 1, file);
        }
        const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        if (!*c.told) {
            ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
            // A finished import replaces OLD.MDB with the 3000 new records.
            EXPECT_EQ(records(old).size(), 3000u);
            EXPECT_EQ(records(old)[0][1], "New");
            // OLD.MDB and "before" only, with no temporary or kept file beside them.
            EXPECT_EQ(left.size(), 2) << left.join(", ").toStdString();
            continue;
        }
        EXPECT_TRUE(t.app.state.ErrorFlag);
        const QString text = errorText();
        EXPECT_TRUE(text.contains(QLatin1String(c.told))) << text.toStdString();
        QFile now(old);
        ASSERT_TRUE(now.open(QIODevice::ReadOnly));
        // The old file must be the same bytes, not just hold the same records.
        EXPECT_TRUE(now.readAll() == oldBytes) << "the old database changed";
        EXPECT_EQ(records(old).size(), 200u);
        // A file kept after a stopped import has "import stopped" in its name.
        const QStringList kept = left.filter(QStringLiteral("import stopped"));
        if (c.keptRecords == -1 || (c.keptRecords == -2 && kept.isEmpty())) {
            EXPECT_EQ(left.size(), 2) << left.join(", ").toStdString();
        } else if (c.keptRecords == -2) {
            ASSERT_EQ(kept.size(), 1) << left.join(", ").toStdString();
            EXPECT_TRUE(text.contains(folder.filePath(kept[0]))) << text.toStdString();
            EXPECT_EQ(left.size(), 3) << left.join(", ").toStdString();
        } else {
            ASSERT_EQ(kept.size(), 1) << left.join(", ").toStdString();
            EXPECT_TRUE(text.contains(folder.filePath(kept[0]))) << text.toStdString();
            // The kept file holds exactly the records read before the bad one.
            EXPECT_EQ(records(folder.filePath(kept[0])).size(), size_t(c.keptRecords));
            EXPECT_EQ(left.size(), 3) << left.join(", ").toStdString();
        }
    }
}

TEST_F(ExchangeTest, ImportStopsQuietlyWhenTheNewDatabaseIsNotChosen)
{
    dir.write("in.dat", line(good(1)));
    QFile file(dir.file("in.dat"));
    ASSERT_TRUE(openExchangeFile(t.app, file, false));
    t.app.state.UserDatabaseName = "before.mdb";
    // No answer is queued, so the new-database file dialog is cancelled, and the import stops
    // without any message or dialog.
    UserFormImportExport(t.app, 1, file);  // no dialog answer: cancelled
    EXPECT_TRUE(t.app.state.ErrorFlag);
    EXPECT_TRUE(t.ui.messages.empty());
    EXPECT_EQ(t.ui.dialogsShown, 0);
    // The open database stays the one named before the cancelled import.
    EXPECT_EQ(t.app.state.UserDatabaseName, "before.mdb");

    // Other modes do nothing.
    UserFormImportExport(t.app, 3, file);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    // Mode 3 asks for no file: the count is still the one request of the cancelled import.
    EXPECT_TRUE(t.ui.fileRequests.size() == 1);
}

// The File menu's flows, with the main window and the search window.
struct ExchangeFlowTest : ExchangeTest {
    std::unique_ptr<MainWindow> form;
    void SetUp() override
    {
        ExchangeTest::SetUp();
        // A program directory made from the sample, as the program starts in it.
        for (const QString& name : QDir(sampleDir()).entryList(QDir::Files)) {
            QFile src(sampleDir() + u'/' + name);
            ASSERT_TRUE(src.open(QIODevice::ReadOnly));
            dir.write(name, src.readAll());
        }
        t.app.exeDir = dir.path();
        t.app.exeBaseName = QStringLiteral("tarvex");
        // The main window is made and registered before InitFiles, which runs with it in place.
        form = std::make_unique<MainWindow>(t.app);
        gui(t.app).mainForm = form.get();
        form->setStartupBegun();
        InitFiles(t.app);
        ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        // Messages from startup are cleared, so each flow's checks see only their own.
        t.ui.messages.clear();
    }
    void TearDown() override
    {
        // A search window made by a flow is hidden after the test.
        if (searchFormExists(t.app))
            searchForm(t.app).hide();
    }
};

TEST_F(ExchangeFlowTest, ImportThenExport)
{
    dir.write("user.dat", line(good(1)) + line(good(2)));
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("user.dat")));
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("new.mdb")));
    t.ui.dialogScripts.push_back([](QDialog& d) { static_cast<FileInformationDialog&>(d).clickOk(); });
    fileImport(t.app);
    // Two file dialogs: first the exchange file, then the new database.
    ASSERT_EQ(t.ui.fileRequests.size(), 2u);
    EXPECT_EQ(t.ui.fileRequests[0].title, "Open File To Read ASCII Data From");
    // The open dialog suggests "user.dat".
    EXPECT_EQ(t.ui.fileRequests[0].fileName, "user.dat");
    EXPECT_EQ(t.ui.fileRequests[1].title, "Open New User Database File");
    EXPECT_EQ(t.app.state.UserDatabaseName, dir.file("new.mdb"));
    // The window title names the newly opened database.
    EXPECT_EQ(form->windowTitle(), "Tarvex [" + dir.file("new.mdb") + "]") << t.ui.texts().join("\n").toStdString();
    // A finished import shows the search window.
    EXPECT_TRUE(searchFormExists(t.app) && searchForm(t.app).isVisible()) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(records(dir.file("new.mdb")).size(), 2u);

    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("back.dat")));
    fileExport(t.app);
    ASSERT_EQ(t.ui.fileRequests.size(), 3u);
    EXPECT_EQ(t.ui.fileRequests[2].title, "Open File To Save ASCII Data To");
    // The export writes back the very lines that were imported.
    EXPECT_EQ(dir.read("back.dat"), line(good(1)) + line(good(2)));
}

TEST_F(ExchangeFlowTest, AnEmptyFileGivesAnEmptyListedDatabase)
{
    dir.write("empty.dat", "");
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("empty.dat")));
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("empty.mdb")));
    // Cancelling File Information still leaves the new, empty database open and listed in the
    // search window.
    t.ui.dialogScripts.push_back([](QDialog& d) { static_cast<FileInformationDialog&>(d).clickCancel(); });
    fileImport(t.app);
    EXPECT_EQ(t.app.state.UserDatabaseName, dir.file("empty.mdb"));
    EXPECT_TRUE(searchFormExists(t.app) && searchForm(t.app).isVisible()) << t.ui.texts().join("\n").toStdString();
    EXPECT_TRUE(records(dir.file("empty.mdb")).empty());
}

TEST_F(ExchangeFlowTest, CancelledDialogsChangeNothing)
{
    // Import: the file dialog cancelled.
    fileImport(t.app);
    // Export: the file dialog cancelled.
    t.app.state.UserDatabaseName = dir.file("USER.MDB");
    // No answer is queued, so the save dialog is cancelled, and no file of the suggested name is
    // made.
    fileExport(t.app);
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(t.ui.dialogsShown, 0);
    EXPECT_FALSE(searchFormExists(t.app) && searchForm(t.app).isVisible());
    EXPECT_FALSE(dir.exists("user.dat"));
}

TEST_F(ExchangeFlowTest, AFaultyImportLeavesTheWindowsAsTheyWere)
{
    dir.write("bad.dat", line(good(1)) + "2,\"Bob\"");
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("bad.dat")));
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("bad.mdb")));
    t.ui.dialogScripts.push_back([](QDialog& d) { static_cast<FileInformationDialog&>(d).clickOk(); });
    const QString caption = form->windowTitle();
    fileImport(t.app);
    EXPECT_TRUE(errorText().contains("Record 2 of " + dir.file("bad.dat") + " (line 2)")) << errorText().toStdString();
    // The new database stays the open one, holding the record read before the fault.
    EXPECT_EQ(t.app.state.UserDatabaseName, dir.file("bad.mdb"));
    // The window title and the search window stay as they were before the failed import.
    EXPECT_EQ(form->windowTitle(), caption);
    EXPECT_FALSE(searchFormExists(t.app) && searchForm(t.app).isVisible());
    EXPECT_EQ(records(dir.file("bad.mdb")).size(), 1u);
}
