#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "browser/CalculateUsage.h"
#include "usage/UsageReport.h"
#include "database/RecordRun.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "log/LogWriter.h"
#include "support/CliRun.h"
#include "support/Fixture.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <string>

using namespace tarvex;
using namespace tarvex::test;

namespace {

struct Usage : UserDatabaseTest {
    bool failed = false;  // ErrorFlag as the report left it

    Usage() : UserDatabaseTest(at(2003, 4, 1, 12, 0)) {}

    void SetUp() override
    {
        UserDatabaseTest::SetUp();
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

}  // namespace

TEST(UsageFormat, Hours)
{
    struct Case { float hours; const char* text; };
    for (const Case c : {Case{1.5f, "1.500"}, Case{2.0f, "2.000"}, Case{0.25f, ".250"}, Case{0.0f, ".000"},
                         Case{-1.5f, "-1.500"}, Case{-0.25f, "-.250"}, Case{1234.5678f, "1234.568"}})
        EXPECT_EQ(formatHours(c.hours), c.text) << c.hours;
}

TEST(UsageSums, GroupedWithoutRegardToCaseOrBlanks)
{
    TestApp t;
    struct Case { std::vector<std::pair<QString, float>> runs; std::vector<std::pair<QString, float>> sums; };
    const Case cases[] = {
        {{{"Physics", 1.5f}, {"physics ", 2.0f}, {"", 0.25f}}, {{"Physics", 3.5f}, {"", 0.25f}}},
        {{{"A", 1.0f}, {"B", 2.0f}, {"A", 4.0f}}, {{"A", 5.0f}, {"B", 2.0f}}},
        {{{"  ", 1.0f}, {"", 2.0f}}, {{"  ", 3.0f}}},
    };
    for (const auto& c : cases) {
        HoursList lists[3];
        for (const auto& [value, hours] : c.runs)
            UserFormAddCustomFieldHours(t.app, hours, value, QStringLiteral("x"), value, lists);
        ASSERT_EQ(lists[0].size(), c.sums.size());
        for (size_t i = 0; i < c.sums.size(); ++i) {
            EXPECT_EQ(lists[0][i].value, c.sums[i].first);
            EXPECT_FLOAT_EQ(lists[0][i].hours, c.sums[i].second);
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
            pair.hours += r.hours;
        }
        ASSERT_EQ(list.size(), c.sums.size()) << c.runs.front().value.toStdString();
        for (size_t i = 0; i < c.sums.size(); ++i) {
            EXPECT_EQ(list[i].value, c.sums[i].first);
            EXPECT_FLOAT_EQ(list[i].hours, c.sums[i].second) << c.sums[i].first.toStdString();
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
            list.pairForAscii(v).hours += 1.0f;
        }
    ASSERT_EQ(list.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(list[size_t(i)].value, QString::fromStdString(value(i)));
        ASSERT_EQ(list[size_t(i)].hours, 2.0f);
    }
}

TEST_F(Usage, GoldenReport)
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

TEST_F(Usage, EmptyRangeAndNegativeHours)
{
    load();
    report(false);
    EXPECT_TRUE(out().endsWith("\r\n\"    .000 Total Hours For the Selected Range\"\r\n\r\n\"No runs overlap.\"\r\n"
                               "\r\n\"No run is longer than 24 hours.\"\r\n"))
        << out().toStdString();

    addRun(db, {1, "Backwards", "", at(2003, 3, 1), at(2003, 3, 1), 6.09f, "", "", at(2003, 3, 1, 12, 0),
                at(2003, 3, 1, 10, 30)});
    load();
    const QString log = report(false);
    EXPECT_TRUE(log.contains("  -1.500 Backwards"));
    EXPECT_TRUE(log.contains("  -1.500 Total Hours"));
}

// The report ends with the runs that overlap, stop before they start or run
// past the site's limit, then the charges of the rate table.
TEST_F(Usage, ChecksAndChargesAtTheEnd)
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
    run(7, "Weekend", at(2003, 3, 7, 17), at(2003, 3, 8, 17, 30), "Chemistry");  // 24.5 hours
    run(8, "Full day", at(2003, 3, 10, 8), at(2003, 3, 11, 8), "Geology");      // 24 hours: at the limit
    dir.write(QStringLiteral("RATES.CSV"), "field,value,rate,minimum,rounding\r\nDepartment,Geology,10,25,0.5\r\n"
                                           "Department,Physics,20,,\r\n");
    load();
    report(false);
    const QByteArray text = out();
    const QByteArray tail = text.mid(text.indexOf("Total Hours"));
    auto listed = [](const char* name) {
        return QByteArray("\t") + name + " \t";
    };
    const qsizetype overlaps = tail.indexOf("Runs that overlap another run");
    const qsizetype backwards = tail.indexOf("Runs that stop before they start:");
    const qsizetype tooLong = tail.indexOf("Runs longer than 24 hours");
    const qsizetype billed = tail.indexOf("Charges from the rate table:");
    ASSERT_TRUE(overlaps > 0 && backwards > overlaps && tooLong > backwards && billed > tooLong) << tail.toStdString();
    const QByteArray overlapList = tail.mid(overlaps, backwards - overlaps);
    for (const char* name : {"Outer", "Inner", "Chain 2"})
        EXPECT_TRUE(overlapList.contains(listed(name))) << name;
    for (const char* name : {"Touch A", "Touch B", "Backwards", "Weekend"})
        EXPECT_FALSE(overlapList.contains(listed(name))) << name;
    EXPECT_TRUE(tail.mid(backwards, tooLong - backwards).contains(listed("Backwards")));
    const QByteArray longList = tail.mid(tooLong, billed - tooLong);
    EXPECT_TRUE(longList.contains(listed("Weekend")));
    EXPECT_TRUE(longList.contains("  24.500 \tWeekend"));
    EXPECT_FALSE(longList.contains(listed("Full day")));
    // Geology 1 + 1 + 1.5 + 24 = 27.5 hours at 10; Physics 4 + 1 at 20; the
    // backwards run's value is Unknown and rated nowhere, Chemistry neither.
    EXPECT_TRUE(tail.endsWith("Geology\t  27.500 hours\t275.00\r\n"
                              "Physics\t   5.000 hours\t100.00\r\n"
                              "Unknown\t  -2.000 hours\tunrated: no rate, not charged\r\n"
                              "Chemistry\t  24.500 hours\tunrated: no rate, not charged\r\n"
                              "\"375.00 Total charges (rated values only)\"\r\n"))
        << tail.toStdString();

    // A broken rate table: its line is named, and the report goes on without charges.
    dir.write(QStringLiteral("RATES.CSV"), "field,value,rate\r\nDepartment,Geology,ten\r\n");
    t.ui.messages.clear();
    report(false);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(out().contains("Charges from the rate table"));
    ASSERT_FALSE(t.ui.messages.empty());
    EXPECT_TRUE(t.ui.messages[0].text.contains("line 2")) << t.ui.messages[0].text.toStdString();
}

// The checks at the report's end, line for line, in the pane and USER.OUT:
// runs added out of start order, nested and chained runs, touching ends, a
// run open for days over several others, runs of no time, runs with the
// same times, a stop before its start, runs past the limit, a name beyond
// ASCII, and a run without a stop (open for weeks: a forgotten stop). The command
// line's out format gives the same file.
TEST_F(Usage, ChecksGolden)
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

TEST_F(Usage, MatchCriterionLimitsTheReport)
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

TEST_F(Usage, RunsThatCannotBeMeasuredAreListedAndLeftOutOfTheTotal)
{
    fixture();
    addRun(db, {4, "Open run", "", at(2003, 3, 7), at(2003, 3, 7), 6.09f, "", "", at(2003, 3, 7, 9), {}});
    addRun(db, {5, "Later", "", at(2003, 3, 8), at(2003, 3, 8), 6.09f, "", "", at(2003, 3, 8, 9), at(2003, 3, 8, 10)});
    addRun(db, {6, "No start", "", at(2003, 3, 9), at(2003, 3, 9), 6.09f, "", "", at(2003, 3, 9, 9), at(2003, 3, 9, 10)});
    {
        // Another program may store a start that has a date's shape and is none.
        db::Database d = db::Database::open(db, false, false);
        d.execute(QStringLiteral("PRAGMA ignore_check_constraints=1"));
        d.execute(QStringLiteral("UPDATE User SET StartDateTimes = '2003-03-09 99:99:99' WHERE Rows = 6"));
    }
    load();
    const QString pane = report(true);
    EXPECT_FALSE(failed) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(t.ui.texts().last(), "TARVEX: Output saved as tab delimited text in " + dir.file("USER.OUT"));
    const QByteArray file = out();
    EXPECT_TRUE(file.contains("Open run")) << file.toStdString();
    EXPECT_TRUE(file.contains("not counted: has no stop time"));
    EXPECT_TRUE(file.contains("not counted: has no valid start time"));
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
TEST_F(Usage, OpenRunsAreNotCountedAndAnOldOneIsAForgottenStop)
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
    const qsizetype tooLong = file.indexOf("Runs longer than 24 hours");
    ASSERT_TRUE(total > 0 && tooLong > total) << file.toStdString();
    for (const char* user : {"Fresh", "Old"})
        EXPECT_TRUE(file.left(total).contains(QByteArray("       - \t") + user + " \t")) << user;
    EXPECT_EQ(file.left(total).count("not counted: has no stop time"), 2);
    EXPECT_TRUE(file.contains("3.750 Total Hours For the Selected Range")) << file.toStdString();
    EXPECT_TRUE(file.contains("\"2 runs left out of the total: they have no valid start or stop time\""));
    const QByteArray longList = file.mid(tooLong);
    EXPECT_TRUE(longList.contains("       - \tOld \t \t \t \t \tOld.MDB \t03/31/2003 11:59 AM \t \tnot counted: has no "
                                  "stop time\r\n"))
        << longList.toStdString();
    EXPECT_FALSE(longList.contains("Fresh"));
    EXPECT_TRUE(pane.mid(pane.indexOf("Runs longer than 24 hours")).contains("       - Old")) << pane.toStdString();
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
