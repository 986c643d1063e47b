/*
 * Drives the search window and its record list over a user database, on a file or, through
 * EngineDatabases, on a server. The Search fixture fixes the clock at 10:00 on 2003-01-16 and
 * gives helpers that add runs, write many varied records straight through SQLite, delete records
 * behind the program and draw lines one record at a time through a fresh RecordListModel. Tests
 * act through the UserForm functions and the window's click and option methods, then read back the
 * list's lines, the date boxes and the messages the test UI records. Free tests cover the line
 * layout, the stored and typed date forms and the query text; SearchOn repeats the list cases once
 * for each engine.
 */
#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "browser/RecordListModel.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "support/Engines.h"
#include "support/Fixture.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"
#include "util/Format.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <sqlite3.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// The clock at 10:00 on 2003-01-16 puts the default range end at 01/17/2003, the day after.
struct Search : UserDatabaseTest {
    EngineDatabases dbs;

    explicit Search(Engine engine = Engine::File) : UserDatabaseTest(at(2003, 1, 16, 10, 0)), dbs(engine) {}
    void SetUp() override
    {
        UserDatabaseTest::SetUp();
        // On a server engine the database is made there, and both db and the app's
        // UserDatabaseName then name it in place of the fixture's file.
        if (dbs.onServer()) {
            db = dbs.make(t.app, db);
            t.app.state.UserDatabaseName = db;
        }
    }

    SearchWindow& form() { return searchForm(t.app); }
    QStringList lines() const
    {
        QStringList out;
        // const_cast lets a const helper reach the window through gui(); each line is read by its
        // index from the window's own model.
        const RecordListModel* m = gui(const_cast<App&>(t.app)).searchWindow->listModel;
        for (int i = 0; i < m->count(); ++i)
            out << m->line(i);
        return out;
    }
    QStringList users() const
    {
        QStringList out;
        for (const QString& l : lines())
            out << l.mid(23, 16).trimmed();
        return out;
    }
    void three()
    {
        // By their first date the three list as Ann, O'Brien, Cara (as the start-up test expects);
        // by their second date, as O'Brien, Cara, Ann.
        addRun(db, {1, "Cara", R"(C:\Data\Run\C.MDB)", at(2002, 12, 1, 9), at(2002, 12, 5, 9), 6.09f, "Iron oxide",
                    "hematite grains", at(2002, 12, 1, 9), at(2002, 12, 1, 11), "Geology", "4711", "Ore"});
        addRun(db, {2, "Ann", R"(C:\Data\Run\A.MDB)", at(2002, 6, 1, 9), at(2003, 1, 2, 9), 6.09f, "OXIDE standards",
                    "corundum", at(2002, 6, 1, 9), at(2002, 6, 1, 10), "Physics", "4712", ""});
        addRun(db, {3, "O'Brien", R"(C:\Data\Run\B.MDB)", at(2002, 9, 1, 9), at(2002, 9, 1, 9), 6.09f, "Garnet",
                    "almandine, rim", at(2002, 9, 1, 9), at(2002, 9, 1, 12), "", "", ""});
    }
    // n records written straight through SQLite, each value drawn from a
    // set that holds what a line must keep: blanks around and inside, cuts
    // that fall inside a character of two UTF-16 units, other scripts, empty
    // and missing values, both kinds of path separator, dates a line cannot
    // show, and runs of equal dates (listed by rowid).
    void writeVariedRuns(int n)
    {
        // Picked by i % 9, so each value recurs every nine records; "exactly fifteen" fills the
        // 15-character user column and "sixteen letters!" overruns it by one.
        const char* names[] = {"Ann Smith", "  padded  name  ", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m-\xC3\x98ster",
                               "\xCE\xA9mega \xC5\x81ukasz", "abcdefghijklmn\xF0\x9F\x98\x80xyz", "", nullptr,
                               "exactly fifteen", "sixteen letters!"};
        // Titles cycle every six records; the title column holds 31 characters.
        const char* titles[] = {"Olivine traverse Fo90 basalt, rim to core", "", nullptr,
                                "abcdefghijklmnopqrstuvwxyz0123\xF0\x9F\x98\x80 cut", "   Garnet   ",
                                "\xE6\x9D\xB1\xE4\xBA\xAC sample"};
        const char* files[] = {"C:\\Data\\Run\\Sample.MDB", "/data/\xC3\xA4/\xC3\xBC" "ber long name.mdb",
                               "  C:\\x\\y.mdb  ", "", nullptr, "no separator at all here.mdb", "C:\\dir\\",
                               "/data/runs/b.mdb"};
        const char* customs[] = {"Geology", "", nullptr, "D\xC3\xA9partement de g\xC3\xA9ologie", " 4711 "};
        const char* badDates[] = {"2002-13-45 25:61:00", "2002-00-00 00:00:00"};
        // The writer opens its own handle and wraps every insert in one transaction, so n records
        // cost a single commit.
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(h,
                                     "INSERT INTO \"User\" (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, "
                                     "Titles, StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3) "
                                     "VALUES (?,?,?,?,?,6.09,?,?,?,?,?,?)",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        // A null pointer binds NULL; SQLITE_STATIC is used because each bound text outlives the
        // step that reads it.
        auto text = [&](int at, const char* v) {
            if (v)
                sqlite3_bind_text(st, at, v, -1, SQLITE_STATIC);
            else
                sqlite3_bind_null(st, at);
        };
        const QDateTime base(QDate(1996, 1, 1), QTime(8, 0));
        for (int i = 0; i < n; ++i) {
            // Three records to a minute: equal dates are listed by rowid.
            const QByteArray date = base.addSecs(qint64(i / 3) * 60).toString("yyyy-MM-dd HH:mm:ss").toLatin1();
            // Every 997th record from i = 5 gets an impossible creation date, alternating by i %
            // 2: i = 5 takes the second bad date and i = 1002 the first.
            const QByteArray created = i % 997 == 5 ? QByteArray(badDates[i % 2]) : date;
            sqlite3_bind_int(st, 1, i + 1);
            text(2, names[i % 9]);
            text(3, files[i % 8]);
            sqlite3_bind_text(st, 4, created.constData(), -1, SQLITE_TRANSIENT);
            // The modification date is NULL every 11th record and the start is the bad date every
            // 13th; the stop always holds the good date.
            text(5, i % 11 == 0 ? nullptr : date.constData());
            text(6, titles[i % 6]);
            text(7, i % 13 == 0 ? badDates[0] : date.constData());
            text(8, date.constData());
            // The three custom columns change every 1, 5 and 25 records, so each run of 125
            // records holds all 125 combinations.
            text(9, customs[i % 5]);
            text(10, customs[(i / 5) % 5]);
            text(11, customs[(i / 25) % 5]);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(h);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        ASSERT_EQ(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    // The lines of these rowids as a fresh list draws them, one record at a time.
    QStringList drawnLines(const std::vector<std::int64_t>& rowids, const QString& dateField, bool customs) const
    {
        // The same fill sequence the window uses (setSource, beginFill, append per rowid,
        // endFill); lines are then read one at a time, as the view draws them.
        RecordListModel m;
        m.setSource(db, dateField, customs);
        m.beginFill();
        for (const std::int64_t id : rowids)
            m.append(id);
        m.endFill();
        QStringList out;
        for (int i = 0; i < m.count(); ++i)
            out << m.line(i);
        return out;
    }
    void deleteRecords(const char* where)
    {
        // Deletes through a separate handle, so the window's list still holds the rowids it had.
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, (QByteArray("DELETE FROM \"User\" WHERE ") + where).constData(), nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    void load()
    {
        // Loads with the form-building argument 1 and checks ErrorFlag, printing the UI's texts on
        // failure.
        UserFormLoadSearch(t.app, 1);
        ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    }
};

// The list's cases on a file and on an instrument of the server.
struct SearchOn : Search, ::testing::WithParamInterface<Engine> {
    // The test's engine parameter goes to Search, whose dbs decides where the database lives.
    SearchOn() : Search(GetParam()) {}
    void SetUp() override
    {
        // The engine check runs first, before Search::SetUp makes any database on it.
        TARVEX_REQUIRE_ENGINE(GetParam());
        Search::SetUp();
    }
};

// One instantiation per engine from bothEngines, each named by engineName.
INSTANTIATE_TEST_SUITE_P(Engines, SearchOn, bothEngines(), engineName);

}  // namespace

// The plain line is 22 (date) + 1 + 15 (user) + 2 + 31 (title) + 2 + 16 (file) = 89 characters; a
// null customs pointer leaves the custom columns out.
TEST(RecordLine, ColumnsAreCutAndPadded)
{
    const QString customs[3] = {QStringLiteral("Physics department"), QStringLiteral("4711"), QString()};
    const QString plain = recordListLine(QStringLiteral("01/02/2003 09:00 AM"), QString(40, u'u'), QString(40, u't'),
                                         nullptr, QStringLiteral("Sample 12.MDB"));
    EXPECT_EQ(plain.size(), 89);
    EXPECT_EQ(plain, QStringLiteral("01/02/2003 09:00 AM   ") + u' ' + QString(15, u'u') + u' ' + u' ' +
                         QString(31, u't') + u' ' + u' ' + QStringLiteral("Sample 12.MDB   "));
    const QString wide = recordListLine(QStringLiteral("01/02/2003 09:00 AM"), QStringLiteral("  Ann  "),
                                        QStringLiteral("Garnet"), customs, QStringLiteral("A.MDB"));
    // Three custom columns add 17 characters each: 89 + 51 = 140.
    EXPECT_EQ(wide.size(), 140);
    EXPECT_EQ(wide.mid(23, 16), QStringLiteral("Ann             "));
    // The first custom column starts at 73: the title column ends at 72, and "Physics department"
    // is cut to 15 characters plus its padding blank.
    EXPECT_EQ(wide.mid(73, 16), QStringLiteral("Physics departm "));
    // A value without a date leaves its column blank.
    EXPECT_EQ(recordListLine(QString(), QString(), QString(), nullptr, QString()), QString(89, u' '));
}

TEST(RecordLine, StoredDateTimesAsListed)
{
    // Stored text is read as yyyy-MM-dd HH:mm:ss and shown as US date and 12-hour time; seconds
    // are dropped, and an out-of-range field or a missing time gives an empty string.
    struct Case { const char* stored; const char* listed; };
    const Case cases[] = {
        {"2003-01-02 09:05:00", "01/02/2003 09:05 AM"},
        {"2003-01-02 00:00:59", "01/02/2003 12:00 AM"},  // midnight is 12 AM
        {"2003-01-02 12:30:00", "01/02/2003 12:30 PM"},
        {"1999-12-31 23:59:59", "12/31/1999 11:59 PM"},
        {"0999-07-04 13:00:00", "07/04/0999 01:00 PM"},
        {"2003-13-02 09:05:00", ""},  // no month 13
        {"2003-01-02 24:00:00", ""},
        {"2003-01-02", ""},           // no time part stored
        {"", ""},
    };
    // The length is passed with the pointer; a null pointer with length 0 gives an empty result.
    for (const auto& c : cases)
        EXPECT_EQ(storedToUsDateTime(c.stored, static_cast<int>(std::strlen(c.stored))), QString::fromLatin1(c.listed))
            << c.stored;
    EXPECT_TRUE(storedToUsDateTime(nullptr, 0).isEmpty());
}

// Lines are made from their records when drawn, whatever their characters;
// each line keeps its record's rowid, and a record gone since shows as such.
TEST_P(SearchOn, ModelMakesEachLineFromItsRecord)
{
    // Record 4 is never written, so the fourth line is the missing-record text, while its KeyRole
    // still gives rowid 4.
    addRun(db, {1, "plain ascii", R"(C:\Data\A.MDB)", at(2002, 1, 1, 9), {}, 6.09f, "Title", "", {}, {}, "Geo", "1", "G"});
    addRun(db, {2, "Zürich Müller ∑", "/data/b.mdb", at(2002, 1, 2, 15), {}, 6.09f, "Ünïcode title", "", {}, {}});
    addRun(db, {3, "", "", {}, {}, 6.09f, "", "", {}, {}});
    RecordListModel model;
    model.setSource(db, QStringLiteral("CreatedDates"), true);
    model.beginFill();
    for (std::int64_t id : {1, 2, 3, 4})
        model.append(id);
    model.endFill();
    ASSERT_EQ(model.count(), 4);
    const QString customs[3] = {"Geo", "1", "G"};
    const QString none[3];
    const QString expected[4] = {
        recordListLine("01/01/2002 09:00 AM", "plain ascii", "Title", customs, "A.MDB"),
        recordListLine("01/02/2002 03:00 PM", "Zürich Müller ∑", "Ünïcode title", none, "b.mdb"),
        recordListLine("", "", "", none, ""),
        "(this record is no longer in the database)",
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(model.line(i), expected[i]) << i;
        EXPECT_EQ(model.data(model.index(i), Qt::DisplayRole).toString(), expected[i]);
        EXPECT_EQ(model.data(model.index(i), RecordListModel::KeyRole).toLongLong(), i + 1);
    }
    // findRowid returns the list position of a rowid: rowid 3 was appended third, at position 2;
    // an unlisted rowid gives -1.
    EXPECT_EQ(model.findRowid(3), 2);
    EXPECT_EQ(model.findRowid(99), -1);
}

TEST(TypedDates, RecognisedForms)
{
    struct Case { const char* text; QDate date; };
    // A time after the date is accepted but only the date is kept; "13:30 PM", month 13 and
    // February 30 are refused.
    const Case cases[] = {
        {"01/17/2003", QDate(2003, 1, 17)},       {"1/7/2003", QDate(2003, 1, 7)},
        {"02/03/2003 4:30 PM", QDate(2003, 2, 3)}, {"02/03/2003 16:30", QDate(2003, 2, 3)},
        {"01/01/1995 12:00 AM", QDate(1995, 1, 1)}, {"2003-02-28", QDate(2003, 2, 28)},
        {"13/45/2002", QDate()},                  {"02/30/2003", QDate()},
        {"yesterday", QDate()},                   {"", QDate()},
        {"02/03/2003 13:30 PM", QDate()},
    };
    for (const auto& c : cases) {
        const auto d = parseTypedDate(QString::fromLatin1(c.text));
        // value_or(QDate()) lets a refused text compare equal to an invalid date.
        EXPECT_EQ(d.value_or(QDate()), c.date) << c.text;
    }
}

TEST(Queries, JetTextAndBoundParameters)
{
    UserQuery q;
    q.dateField = DateField::StartDateTimes;
    q.from = QDate(2003, 2, 1);
    q.to = QDate(2003, 3, 1);
    q.criterion = 1;
    q.match = QStringLiteral("O'Brien");
    // In the Jet text the match is wrapped in * and its quote becomes the one-character wildcard
    // ?.
    EXPECT_EQ(q.jetText(), "SELECT User.* FROM User WHERE User.StartDateTimes Between #02/01/2003# and #03/01/2003# "
                           "and User.Names Like '*O?Brien*' ORDER BY User.StartDateTimes");
    const db::Query sql = q.sql();
    // The match is the third bound parameter, so no part of the typed text appears in the SQL.
    EXPECT_FALSE(sql.sql.contains("Brien"));  // the user's text is a parameter, never SQL
    ASSERT_EQ(sql.params.size(), 3u);
    EXPECT_EQ(sql.params[2].toString(), "*O?Brien*");
}

// The range runs from 01/01/1995 to the day after the clock; the first line carries Ann's creation
// date, 06/01/2002.
TEST_P(SearchOn, StartUpListsEveryRecordByCreationDate)
{
    three();
    load();
    EXPECT_EQ(users(), (QStringList{"Ann", "O'Brien", "Cara"}));
    EXPECT_EQ(lines()[0].size(), 140);
    EXPECT_TRUE(lines()[0].startsWith("06/01/2002 09:00 AM"));
    EXPECT_EQ(form().dateFromEdit->text(), "01/01/1995 12:00 AM");
    EXPECT_EQ(form().dateToEdit->text(), "01/17/2003 12:00 AM");
    EXPECT_EQ(form().optionDate(), 0);
    EXPECT_EQ(form().optionSearchCriteria(), 0);
    EXPECT_EQ(form().customCaption1->text(), "Department");
    EXPECT_EQ(t.app.state.CurrentFileName, "C.MDB");
    EXPECT_EQ(form().recordNavigator->count(), 3);
    EXPECT_EQ(form().userValue->text(), "Ann");
    EXPECT_EQ(form().customValue1->text(), "Physics");
}

TEST_P(SearchOn, TodaysRecordAndTheRangeEnd)
{
    addRun(db, {7, "Today", "T.MDB", at(2003, 1, 16, 9), at(2003, 1, 16, 9), 6.09f, "t", "", at(2003, 1, 16, 9),
                at(2003, 1, 16, 10)});
    load();
    // The run at 09:00 on the clock's own day is listed by default; an end of 01/16/2003 alone
    // leaves it outside.
    EXPECT_EQ(users(), QStringList{"Today"});
    form().dateToEdit->setText(QStringLiteral("01/16/2003"));
    UserFormUpdateList(t.app, 0);
    EXPECT_TRUE(users().isEmpty());
}

TEST_P(SearchOn, EmptyDatabase)
{
    load();
    EXPECT_TRUE(lines().isEmpty());
    // With no records the boxes show the dates without a time part.
    EXPECT_EQ(form().dateFromEdit->text(), "01/01/1995");
    EXPECT_EQ(form().dateToEdit->text(), "01/17/2003");
    EXPECT_TRUE(form().customValue1->text().isEmpty());
    // The navigator's buttons do nothing and raise nothing on an empty set.
    form().recordNavigator->moveNext();
    form().recordNavigator->moveLast();
    EXPECT_EQ(form().recordNavigator->currentIndex(), -1);
    EXPECT_TRUE(t.ui.messages.empty());
}

TEST_P(SearchOn, MatchCriteria)
{
    three();
    load();
    struct Case { int criterion; const char* match; QStringList expected; };
    // The criterion picks the field searched: 1 the user, 2 the title, 3 the file, 4 the text
    // holding ", rim". The matching ignores case, and "a*a" needs two a's, so Ann is left out.
    const Case cases[] = {
        {2, "oxide", {"Ann", "Cara"}},
        {2, "OXIDE", {"Ann", "Cara"}},
        {1, "o'brien", {"O'Brien"}},
        {1, "O'B", {"O'Brien"}},
        {1, "a*a", {"Cara"}},       // typed wildcards keep their meaning
        {4, ", rim", {"O'Brien"}},
        {3, "b.mdb", {"O'Brien"}},
        {1, "nobody", {}},
    };
    for (const auto& c : cases) {
        // The criterion goes back to 0 before the match is typed; setting it afterwards rebuilds
        // the list with the new text.
        form().setOptionSearchCriteria(0);
        form().matchStringEdit->setText(QString::fromLatin1(c.match));
        form().setOptionSearchCriteria(c.criterion);
        EXPECT_FALSE(t.app.state.ErrorFlag);
        EXPECT_EQ(users(), c.expected) << c.criterion << " " << c.match;
    }
    // The quote is a one-character wildcard: O-Brien would be found the same way.
    addRun(db, {9, "O-Brien", "", at(2002, 10, 1), at(2002, 10, 1), 6.09f, "", "", at(2002, 10, 1), at(2002, 10, 1)});
    form().setOptionSearchCriteria(0);
    form().matchStringEdit->setText(QStringLiteral("O'Brien"));
    form().setOptionSearchCriteria(1);
    // O-Brien was created on 2002-10-01, after O'Brien on 2002-09-01, so it lists second.
    EXPECT_EQ(users(), (QStringList{"O'Brien", "O-Brien"}));
}

TEST_F(Search, EmptyMatchStringReturnsToAllUsers)
{
    three();
    load();
    // A match of blanks counts as none: the message is shown, the criterion returns to 0 and all
    // three records stay listed.
    form().matchStringEdit->setText(QStringLiteral("   "));
    form().setOptionSearchCriteria(1);
    EXPECT_EQ(t.ui.texts(), QStringList{"UserFormUpdateList: No match string was specified"});
    EXPECT_EQ(form().optionSearchCriteria(), 0);
    EXPECT_EQ(users().size(), 3);
}

TEST_F(Search, InvalidDateResetsTheBoxesAndKeepsTheList)
{
    three();
    load();
    const QStringList before = lines();
    // Option 1 triggers the rebuild that finds month 13 invalid; the From box is reset to
    // 01/01/1995 and the list is left as it was.
    form().dateFromEdit->setText(QStringLiteral("13/45/2002"));
    form().setOptionDate(1);
    EXPECT_EQ(t.ui.texts(), QStringList{"UserFormUpdateList: An invalid date was entered"});
    EXPECT_EQ(form().dateFromEdit->text(), "01/01/1995");
    // Tomorrow, as the default: a typo must not drop today's runs.
    EXPECT_EQ(form().dateToEdit->text(), "01/17/2003");
    EXPECT_EQ(lines(), before);
}

TEST_F(Search, ReloadAllAfterAnInvalidDateListsByCreationWithTheResetDates)
{
    three();
    // The fourth run's second date, 2003-01-16, makes the second-date order O'Brien, Cara, Ann,
    // Today, which differs from the creation order checked below.
    addRun(db, {4, "Today", "", at(2003, 1, 16, 8), at(2003, 1, 16, 8), 6.09f, "", "", {}, {}});
    load();
    form().setOptionDate(1);  // sorted by modification
    const QStringList byCreation = {"Ann", "O'Brien", "Cara", "Today"};
    EXPECT_NE(users(), byCreation);
    t.ui.messages.clear();
    form().dateToEdit->setText(QStringLiteral("02/30/2003"));
    form().clickReloadAll();
    // The date option's rebuild reports the date and resets the boxes; the
    // criterion's rebuild then lists with them, sorted by creation.
    EXPECT_EQ(t.ui.texts(), QStringList{"UserFormUpdateList: An invalid date was entered"});
    EXPECT_EQ(form().optionDate(), 0);
    EXPECT_EQ(users(), byCreation);
}

// A reload of all restores the full range in both boxes, so the report that follows reads all
// three runs.
TEST_P(SearchOn, ReloadAllAfterATypedRangeListsAllAndTheBoxesAndTheReportSaySo)
{
    three();
    load();
    SearchWindow& f = form();
    f.dateFromEdit->setText(QStringLiteral("08/01/2002"));
    f.dateToEdit->setText(QStringLiteral("10/01/2002"));
    f.setOptionDate(1);
    f.setOptionDate(0);
    ASSERT_EQ(users(), QStringList{"O'Brien"});

    f.clickReloadAll();
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(users(), (QStringList{"Ann", "O'Brien", "Cara"}));
    EXPECT_EQ(f.dateFromEdit->text(), "01/01/1995 12:00 AM");
    EXPECT_EQ(f.dateToEdit->text(), "01/17/2003 12:00 AM");
    EXPECT_EQ(f.recordNavigator->count(), 3);

    // The report that follows runs over what the boxes say: all three runs.
    f.clickCalculateUsage();
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    ASSERT_TRUE(f.currentQuery());
    EXPECT_EQ(f.currentQuery()->from, QDate(1995, 1, 1));
    EXPECT_EQ(f.currentQuery()->to, QDate(2003, 1, 17));
    // The report is read back from USER.OUT in the user data directory.
    QFile out(t.app.ini.UserDataDirectory + QStringLiteral("/USER.OUT"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray report = out.readAll();
    for (const char* user : {"Ann", "O'Brien", "Cara"})
        EXPECT_TRUE(report.contains(user)) << user;

    // An empty range typed before it: the reload still lists every record.
    f.dateFromEdit->setText(QStringLiteral("01/01/1999"));
    f.dateToEdit->setText(QStringLiteral("01/02/1999"));
    UserFormUpdateList(t.app, 0);
    ASSERT_TRUE(users().isEmpty());
    f.clickReloadAll();
    EXPECT_EQ(users(), (QStringList{"Ann", "O'Brien", "Cara"}));
    EXPECT_EQ(f.dateFromEdit->text(), "01/01/1995 12:00 AM");
}

TEST_P(SearchOn, TypedTimeIsDropped)
{
    addRun(db, {1, "Morning", "", at(2003, 2, 3, 9), at(2003, 2, 3, 9), 6.09f, "", "", {}, {}});
    addRun(db, {2, "Midnight", "", at(2003, 2, 3, 0), at(2003, 2, 3), 6.09f, "", "", {}, {}});
    addRun(db, {3, "Evening", "", at(2003, 2, 3, 20), at(2003, 2, 3, 20), 6.09f, "", "", {}, {}});
    load();
    // The time typed in the From box is kept in the box but ignored, so runs from 00:00 on 02/03
    // onward are listed.
    form().dateFromEdit->setText(QStringLiteral("02/03/2003 4:30 PM"));
    form().dateToEdit->setText(QStringLiteral("02/04/2003"));
    UserFormUpdateList(t.app, 0);
    EXPECT_EQ(form().dateFromEdit->text(), "02/03/2003 4:30 PM");
    EXPECT_EQ(users(), (QStringList{"Midnight", "Morning", "Evening"}));
    form().dateFromEdit->setText(QStringLiteral("01/01/2003"));
    // As an end the date is taken at midnight: the 00:00 run is still listed, the 09:00 one is
    // not.
    form().dateToEdit->setText(QStringLiteral("02/03/2003 4:30 PM"));
    UserFormUpdateList(t.app, 0);
    EXPECT_EQ(users(), QStringList{"Midnight"});
}

TEST_P(SearchOn, SortOptionListsAllInRange)
{
    three();
    load();
    form().matchStringEdit->setText(QStringLiteral("a.mdb"));
    form().setOptionSearchCriteria(3);
    EXPECT_EQ(users(), QStringList{"Ann"});
    // Changing the date option lists every record in range in the new order, while the criterion
    // still reads 3.
    form().setOptionDate(1);
    EXPECT_EQ(users(), (QStringList{"O'Brien", "Cara", "Ann"}));
    EXPECT_EQ(form().optionSearchCriteria(), 3);
    EXPECT_TRUE(lines()[0].startsWith("09/01/2002 09:00 AM"));
}

TEST_F(Search, ListAndNavigatorFollowEachOther)
{
    // The Rows values are 10 to 50 and the creation days 1 to 5, so row 2 is User3.
    for (int i = 1; i <= 5; ++i)
        addRun(db, {i * 10, QStringLiteral("User%1").arg(i), "", at(2002, 1, i), at(2002, 1, i), 6.09f, "", "", {}, {}});
    load();
    SearchWindow& f = form();
    f.show();
    f.recordList->setCurrentIndex(f.listModel->index(2));
    EXPECT_EQ(f.userValue->text(), "User3");
    f.recordNavigator->next->click();
    EXPECT_EQ(f.recordList->currentIndex().row(), 3);
    EXPECT_EQ(f.userValue->text(), "User4");
    f.recordNavigator->first->click();
    EXPECT_EQ(f.recordList->currentIndex().row(), 0);
}

TEST_P(SearchOn, DeleteSelectedAndDeleteCurrent)
{
    addRun(db, {5, "Twin A", "", at(2002, 1, 1), at(2002, 1, 1), 6.09f, "", "", {}, {}});
    addRun(db, {5, "Twin B", "", at(2002, 1, 2), at(2002, 1, 2), 6.09f, "", "", {}, {}});
    addRun(db, {6, "Single", "", at(2002, 1, 3), at(2002, 1, 3), 6.09f, "", "", {}, {}});
    addRun(db, {7, "Kept", "", at(2002, 1, 4), at(2002, 1, 4), 6.09f, "", "", {}, {}});
    load();
    SearchWindow& f = form();

    // No: nothing goes, and the window is reloaded all the same.
    f.recordList->selectionModel()->select(f.listModel->index(0), QItemSelectionModel::Select);
    t.ui.answers.push_back(MsgAnswer::No);
    f.clickDeleteSelected();
    EXPECT_EQ(users().size(), 4);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Question);
    EXPECT_EQ(t.ui.messages[0].text, "Are you sure that you want to delete the selected records?");

    // A line deletes its own record only, whatever other records share its Rows.
    f.matchStringEdit->setText(QStringLiteral("Twin B"));
    f.setOptionSearchCriteria(1);
    f.recordList->selectionModel()->select(f.listModel->index(0), QItemSelectionModel::Select);
    t.ui.answers.push_back(MsgAnswer::Yes);
    f.clickDeleteSelected();
    EXPECT_EQ(users(), (QStringList{"Twin A", "Single", "Kept"}));
    EXPECT_EQ(f.optionSearchCriteria(), 0);
    EXPECT_EQ(f.optionDate(), 0);

    // Delete in the browse panel deletes only the current record.
    addRun(db, {8, "Dup 1", "", at(2002, 2, 1), at(2002, 2, 1), 6.09f, "", "", {}, {}});
    addRun(db, {8, "Dup 2", "", at(2002, 2, 2), at(2002, 2, 2), 6.09f, "", "", {}, {}});
    UserFormLoadSearch(t.app, 1);
    // Listed by creation, Twin A, Single, Kept, Dup 1 and Dup 2 make row 3 Dup 1.
    f.recordList->setCurrentIndex(f.listModel->index(3));
    EXPECT_EQ(f.userValue->text(), "Dup 1");
    f.clickDelete();
    EXPECT_EQ(users(), (QStringList{"Twin A", "Single", "Kept", "Dup 2"}));
}

TEST_P(SearchOn, DeleteWithEmptyListDoesNothing)
{
    load();
    // Delete on an empty list asks nothing; Delete Selected still asks once and then does nothing.
    form().clickDelete();
    EXPECT_TRUE(t.ui.messages.empty());
    t.ui.answers.push_back(MsgAnswer::Yes);
    form().clickDeleteSelected();  // asks, deletes nothing, reloads
    EXPECT_EQ(t.ui.messages.size(), 1u);
    EXPECT_FALSE(t.app.state.ErrorFlag);
}

TEST_F(Search, ResetToFirstOfLastMonth)
{
    load();
    struct Case { QDate today; const char* expected; };
    // The clock is set for each case; 2003-01-15 crosses the year back to 12/01/2002, and the list
    // is not rebuilt.
    for (const Case c : {Case{QDate(2003, 3, 31), "02/01/2003"}, Case{QDate(2003, 1, 15), "12/01/2002"}}) {
        clock = QDateTime(c.today, QTime(12, 0));
        const QStringList before = lines();
        form().clickResetToLastMonth();
        EXPECT_EQ(form().dateFromEdit->text(), c.expected);
        EXPECT_EQ(lines(), before);
    }
}

TEST_F(Search, CopyToClipboard)
{
    addRun(db, {1, "Ann", "", at(2002, 1, 1), at(2002, 1, 1), 6.09f, "", "", {}, {}});
    addRun(db, {2, "Bob", "", at(2002, 1, 2), at(2002, 1, 2), 6.09f, "", "", {}, {}});
    load();
    form().clickCopyAll();
    const QStringList all = lines();
    // Each copied line ends in CR LF, the last one included; copying with nothing selected gives
    // empty text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), all[0] + "\r\n" + all[1] + "\r\n");
    form().recordList->clearSelection();
    form().clickCopySelected();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

// The copies read every line in bulk; each line must be the one the list
// draws for its record, in the list's order, records deleted since the list
// was made included.
TEST_F(Search, CopyToClipboardGivesTheListsLinesLineForLine)
{
    // The rowids are taken before the delete: rowid % 1000 = 7 removes 100 records (7, 1007, …,
    // 99007) and rowid 1 one more, 101 in all.
    constexpr int n = 100000;
    writeVariedRuns(n);
    load();
    const std::vector<std::int64_t> rowids = form().listModel->rowids();
    ASSERT_EQ(rowids.size(), size_t(n));
    deleteRecords("rowid % 1000 = 7 OR rowid = 1");
    // Expected lines are drawn after the delete, so the 101 missing records appear as the
    // missing-record text.
    QStringList expected = drawnLines(rowids, QStringLiteral("CreatedDates"), true);
    // The clipboard holds UTF-8, as other programs receive it: half a
    // character cut off at a column's end comes out as a replacement.
    for (QString& line : expected)
        line = QString::fromUtf8(line.toUtf8());
    ASSERT_EQ(expected.count(QStringLiteral("(this record is no longer in the database)")), 101);

    // The hourglass must have been shown during the copy and be off again once it ends.
    t.ui.hourglassShown = false;
    form().clickCopyAll();
    EXPECT_TRUE(t.ui.hourglassShown);
    EXPECT_EQ(t.ui.hourglassOn, 0);
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
    const QString text = QGuiApplication::clipboard()->text();
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    // The final CR LF is cut off before splitting, so no empty last element is produced.
    const QStringList copied = text.chopped(2).split(QStringLiteral("\r\n"));
    ASSERT_EQ(copied.size(), expected.size());
    int differing = 0;
    // Every difference is counted, but only the first five are printed.
    for (int i = 0; i < expected.size(); ++i)
        if (copied[i] != expected[i] && ++differing <= 5)
            ADD_FAILURE() << "line " << i << ":\n  copied \"" << copied[i].toStdString() << "\"\n  drawn  \""
                          << expected[i].toStdString() << '"';
    EXPECT_EQ(differing, 0);

    // Scattered lines, a block, the first and the last; in list order, each once.
    QItemSelectionModel* selection = form().recordList->selectionModel();
    selection->clearSelection();
    // Rows 0 and n − 1, 101 rows from 3 in steps of 997 and the 40 rows 500–539; none of these
    // overlap, so 143 distinct lines are expected.
    std::vector<int> rows = {0, n - 1};
    for (int row = 3; row < n; row += 997)
        rows.push_back(row);
    for (int row = 500; row < 540; ++row)
        rows.push_back(row);
    for (const int row : rows)
        selection->select(form().listModel->index(row), QItemSelectionModel::Select);
    // Selected twice over: still copied once.
    selection->select(QItemSelection(form().listModel->index(510), form().listModel->index(530)),
                      QItemSelectionModel::Select);
    // Sorting and removing repeats gives list order, each line once, even where 510–530 were
    // selected a second time.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QString selected;
    for (const int row : rows)
        selected += expected[row] + QStringLiteral("\r\n");
    form().clickCopySelected();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);
}

// The bulk reading follows the list's source: each date field, with and
// without the custom columns.
TEST_F(Search, LinesTextMatchesTheDrawnLinesForEverySource)
{
    writeVariedRuns(3000);
    std::vector<std::int64_t> rowids;
    // Every third rowid from 3000 down to 3 is taken, 1000 in all, newest first, so the list order
    // differs from the date order.
    for (std::int64_t id = 3000; id >= 1; id -= 3)
        rowids.push_back(id);
    // Rowid 5000 was never written; its line is the missing-record text.
    rowids.push_back(5000);  // never there
    for (const char* field : {"CreatedDates", "ModifiedDates", "StartDateTimes"})
        for (const bool customs : {true, false}) {
            RecordListModel m;
            m.setSource(db, QString::fromLatin1(field), customs);
            m.beginFill();
            for (const std::int64_t id : rowids)
                m.append(id);
            m.endFill();
            const QStringList expected = drawnLines(rowids, QString::fromLatin1(field), customs);
            // linesUtf8 with no argument returns every line; with positions, only those lines in
            // the order given; with none, an empty array.
            EXPECT_EQ(m.linesUtf8(), (expected.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8())
                << field << ' ' << customs;
            EXPECT_EQ(m.linesUtf8(std::vector<int>{1, 2, int(rowids.size()) - 1}),
                      (expected[1] + "\r\n" + expected[2] + "\r\n" + expected.back() + "\r\n").toUtf8())
                << field << ' ' << customs;
            EXPECT_EQ(m.linesUtf8(std::vector<int>{}), QByteArray());
        }
}

// A copy made while another program commits waits for the commit and gives
// the records as committed.
TEST_F(Search, CopyWaitsForAWritersCommit)
{
    three();
    load();
    // Drawing a line opens the list's connection before the writer takes its lock.
    form().listModel->line(0);  // drawn: the list's connection is open
    std::promise<void> locked;
    std::thread writer([&] {
        sqlite3* h = nullptr;
        sqlite3_open(db.toUtf8().constData(), &h);
        // The writer holds an exclusive transaction for about 400 ms; the promise lets the copy
        // start only once the update is in place.
        sqlite3_exec(h, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        sqlite3_exec(h, "UPDATE \"User\" SET Names = 'Zed' WHERE Names = 'Ann'", nullptr, nullptr, nullptr);
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(h);
    });
    locked.get_future().wait();
    form().clickCopyAll();
    writer.join();
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
    const QString text = QGuiApplication::clipboard()->text();
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 3);
    // The copy must show the committed name, so it waited for the commit rather than reading the
    // old row or failing.
    EXPECT_TRUE(text.contains(QStringLiteral(" Zed "))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral(" Ann "))) << text.toStdString();
}

// A database that can no longer be read stops the copy with the reason, and
// the clipboard keeps what it held: no line is left blank.
TEST_F(Search, CopyOfAnUnreadableDatabaseSaysSoAndKeepsTheClipboard)
{
    three();
    load();
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    // Releasing the list's connection makes the copy open the file again, now overwritten with
    // 8192 bytes of 'x' that are no database.
    form().listModel->releaseSource();
    QFile file(db);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(8192, 'x'));
    file.close();
    t.ui.hourglassShown = false;
    form().clickCopyAll();
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].title, "MiscCopyList");
    EXPECT_TRUE(t.ui.messages[0].text.contains(db)) << t.ui.messages[0].text.toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    EXPECT_TRUE(t.ui.hourglassShown);
    EXPECT_EQ(t.ui.hourglassOn, 0);
}

TEST_F(Search, ClosingTheWindowClosesTheDatabase)
{
    three();
    t.app.state.UserDatabaseName = db;
    load();
    UserFormUpdateForm(t.app);
    EXPECT_EQ(main->windowTitle(), "Tarvex [" + db + "]");
    form().show();
    form().close();
    // The closed window is deleted through a posted deferred delete; flushing it here makes that
    // cleanup happen before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(t.app.state.UserDatabaseName.isEmpty());
    EXPECT_EQ(main->windowTitle(), "Tarvex");
    EXPECT_FALSE(searchFormExists(t.app));
}

TEST_F(Search, DatabaseDeletedBehindTheProgramIsCreatedAgain)
{
    three();
    t.app.state.UserDatabaseName = db;
    load();
    // The binding is released so the file can be removed; the next list update creates the
    // database anew and says so.
    form().releaseBinding();
    QFile::remove(db);
    UserFormUpdateList(t.app, 0);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(t.ui.texts(), QStringList{"UserOpenNewFile: Creating a new User database: " + db});
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(Search, DatabaseLockedByAnotherProcess)
{
    three();
    t.app.state.UserDatabaseName = db;
    load();
    const QStringList before = lines();
    form().releaseBinding();
    // Two pipes: ready tells the parent the child holds the database, and release tells the child
    // to let go.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        try {
            // A failed open makes the child exit with status 1 without writing; the parent's read
            // then sees end of file instead of blocking.
            db::Database d = db::Database::open(db, true, false);
            char c = 1;
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    // The parent closes its copies of the child's ends, so a child that exits early closes the
    // last writer of ready.
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    form().recordList->selectionModel()->select(form().listModel->index(0), QItemSelectionModel::Select);
    t.ui.answers.push_back(MsgAnswer::Yes);
    // The delete is tried while the child holds its database open; it must fail with a message
    // naming the database.
    UserFormDeleteSelectedRecords(t.app);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_FALSE(t.ui.messages.empty());
    EXPECT_EQ(t.ui.messages.back().title, "UserFormDeleteSelectedRecords");
    EXPECT_TRUE(t.ui.messages.back().text.contains(db));
    (void)!write(release[1], &c, 1);
    int status = 0;
    waitpid(child, &status, 0);
    // Once the child has exited the form is bound again, and the list shows that no record was
    // deleted.
    form().rebind();
    UserFormUpdateList(t.app, 0);
    EXPECT_EQ(lines(), before);
}
