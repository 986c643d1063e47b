#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "browser/CalculateUsage.h"
#include "usage/UsageReport.h"
#include "database/PostgresSchema.h"
#include "database/RecordRun.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "log/LogWriter.h"
#include "support/CliRun.h"
#include "support/Engines.h"
#include "support/Fixture.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace tarvex;
using namespace tarvex::test;

namespace {

struct Usage : UserDatabaseTest {
    bool failed = false;  // ErrorFlag as the report left it
    EngineDatabases dbs;

    explicit Usage(Engine engine = Engine::File) : UserDatabaseTest(at(2003, 4, 1, 12, 0)), dbs(engine) {}

    void SetUp() override
    {
        UserDatabaseTest::SetUp();
        if (dbs.onServer())
            db = dbs.make(t.app, db);
        t.app.state.UserDatabaseName = db;
    }
    void load()
    {
        UserFormLoadSearch(t.app, 1);
        ASSERT_FALSE(t.app.state.ErrorFlag);
    }
    // Runs the report into USER.OUT; returns the log text it produced.
    QString report(bool sums)
    {
        t.app.state.SumElapsedHoursUsingCustomFields = sums;
        IODumpLog(t.app);
        main->logPane->clear();
        runUsageReport(t.app);
        failed = t.app.state.ErrorFlag;
        IODumpLog(t.app);
        return main->logPane->toPlainText();
    }
    QByteArray out() const { return dir.read("USER.OUT"); }
    void fixture()
    {
        addRun(db, {1, "Ann Smith", R"(C:\Data\Run\Olivine 1.MDB)", at(2003, 3, 3, 8), at(2003, 3, 3, 8), 6.09f,
                    "Olivine traverse", "San Carlos", at(2003, 3, 3, 9, 0), at(2003, 3, 3, 10, 30), "Physics",
                    "4711", "Petrology"});
        addRun(db, {2, "Bob Jones-Whitfield", R"(C:\Data\Run\Garnet rim to core zoning.MDB)", at(2003, 3, 4, 8),
                    at(2003, 3, 4, 8), 6.09f, "Garnet rim to core zoning profile", "Almandine", at(2003, 3, 4, 23, 0),
                    at(2003, 3, 5, 1, 0), "physics ", "4712", "Metals"});
        addRun(db, {3, "Cara", "Plag.MDB", at(2003, 3, 6, 8), at(2003, 3, 6, 8), 6.09f, "Plagioclase", "",
                    at(2003, 3, 6, 10, 0), at(2003, 3, 6, 10, 15), "", "4711", ""});
    }
};

// The report's cases on a file and on an instrument of the server: the same
// runs give the same USER.OUT, pane and messages.
struct UsageOn : Usage, ::testing::WithParamInterface<Engine> {
    UsageOn() : Usage(GetParam()) {}
    void SetUp() override
    {
        TARVEX_REQUIRE_ENGINE(GetParam());
        Usage::SetUp();
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, UsageOn, bothEngines(), engineName);

}  // namespace

TEST(UsageFormat, Hours)
{
    struct Case { float hours; const char* text; };
    for (const Case c : {Case{1.5f, "1.500"}, Case{2.0f, "2.000"}, Case{0.25f, ".250"}, Case{0.0f, ".000"},
                         Case{-1.5f, "-1.500"}, Case{-0.25f, "-.250"}, Case{1234.5678f, "1234.568"}})
        EXPECT_EQ(formatHours(c.hours), c.text) << c.hours;
    // From whole seconds, exactly: ties (225 s is .0625 h) away from zero, no "-.000".
    struct Exact { std::int64_t seconds; const char* text; const char* table; };
    for (const Exact c : {Exact{5400, "1.500", "1.500"}, Exact{900, ".250", "0.250"}, Exact{0, ".000", "0.000"},
                          Exact{225, ".063", "0.063"}, Exact{-225, "-.063", "-0.063"}, Exact{-1, ".000", "0.000"},
                          Exact{1, ".000", "0.000"}, Exact{2, ".001", "0.001"}, Exact{-5400, "-1.500", "-1.500"},
                          Exact{36000000000, "10000000.000", "10000000.000"}}) {
        EXPECT_EQ(secondsAsHours(c.seconds), c.text) << c.seconds;
        EXPECT_EQ(secondsAsHours(c.seconds, true), c.table) << c.seconds;
    }
}

TEST(UsageSums, GroupedWithoutRegardToCaseOrBlanks)
{
    TestApp t;
    struct Case { std::vector<std::pair<QString, std::int64_t>> runs; std::vector<std::pair<QString, std::int64_t>> sums; };
    const Case cases[] = {
        {{{"Physics", 5400}, {"physics ", 7200}, {"", 900}}, {{"Physics", 12600}, {"", 900}}},
        {{{"A", 3600}, {"B", 7200}, {"A", 14400}}, {{"A", 18000}, {"B", 7200}}},
        {{{"  ", 3600}, {"", 7200}}, {{"  ", 10800}}},
    };
    for (const auto& c : cases) {
        HoursList lists[3];
        for (const auto& [value, hours] : c.runs)
            UserFormAddCustomFieldHours(t.app, hours, value, QStringLiteral("x"), value, lists);
        ASSERT_EQ(lists[0].size(), c.sums.size());
        for (size_t i = 0; i < c.sums.size(); ++i) {
            EXPECT_EQ(lists[0][i].value, c.sums[i].first);
            EXPECT_EQ(lists[0][i].seconds, c.sums[i].second);
        }
        EXPECT_EQ(lists[1].size(), 1u);
        EXPECT_EQ(lists[2].size(), lists[0].size());
    }
}

// The report's rows reach the sums as bytes when they are plain ASCII and as
// texts otherwise; both spellings of one value meet in one pair, named as
// first met, and the pairs keep the order in which their values were first met.
TEST(UsageSums, ByteAndTextSpellingsMeetInOnePair)
{
    struct Run { QString value; bool ascii; float hours; };
    struct Case { std::vector<Run> runs; std::vector<std::pair<QString, float>> sums; };
    // Not valid UTF-16: neither "?" (as UTF-8 would have it) nor another lone half.
    const QString lone(QChar(0xD800)), other(QChar(0xDBFF));
    const Case cases[] = {
        {{{"Geology", true, 1}, {"geology", false, 2}, {" GEOLOGY ", true, 4}, {"Geology", false, 8}},
         {{"Geology", 15}}},
        {{{"", true, 1}, {"   ", false, 2}, {" ", true, 4}, {"x", true, 8}}, {{"", 7}, {"x", 8}}},
        // Upper case beyond ASCII: dotless i is I, so a text can meet an ASCII value.
        {{{"Géologie", false, 1}, {"GÉOLOGIE ", false, 2}, {"fıle", false, 4}, {"FILE", true, 8}, {"file", true, 16}},
         {{"Géologie", 3}, {"fıle", 28}}},
        // Tabs are not blanks.
        {{{"a\t", true, 1}, {"a", true, 2}, {"A\t", false, 4}}, {{"a\t", 5}, {"a", 2}}},
        {{{lone, false, 1}, {"?", true, 2}, {other, false, 4}, {lone + u' ', false, 8}},
         {{lone, 9}, {"?", 2}, {other, 4}}},
    };
    for (const Case& c : cases) {
        HoursList list;
        for (const Run& r : c.runs) {
            HoursPair& pair = r.ascii ? list.pairForAscii(r.value.toLatin1().toStdString()) : list.pairFor(r.value);
            pair.seconds += std::int64_t(r.hours);
        }
        ASSERT_EQ(list.size(), c.sums.size()) << c.runs.front().value.toStdString();
        for (size_t i = 0; i < c.sums.size(); ++i) {
            EXPECT_EQ(list[i].value, c.sums[i].first);
            EXPECT_EQ(list[i].seconds, std::int64_t(c.sums[i].second)) << c.sums[i].first.toStdString();
        }
    }
}

// Tens of thousands of values, each met in two spellings, in an order that
// is neither sorted nor hashed: one pair each, in first-met order.
TEST(UsageSums, ManyValuesKeepFirstMetOrder)
{
    const int n = 70000;
    auto value = [](int i) { return "Dept " + std::to_string(i * 7919 % n); };
    HoursList list;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < n; ++i) {
            std::string v = value(i);
            if (round == 1)
                v = " dept" + v.substr(4) + " ";
            list.pairForAscii(v).seconds += 1;
        }
    ASSERT_EQ(list.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(list[size_t(i)].value, QString::fromStdString(value(i)));
        ASSERT_EQ(list[size_t(i)].seconds, 2);
    }
}

TEST_P(UsageOn, GoldenReport)
{
    fixture();
    load();
    for (bool sums : {false, true}) {
        const QString log = report(sums);
        const QString name = sums ? QStringLiteral("USER_sums.OUT") : QStringLiteral("USER_plain.OUT");
        QFile golden(QStringLiteral(TARVEX_SOURCE_DIR "/tests/data/usage/") + name);
        if (qEnvironmentVariableIsSet("TARVEX_UPDATE_GOLDEN")) {
            golden.open(QIODevice::WriteOnly);
            golden.write(out());
            golden.close();
        }
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(out(), golden.readAll()) << name.toStdString();
        EXPECT_EQ(t.ui.texts(), QStringList{"TARVEX: Output saved as tab delimited text in " + dir.file("USER.OUT")});
        t.ui.messages.clear();
        // The log carries the same report in fixed columns; a long user name is cut there only.
        EXPECT_TRUE(log.contains("   1.500 Ann Smith        Olivine travers  Physics          4711             "
                                 "Petrology        Olivine 1.MDB    03/03/2003 09:00 AM    03/03/2003 10:30 AM   "))
            << log.toStdString();
        EXPECT_TRUE(log.contains("   3.750 Total Hours For the Selected Range"));
        EXPECT_TRUE(log.contains("Bob Jones-Whitf "));
        EXPECT_FALSE(log.contains("Bob Jones-Whitfield"));
        EXPECT_TRUE(out().contains("Bob Jones-Whitfield"));
        EXPECT_EQ(log.contains("Sum of elapsed hours based on Department:"), sums);
        if (sums) {
            EXPECT_TRUE(log.contains("Physics\t   3.500 hours\nUnknown\t    .250 hours"));
            EXPECT_TRUE(log.contains("4711\t   1.750 hours\n4712\t   2.000 hours"));
        }
    }
    // The report switches the list to start dates and leaves the last record's texts behind.
    EXPECT_EQ(searchForm(t.app).optionDate(), 2);
    EXPECT_EQ(t.app.state.CurrentFileInfo.User, "Cara");
    EXPECT_EQ(t.app.state.CurrentFileName, "Plag.MDB");
}

// A name the code page lacks: the pane shows it, USER.OUT is the same report
// in UTF-8 after a byte-order mark, and the user is told before "saved".
TEST_F(Usage, NamesTheCodePageLacksMakeUserOutUtf8AndSaySo)
{
    fixture();
    addRun(db, {4, QStringLiteral(u"王小明"), R"(C:\Data\Quartz.MDB)", at(2003, 3, 7, 8), at(2003, 3, 7, 8), 6.09f,
                QStringLiteral(u"Αλέξανδρος"), "", at(2003, 3, 7, 9, 0), at(2003, 3, 7, 10, 0),
                QStringLiteral(u"Łukasz Żółć"), "4711", ""});
    load();
    const QString log = report(true);
    ASSERT_FALSE(failed) << t.ui.texts().join("\n").toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(u"   1.000 王小明              Αλέξανδρος       Łukasz Żółć      4711"))) << log.toStdString();
    const QByteArray bytes = out();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(bytes.mid(3));
    EXPECT_TRUE(text.contains(QStringLiteral(u"\r\n   1.000 \t王小明 \tΑλέξανδρος \tŁukasz Żółć \t4711 \t \tQuartz.MDB \t"
                                             u"03/07/2003 09:00 AM \t03/07/2003 10:00 AM\r\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(u"\r\nŁukasz Żółć\t   1.000 hours\r\n"))) << text.toStdString();
    // The lines of the other runs are those of a Windows-1252 report.
    QFile golden(QStringLiteral(TARVEX_SOURCE_DIR "/tests/data/usage/USER_sums.OUT"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QByteArray ascii = golden.readAll();
    EXPECT_TRUE(bytes.mid(3).startsWith(ascii.left(ascii.indexOf("\r\n\r\n")))) << text.toStdString();
    ASSERT_EQ(t.ui.messages.size(), 2u) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
    EXPECT_EQ(t.ui.messages[0].text,
              QStringLiteral("Some runs hold characters that Windows-1252 lacks, so %1 was written as UTF-8 with a "
                             "byte-order mark, to keep every character; other programs may need to be told that it "
                             "is UTF-8.")
                  .arg(dir.file("USER.OUT")));
    EXPECT_TRUE(t.ui.messages[1].text.startsWith("Output saved")) << t.ui.messages[1].text.toStdString();
}

TEST_F(Usage, FileIsReplacedNeverAppended)
{
    fixture();
    load();
    report(true);
    const QByteArray first = out();
    report(true);
    EXPECT_EQ(out(), first);
}

TEST_P(UsageOn, EmptyRangeAndNegativeHours)
{
    load();
    const QString pane = report(false);
    // USER.OUT ends with its total; the checks follow in the pane only.
    EXPECT_TRUE(out().endsWith("\r\n\r\n\"    .000 Total Hours For the Selected Range\"\r\n")) << out().toStdString();
    EXPECT_TRUE(pane.trimmed().endsWith("\n\n    .000 Total Hours For the Selected Range\n\nNo runs overlap.\n\n"
                                        "No run is longer than 24 hours."))
        << pane.toStdString();

    addRun(db, {1, "Backwards", "", at(2003, 3, 1), at(2003, 3, 1), 6.09f, "", "", at(2003, 3, 1, 12, 0),
                at(2003, 3, 1, 10, 30)});
    load();
    const QString log = report(false);
    EXPECT_TRUE(log.contains("  -1.500 Backwards"));
    EXPECT_TRUE(log.contains("  -1.500 Total Hours"));
}

// USER.OUT keeps the layout sites parse, byte for byte, with run checks to
// make and a rate table present: the checks (overlaps in pairs, a long run
// listed once and not against the runs during it) and the charges (per run,
// a reversed run not charged) go to the pane after it, and to the command
// line's standard output when asked for.
TEST_F(Usage, UserOutKeepsItsLayoutChecksAndChargesFollowInThePane)
{
    auto run = [&](int rows, const char* name, QDateTime start, QDateTime stop, const char* dept) {
        addRun(db, {rows, name, "r.MDB", at(2003, 3, 1), at(2003, 3, 1), 6.09f, "t", "", start, stop, dept, "", ""});
    };
    run(1, "Touch A", at(2003, 3, 2, 9), at(2003, 3, 2, 10), "Geology");   // touches B: no overlap
    run(2, "Touch B", at(2003, 3, 2, 10), at(2003, 3, 2, 11), "Geology");
    run(3, "Outer", at(2003, 3, 3, 8), at(2003, 3, 3, 12), "Physics");     // holds Inner
    run(4, "Inner", at(2003, 3, 3, 9), at(2003, 3, 3, 10), "physics ");
    run(5, "Chain 2", at(2003, 3, 3, 11, 30), at(2003, 3, 3, 13), "Geology");  // overlaps Outer only
    run(6, "Backwards", at(2003, 3, 5, 12), at(2003, 3, 5, 10), "");
    run(7, "Weekend", at(2003, 3, 7, 17), at(2003, 3, 8, 17, 30), "Chemistry");  // 24.5 hours, over Inside
    run(8, "Inside", at(2003, 3, 8, 9), at(2003, 3, 8, 10), "Geology");
    run(9, "Full day", at(2003, 3, 10, 8), at(2003, 3, 11, 8), "Geology");      // 24 hours: at the limit
    dir.write(QStringLiteral("RATES.CSV"), "field,value,rate,minimum,rounding\r\nDepartment,Geology,10,,0.5\r\n"
                                           "Department,Physics,20,,\r\n");
    load();
    const QString pane = report(false);
    ASSERT_FALSE(failed) << t.ui.texts().join("\n").toStdString();
    QFile plain(QStringLiteral(TARVEX_SOURCE_DIR "/tests/data/usage/USER_plain.OUT"));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    const QByteArray all = plain.readAll();
    const QByteArray head = all.left(all.indexOf("\r\n", all.indexOf("\r\n") + 2) + 2);
    const QByteArray expected =
        head +
        "   1.000 \tTouch A \tt \tGeology \t \t \tr.MDB \t03/02/2003 09:00 AM \t03/02/2003 10:00 AM\r\n"
        "   1.000 \tTouch B \tt \tGeology \t \t \tr.MDB \t03/02/2003 10:00 AM \t03/02/2003 11:00 AM\r\n"
        "   4.000 \tOuter \tt \tPhysics \t \t \tr.MDB \t03/03/2003 08:00 AM \t03/03/2003 12:00 PM\r\n"
        "   1.000 \tInner \tt \tphysics \t \t \tr.MDB \t03/03/2003 09:00 AM \t03/03/2003 10:00 AM\r\n"
        "   1.500 \tChain 2 \tt \tGeology \t \t \tr.MDB \t03/03/2003 11:30 AM \t03/03/2003 01:00 PM\r\n"
        "  -2.000 \tBackwards \tt \t \t \t \tr.MDB \t03/05/2003 12:00 PM \t03/05/2003 10:00 AM\r\n"
        "  24.500 \tWeekend \tt \tChemistry \t \t \tr.MDB \t03/07/2003 05:00 PM \t03/08/2003 05:30 PM\r\n"
        "   1.000 \tInside \tt \tGeology \t \t \tr.MDB \t03/08/2003 09:00 AM \t03/08/2003 10:00 AM\r\n"
        "  24.000 \tFull day \tt \tGeology \t \t \tr.MDB \t03/10/2003 08:00 AM \t03/11/2003 08:00 AM\r\n"
        "\r\n"
        "\"  56.000 Total Hours For the Selected Range\"\r\n";
    EXPECT_EQ(out(), expected);
    const QString checks = pane.mid(pane.indexOf("Total Hours For the Selected Range")).trimmed();
    EXPECT_TRUE(checks.contains(
        "\n\nRuns that overlap (one instrument cannot run twice at once):\n"
        "Rows 3 (Outer, 03/03/2003 08:00-12:00) overlaps Rows 4 (Inner, 03/03/2003 09:00-10:00)\n"
        "Rows 3 (Outer, 03/03/2003 08:00-12:00) overlaps Rows 5 (Chain 2, 03/03/2003 11:30-13:00)\n"
        "\nRuns that stop before they start:\n"
        "Rows 6 (Backwards, 03/05/2003 12:00-10:00)\n"
        "\nRuns longer than 24 hours (a stop may have been forgotten; they are not listed as overlapping the runs "
        "during them):\n"
        "Rows 7 (Weekend, 03/07/2003 17:00-03/08/2003 17:30), 24.500 hours\n"))
        << checks.toStdString();
    // Geology 1 + 1 + 1.5 + 1 + 24 hours, each run rounded to half hours, at
    // 10; Physics 4 + 1 at 20; the reversed run is named and not charged.
    EXPECT_TRUE(checks.endsWith(
        "\n\nCharges per Department from the rate table (each run's hours rounded up to its rate's step, then raised "
        "to its minimum; hours billed):\n"
        "Geology\t  28.500 hours\t285.00\n"
        "Physics\t   5.000 hours\t100.00\n"
        "Unknown\t    .000 hours\tunrated: no rate, not charged\n"
        "Chemistry\t  24.500 hours\tunrated: no rate, not charged\n"
        "385.00 Total charges (rated values only)\n"
        "\nRuns not charged, having no valid duration (not stopped, or stopping before they start):\n"
        "Rows 6 (Backwards, 03/05/2003 12:00-10:00)"))
        << checks.toStdString();

    // The command line: the same file, and the same lines on standard output.
    for (const QString& name : QDir(sampleDir()).entryList(QDir::Files))
        if (!dir.exists(name))
            QFile::copy(sampleDir() + u'/' + name, dir.file(name));
    const QString file = dir.file("cli.out");
    const QStringList range = {"--program-dir", dir.path(), "--db", db, "--from", "03/01/2003", "--to", "04/02/2003"};
    const CliResult cli = runCliInProcess(
        QStringList{"report", "--checks", "--charges", "--rates", dir.file("RATES.CSV"), "--output", file} + range);
    ASSERT_EQ(cli.code, 0) << cli.err.toStdString();
    EXPECT_EQ(dir.read("cli.out"), expected);
    EXPECT_EQ(QString::fromUtf8(cli.out), checks.mid(checks.indexOf("\n\n") + 1) + u'\n');
    // Standard output holds USER.OUT's bytes, which nothing may follow.
    const CliResult refused = runCliInProcess(QStringList{"report", "--checks"} + range);
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("--checks and --charges need --output FILE")) << refused.err.toStdString();

    // A broken rate table: its line is named, and the report goes on without charges.
    dir.write(QStringLiteral("RATES.CSV"), "field,value,rate\r\nDepartment,Geology,ten\r\n");
    t.ui.messages.clear();
    EXPECT_FALSE(report(false).contains("Charges per"));
    EXPECT_FALSE(failed);
    EXPECT_EQ(out(), expected);
    ASSERT_FALSE(t.ui.messages.empty());
    EXPECT_TRUE(t.ui.messages[0].text.contains("line 2")) << t.ui.messages[0].text.toStdString();
}

// 100,000 runs of six minutes: the total, the sums and the charges read
// exactly 10000 hours (single-precision sums drifted).
TEST_F(Usage, TotalsOfManyRunsAreExact)
{
    {
        db::Database d = db::Database::open(db, false, false);
        d.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
            "INSERT INTO User (Rows, Names, Files, Versions, Titles, StartDateTimes, StopDateTimes, Custom1, Custom2, "
            "Custom3) SELECT i + 1, 'Ann', 'a.MDB', 6.09, 't', datetime('2001-01-01 00:00:00', '+' || (i * 10) || "
            "' minutes'), datetime('2001-01-01 00:06:00', '+' || (i * 10) || ' minutes'), 'Physics', '4711', '' "
            "FROM n"));
    }
    dir.write(QStringLiteral("RATES.CSV"), "field,value,rate\r\nDepartment,*,1\r\n");
    load();
    const QString pane = report(true);
    ASSERT_FALSE(failed) << t.ui.texts().join("\n").toStdString();
    const QByteArray file = out();
    EXPECT_TRUE(file.contains("\r\n\"10000.000 Total Hours For the Selected Range\"\r\n"));
    EXPECT_TRUE(file.contains("\r\nPhysics\t10000.000 hours\r\n"));
    EXPECT_TRUE(file.endsWith("\r\n4711\t10000.000 hours\r\n\r\n\"Sum of elapsed hours based on Group:\"\r\n"
                              "Unknown\t10000.000 hours\r\n"))
        << file.right(200).toStdString();
    EXPECT_TRUE(pane.contains("\nPhysics\t10000.000 hours\t10000.00\n10000.00 Total charges")) << pane.right(400).toStdString();
}

// The checks at the report's end, line for line, in the pane and USER.OUT:
// runs added out of start order, nested and chained runs, touching ends, a
// run open for days over several others, runs of no time, runs with the
// same times, a stop before its start, runs past the limit, a name beyond
// ASCII, and a run without a stop (open for weeks: a forgotten stop). The command
// line's out format gives the same file.
TEST_P(UsageOn, ChecksGolden)
{
    struct Listed {
        const char* name;
        QDateTime start, stop;
        const char* dept;
    };
    const Listed runs[] = {
        {"Open for days", at(2003, 3, 10, 8), at(2003, 3, 14, 8), "Geology"},
        {"Inside open", at(2003, 3, 11, 9), at(2003, 3, 11, 10), "Physics"},
        {"No time inside", at(2003, 3, 12, 9), at(2003, 3, 12, 9), ""},
        {"Touch A", at(2003, 3, 2, 9), at(2003, 3, 2, 10), "Geology"},
        {"Touch B", at(2003, 3, 2, 10), at(2003, 3, 2, 11), "Geology"},
        {"Inner", at(2003, 3, 3, 9), at(2003, 3, 3, 10), "physics "},
        {"Outer", at(2003, 3, 3, 8), at(2003, 3, 3, 12), "Physics"},
        {"No time at start", at(2003, 3, 3, 8), at(2003, 3, 3, 8), ""},
        {"Chain 1", at(2003, 3, 4, 9), at(2003, 3, 4, 11), "Geology"},
        {"Chain 3", at(2003, 3, 4, 12), at(2003, 3, 4, 13), "Geology"},
        {"Chain 2", at(2003, 3, 4, 10, 30), at(2003, 3, 4, 12, 30), "Geology"},
        {"Chain end", at(2003, 3, 4, 13), at(2003, 3, 4, 14), "Geology"},
        {"Backwards", at(2003, 3, 5, 12), at(2003, 3, 5, 10), ""},
        {"Same A", at(2003, 3, 6, 9), at(2003, 3, 6, 10), "Chemistry"},
        {"Same B", at(2003, 3, 6, 9), at(2003, 3, 6, 10), "Chemistry"},
        {"Weekend", at(2003, 3, 7, 17), at(2003, 3, 8, 17, 30), "Chemistry"},
        {"Zo\u00eb \u00d1and\u00fa", at(2003, 3, 11, 12), at(2003, 3, 11, 13), "G\u00e9ologie"},
        {"No stop", at(2003, 3, 11, 14), {}, "Geology"},
        {"A user name longer than fifteen", at(2003, 3, 13, 9), at(2003, 3, 13, 9, 45), "Physics"},
        {"Full day", at(2003, 3, 20, 8), at(2003, 3, 21, 8), "Geology"},
    };
    int rows = 0;
    for (const Listed& r : runs)
        addRun(db, {++rows, QString::fromUtf8(r.name), QStringLiteral("C:\\Data\\%1.MDB").arg(rows),
                    at(2003, 3, 1), at(2003, 3, 1), 6.09f, QStringLiteral("Title %1").arg(rows), "", r.start, r.stop,
                    QString::fromUtf8(r.dept), "4711", "Petrology"});
    for (const QString& name : QDir(sampleDir()).entryList(QDir::Files))
        if (!dir.exists(name))
            QFile::copy(sampleDir() + u'/' + name, dir.file(name));
    load();
    for (bool sums : {false, true}) {
        const QString log = report(sums);
        ASSERT_FALSE(failed);
        const QString stem = sums ? QStringLiteral("checks_sums") : QStringLiteral("checks_plain");
        const QByteArray paneChecks = log.mid(log.indexOf("Runs that overlap")).toUtf8();
        struct Golden {
            QString name;
            QByteArray now;
        };
        for (const Golden& g : {Golden{"USER_" + stem + ".OUT", out()}, Golden{"pane_" + stem + ".txt", paneChecks}}) {
            QFile golden(QStringLiteral(TARVEX_SOURCE_DIR "/tests/data/usage/") + g.name);
            if (qEnvironmentVariableIsSet("TARVEX_UPDATE_GOLDEN")) {
                golden.open(QIODevice::WriteOnly);
                golden.write(g.now);
                golden.close();
            }
            ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << g.name.toStdString();
            EXPECT_EQ(g.now, golden.readAll()) << g.name.toStdString();
        }
        QStringList args = {"report", "--program-dir", dir.path(), "--db", db, "--from", "03/01/2003", "--to",
                            searchForm(t.app).dateToEdit->text()};
        if (sums)
            args << "--sums";
        const CliResult cli = runCliInProcess(args);
        ASSERT_EQ(cli.code, 0) << cli.err.toStdString();
        EXPECT_EQ(cli.out, out());
    }
}

TEST_P(UsageOn, MatchCriterionLimitsTheReport)
{
    fixture();
    load();
    SearchWindow& f = searchForm(t.app);
    f.matchStringEdit->setText(QStringLiteral("smith"));
    f.setOptionSearchCriteria(1);
    const QString log = report(false);
    EXPECT_TRUE(log.contains("   1.500 Total Hours")) << log.toStdString();
    EXPECT_EQ(f.optionDate(), 2);
    EXPECT_EQ(f.optionSearchCriteria(), 1);
}

TEST_P(UsageOn, RunsThatCannotBeMeasuredAreListedAndLeftOutOfTheTotal)
{
    fixture();
    addRun(db, {4, "Open run", "", at(2003, 3, 7), at(2003, 3, 7), 6.09f, "", "", at(2003, 3, 7, 9), {}});
    addRun(db, {5, "Later", "", at(2003, 3, 8), at(2003, 3, 8), 6.09f, "", "", at(2003, 3, 8, 9), at(2003, 3, 8, 10)});
    addRun(db, {6, "No start", "", at(2003, 3, 9), at(2003, 3, 9), 6.09f, "", "", at(2003, 3, 9, 9), at(2003, 3, 9, 10)});
    // Another program may store a start that has a date's shape and is none
    // in a file; a server's timestamp columns hold a date or nothing, and a
    // run without a start is outside every range, so there the run has no stop.
    const bool server = dbs.onServer();
    {
        db::Database d = db::Database::open(db, false, false);
        if (server) {
            d.execute(QStringLiteral("UPDATE \"User\" SET StopDateTimes = NULL WHERE Rows = 6"));
        } else {
            d.execute(QStringLiteral("PRAGMA ignore_check_constraints=1"));
            d.execute(QStringLiteral("UPDATE User SET StartDateTimes = '2003-03-09 99:99:99' WHERE Rows = 6"));
        }
    }
    load();
    const QString pane = report(true);
    EXPECT_FALSE(failed) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(t.ui.texts().last(), "TARVEX: Output saved as tab delimited text in " + dir.file("USER.OUT"));
    const QByteArray file = out();
    EXPECT_TRUE(file.contains("Open run")) << file.toStdString();
    EXPECT_EQ(file.count("not counted: has no stop time"), server ? 2 : 1);
    EXPECT_EQ(file.contains("not counted: has no valid start time"), !server);
    EXPECT_TRUE(file.contains("Later"));
    // Only the measured runs count: the fixture's 3.750 hours and Later's one.
    EXPECT_TRUE(file.contains("4.750 Total Hours For the Selected Range")) << file.toStdString();
    EXPECT_TRUE(file.contains("\"2 runs left out of the total: they have no valid start or stop time\"\r\n"));
    EXPECT_TRUE(pane.contains("2 runs left out of the total")) << pane.toStdString();
    EXPECT_TRUE(pane.contains("       - Open run")) << pane.toStdString();
    EXPECT_FALSE(searchForm(t.app).reportRunning());
}

// Runs started and not yet stopped: listed and not counted, as any run
// without a stop; the one started longer ago than the limit is listed again
// among the runs past it, where a stop may have been forgotten.
TEST_P(UsageOn, OpenRunsAreNotCountedAndAnOldOneIsAForgottenStop)
{
    fixture();
    for (const auto& [user, start] : {std::pair{"Fresh", "2003-03-31 12:00:00"}, std::pair{"Old", "2003-03-31 11:59:59"}}) {
        RunRecord r;
        r.user = QString::fromLatin1(user);
        r.file = QStringLiteral("C:\\Data\\%1.MDB").arg(r.user);
        r.start = QString::fromLatin1(start);
        db::Database d = db::Database::open(db, false, false);
        startRun(d, r, QStringLiteral("2003-03-31 12:00:00"), 6.09f);
    }
    load();
    const QString pane = report(false);
    ASSERT_FALSE(failed) << t.ui.texts().join("\n").toStdString();
    const QByteArray file = out();
    const qsizetype total = file.indexOf("Total Hours");
    ASSERT_TRUE(total > 0) << file.toStdString();
    for (const char* user : {"Fresh", "Old"})
        EXPECT_TRUE(file.left(total).contains(QByteArray("       - \t") + user + " \t")) << user;
    EXPECT_EQ(file.left(total).count("not counted: has no stop time"), 2);
    EXPECT_TRUE(file.contains("3.750 Total Hours For the Selected Range")) << file.toStdString();
    EXPECT_TRUE(file.endsWith("\"2 runs left out of the total: they have no valid start or stop time\"\r\n"));
    const QString longList = pane.mid(pane.indexOf("Runs longer than 24 hours"));
    EXPECT_TRUE(longList.contains("(Old, 03/31/2003 11:59-, not stopped)\n") || longList.endsWith("(Old, 03/31/2003 11:59-, not stopped)"))
        << longList.toStdString();
    EXPECT_FALSE(longList.contains("Fresh"));
}

TEST_F(Usage, InvalidDateIsReportedOnceAndTheReportGoesOn)
{
    fixture();
    load();
    SearchWindow& f = searchForm(t.app);
    f.dateFromEdit->setText(QStringLiteral("13/45/2002"));
    report(false);
    EXPECT_EQ(t.ui.texts(), (QStringList{"UserFormUpdateList: An invalid date was entered",
                                         "TARVEX: Output saved as tab delimited text in " + dir.file("USER.OUT")}));
    EXPECT_TRUE(out().contains("3.750 Total Hours"));
    // The reset "To" is tomorrow, as the default: today's runs stay in the range.
    EXPECT_EQ(searchForm(t.app).dateToEdit->text(), "04/02/2003");
}

TEST_F(Usage, OutputFolderMissing)
{
    fixture();
    load();
    t.app.ini.UserDataDirectory = dir.file("gone");
    report(false);
    EXPECT_TRUE(failed);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].title, "UserCalculateUsage");
    EXPECT_TRUE(t.ui.messages[0].text.contains(dir.file("gone/USER.OUT")));
}

namespace {

struct UsageOnLostServer : Usage {
    UsageOnLostServer() : Usage(Engine::Server) {}
    void SetUp() override
    {
        TARVEX_REQUIRE_PG();
        Usage::SetUp();
        // A manager's session, as a facility's staff reaches the server: the
        // server's row security applies to it.
        PgScratch& scratch = dbs.scratchOf(db);
        PostgresSchemaOptions options;
        options.schema = scratch.schema();
        options.rolePrefix = scratch.rolePrefix();
        createPostgresSchema(scratch.conn(), options);
        const PostgresRoles roles = postgresRoles(scratch.conn(), scratch.rolePrefix());
        manager = pgTestServer() + QStringLiteral(" options='-csearch_path=%1 -crole=%2'").arg(scratch.schema(), roles.managers);
        t.app.state.UserDatabaseName = manager;
    }
    QString manager;
};

}  // namespace

// The server's session ends while the report reads the runs, held at a
// known run: USER.OUT is still the earlier report, nothing of the new one
// is left beside it, and the message says that the server named was lost.
TEST_F(UsageOnLostServer, TheEarlierUserOutStaysAndTheMessageNamesTheServer)
{
    PgScratch& scratch = dbs.scratchOf(db);
    scratch.conn().exec("INSERT INTO \"User\" (\"Rows\", \"Names\", \"Files\", \"Versions\", \"Titles\", "
                        "\"StartDateTimes\", \"StopDateTimes\") SELECT i, 'user' || i, 'r.dat', 6.09, 'T', "
                        "timestamp '2003-03-01' + i * interval '10 minutes', "
                        "timestamp '2003-03-01' + i * interval '10 minutes' + interval '5 minutes' "
                        "FROM generate_series(1, 3000) i");
    load();
    dir.write("USER.OUT", "an earlier report\r\n");
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    const QString reading = QStringLiteral("SELECT %StopDateTimes%FROM \"User\"%");
    const std::int64_t key = 7;
    scratch.pauseReadsAt(1500, reading, key);
    auto holder = scratch.holdLock(key);
    int ended = 0;
    std::thread ender([&] {
        ended = scratch.waitingBackend(reading);
        if (ended != 0)
            scratch.terminate(ended);
        else
            holder.reset();  // let a report that waits elsewhere finish
    });
    report(false);
    ender.join();
    ASSERT_NE(ended, 0) << "the report never read the runs";
    EXPECT_TRUE(failed);
    EXPECT_EQ(out(), "an earlier report\r\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
    ASSERT_EQ(t.ui.messages.size(), 1u) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Critical);
    const QString text = t.ui.messages[0].text;
    EXPECT_TRUE(text.contains("connection to the database server was lost")) << text.toStdString();
    EXPECT_TRUE(text.contains(db::shownName(manager))) << text.toStdString();
    EXPECT_FALSE(searchForm(t.app).reportRunning());
}
