// Calculate Usage, the charts and the correction windows on a database on a
// PostgreSQL server give what they give on a file holding the same runs;
// History and Deleted Runs follow what others change; the charts add
// further databases, files and servers mixed, as the summary does.
#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "app/ServerDatabases.h"
#include "browser/CalculateUsage.h"
#include "browser/SearchWindow.h"
#include "charts/UsageChartsWindow.h"
#include "corrections/ClosePeriodDialog.h"
#include "corrections/CorrectionDialogs.h"
#include "corrections/DeletedRunsWindow.h"
#include "corrections/EditRunDialog.h"
#include "corrections/HistoryWindow.h"
#include "database/CopyDatabase.h"
#include "database/Corrections.h"
#include "database/PostgresSchema.h"
#include "database/UserDatabase.h"
#include "database/engine/DatabaseState.h"
#include "database/engine/Engine.h"
#include "database/engine/Postgres.h"
#include "log/LogWriter.h"
#include "support/CliRun.h"
#include "support/Fixture.h"
#include "support/PgServer.h"
#include "support/Runs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>

// Lines shown as text when a comparison fails.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace tarvex;
using namespace tarvex::test;
namespace pg = tarvex::db::pg;

namespace {

// Fixed clock shared by every Side and by the corrections clock, so reports and history dates do
// not depend on when the tests run; the still-open run in labRuns began the day before it.
const QDateTime kNow = at(2024, 7, 20, 12, 0);

// Runs that reach every corner of the report and the figures: names and
// values differing only in case and blanks, a blank field, overlapping runs,
// a run past the length limit, one stopping before it starts, one still
// open, one across midnight, and a name Windows-1252 lacks (USER.OUT is then
// UTF-8).
std::vector<Run> labRuns()
{
    // Builds one Run from a few values: the title fills three places (a path under a fixed data
    // folder, the title field and an "Analysis of" description), the start goes into three of the
    // time slots, and the stop goes into one; the stop may be a null QDateTime for a run still
    // open.
    auto run = [](int rows, const char* name, const char* title, QDateTime start, QDateTime stop, const char* c1,
                  const char* c2, const char* c3) {
        return Run{rows, QString::fromUtf8(name), QStringLiteral(R"(C:\Data\Run\%1.MDB)").arg(QString::fromUtf8(title)),
                   start, start, 6.09f, QString::fromUtf8(title), QStringLiteral("Analysis of %1").arg(QString::fromUtf8(title)),
                   start, stop, QString::fromUtf8(c1), QString::fromUtf8(c2), QString::fromUtf8(c3)};
    };
    // Cases as traced: the third run differs from the second only in case and a trailing blank in
    // the user and department, and it has an empty third field; the fourth and fifth overlap from
    // 11:00 to 12:00; the seventh stops an hour before it starts; the ninth runs 22:00 to 02:10, 4
    // h 10 min across midnight; the tenth has no stop.
    return {
        run(1, "Ann Smith", "Olivine traverse", at(2024, 1, 3, 9), at(2024, 1, 3, 11, 30), "Physics", "4711", "Petrology"),
        run(2, "Bob Jones", "Garnet zoning", at(2024, 2, 12, 8, 15), at(2024, 2, 12, 17, 40), "Geology", "4712", "Metals"),
        run(3, "bob jones ", "Garnet rims", at(2024, 2, 13, 8), at(2024, 2, 13, 9, 5), "geology ", "4712", ""),
        run(4, "Cara Diaz", "Zircon rims", at(2024, 3, 4, 9), at(2024, 3, 4, 12), "Geology", "4713", "Metals"),
        run(5, "Dan Wu", "Monazite ages", at(2024, 3, 4, 11), at(2024, 3, 4, 13, 20), "Physics", "4714", "Dating"),
        run(6, "Eve Park", "Slag survey", at(2024, 4, 1, 8), at(2024, 4, 2, 14), "Metallurgy", "4715", "Metals"),
        run(7, "Fay Lin", "Spinel", at(2024, 5, 6, 10), at(2024, 5, 6, 9), "Geology", "4716", "Metals"),
        run(8, "王小明", "Apatite", at(2024, 6, 10, 13), at(2024, 6, 10, 15, 45), "Chemistry", "4717", "Dating"),
        run(9, "Ann Smith", "Night map", at(2024, 6, 15, 22), at(2024, 6, 16, 2, 10), "Physics", "4711", "Petrology"),
        run(10, "Gus Hale", "Still going", at(2024, 7, 19, 9), QDateTime(), "Geology", "4718", "Metals"),
    };
}


// Appends libpq connection options so the session's search_path is the given schema and, when a
// role is named, the session also takes that role. For example, schema "s1" and role "r" append "
// options='-csearch_path=s1 -crole=r'", and an empty role appends only the search_path part.
QString withSchema(const QString& conninfo, const QString& schema, const QString& role = {})
{
    return conninfo + (role.isEmpty() ? QStringLiteral(" options='-csearch_path=%1'").arg(schema)
                                      : QStringLiteral(" options='-csearch_path=%1 -crole=%2'").arg(schema, role));
}

// A program of its own: folder, INI labels, clock, log pane.
struct Side {
    // Owns the application state that MainWindow and the search window read; every helper below
    // goes through t.app and records messages in t.ui.
    TestApp t;
    // Scratch program folder; USER.OUT, RATES.CSV and saved charts land here, so the two sides
    // never share a file.
    ProgramDir dir;
    std::unique_ptr<MainWindow> main;

    // Settings are filled in before MainWindow is built, so the window starts with this clock,
    // folder and labels.
    Side()
    {
        t.app.now = [] { return kNow; };
        t.app.state.ProgramPath = dir.programPath();
        t.app.ini.UserDataDirectory = dir.path();
        // These labels name the three custom fields; "Department" is what the charts' field combo
        // offers and what the summary reaches with --field 1.
        t.app.ini.CustomLabel1 = QStringLiteral("Department");
        t.app.ini.CustomLabel2 = QStringLiteral("Account #");
        t.app.ini.CustomLabel3 = QStringLiteral("Group");
        t.app.ini.LogWindowBufferSize = 512000;
        main = std::make_unique<MainWindow>(t.app);
        main->setStartupBegun();
        // Set after the main window exists; this name is the author that corrections record and
        // that Deleted By shows.
        gui(t.app).personName = QStringLiteral("Pat Lee");
    }
    SearchWindow& form() { return searchForm(t.app); }
    // A new file holding these runs, listed in the window.
    QString openNewFile(const QString& name, const std::vector<Run>& runs)
    {
        // The runs are added after the file is created and before the search is loaded, so the
        // list shows them all; messages are cleared afterwards so warnings() later sees only what
        // the test itself causes.
        const QString path = dir.file(name);
        UserOpenNewFile(t.app, path);
        for (const Run& r : runs)
            addRun(path, r);
        UserFormLoadSearch(t.app, 1);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        form().show();
        t.ui.messages.clear();
        return path;
    }
    void openServer(const QString& conninfo)
    {
        // Like openNewFile but for an existing database named by a connection string; an error
        // flag here fails the test with every text shown.
        openServerDatabase(t.app, conninfo);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        form().show();
        t.ui.messages.clear();
    }
    QString pane()
    {
        // Flushes the log into the pane and lets it settle before the text is read, so a report
        // just written is already visible.
        IODumpLog(t.app);
        settleLogPane(t.app);
        return main->logPane->toPlainText();
    }
    // The warnings and errors shown, one a line.
    QString warnings() const
    {
        // Only warning and critical boxes are kept; information such as "Output saved" is left out
        // and has to be checked through t.ui.texts().
        QStringList out;
        for (const RecordedMessage& m : t.ui.messages)
            if (m.icon == MsgIcon::Warning || m.icon == MsgIcon::Critical)
                out << m.text;
        return out.join(u'\n');
    }
    void chooseRowid(std::int64_t rowid)
    {
        // findRowid gives -1 when the run is not listed, and the assertion then stops the helper;
        // the navigator is checked as well because the edit and delete buttons act on its current
        // run.
        const int row = form().listModel->findRowid(rowid);
        ASSERT_GE(row, 0) << rowid;
        form().recordList->setCurrentIndex(form().listModel->index(row));
        ASSERT_EQ(form().recordNavigator->currentRowid(), rowid);
    }
    UsageChartsWindow* charts()
    {
        openUsageCharts(t.app);
        return gui(t.app).usageChartsWindow.data();
    }
};

// Turns a table into text lines: first the header, then each row, with cells joined by '|'. A
// missing item becomes an empty cell, so column positions hold; two columns and one row with only
// the first cell set give {"A|B", "x|"}.
QStringList tableLines(const QTableWidget& t)
{
    QStringList out;
    QStringList header;
    for (int c = 0; c < t.columnCount(); ++c)
        header << (t.horizontalHeaderItem(c) ? t.horizontalHeaderItem(c)->text() : QString());
    out << header.join(u'|');
    for (int r = 0; r < t.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t.columnCount(); ++c)
            cells << (t.item(r, c) ? t.item(r, c)->text() : QString());
        out << cells.join(u'|');
    }
    return out;
}

// The report's part of the log pane: from its heading to the end.
QString reportPart(const QString& pane)
{
    // The last heading is used because the pane keeps every report from earlier loop passes; a
    // pane with no report gives an empty string, which the test asserts against.
    const qsizetype at = pane.lastIndexOf(QLatin1String("Hourly Report For Selected Range :"));
    return at < 0 ? QString() : pane.mid(at);
}

// The same runs in a file and on a server, each shown in a window of its own.
struct ServerViews : ::testing::Test {
    // Owns the scratch schema on the test server that holds the copied runs and that count() and
    // rowidOf() query.
    std::unique_ptr<PgScratch> scratch;
    // onFile is built in SetUp; onServer is only built by serverSide, so each test chooses the
    // role and password it connects with.
    std::unique_ptr<Side> onFile, onServer;
    QString file, server;
    // Role names taken from the scratch connection; staff is the role used for the refusals.
    PostgresRoles roles;

    void SetUp() override
    {
        // A PostgreSQL test server is required before anything here touches one.
        TARVEX_REQUIRE_PG();
        // History entries dated in the window's range.
        setCorrectionsClock([] { return kNow; });
        // Order matters: the schema comes first, then the file side with the lab runs, and then
        // the copy, so the file and the server hold the same runs from the start.
        scratch = std::make_unique<PgScratch>();
        server = withSchema(pgTestServer(), scratch->schema());
        onFile = std::make_unique<Side>();
        file = onFile->openNewFile(QStringLiteral("USER.MDB"), labRuns());
        copyUserDatabase(onFile->t.app, file, server);
        roles = postgresRoles(scratch->conn(), {});
    }
    // Puts back an empty clock function so that later suites do not get the fixed time.
    void TearDown() override { setCorrectionsClock({}); }
    // The test server trusts its socket: a password given is never needed, and never to be shown.
    Side& serverSide(const QString& role = {}, const QString& password = {})
    {
        // Replaces any server side opened before, closing its window with it.
        onServer = std::make_unique<Side>();
        // Without a role the fixture's connection string is used as is; with one it is rebuilt
        // with the role option, and a password is added after the options.
        onServer->openServer((role.isEmpty() ? server : withSchema(pgTestServer(), scratch->schema(), role))
                             + (password.isEmpty() ? QString() : QStringLiteral(" password=") + password));
        return *onServer;
    }
    long long count(const char* sql) const
    {
        // Runs a single-value query on the scratch connection, so counts come from the server
        // directly and not through either window.
        pg::Statement s(scratch->conn(), std::string_view(sql));
        EXPECT_TRUE(s.step());
        return s.integer(0);
    }
    std::int64_t rowidOf(const char* user) const
    {
        // Matches the name exactly, so the trailing-blank lower-case variant of a name is not
        // picked up.
        pg::Statement s(scratch->conn(), std::string_view("SELECT rowid FROM \"User\" WHERE \"Names\" = ?1"));
        s.bind(1, db::Value(QString::fromUtf8(user)));
        EXPECT_TRUE(s.step()) << user;
        return s.integer(0);
    }
};

// ---- Calculate Usage and the charts ----------------------------------------------

TEST_F(ServerViews, CalculateUsageWritesTheSameReportAsOnAFile)
{
    // Both lists must be equally long before any report is compared.
    Side& s = serverSide();
    ASSERT_EQ(s.form().listModel->count(), onFile->form().listModel->count());
    struct Case {
        const char* from;
        const char* to;
    };
    // The whole span, a middle range holding several runs, and a range after the clock with no
    // runs; even the empty range must give a non-empty USER.OUT.
    const Case cases[] = {{"01/01/1995", "07/20/2024"}, {"03/01/2024", "06/30/2024"}, {"08/01/2024", "08/31/2024"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        // Each side gets the same dates and a fresh message list, so the "Output saved" check
        // below sees only this report.
        for (Side* side : {onFile.get(), &s}) {
            side->form().dateFromEdit->setText(QString::fromLatin1(c.from));
            side->form().dateToEdit->setText(QString::fromLatin1(c.to));
            side->t.ui.messages.clear();
            runUsageReport(side->t.app);
            ASSERT_FALSE(side->t.app.state.ErrorFlag) << side->t.ui.texts().join("\n").toStdString();
        }
        // The output files are compared byte for byte, which covers their encoding as well as
        // their figures.
        const QByteArray expected = onFile->dir.read(QStringLiteral("USER.OUT"));
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(s.dir.read(QStringLiteral("USER.OUT")), expected);
        // Only the latest report in each pane is compared, since earlier passes left theirs above
        // it.
        const QString pane = reportPart(onFile->pane());
        ASSERT_FALSE(pane.isEmpty());
        EXPECT_EQ(reportPart(s.pane()), pane);
        EXPECT_TRUE(s.t.ui.texts().join("\n").contains(QLatin1String("Output saved"))) << s.t.ui.texts().join("\n").toStdString();
    }
    // The whole range holds the name Windows-1252 lacks: both went to UTF-8.
    s.form().dateFromEdit->setText(QStringLiteral("01/01/1995"));
    // The loop ended on the empty range, so the full range is run again to put the wide name back
    // into USER.OUT.
    s.form().dateToEdit->setText(QStringLiteral("07/20/2024"));
    runUsageReport(s.t.app);
    EXPECT_TRUE(s.dir.read(QStringLiteral("USER.OUT")).contains(QStringLiteral(u"王小明").toUtf8()));
}

TEST_F(ServerViews, TheChartsShowTheSameFiguresAsOnAFile)
{
    Side& s = serverSide();
    // One rate file is written to both folders before the charts open, so the charges on each side
    // come from the same rates.
    const QByteArray rates = "field,value,rate,minimum,rounding\r\nDepartment,Geology,10,1,0.25\r\nDepartment,*,7.5,,\r\n";
    onFile->dir.write(QStringLiteral("RATES.CSV"), rates);
    s.dir.write(QStringLiteral("RATES.CSV"), rates);
    UsageChartsWindow* a = onFile->charts();
    UsageChartsWindow* b = s.charts();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The same number of choices lets each index mean the same grouping on both sides.
    ASSERT_EQ(b->fieldCombo->count(), a->fieldCombo->count());
    // Gathers everything the window shows as text: the summary, each check's label and the three
    // tables as lines.
    auto figures = [](UsageChartsWindow& w) {
        QStringList out{w.summaryLabel->text()};
        for (QLabel* l : w.checkLabels)
            out << l->text();
        for (QTableWidget* t : {w.periodTable, w.topTable, w.occupancyTable})
            out << tableLines(*t);
        return out;
    };
    for (int i = 0; i < a->fieldCombo->count(); ++i) {
        SCOPED_TRACE(a->fieldCombo->itemText(i).toStdString());
        a->fieldCombo->setCurrentIndex(i);
        b->fieldCombo->setCurrentIndex(i);
        const QStringList expected = figures(*a);
        // The top table has at least one row, so a comparison of two empty tables cannot pass.
        ASSERT_GT(a->topTable->rowCount(), 1);
        EXPECT_EQ(figures(*b), expected);
    }
    // Charges, and the runs behind a check's count.
    a->chargesCheck->setChecked(true);
    b->chargesCheck->setChecked(true);
    ASSERT_TRUE(b->showingCharges());
    EXPECT_EQ(figures(*b), figures(*a));
    // For each of the three checks the runs behind its count are shown; a null return means no
    // table was opened.
    for (auto check : {UsageChartsWindow::Overlaps, UsageChartsWindow::StopBeforeStart, UsageChartsWindow::TooLong}) {
        ASSERT_NE(a->showCheckRuns(check), nullptr);
        const QStringList expected = tableLines(*a->checkRunsTable);
        ASSERT_NE(b->showCheckRuns(check), nullptr);
        // Rowids are each database's own: the rest of each line is compared.
        auto withoutRowids = [](QStringList lines) {
            for (QString& l : lines)
                l = l.section(u'|', 1, 4);
            return lines;
        };
        EXPECT_EQ(withoutRowids(tableLines(*b->checkRunsTable)), withoutRowids(expected));
        EXPECT_GT(expected.size(), 1);
    }
    // The server side must have raised no warning or error over all the switching above.
    EXPECT_TRUE(s.warnings().isEmpty()) << s.warnings().toStdString();
}

// ---- the correction windows on the server ----------------------------------------

TEST_F(ServerViews, EditDeleteRestoreAndCloseThroughTheWindowsKeepTheirHistory)
{
    Side& s = serverSide({}, QStringLiteral("hunter2secret"));
    // A second connection of its own, so each check reads what actually reached the server and not
    // what the window holds.
    db::Database reading = db::Database::open(server, false, true);
    const std::int64_t bob = rowidOf("Bob Jones"), cara = rowidOf("Cara Diaz");

    // The script below is queued first and then used by the dialog that clickEditRun opens; the
    // dynamic_cast throws if some other dialog comes up.
    s.chooseRowid(bob);
    s.t.ui.dialogScripts.push_back([](QDialog& d) {
        auto& edit = dynamic_cast<EditRunDialog&>(d);
        edit.titleEdit->setText(QStringLiteral("Garnet core"));
        edit.customEdit2->setText(QStringLiteral("4799"));
        edit.reasonEdit->setText(QStringLiteral("wrong account"));
        edit.saveButton->click();
    });
    // One save with two changed fields and one reason, which leaves two history entries for this
    // run.
    s.form().clickEditRun();
    ASSERT_TRUE(s.warnings().isEmpty()) << s.warnings().toStdString();
    EXPECT_EQ(readRun(reading, bob)->fields.title, "Garnet core");
    EXPECT_EQ(s.form().titleValue->text().trimmed(), "Garnet core");

    s.chooseRowid(cara);
    // No script or answer is queued, so a single delete here goes ahead without further input.
    s.form().clickDelete();
    ASSERT_TRUE(s.warnings().isEmpty()) << s.warnings().toStdString();
    EXPECT_FALSE(readRun(reading, cara).has_value());
    EXPECT_EQ(s.form().listModel->findRowid(cara), -1);

    s.main->menuOutputDeletedRuns->trigger();
    auto* deleted = qobject_cast<DeletedRunsWindow*>(gui(s.t.app).deletedRunsWindow.data());
    ASSERT_NE(deleted, nullptr);
    ASSERT_EQ(deleted->model->rowCount(), 1);
    EXPECT_EQ(deleted->model->text(0, DeletedRunsModel::User), "Cara Diaz");
    // Only the first seven characters are compared, because further text follows the name.
    EXPECT_EQ(deleted->model->text(0, DeletedRunsModel::DeletedBy).left(7), "Pat Lee");
    EXPECT_TRUE(deleted->countLabel->text().contains(QLatin1String("1 run deleted from"))) << deleted->countLabel->text().toStdString();
    // The password was given in the connection string and must not reach the count label.
    EXPECT_FALSE(deleted->countLabel->text().contains(QLatin1String("hunter2secret")));
    deleted->table->setCurrentIndex(deleted->model->index(0, 0));
    s.t.ui.dialogScripts.push_back([](QDialog& d) {
        auto& ask = dynamic_cast<ReasonDialog&>(d);
        ask.reasonEdit->setText(QStringLiteral("deleted by mistake"));
        ask.okButton->click();
    });
    deleted->clickRestore();
    ASSERT_TRUE(s.warnings().isEmpty()) << s.warnings().toStdString();
    ASSERT_TRUE(readRun(reading, cara).has_value());
    EXPECT_EQ(readRun(reading, cara)->fields.user, "Cara Diaz");
    EXPECT_EQ(deleted->model->rowCount(), 0);
    // The search list is refreshed after the restore rather than at once, so it is polled up to
    // the limit.
    EXPECT_TRUE(within(1000, [&] { return s.form().listModel->findRowid(cara) >= 0; }));

    // The closing dialog is scripted, and the Yes answer below goes to the confirmation that
    // follows it.
    s.t.ui.dialogScripts.push_back([](QDialog& d) {
        auto& close = dynamic_cast<ClosePeriodDialog&>(d);
        close.throughEdit->setText(QStringLiteral("06/30/2024"));
        close.reasonEdit->setText(QStringLiteral("June invoiced"));
        close.clickClose();
    });
    s.t.ui.answers.push_back(MsgAnswer::Yes);
    s.main->menuOutputCloseBillingPeriod->trigger();
    ASSERT_TRUE(s.warnings().isEmpty()) << s.warnings().toStdString();
    // One closed period, through the date typed into the dialog.
    ASSERT_EQ(closedPeriods(reading).size(), 1u);
    EXPECT_EQ(closedThrough(reading), QDate(2024, 6, 30));

    // Kept with who and why, and shown by the History window.
    const std::vector<HistoryEntry> ofBob = runHistory(reading, bob);
    // The two edit entries share the one reason and the author set in Side.
    ASSERT_EQ(ofBob.size(), 2u);
    for (const HistoryEntry& e : ofBob) {
        EXPECT_EQ(e.kind, ChangeKind::Edit);
        EXPECT_EQ(e.reason, "wrong account");
        EXPECT_EQ(e.who.name, "Pat Lee");
    }
    const std::vector<HistoryEntry> ofCara = runHistory(reading, cara);
    ASSERT_EQ(ofCara.size(), 2u);
    EXPECT_EQ(ofCara[0].kind, ChangeKind::Delete);
    EXPECT_EQ(ofCara[1].kind, ChangeKind::Restore);
    EXPECT_EQ(ofCara[1].reason, "deleted by mistake");
    openHistory(s.t.app);
    auto* history = qobject_cast<HistoryWindow*>(gui(s.t.app).historyWindow.data());
    ASSERT_NE(history, nullptr);
    history->showRange();
    // Five rows: two edits, one delete, one restore and one closed period.
    EXPECT_EQ(history->model->rowCount(), 5) << history->copiedText().toStdString();
    EXPECT_TRUE(history->copiedText().contains(QLatin1String("June invoiced")));
    EXPECT_TRUE(s.warnings().isEmpty()) << s.warnings().toStdString();
}

// A role that may only read (staff) tries each correction from the
// windows: the window names the right it lacks, and nothing changes.
TEST_F(ServerViews, ARoleWithoutTheRightIsToldInTheWindowAndNothingChanges)
{
    // One run deleted by a manager, for the staff to try to restore.
    const std::int64_t cara = rowidOf("Cara Diaz");
    {
        // Deleted in a block so the owner connection is gone before the staff window opens; the
        // deletion is what the restore case needs in Deleted Runs.
        db::Database owner = db::Database::open(server, false, false);
        deleteRunsKeeping(owner, {cara}, thisProcessAuthor(QStringLiteral("Max Mgr")), QStringLiteral("double"), false);
    }
    // The staff side connects with the role option, so every refusal comes from the server's own
    // rights.
    Side& s = serverSide(roles.staff);
    ASSERT_GT(s.form().listModel->count(), 0);
    const std::int64_t bob = rowidOf("Bob Jones");
    struct Case {
        const char* what;
        std::function<void(Side&)> act;
        const char* refusal;
    };
    // Each case acts through the window and gives the words expected after the quoted role name.
    const Case cases[] = {
        {"edit",
         [bob](Side& w) {
             w.chooseRowid(bob);
             w.t.ui.dialogScripts.push_back([](QDialog& d) {
                 auto& edit = dynamic_cast<EditRunDialog&>(d);
                 edit.titleEdit->setText(QStringLiteral("Garnet core"));
                 edit.saveButton->click();
             });
             w.form().clickEditRun();
         },
         "has no right to change runs"},
        {"delete",
         [bob](Side& w) {
             w.chooseRowid(bob);
             w.form().clickDelete();
         },
         "has no right to delete runs"},
        {"delete selected",
         [](Side& w) {
             // All runs are selected, and Yes answers the confirmation that Delete Selected asks.
             w.form().recordList->selectAll();
             w.t.ui.answers.push_back(MsgAnswer::Yes);
             w.form().clickDeleteSelected();
         },
         "has no right to delete runs"},
        {"restore",
         [](Side& w) {
             w.main->menuOutputDeletedRuns->trigger();
             auto* deleted = qobject_cast<DeletedRunsWindow*>(gui(w.t.app).deletedRunsWindow.data());
             ASSERT_NE(deleted, nullptr);
             ASSERT_EQ(deleted->model->rowCount(), 1);
             deleted->table->setCurrentIndex(deleted->model->index(0, 0));
             // Only OK is pressed; the reason is left empty because the server refuses in any
             // case.
             w.t.ui.dialogScripts.push_back([](QDialog& d) { dynamic_cast<ReasonDialog&>(d).okButton->click(); });
             deleted->clickRestore();
         },
         "has no right to restore runs"},
        {"close a billing period",
         [](Side& w) {
             w.t.ui.dialogScripts.push_back([](QDialog& d) {
                 auto& close = dynamic_cast<ClosePeriodDialog&>(d);
                 close.throughEdit->setText(QStringLiteral("06/30/2024"));
                 close.reasonEdit->setText(QStringLiteral("June invoiced"));
                 close.clickClose();
             });
             w.t.ui.answers.push_back(MsgAnswer::Yes);
             w.main->menuOutputCloseBillingPeriod->trigger();
         },
         "has no right to close billing periods"},
    };
    // Counts taken before any attempt; every case must leave them as they are.
    const long long runs = count("SELECT count(*) FROM \"User\""), entries = count("SELECT count(*) FROM \"Run History\"");
    const int lines = s.form().listModel->count();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.t.ui.messages.clear();
        // The flag and the messages are reset, so one case's refusal cannot satisfy the next.
        s.t.app.state.ErrorFlag = false;
        c.act(s);
        const QString said = s.warnings();
        // The refusal is expected as the role name in double quotes, followed by the case's words.
        EXPECT_TRUE(said.contains(QStringLiteral("\"%1\" %2").arg(roles.staff, QLatin1String(c.refusal))))
            << said.toStdString();
        // Each queued script must have been used, so the refusal came after the dialog was filled
        // in; the clear keeps a leftover from reaching the next case.
        EXPECT_TRUE(s.t.ui.dialogScripts.empty());
        s.t.ui.dialogScripts.clear();
        EXPECT_EQ(count("SELECT count(*) FROM \"User\""), runs);
        // Still only the run deleted at the start.
        EXPECT_EQ(count("SELECT count(*) FROM \"Deleted Runs\""), 1);
        EXPECT_EQ(count("SELECT count(*) FROM \"Run History\""), entries);
        EXPECT_EQ(count("SELECT count(*) FROM \"Closed Periods\""), 0);
        // The second run's title keeps its old value through the edit attempt.
        EXPECT_EQ(count("SELECT count(*) FROM \"User\" WHERE \"Titles\" = 'Garnet zoning'"), 1);
        EXPECT_EQ(s.form().listModel->count(), lines);
    }
}

// ---- History and Deleted Runs follow changes made elsewhere ------------------------

struct FollowCase {
    // Also the name of the instantiated test.
    const char* what;
    // Chooses a server side over the fixture's file side.
    bool server;
};

class FollowsElsewhere : public ServerViews, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(FollowsElsewhere, HistoryAndDeletedRunsShowWhatOthersChangeWithinASecond)
{
    // On a file the fixture's own side is used; on the server a fresh side is opened.
    Side& w = GetParam().server ? serverSide() : *onFile;
    const QString name = GetParam().server ? server : file;
    // Both windows are opened and seen empty before anything changes, so every row counted later
    // comes from the other connection.
    w.main->menuOutputDeletedRuns->trigger();
    auto* deleted = qobject_cast<DeletedRunsWindow*>(gui(w.t.app).deletedRunsWindow.data());
    ASSERT_NE(deleted, nullptr);
    openHistory(w.t.app);
    auto* history = qobject_cast<HistoryWindow*>(gui(w.t.app).historyWindow.data());
    ASSERT_NE(history, nullptr);
    history->showRange();
    ASSERT_EQ(history->model->rowCount(), 0);
    ASSERT_EQ(deleted->model->rowCount(), 0);

    // A separate connection on the same database, acting as another program that changes runs.
    db::Database other = db::Database::open(name, false, false);
    const ChangeAuthor elsewhere = thisProcessAuthor(QStringLiteral("Kim Other"));
    std::int64_t dan = 0;
    {
        // The rowid is read through the other connection, so it is the right one for whichever
        // database is in use.
        db::Statement find(*other.state()->conn, std::string_view("SELECT rowid FROM \"User\" WHERE \"Names\" = 'Dan Wu'"));
        ASSERT_TRUE(find.step());
        dan = find.integer(0);
    }
    struct Step {
        const char* what;
        std::function<void()> act;
        int historyLines, deletedLines;
    };
    // The expected counts add up: after the edit, one history row; after the delete, two history
    // rows and one deleted run; after the restore, three history rows and no deleted run.
    const Step steps[] = {
        {"changed",
         [&] { amendRunFields(other, dan, {{RunField::Title, QStringLiteral("Monazite rims")}}, elsewhere, {}, false); },
         1, 0},
        {"deleted", [&] { deleteRunsKeeping(other, {dan}, elsewhere, QStringLiteral("test run"), false); }, 2, 1},
        {"restored",
         [&] {
             const std::vector<DeletedRun> gone = deletedRuns(other);
             ASSERT_EQ(gone.size(), 1u);
             restoreRun(other, gone[0].deletedId, elsewhere, QStringLiteral("was real"));
         },
         3, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The windows are polled until both counts match, up to the limit that the test name calls
        // a second.
        EXPECT_TRUE(within(1000, [&] {
            return history->model->rowCount() == step.historyLines && deleted->model->rowCount() == step.deletedLines;
        })) << history->model->rowCount() << " " << deleted->model->rowCount();
    }
    EXPECT_TRUE(history->copiedText().contains(QLatin1String("Kim Other")));
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().toStdString();
}

// Each case is named by its what field, giving the file and server variants.
INSTANTIATE_TEST_SUITE_P(Engines, FollowsElsewhere,
                         ::testing::Values(FollowCase{"file", false}, FollowCase{"server", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- the charts over several databases -------------------------------------------

std::vector<Run> sx100Runs()
{
    // Every run gets the same path, title, account and third field, with no description; only the
    // user, the times and the department differ.
    auto run = [](const char* name, QDateTime start, QDateTime stop, const char* c1) {
        return Run{1, QString::fromUtf8(name), QStringLiteral("S.MDB"), start, start, 6.09f, QStringLiteral("Map"), {},
                   start, stop, QString::fromUtf8(c1), QStringLiteral("4800"), QStringLiteral("Metals")};
    };
    // Three runs of 6 h, 1 h 30 min and 10 h, with one user appearing twice under two departments.
    return {run("Ann Smith", at(2024, 2, 1, 9), at(2024, 2, 1, 15), "Physics"),
            run("Hal Roe", at(2024, 5, 2, 9), at(2024, 5, 2, 10, 30), "Geology"),
            run("Hal Roe", at(2024, 7, 2, 8), at(2024, 7, 2, 18), "Mining")};
}

TEST_F(ServerViews, TheChartsAddDatabasesAndGroupByInstrumentAsTheSummaryDoes)
{
    // The window on a file of its own; the first file and the server added.
    Side w;
    // The subfolder is needed before the file is created; the window names this database SX100
    // after the file.
    QDir().mkpath(w.dir.file(QStringLiteral("sx100")));
    // A third program on a file of its own, so the fixture's file and server can both be added to
    // it.
    const QString sx100 = w.openNewFile(QStringLiteral("sx100/SX100.MDB"), sx100Runs());
    UsageChartsWindow* charts = w.charts();
    ASSERT_NE(charts, nullptr);
    // With one database there is no Instrument grouping.
    EXPECT_EQ(charts->fieldCombo->findText(QStringLiteral("Instrument")), -1);

    // Through the dialog: a file by Browse, a server by its connection string.
    w.t.ui.fileAnswers.push_back(FileDialogResult{false, file, false});
    w.t.ui.dialogScripts.push_back([](QDialog& d) {
        d.findChild<QPushButton*>(QStringLiteral("browseButton"))->click();
        d.accept();
    });
    charts->clickAddDatabase();
    // The server is typed in with a password added, to check below that the password stays out of
    // the label.
    w.t.ui.dialogScripts.push_back([this](QDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("databaseEdit"))->setText(server + QStringLiteral(" password=hunter2secret"));
        d.accept();
    });
    charts->clickAddDatabase();
    ASSERT_TRUE(w.warnings().isEmpty()) << w.warnings().toStdString();
    ASSERT_EQ(charts->addedDatabases().size(), 2);
    // One instrument for each database, named after its file (SX100, USER) or after its schema, in
    // this order.
    EXPECT_EQ(charts->instruments(), (QStringList{"SX100", "USER", scratch->schema()}));
    EXPECT_TRUE(charts->databasesLabel->isVisibleTo(charts));
    EXPECT_TRUE(charts->databasesLabel->text().contains(scratch->schema())) << charts->databasesLabel->text().toStdString();
    EXPECT_FALSE(charts->databasesLabel->text().contains(QLatin1String("hunter2secret")));
    // Once several databases are shown, the checks are hidden and charges cannot be turned on.
    EXPECT_FALSE(charts->checkLabels[0]->isVisibleTo(charts));
    EXPECT_FALSE(charts->chargesCheck->isEnabled());

    // What the command line's summary gives over the same databases and range.
    QTemporaryDir programDir;
    // The sample files are copied into a folder of the summary's own, so the command line works
    // apart from the window's folder.
    for (const QString& name : QDir(sampleDir()).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(sampleDir() + u'/' + name, programDir.filePath(name)));
    // Runs the command-line summary over the same three databases and range as CSV, then splits
    // the lines and turns commas into '|' and drops quotes, so the lines compare with tableLines.
    auto summary = [&](const QStringList& args) {
        const CliResult r = runCliInProcess(QStringList{QStringLiteral("summary"), QStringLiteral("--program-dir"),
                                                        programDir.path(), QStringLiteral("--db"), sx100,
                                                        QStringLiteral("--db"), file, QStringLiteral("--db"), server,
                                                        QStringLiteral("--from"), QStringLiteral("1995-01-01"),
                                                        QStringLiteral("--to"), QStringLiteral("2024-07-20"),
                                                        QStringLiteral("--format"), QStringLiteral("csv")}
                                            + args);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        QStringList lines = QString::fromUtf8(r.out).split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
        for (QString& l : lines)
            l.replace(u',', u'|').remove(u'"');
        return lines;
    };
    // Drops the last field of each line, the period table's total column, which the summary by
    // month does not give.
    auto withoutTotals = [](QStringList lines) {
        for (QString& l : lines)
            l = l.section(u'|', 0, -2);
        return lines;
    };
    struct Case {
        const char* group;
        QStringList top;     // summary --by for the top table
        QStringList period;  // summary --by month for the period table
    };
    // Each grouping pairs the summary arguments for the top table with those for the period table;
    // Department is custom field 1.
    const Case cases[] = {
        {"Instrument", {"--by", "instrument"}, {"--by", "month", "--field", "instrument"}},
        {"User", {"--by", "user"}, {"--by", "month", "--field", "user"}},
        {"Department", {"--by", "field", "--field", "1"}, {"--by", "month", "--field", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const int at = charts->fieldCombo->findText(QString::fromLatin1(c.group));
        ASSERT_GE(at, 0);
        charts->fieldCombo->setCurrentIndex(at);
        // The comparisons with the monthly summary hold only while the period is Month.
        ASSERT_EQ(charts->period(), Period::Month);
        EXPECT_EQ(tableLines(*charts->topTable), summary(c.top));
        EXPECT_EQ(withoutTotals(tableLines(*charts->periodTable)), summary(c.period));
    }

    // Saved as before: the table of instruments, and a picture.
    charts->fieldCombo->setCurrentIndex(charts->fieldCombo->findText(QStringLiteral("Instrument")));
    // The top figure tab, the first delimiter and no decimal comma are chosen, so that the saved
    // CSV compares with the summary after the same conversion.
    charts->tabs->setCurrentIndex(UsageChartsWindow::TopFigure);
    charts->delimiterCombo->setCurrentIndex(0);
    charts->decimalCommaCheck->setChecked(false);
    const QString table = w.dir.file(QStringLiteral("instruments.csv")),
                  picture = w.dir.file(QStringLiteral("instruments.png"));
    w.t.ui.fileAnswers.push_back(FileDialogResult{false, table, false});
    // Each save takes the next file answer queued, so the table and the picture are queued in that
    // order.
    charts->saveTable();
    w.t.ui.fileAnswers.push_back(FileDialogResult{false, picture, false});
    charts->savePicture();
    ASSERT_TRUE(w.warnings().isEmpty()) << w.warnings().toStdString();
    QStringList saved = QString::fromUtf8(w.dir.read(QStringLiteral("instruments.csv")))
                            .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    for (QString& l : saved)
        l.replace(u',', u'|').remove(u'"');
    EXPECT_EQ(saved, summary({QStringLiteral("--by"), QStringLiteral("instrument")}));
    QImage image;
    EXPECT_TRUE(image.load(picture));
    // The picture is saved at the window's fixed size, whatever size the window is.
    EXPECT_EQ(image.size(), UsageChartsWindow::pictureSize());

    // Back to the one database: its checks and charges come back.
    charts->removeAddedDatabases();
    EXPECT_TRUE(charts->addedDatabases().isEmpty());
    // Back to one database, so the Instrument choice disappears again.
    EXPECT_EQ(charts->instruments(), QStringList{"SX100"});
    EXPECT_EQ(charts->fieldCombo->findText(QStringLiteral("Instrument")), -1);
    EXPECT_TRUE(charts->checkLabels[0]->isVisibleTo(charts));
}

// Each failed add must leave the top table exactly as it was.
TEST_F(ServerViews, AddingADatabaseThatCannotBeShownSaysWhyAndKeepsTheFigures)
{
    Side& s = serverSide();
    UsageChartsWindow* charts = s.charts();
    ASSERT_NE(charts, nullptr);
    const QStringList before = tableLines(*charts->topTable);
    struct Case {
        QString name;
        const char* said;
    };
    // A file that does not exist; the window's own server, already shown; a schema that does not
    // exist, whose name the message must give; and no name at all.
    const Case cases[] = {
        {s.dir.file(QStringLiteral("NONE.MDB")), "does not exist"},
        {server, "in the charts already"},
        {withSchema(pgTestServer(), QStringLiteral("no_such_instrument_%1").arg(scratch->schema())), "no_such_instrument"},
        {QString(), "Name a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        s.t.ui.messages.clear();
        s.t.app.state.ErrorFlag = false;
        // addDatabase returns false for each case, and nothing is added.
        EXPECT_FALSE(charts->addDatabase(c.name));
        EXPECT_TRUE(s.warnings().contains(QLatin1String(c.said))) << s.warnings().toStdString();
        EXPECT_TRUE(charts->addedDatabases().isEmpty());
        EXPECT_EQ(tableLines(*charts->topTable), before);
    }
}

}  // namespace
