// The search window notices runs that other connections add to the shown
// database: one log line per run, one rebuild, and the user's view kept.
#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "database/RunWatch.h"
#include "database/engine/Engine.h"
#include "database/engine/FileLock.h"
#include "log/LogWriter.h"
#include "support/ChildTest.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"

#include <QScrollBar>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileInfo>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <csignal>
#include <set>
#include <sqlite3.h>
#include <unistd.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// A plain SQLite connection, as any other program on the machine has.
class OtherProgram {
public:
    explicit OtherProgram(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
        sqlite3_busy_timeout(db_, 2000);
    }
    ~OtherProgram() { sqlite3_close(db_); }
    void exec(const QString& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << sql.toStdString() << ": " << (error ? error : "");
            sqlite3_free(error);
        }
    }
    // Dates as the program stores them: "YYYY-MM-DD HH:MM:SS".
    void record(const QString& name, const QString& title, const QString& file, const QString& created,
                const QString& start, const QString& stop)
    {
        exec(QStringLiteral("INSERT INTO \"User\" (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, "
                            "StartDateTimes, StopDateTimes) VALUES (1, '%1', '%3', '%4', '%4', 6.09, '%2', '%5', '%6')")
                 .arg(name, title, file, created, start, stop));
    }

private:
    sqlite3* db_ = nullptr;
};

struct Watch : UserDatabaseTest {
    Watch() : UserDatabaseTest(at(2003, 1, 16, 10, 0)) {}

    SearchWindow& form() { return searchForm(t.app); }

    // Runs 1..count, created one a day from 1 February 2002.
    void listRuns(int count)
    {
        for (int i = 1; i <= count; ++i)
            addRun(db, {i, QStringLiteral("User%1").arg(i), QStringLiteral("R%1.MDB").arg(i), at(2002, 2, i % 28 + 1, i / 28),
                        at(2002, 3, 1), 6.09f, "", "", at(2002, 2, 1, 9), at(2002, 2, 1, 10)});
        t.app.state.UserDatabaseName = db;
        UserFormLoadSearch(t.app, 1);
        ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        form().show();
        QObject::connect(form().listModel, &QAbstractItemModel::modelReset, [this] { ++resets; });
        settleLogPane(t.app);
        main->logPane->clear();
    }
    QStringList logLines()
    {
        IODumpLog(t.app);
        settleLogPane(t.app);
        return main->logPane->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    }
    std::set<std::int64_t> selectedRowids()
    {
        std::set<std::int64_t> out;
        for (const QModelIndex& i : form().recordList->selectionModel()->selectedIndexes())
            out.insert(form().listModel->rowid(i.row()));
        return out;
    }
    std::int64_t topRowid()
    {
        const QModelIndex top = form().recordList->indexAt(QPoint(0, 0));
        return top.isValid() ? form().listModel->rowid(top.row()) : -1;
    }
    std::int64_t currentLineRowid()
    {
        const QModelIndex current = form().recordList->currentIndex();
        return current.isValid() ? form().listModel->rowid(current.row()) : -1;
    }

    int resets = 0;  // list rebuilds
    std::unique_ptr<QDialog> dialog;
};

}  // namespace

TEST_F(Watch, NewRunsAreLoggedOnceAndListedKeepingTheView)
{
    listRuns(40);
    SearchWindow& f = form();
    ASSERT_TRUE(f.watchingNewRuns());
    ASSERT_EQ(f.listModel->count(), 40);
    // The browse panel on one record, three other lines selected, and the
    // list scrolled well down.
    f.recordList->selectionModel()->setCurrentIndex(f.listModel->index(20), QItemSelectionModel::NoUpdate);
    for (int row : {15, 16, 30})
        f.recordList->selectionModel()->select(f.listModel->index(row), QItemSelectionModel::Select);
    f.recordList->scrollTo(f.listModel->index(12), QAbstractItemView::PositionAtTop);
    const std::set<std::int64_t> selected = selectedRowids();
    const std::int64_t top = topRowid(), record = f.recordNavigator->currentRowid();
    const QString user = f.userValue->text();
    ASSERT_EQ(selected.size(), 3u);
    ASSERT_EQ(currentLineRowid(), record);
    ASSERT_GT(f.recordList->verticalScrollBar()->value(), 0);

    // Two runs in the listed range, both sorting above the top line, and one
    // created after it.
    OtherProgram other(db);
    other.record("Ann", "Garnet rim", "C:\\Data\\G1.MDB", "2002-01-05 09:00:00", "2002-01-05 09:00:00",
                 "2002-01-05 11:30:00");
    other.record("Bob", "Outside", "O.MDB", "2003-02-01 09:00:00", "2003-02-01 13:00:00", "2003-02-01 14:00:00");
    other.record("Cy", "Olivine", "G2.MDB", "2002-01-06 15:00:00", "2002-01-06 15:00:00", "2002-01-06 16:00:00");
    f.pollNewRuns();

    EXPECT_EQ(logLines(), (QStringList{
                              R"(New run recorded by another program: Ann "Garnet rim" C:\Data\G1.MDB 1/5/2002 9:00:00 AM - 1/5/2002 11:30:00 AM)",
                              R"(New run recorded by another program: Bob "Outside" O.MDB 2/1/2003 1:00:00 PM - 2/1/2003 2:00:00 PM)",
                              R"(New run recorded by another program: Cy "Olivine" G2.MDB 1/6/2002 3:00:00 PM - 1/6/2002 4:00:00 PM)"}));
    EXPECT_EQ(resets, 1);
    ASSERT_EQ(f.listModel->count(), 42);
    EXPECT_TRUE(f.listModel->line(0).contains("Ann"));
    EXPECT_TRUE(f.listModel->line(1).contains("Cy"));
    EXPECT_EQ(selectedRowids(), selected);
    EXPECT_EQ(topRowid(), top);
    EXPECT_EQ(f.recordNavigator->currentRowid(), record);
    EXPECT_EQ(currentLineRowid(), record);
    EXPECT_EQ(f.userValue->text(), user);
    EXPECT_EQ(f.recordNavigator->count(), 42);
    EXPECT_TRUE(t.ui.messages.empty());

    // Seen once: the next ticks find nothing.
    f.pollNewRuns();
    f.pollNewRuns();
    EXPECT_EQ(logLines().size(), 3);
    EXPECT_EQ(resets, 1);
}

TEST_F(Watch, TheTimerFindsARunWithoutBeingCalled)
{
    listRuns(2);
    OtherProgram(db).record("Dee", "Zircon", "Z.MDB", "2002-03-01 09:00:00", "2002-03-01 09:00:00",
                            "2002-03-01 10:00:00");
    auto* timer = form().findChild<QTimer*>(QStringLiteral("newRunTimer"));
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->isActive());
    // Events until the timer has found it; the bound is only against a hang.
    const QDeadlineTimer hang(30000);
    while (form().listModel->count() < 3 && !hang.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(logLines().size(), 1);
    EXPECT_EQ(form().listModel->count(), 3);
}

// Commits that add no record past the highest seen: no line, no rebuild.
struct QuietChange {
    const char* what;
    void (*change)(Watch&);
};

void PrintTo(const QuietChange& c, std::ostream* os)
{
    *os << c.what;
}

class WatchQuiet : public Watch, public ::testing::WithParamInterface<QuietChange> {};

TEST_P(WatchQuiet, NoLineAndNoRebuild)
{
    listRuns(5);
    GetParam().change(*this);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    const int before = resets;
    form().pollNewRuns();
    form().pollNewRuns();
    EXPECT_EQ(resets, before);
    EXPECT_TRUE(logLines().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WatchQuiet,
    ::testing::Values(
        QuietChange{"nothing", [](Watch&) {}},
        QuietChange{"own_delete",
                    [](Watch& w) {
                        w.form().recordList->setCurrentIndex(w.form().listModel->index(1));
                        w.form().clickDelete();
                    }},
        QuietChange{"own_delete_selected",
                    [](Watch& w) {
                        w.form().recordList->selectionModel()->select(w.form().listModel->index(2),
                                                                      QItemSelectionModel::Select);
                        w.t.ui.answers.push_back(MsgAnswer::Yes);
                        w.form().clickDeleteSelected();
                    }},
        QuietChange{"others_delete", [](Watch& w) { OtherProgram(w.db).exec("DELETE FROM \"User\" WHERE Rows = 2"); }},
        QuietChange{"others_edit",
                    [](Watch& w) { OtherProgram(w.db).exec("UPDATE \"User\" SET Titles = 'changed' WHERE Rows = 3"); }}),
    [](const ::testing::TestParamInfo<QuietChange>& info) { return std::string(info.param.what); });

// SQLite numbers a new record after the highest one left: once the window
// has deleted the highest, another program's run takes its number again.
TEST_F(Watch, ARunTakingTheNumberOfADeletedOneIsReported)
{
    listRuns(3);
    SearchWindow& f = form();
    f.recordList->setCurrentIndex(f.listModel->index(f.listModel->findRowid(3)));
    f.clickDelete();
    ASSERT_EQ(f.listModel->count(), 2);
    OtherProgram(db).record("Eve", "Spinel", "S.MDB", "2002-04-01 09:00:00", "2002-04-01 09:00:00",
                            "2002-04-01 10:00:00");
    f.pollNewRuns();
    EXPECT_EQ(logLines().size(), 1);
    ASSERT_EQ(f.listModel->count(), 3);
    EXPECT_EQ(f.listModel->rowid(2), 3);
    EXPECT_TRUE(f.listModel->line(2).contains("Eve"));
}

// Times when the window must not look, or cannot: nothing is reported, no
// message shown; once they end, the runs of before and meanwhile appear.
struct HeldOff {
    const char* what;
    void (*hold)(Watch&, OtherProgram&);
    void (*letGo)(Watch&, OtherProgram&);
};

void PrintTo(const HeldOff& c, std::ostream* os)
{
    *os << c.what;
}

class WatchHeldOff : public Watch, public ::testing::WithParamInterface<HeldOff> {};

TEST_P(WatchHeldOff, PollsAgainSilentlyAfterwards)
{
    listRuns(3);
    OtherProgram other(db);
    other.record("Fay", "Before", "F1.MDB", "2002-05-01 09:00:00", "2002-05-01 09:00:00", "2002-05-01 10:00:00");
    GetParam().hold(*this, other);
    other.record("Gus", "During", "F2.MDB", "2002-05-02 09:00:00", "2002-05-02 09:00:00", "2002-05-02 10:00:00");
    form().pollNewRuns();
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(t.ui.messages.empty());
    EXPECT_FALSE(t.app.state.ErrorFlag);
    GetParam().letGo(*this, other);
    form().pollNewRuns();
    EXPECT_EQ(logLines().size(), 2);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(form().listModel->count(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Times, WatchHeldOff,
    ::testing::Values(
        // Another connection holds the database: the poll must not wait, nor fail.
        HeldOff{"locked_by_a_writer", [](Watch&, OtherProgram& o) { o.exec("BEGIN EXCLUSIVE"); },
                [](Watch&, OtherProgram& o) { o.exec("COMMIT"); }},
        // Save As copies the file: the window lets go of it and does not look.
        HeldOff{"binding_released",
                [](Watch& w, OtherProgram&) {
                    w.form().releaseBinding();
                    EXPECT_FALSE(db::FileLock::heldInProcess(w.db));
                },
                [](Watch& w, OtherProgram&) {
                    EXPECT_FALSE(db::FileLock::heldInProcess(w.db));
                    w.form().rebind();
                }},
        // An operation waits on the user in a dialog.
        HeldOff{"dialog_open",
                [](Watch& w, OtherProgram&) {
                    w.dialog = std::make_unique<QDialog>();
                    w.dialog->setModal(true);
                    w.dialog->show();
                    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
                },
                [](Watch& w, OtherProgram&) { w.dialog.reset(); }}),
    [](const ::testing::TestParamInfo<HeldOff>& info) { return std::string(info.param.what); });

// The user's own rebuild lists a run before the tick comes: it is still
// reported, once.
TEST_F(Watch, ARunListedByTheUsersRebuildIsStillReported)
{
    listRuns(3);
    OtherProgram(db).record("Ida", "Quartz", "Q.MDB", "2002-07-01 09:00:00", "2002-07-01 09:00:00",
                            "2002-07-01 10:00:00");
    form().setOptionDate(2);
    ASSERT_EQ(form().listModel->count(), 4);
    form().pollNewRuns();
    form().pollNewRuns();
    EXPECT_EQ(logLines().size(), 1);
    EXPECT_EQ(form().listModel->count(), 4);
}

// The list is built again for the query it shows, not for what is being
// typed in the boxes meanwhile: no message about a half-typed date.
TEST_F(Watch, TheRebuildKeepsTheListedQuery)
{
    listRuns(12);
    SearchWindow& f = form();
    f.matchStringEdit->setText(QStringLiteral("User1"));
    f.setOptionSearchCriteria(1);
    ASSERT_EQ(f.listModel->count(), 4);  // User1, User10, User11, User12
    f.matchStringEdit->setText(QStringLiteral("Ann"));
    f.dateFromEdit->setText(QStringLiteral("02/3"));
    OtherProgram other(db);
    other.record("User19", "Matches", "M.MDB", "2002-08-01 09:00:00", "2002-08-01 09:00:00", "2002-08-01 10:00:00");
    other.record("Ann", "Typed", "A.MDB", "2002-08-02 09:00:00", "2002-08-02 09:00:00", "2002-08-02 10:00:00");
    const int before = resets;
    f.pollNewRuns();
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(logLines().size(), 2);
    EXPECT_EQ(resets, before + 1);
    ASSERT_EQ(f.listModel->count(), 5);
    EXPECT_TRUE(f.listModel->line(4).contains("User19"));
    EXPECT_EQ(f.dateFromEdit->text(), "02/3");
    EXPECT_EQ(f.matchStringEdit->text(), "Ann");
    EXPECT_EQ(f.optionSearchCriteria(), 1);
}

// A writer killed in the middle of its transaction leaves its journal beside
// the file; the window cannot read the file until the next writer rolls it
// back and records its run. That run and every later one are reported, once;
// the killed writer's run never is.
void killWriterMidTransaction(const QString& db)
{
    ChildTest child(QStringLiteral("Child.DISABLED_WriterKilledMidTransaction"), {{"TARVEX_CHILD_DB", db}});
    ASSERT_TRUE(child.waitForLine("writing")) << child.output().toStdString();
    child.signal(SIGKILL);
    child.waitForEnd();
    ASSERT_GT(QFileInfo(db + QStringLiteral("-journal")).size(), 0);
}

void recordHal(OtherProgram& other)
{
    other.record("Hal", "After the kill", "H.MDB", "2002-09-01 09:00:00", "2002-09-01 09:00:00",
                 "2002-09-01 10:00:00");
}

void recordIvy(OtherProgram& other)
{
    other.record("Ivy", "The one after", "I.MDB", "2002-09-02 09:00:00", "2002-09-02 09:00:00",
                 "2002-09-02 10:00:00");
}

TEST_F(Watch, AfterAKilledWriterTheNextRunsAreEachReportedOnce)
{
    listRuns(3);
    killWriterMidTransaction(db);
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 3; ++i)
        form().pollNewRuns();
    EXPECT_TRUE(logLines().isEmpty());

    OtherProgram other(db);
    recordHal(other);  // rolls the journal back first
    EXPECT_FALSE(QFileInfo::exists(db + QStringLiteral("-journal")));
    form().pollNewRuns();
    form().pollNewRuns();
    recordIvy(other);
    form().pollNewRuns();
    form().pollNewRuns();
    EXPECT_EQ(logLines(), (QStringList{
                              R"(New run recorded by another program: Hal "After the kill" H.MDB 9/1/2002 9:00:00 AM - 9/1/2002 10:00:00 AM)",
                              R"(New run recorded by another program: Ivy "The one after" I.MDB 9/2/2002 9:00:00 AM - 9/2/2002 10:00:00 AM)"}));
    EXPECT_EQ(form().listModel->count(), 5);
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

// The watch waits while the journal is there, lets go of the file and opens
// it again (an open may refuse the journal): what it had seen is kept for the
// reopening.
TEST_F(Watch, AWatchReopenedOverAKilledWritersJournalMissesNoRun)
{
    for (int i = 1; i <= 3; ++i)
        addRun(db, {i, QStringLiteral("User%1").arg(i), "R.MDB", at(2002, 2, i), at(2002, 3, 1), 6.09f, "", "",
                    at(2002, 2, 1, 9), at(2002, 2, 1, 10)});
    RunWatch watch;
    watch.watch(db);
    ASSERT_EQ(watch.highestSeen(), 3);
    killWriterMidTransaction(db);
    if (HasFatalFailure())
        return;
    // Still open: the dead writer's change is rolled back, nothing of it announced.
    const auto first = watch.poll();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    EXPECT_TRUE(watch.isWatching());
    EXPECT_FALSE(QFile::exists(db + QStringLiteral("-journal")));
    watch.release();
    QStringList seen;
    auto poll = [&] {
        try {
            if (!watch.isWatching())
                watch.watch(db);
            if (const auto runs = watch.poll())
                for (const NewRun& r : *runs)
                    seen << r.name;
        } catch (const std::exception&) {
            watch.release();  // as the window does on a fault
        }
    };
    poll();
    poll();
    EXPECT_TRUE(seen.isEmpty());
    OtherProgram other(db);
    recordHal(other);
    poll();
    poll();
    recordIvy(other);
    poll();
    poll();
    EXPECT_EQ(seen, (QStringList{"Hal", "Ivy"}));
    EXPECT_EQ(watch.highestSeen(), 5);
}

// In the child: a run and enough other pages that the transaction spills
// into the file before the commit; the parent kills it there.
TEST(Child, DISABLED_WriterKilledMidTransaction)
{
    OtherProgram writer(childValue("TARVEX_CHILD_DB"));
    writer.exec("PRAGMA cache_size = 2");
    writer.exec("BEGIN IMMEDIATE");
    writer.record("Killed", "Never committed", "K.MDB", "2002-08-31 09:00:00", "2002-08-31 09:00:00",
                  "2002-08-31 10:00:00");
    writer.exec("CREATE TABLE Spill (x)");
    writer.exec("INSERT INTO Spill WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                "SELECT randomblob(3000) FROM n");
    childSay("writing");
    for (;;)
        pause();
}
