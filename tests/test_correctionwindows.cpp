// The windows that correct runs: Edit Run from the search window, deletions
// kept with who and why, Deleted Runs with Restore, History, and closed
// billing periods asking a reason before billed runs change.
#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "corrections/ClosePeriodDialog.h"
#include "corrections/CorrectionDialogs.h"
#include "corrections/DeletedRunsWindow.h"
#include "corrections/EditRunDialog.h"
#include "corrections/HistoryWindow.h"
#include "database/Corrections.h"
#include "database/engine/Engine.h"
#include "log/LogWriter.h"
#include "support/FaultVfs.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

struct CorrectionWindows : UserDatabaseTest {
    CorrectionWindows() : UserDatabaseTest(at(2024, 7, 20, 12, 0)) {}

    void SetUp() override
    {
        UserDatabaseTest::SetUp();
        setCorrectionsClock([this] { return clock; });
        FaultVfs::install();
        // Asked once per session; the test of that question clears it.
        gui(t.app).personName = QStringLiteral("Pat Lee");
    }
    void TearDown() override { setCorrectionsClock({}); }

    // Three runs: June (billed once June is closed), July and July.
    void runs()
    {
        addRun(db, {1, "Ann Smith", R"(C:\Data\Run\Olivine.MDB)", at(2024, 6, 3, 9), at(2024, 6, 3, 9), 6.09f,
                    "Olivine traverse", "San Carlos olivine, core to rim", at(2024, 6, 3, 9), at(2024, 6, 3, 11),
                    "Physics", "4711", "Petrology"});
        addRun(db, {2, "Bob Jones", R"(C:\Data\Run\Garnet.MDB)", at(2024, 7, 2, 9), at(2024, 7, 2, 9), 6.09f,
                    "Garnet zoning", "Almandine", at(2024, 7, 2, 9), at(2024, 7, 2, 10), "Geology", "4712", "Metals"});
        addRun(db, {3, "Cara Diaz", R"(C:\Data\Run\Zircon.MDB)", at(2024, 7, 8, 13), at(2024, 7, 8, 13), 6.09f,
                    "Zircon rims", "Pb in zircon", at(2024, 7, 8, 13), at(2024, 7, 8, 17), "Geology", "4713", ""});
    }
    SearchWindow& form() { return searchForm(t.app); }
    SearchWindow& shown()
    {
        runs();
        UserFormLoadSearch(t.app, 1);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        form().show();
        return form();
    }
    // The line of the run with this rowid made current, as a click does.
    void choose(std::int64_t rowid)
    {
        const int row = form().listModel->findRowid(rowid);
        ASSERT_GE(row, 0);
        form().recordList->setCurrentIndex(form().listModel->index(row));
        ASSERT_EQ(form().recordNavigator->currentRowid(), rowid);
    }
    db::Database reading() const { return db::Database::open(db, false, true); }
    std::optional<StoredRunRow> run(std::int64_t rowid) const
    {
        db::Database d = reading();
        return readRun(d, rowid);
    }
    std::vector<HistoryEntry> history(std::int64_t rowid) const
    {
        db::Database d = reading();
        return runHistory(d, rowid);
    }
    bool hasTable(const char* name) const
    {
        db::Database d = reading();
        return d.hasTable(QString::fromLatin1(name));
    }
    QString warnings() const
    {
        QStringList out;
        for (const RecordedMessage& m : t.ui.messages)
            if (m.icon == MsgIcon::Warning || m.icon == MsgIcon::Critical)
                out << m.title + QStringLiteral(": ") + m.text;
        return out.join(u'\n');
    }
    static bool integrityOk(const QString& path)
    {
        sqlite3* h = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return false;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr);
        const bool ok = sqlite3_step(st) == SQLITE_ROW
                        && QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
        sqlite3_finalize(st);
        sqlite3_close(h);
        return ok;
    }
    // Opens Edit Run for the current run; the script plays the dialog.
    void editWith(std::function<void(EditRunDialog&)> script)
    {
        t.ui.dialogScripts.push_back([script](QDialog& d) { script(dynamic_cast<EditRunDialog&>(d)); });
        form().clickEditRun();
    }
    void closeJuneBilled()
    {
        t.ui.dialogScripts.push_back([](QDialog& d) {
            auto& close = dynamic_cast<ClosePeriodDialog&>(d);
            close.throughEdit->setText(QStringLiteral("06/30/2024"));
            close.reasonEdit->setText(QStringLiteral("June invoiced"));
            close.clickClose();
        });
        t.ui.answers.push_back(MsgAnswer::Yes);
        main->menuOutputCloseBillingPeriod->trigger();
        ASSERT_TRUE(t.ui.dialogScripts.empty());
        t.ui.messages.clear();
    }
};

}  // namespace

// Every field through the dialog: one history entry per field with its old
// and new value, ModifiedDates set, and the list line and browse panel show
// the new values without the list being built again.
TEST_F(CorrectionWindows, EditOfEveryFieldShowsInPlaceAndKeepsAHistory)
{
    SearchWindow& f = shown();
    choose(2);
    const int row = f.recordList->currentIndex().row();
    const int lines = f.listModel->count();
    QSignalSpy resets(f.listModel, &QAbstractItemModel::modelReset);

    struct Case {
        RunField field;
        QLineEdit* EditRunDialog::*box;  // null: the description
        const char* typed;
        const char* stored;
        QLabel* SearchWindow::*panel;
    };
    const Case cases[] = {
        {RunField::User, &EditRunDialog::userEdit, "Bob A. Jones", "Bob A. Jones", &SearchWindow::userValue},
        {RunField::File, &EditRunDialog::fileEdit, R"(D:\Runs\Garnet2.MDB)", R"(D:\Runs\Garnet2.MDB)",
         &SearchWindow::fileNameValue},
        {RunField::Title, &EditRunDialog::titleEdit, "Garnet core", "Garnet core", &SearchWindow::titleValue},
        {RunField::Description, nullptr, "Almandine, two grains", "Almandine, two grains",
         &SearchWindow::descriptionValue},
        {RunField::Start, &EditRunDialog::startEdit, "7/2/2024 8:30:00 AM", "2024-07-02 08:30:00",
         &SearchWindow::startValue},
        {RunField::Stop, &EditRunDialog::stopEdit, "2024-07-02 10:45", "2024-07-02 10:45:00",
         &SearchWindow::stopValue},
        {RunField::Custom1, &EditRunDialog::customEdit1, "Mineralogy", "Mineralogy", &SearchWindow::customValue1},
        {RunField::Custom2, &EditRunDialog::customEdit2, "4799", "4799", &SearchWindow::customValue2},
        {RunField::Custom3, &EditRunDialog::customEdit3, "Garnets", "Garnets", &SearchWindow::customValue3},
    };
    const StoredRunRow before = *run(2);
    editWith([&](EditRunDialog& d) {
        // Captioned as the search window captions them.
        EXPECT_EQ(d.customCaption1->text(), "Department");
        EXPECT_EQ(d.customCaption2->text(), "Account #");
        EXPECT_EQ(d.customCaption3->text(), "Group");
        EXPECT_EQ(d.startEdit->text(), "7/2/2024 9:00:00 AM");
        EXPECT_EQ(d.userEdit->text(), "Bob Jones");
        for (const Case& c : cases) {
            if (c.box)
                (d.*c.box)->setText(QString::fromLatin1(c.typed));
            else
                d.descriptionEdit->setPlainText(QString::fromLatin1(c.typed));
        }
        d.reasonEdit->setText(QStringLiteral("wrong account and times"));
        d.saveButton->click();
        EXPECT_EQ(d.result(), QDialog::Accepted) << warnings().toStdString();
    });
    EXPECT_TRUE(t.ui.messages.empty()) << warnings().toStdString();

    const StoredRunRow after = *run(2);
    EXPECT_EQ(after.modified, "2024-07-20 12:00:00");
    EXPECT_EQ(after.created, before.created);
    EXPECT_EQ(after.rows, 2);
    const std::vector<HistoryEntry> entries = history(2);
    ASSERT_EQ(entries.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(runFieldColumn(c.field).toStdString());
        EXPECT_EQ(after.fields[c.field], QString::fromLatin1(c.stored));
        const auto e = std::find_if(entries.begin(), entries.end(),
                                    [&](const HistoryEntry& h) { return h.field == runFieldColumn(c.field); });
        ASSERT_NE(e, entries.end());
        EXPECT_EQ(e->kind, ChangeKind::Edit);
        EXPECT_EQ(e->oldValue, before.fields[c.field]);
        EXPECT_EQ(e->newValue, QString::fromLatin1(c.stored));
        EXPECT_EQ(e->reason, "wrong account and times");
        EXPECT_EQ(e->who.name, "Pat Lee");
        EXPECT_EQ(e->who.program, "tarvex");
        EXPECT_EQ(e->when, "2024-07-20 12:00:00");
        // The panel shows the new value as it shows any value.
        const QString shownThere = (f.*c.panel)->text();
        if (c.field == RunField::Start || c.field == RunField::Stop)
            EXPECT_EQ(shownThere, shownDate(QString::fromLatin1(c.stored)));
        else
            EXPECT_EQ(shownThere, QString::fromLatin1(c.stored));
    }
    EXPECT_EQ(f.modifiedValue->text(), "7/20/2024 12:00:00 PM");

    // In place: the same lines, the same current line, no rebuild; the line
    // shows the new user, title, customs and file name.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(f.listModel->count(), lines);
    EXPECT_EQ(f.recordList->currentIndex().row(), row);
    const QString line = f.listModel->line(row);
    for (const char* part : {"Bob A. Jones", "Garnet core", "Mineralogy", "4799", "Garnets", "Garnet2.MDB"})
        EXPECT_TRUE(line.contains(QLatin1String(part))) << line.toStdString() << " lacks " << part;
}

// Cancel, or Save with nothing changed, writes nothing: the file is as it
// was, without even the tables of the history.
TEST_F(CorrectionWindows, CancelAndAnUnchangedSaveWriteNothing)
{
    SearchWindow& f = shown();
    choose(1);
    const QByteArray original = dir.read("USER.MDB");
    editWith([](EditRunDialog& d) {
        d.userEdit->setText(QStringLiteral("Someone Else"));
        d.stopEdit->setText(QStringLiteral("not a date"));
        d.reasonEdit->setText(QStringLiteral("typo"));
        d.cancelButton->click();
    });
    // Shown and saved as shown: dates in their shown form, blanks kept.
    editWith([](EditRunDialog& d) {
        d.saveButton->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    });
    EXPECT_TRUE(t.ui.messages.empty()) << warnings().toStdString();
    EXPECT_EQ(dir.read("USER.MDB"), original);
    EXPECT_FALSE(hasTable(kHistoryTable));
    EXPECT_EQ(f.userValue->text(), "Ann Smith");
}

// A date that is no date, or a stop before the start, is refused: the
// dialog stays open with what was typed, and a corrected value saves.
// A text too long for its field is cut, and the person is told.
TEST_F(CorrectionWindows, ARefusedValueKeepsTheDialogWithTheTypedValues)
{
    shown();
    choose(3);
    struct Case { const char* start; const char* stop; const char* says; };
    const Case refused[] = {
        {"7/8/2024 1:00:00 PM", "31/31/2024", "StopDateTimes"},
        {"", "7/8/2024 5:00:00 PM", "StartDateTimes"},
        {"7/8/2024 1:00:00 PM", "7/8/2024 9:00:00 AM", "before the start"},
    };
    const QString longTitle(300, u'x');
    editWith([&](EditRunDialog& d) {
        for (const Case& c : refused) {
            SCOPED_TRACE(c.stop);
            t.ui.messages.clear();
            d.startEdit->setText(QString::fromLatin1(c.start));
            d.stopEdit->setText(QString::fromLatin1(c.stop));
            d.titleEdit->setText(longTitle);
            d.saveButton->click();
            EXPECT_NE(d.result(), QDialog::Accepted);
            ASSERT_EQ(t.ui.messages.size(), 1u);
            EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
            EXPECT_TRUE(t.ui.messages[0].text.contains(QLatin1String(c.says))) << t.ui.messages[0].text.toStdString();
            EXPECT_EQ(d.stopEdit->text(), QString::fromLatin1(c.stop));
            EXPECT_EQ(d.titleEdit->text(), longTitle);
        }
        t.ui.messages.clear();
        d.startEdit->setText(QStringLiteral("7/8/2024 1:00:00 PM"));
        d.stopEdit->setText(QStringLiteral("7/8/2024 6:00:00 PM"));
        d.saveButton->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    });
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
    EXPECT_TRUE(t.ui.messages[0].text.contains(QStringLiteral("cut"))) << t.ui.messages[0].text.toStdString();
    EXPECT_EQ(run(3)->fields.title, QString(64, u'x'));
    EXPECT_EQ(run(3)->fields.stop, "2024-07-08 18:00:00");
}

// A write that fails part way (the disk full after any number of bytes)
// leaves the run and its history as they were, says why, and keeps the
// dialog open with the typed values; the same Save then succeeds.
TEST_F(CorrectionWindows, AFailedSaveLosesNothingAndSaysWhy)
{
    shown();
    choose(2);
    const QByteArray original = dir.read("USER.MDB");
    bool saved = false;
    int failed = 0;
    editWith([&](EditRunDialog& d) {
        d.customEdit2->setText(QStringLiteral("4800"));
        d.reasonEdit->setText(QStringLiteral("account"));
        for (std::int64_t after = 0; after <= 256 * 1024 && !saved; after += 2048) {
            SCOPED_TRACE(after);
            t.ui.messages.clear();
            {
                FailingWrites full(after);
                d.saveButton->click();
            }
            if (d.result() == QDialog::Accepted) {
                saved = true;
                break;
            }
            ++failed;
            ASSERT_FALSE(t.ui.messages.empty());
            EXPECT_TRUE(warnings().contains(QStringLiteral("full"))) << warnings().toStdString();
            EXPECT_EQ(d.customEdit2->text(), "4800");
            EXPECT_EQ(dir.read("USER.MDB"), original);
            ASSERT_TRUE(integrityOk(db));
        }
        if (!saved) {
            d.saveButton->click();
            saved = d.result() == QDialog::Accepted;
        }
    });
    ASSERT_TRUE(saved);
    EXPECT_GE(failed, 2) << "the faults fell before and inside the write";
    EXPECT_EQ(run(2)->fields.custom[1], "4800");
    EXPECT_EQ(history(2).size(), 1u);
    EXPECT_EQ(form().customValue2->text(), "4800");
}

// The name is asked at the first change only and kept with the login.
TEST_F(CorrectionWindows, ThePersonsNameIsAskedOncePerSession)
{
    gui(t.app).personName.reset();
    shown();
    choose(2);
    t.ui.dialogScripts.push_back([](QDialog& d) {
        auto& ask = dynamic_cast<PersonNameDialog&>(d);
        ask.nameEdit->setText(QStringLiteral("  Dana Roe "));
        ask.okButton->click();
    });
    editWith([](EditRunDialog& d) {
        d.titleEdit->setText(QStringLiteral("Garnet rims"));
        d.saveButton->click();
    });
    EXPECT_EQ(t.ui.dialogsShown, 2);
    // The next change asks no name.
    choose(3);
    editWith([](EditRunDialog& d) {
        d.titleEdit->setText(QStringLiteral("Zircon cores"));
        d.saveButton->click();
    });
    EXPECT_EQ(t.ui.dialogsShown, 3);
    for (const std::int64_t id : {2, 3}) {
        const std::vector<HistoryEntry> h = history(id);
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h[0].who.name, "Dana Roe");
        EXPECT_EQ(h[0].who.login, thisProcessAuthor().login);
    }
}

// After June is closed, a change of a June run needs a reason and a yes; a
// July run changes with no question. The billed change is marked so.
TEST_F(CorrectionWindows, AClosedPeriodAsksAReasonBeforeABilledRunChanges)
{
    SearchWindow& f = shown();
    closeJuneBilled();
    {
        db::Database d = reading();
        ASSERT_EQ(closedThrough(d), QDate(2024, 6, 30));
        const std::vector<ClosedPeriod> periods = closedPeriods(d);
        ASSERT_EQ(periods.size(), 1u);
        EXPECT_EQ(periods[0].reason, "June invoiced");
        EXPECT_EQ(periods[0].closedBy.name, "Pat Lee");
    }

    // Edit: refused without a reason, the dialog kept; with one, asked and saved.
    choose(1);
    editWith([&](EditRunDialog& d) {
        d.customEdit2->setText(QStringLiteral("4720"));
        d.saveButton->click();
        EXPECT_NE(d.result(), QDialog::Accepted);
        ASSERT_EQ(t.ui.messages.size(), 1u);
        EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
        EXPECT_TRUE(t.ui.messages[0].text.contains(QStringLiteral("closed through 06/30/2024")));
        EXPECT_TRUE(t.ui.messages[0].text.contains(QStringLiteral("needs a reason")));
        EXPECT_EQ(run(1)->fields.custom[1], "4711");
        // A reason, then No: still nothing.
        d.reasonEdit->setText(QStringLiteral("billed to the wrong account"));
        t.ui.answers.push_back(MsgAnswer::No);
        d.saveButton->click();
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_EQ(t.ui.messages.back().icon, MsgIcon::Question);
        EXPECT_EQ(run(1)->fields.custom[1], "4711");
        t.ui.answers.push_back(MsgAnswer::Yes);
        d.saveButton->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    });
    EXPECT_EQ(run(1)->fields.custom[1], "4720");
    ASSERT_EQ(history(1).size(), 1u);
    EXPECT_EQ(history(1)[0].closedThrough, QDate(2024, 6, 30));
    EXPECT_EQ(f.customValue2->text(), "4720");

    // A July run: no question at all.
    t.ui.messages.clear();
    choose(2);
    editWith([](EditRunDialog& d) {
        d.customEdit2->setText(QStringLiteral("4730"));
        d.saveButton->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    });
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
    EXPECT_FALSE(history(2)[0].closedThrough.isValid());

    // The next report lists the billed change, with the hours it moved.
    f.clickCalculateUsage();
    IODumpLog(t.app);
    const QString pane = main->logPane->toPlainText();
    EXPECT_TRUE(pane.contains(QStringLiteral("Runs changed after billing"))) << pane.toStdString();
    EXPECT_TRUE(pane.contains(QStringLiteral("Run 1 (Rows 1), closed through 2024-06-30"))) << pane.toStdString();
    EXPECT_TRUE(pane.contains(QStringLiteral("Account # \"4711\" -2.000"))) << pane.toStdString();
    EXPECT_TRUE(pane.contains(QStringLiteral("Account # \"4720\" +2.000"))) << pane.toStdString();
    EXPECT_FALSE(pane.contains(QStringLiteral("Run 2 (Rows 2), closed"))) << pane.toStdString();
    t.ui.messages.clear();

    // Moving a July run into June is a change inside the closed period too.
    choose(3);
    editWith([&](EditRunDialog& d) {
        d.startEdit->setText(QStringLiteral("6/28/2024 1:00:00 PM"));
        d.saveButton->click();
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_TRUE(t.ui.messages.back().text.contains(QStringLiteral("new start")));
        d.cancelButton->click();
    });
    EXPECT_EQ(run(3)->fields.start, "2024-07-08 13:00:00");
}

// Delete of a billed run asks a reason: OK without one is refused and the
// question stays; Cancel deletes nothing; with a reason the run goes to the
// deleted runs. A July run is deleted as before, without a question.
TEST_F(CorrectionWindows, DeletingABilledRunNeedsAReason)
{
    SearchWindow& f = shown();
    closeJuneBilled();
    choose(1);
    t.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& ask = dynamic_cast<ReasonDialog&>(d);
        EXPECT_TRUE(ask.reasonNeeded());
        EXPECT_TRUE(ask.questionLabel->text().contains(QStringLiteral("closed through 06/30/2024")));
        ask.okButton->click();
        EXPECT_NE(ask.result(), QDialog::Accepted);
        ASSERT_EQ(t.ui.messages.size(), 1u);
        EXPECT_TRUE(t.ui.messages[0].text.contains(QStringLiteral("reason is needed")));
        ask.cancelButton->click();
    });
    f.clickDelete();
    EXPECT_TRUE(run(1).has_value());
    EXPECT_EQ(f.listModel->count(), 3);

    choose(1);
    t.ui.dialogScripts.push_back([](QDialog& d) {
        auto& ask = dynamic_cast<ReasonDialog&>(d);
        ask.reasonEdit->setText(QStringLiteral("recorded twice"));
        ask.okButton->click();
        EXPECT_EQ(ask.result(), QDialog::Accepted);
    });
    f.clickDelete();
    EXPECT_FALSE(run(1).has_value());
    EXPECT_EQ(f.listModel->count(), 2);
    {
        db::Database d = reading();
        const std::vector<DeletedRun> gone = deletedRuns(d);
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_EQ(gone[0].reason, "recorded twice");
        EXPECT_EQ(gone[0].run.fields.user, "Ann Smith");
        EXPECT_EQ(gone[0].deletedBy.name, "Pat Lee");
    }

    // Delete Selected of July runs: the usual question only.
    t.ui.messages.clear();
    f.recordList->selectAll();
    t.ui.answers.push_back(MsgAnswer::Yes);
    const int shownBefore = t.ui.dialogsShown;
    f.clickDeleteSelected();
    EXPECT_EQ(t.ui.dialogsShown, shownBefore);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Question);
    EXPECT_EQ(f.listModel->count(), 0);
    db::Database d = reading();
    EXPECT_EQ(deletedRuns(d).size(), 3u);
}

// Deleted Runs lists what was deleted; Restore asks a reason and puts the
// run back with its own values, the search window listing it again. A run
// whose id was taken meanwhile comes back under a new one, and says so.
TEST_F(CorrectionWindows, RestoreThroughTheWindow)
{
    SearchWindow& f = shown();
    const StoredRunRow garnet = *run(2);
    choose(3);
    f.clickDelete();
    // Another program records a run: it takes the id 3 that was freed.
    addRun(db, {4, "Eve Park", R"(C:\Data\Run\Spinel.MDB)", at(2024, 7, 19, 9), at(2024, 7, 19, 9), 6.09f, "Spinel",
                "", at(2024, 7, 19, 9), at(2024, 7, 19, 10), "", "", ""});
    f.pollNewRuns();
    choose(2);
    f.clickDelete();
    ASSERT_EQ(f.listModel->count(), 2);

    main->menuOutputDeletedRuns->trigger();
    auto* window = qobject_cast<DeletedRunsWindow*>(gui(t.app).deletedRunsWindow.data());
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->model->rowCount(), 2);
    EXPECT_EQ(window->model->text(0, DeletedRunsModel::User), "Cara Diaz");
    EXPECT_EQ(window->model->text(1, DeletedRunsModel::User), "Bob Jones");
    EXPECT_EQ(window->model->text(0, DeletedRunsModel::DeletedBy).left(7), "Pat Lee");
    EXPECT_EQ(window->model->headerData(DeletedRunsModel::Custom2, Qt::Horizontal, Qt::DisplayRole).toString(),
              "Account #");

    // Cancel at the reason: nothing comes back.
    window->table->setCurrentIndex(window->model->index(1, 0));
    window->clickRestore();
    EXPECT_FALSE(run(2).has_value());

    t.ui.dialogScripts.push_back([](QDialog& d) {
        auto& ask = dynamic_cast<ReasonDialog&>(d);
        EXPECT_FALSE(ask.reasonNeeded());
        EXPECT_TRUE(ask.questionLabel->text().contains(QStringLiteral("Bob Jones")));
        ask.reasonEdit->setText(QStringLiteral("deleted by mistake"));
        ask.okButton->click();
    });
    window->clickRestore();
    ASSERT_TRUE(run(2).has_value());
    EXPECT_EQ(run(2)->fields, garnet.fields);
    EXPECT_EQ(run(2)->rows, garnet.rows);
    EXPECT_TRUE(t.ui.messages.back().text.contains(QStringLiteral("Run 2 is back"))) << t.ui.texts().join("\n").toStdString();
    EXPECT_NE(f.listModel->findRowid(2), -1);
    EXPECT_EQ(window->model->rowCount(), 1);

    // The zircon run's id 3 went to the new run.
    window->table->setCurrentIndex(window->model->index(0, 0));
    t.ui.dialogScripts.push_back([](QDialog& d) { dynamic_cast<ReasonDialog&>(d).okButton->click(); });
    window->clickRestore();
    const QString said = t.ui.messages.back().text;
    EXPECT_TRUE(said.contains(QStringLiteral("as run 4"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("id 3"))) << said.toStdString();
    ASSERT_TRUE(run(4).has_value());
    EXPECT_EQ(run(4)->fields.user, "Cara Diaz");
    EXPECT_EQ(run(3)->fields.user, "Eve Park");
    EXPECT_EQ(window->model->rowCount(), 0);
    EXPECT_FALSE(window->restoreButton->isEnabled());
    // The list learnt of both; the watch calls neither another program's run.
    f.pollNewRuns();
    EXPECT_NE(f.listModel->findRowid(4), -1);
    EXPECT_EQ(f.listModel->count(), 4);
    const QString pane = main->logPane->toPlainText();
    EXPECT_FALSE(pane.contains(QStringLiteral("Cara Diaz"))) << pane.toStdString();
    EXPECT_TRUE(integrityOk(db));

    // The database closed with the search window: its deleted runs go too.
    window->show();
    f.close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(main->menuOutputDeletedRuns->isEnabled());
}

// History lists the run's changes, or every change in the date range, and
// copies them as tab-separated lines.
TEST_F(CorrectionWindows, HistoryOfARunAndOfTheDateRange)
{
    SearchWindow& f = shown();
    choose(2);
    editWith([](EditRunDialog& d) {
        d.customEdit2->setText(QStringLiteral("4799"));
        d.stopEdit->setText(QStringLiteral("7/2/2024 11:00:00 AM"));
        d.reasonEdit->setText(QStringLiteral("account and stop"));
        d.saveButton->click();
    });
    choose(3);
    f.clickDelete();

    choose(2);
    f.historyButton->click();
    auto* window = qobject_cast<HistoryWindow*>(gui(t.app).historyWindow.data());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->thisRunOption->isChecked());
    ASSERT_EQ(window->model->rowCount(), 2);
    QStringList fields;
    for (int r = 0; r < 2; ++r)
        fields << window->model->text(r, HistoryModel::Field);
    fields.sort();
    EXPECT_EQ(fields, (QStringList{"Account #", "Stop"}));
    for (int r = 0; r < 2; ++r) {
        if (window->model->text(r, HistoryModel::Field) != "Stop")
            continue;
        EXPECT_EQ(window->model->text(r, HistoryModel::OldValue), "7/2/2024 10:00:00 AM");
        EXPECT_EQ(window->model->text(r, HistoryModel::NewValue), "7/2/2024 11:00:00 AM");
        EXPECT_EQ(window->model->text(r, HistoryModel::Reason), "account and stop");
        EXPECT_EQ(window->model->text(r, HistoryModel::Who), whoText(thisProcessAuthor(QStringLiteral("Pat Lee"))));
        EXPECT_TRUE(window->model->text(r, HistoryModel::Who).startsWith(QStringLiteral("Pat Lee")));
        EXPECT_EQ(window->model->text(r, HistoryModel::Program), "tarvex");
        EXPECT_EQ(window->model->text(r, HistoryModel::When), "7/20/2024 12:00:00 PM");
    }

    window->clickCopy();
    const QStringList copied = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(copied.size(), 4);  // heading, two changes, and the end of the last line
    EXPECT_TRUE(copied[0].startsWith(QStringLiteral("When\tWho\tProgram\tHost\tChange\tRun\tField")));
    EXPECT_EQ(copied[1].count(u'\t'), HistoryModel::ColumnCount - 1);

    // Every change in the range: the deletion too.
    window->rangeOption->click();
    EXPECT_EQ(window->model->rowCount(), 3);
    EXPECT_EQ(window->model->text(2, HistoryModel::Change), "deleted");
    // A range that ends before the changes holds none.
    f.dateToEdit->setText(QStringLiteral("07/01/2024"));
    window->showRange();
    EXPECT_EQ(window->model->rowCount(), 0);
    EXPECT_TRUE(window->subjectLabel->text().contains(QStringLiteral("(none)")));
}

// A database made before the history and opened read-only: the history
// shows empty and nothing is created in it.
TEST_F(CorrectionWindows, AReadOnlyOlderDatabaseShowsAnEmptyHistory)
{
    SearchWindow& f = shown();
    f.releaseBinding();
    QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    const QByteArray original = dir.read("USER.MDB");
    f.rebind();
    UserFormLoadSearch(t.app, 1);
    ASSERT_FALSE(f.recordNavigator->readOnlyReason().isEmpty());
    choose(2);
    f.clickHistory();
    auto* window = qobject_cast<HistoryWindow*>(gui(t.app).historyWindow.data());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->model->rowCount(), 0);
    f.clickEditRun();
    EXPECT_TRUE(warnings().contains(QStringLiteral("can only be viewed"))) << warnings().toStdString();
    EXPECT_EQ(dir.read("USER.MDB"), original);
    QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Closing a period: a day that is no day, a blank reason, and a day not
// after the one closed are refused with the dialog kept.
TEST_F(CorrectionWindows, ClosingAPeriodChecksTheDayAndTheReason)
{
    shown();
    closeJuneBilled();
    t.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& close = dynamic_cast<ClosePeriodDialog&>(d);
        ASSERT_EQ(close.periodList->topLevelItemCount(), 1);
        EXPECT_EQ(close.periodList->topLevelItem(0)->text(0), "06/30/2024");
        // Proposed: the end of the month after the one closed.
        EXPECT_EQ(close.throughEdit->text(), "07/31/2024");
        struct Case { const char* day; const char* reason; const char* says; };
        const Case refused[] = {
            {"06/31/2024", "July", "not a day"},
            {"07/31/2024", "  ", "needs a reason"},
            {"06/15/2024", "again", "closed already"},
        };
        for (const Case& c : refused) {
            SCOPED_TRACE(c.day);
            t.ui.messages.clear();
            close.throughEdit->setText(QString::fromLatin1(c.day));
            close.reasonEdit->setText(QString::fromLatin1(c.reason));
            close.clickClose();
            EXPECT_NE(close.result(), QDialog::Accepted);
            ASSERT_EQ(t.ui.messages.size(), 1u);
            EXPECT_TRUE(t.ui.messages[0].text.contains(QLatin1String(c.says))) << t.ui.messages[0].text.toStdString();
        }
        close.cancelButton->click();
    });
    main->menuOutputCloseBillingPeriod->trigger();
    db::Database d = reading();
    EXPECT_EQ(closedPeriods(d).size(), 1u);
}

// Every other write of these windows, failing part way at any point: the
// file stays as it was and the person is told why, until the write succeeds.
TEST_F(CorrectionWindows, AFullDiskDuringADeleteRestoreOrCloseLosesNothing)
{
    struct Flow {
        const char* name;
        std::function<void()> setUp;    // before the sweep
        std::function<void()> attempt;  // one try, under the fault
        std::function<bool()> done;     // whether the write took place
    };
    DeletedRunsWindow* window = nullptr;
    const Flow flows[] = {
        {"Delete", [] {},
         [&] {
             choose(2);
             form().clickDelete();
         },
         [&] { return !run(2).has_value(); }},
        {"Delete Selected", [] {},
         [&] {
             form().recordList->selectAll();
             t.ui.answers.push_back(MsgAnswer::Yes);
             form().clickDeleteSelected();
         },
         [&] { return !run(1).has_value() && !run(3).has_value(); }},
        {"Restore",
         [&] {
             main->menuOutputDeletedRuns->trigger();
             window = qobject_cast<DeletedRunsWindow*>(gui(t.app).deletedRunsWindow.data());
         },
         [&] {
             window->table->setCurrentIndex(window->model->index(0, 0));
             t.ui.dialogScripts.push_back([](QDialog& d) { dynamic_cast<ReasonDialog&>(d).okButton->click(); });
             window->clickRestore();
         },
         [&] { return run(2).has_value(); }},
        {"Close Billing Period", [] {},
         [&] {
             t.ui.dialogScripts.push_back([](QDialog& d) {
                 auto& close = dynamic_cast<ClosePeriodDialog&>(d);
                 close.throughEdit->setText(QStringLiteral("06/30/2024"));
                 close.reasonEdit->setText(QStringLiteral("June invoiced"));
                 close.clickClose();
             });
             t.ui.answers.push_back(MsgAnswer::Yes);
             main->menuOutputCloseBillingPeriod->trigger();
         },
         [&] {
             db::Database d = reading();
             return closedThrough(d).has_value();
         }},
    };
    shown();
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        flow.setUp();
        int failed = 0;
        for (std::int64_t after = 0; after <= 512 * 1024; after += 2048) {
            SCOPED_TRACE(after);
            const QByteArray before = dir.read("USER.MDB");
            t.ui.messages.clear();
            t.ui.answers.clear();
            t.ui.dialogScripts.clear();
            {
                FailingWrites full(after);
                flow.attempt();
            }
            if (flow.done())
                break;
            ++failed;
            EXPECT_TRUE(warnings().contains(QStringLiteral("full"))) << t.ui.texts().join("\n").toStdString();
            ASSERT_EQ(dir.read("USER.MDB"), before);
            ASSERT_TRUE(integrityOk(db));
        }
        EXPECT_TRUE(flow.done());
        EXPECT_GE(failed, 2);
    }
}

// Only the fields typed in are written: a field another program changed
// while the dialog was open keeps that program's value.
TEST_F(CorrectionWindows, SaveWritesOnlyTheFieldsTypedIn)
{
    shown();
    choose(2);
    editWith([&](EditRunDialog& d) {
        {
            db::Database other = db::Database::open(db, false, false);
            other.execute(QStringLiteral("UPDATE \"User\" SET Custom2 = '4800' WHERE rowid = 2"));
        }
        d.titleEdit->setText(QStringLiteral("Garnet rims"));
        d.saveButton->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    });
    EXPECT_EQ(run(2)->fields.title, "Garnet rims");
    EXPECT_EQ(run(2)->fields.custom[1], "4800");
    ASSERT_EQ(history(2).size(), 1u);
    EXPECT_EQ(history(2)[0].field, "Titles");
    EXPECT_EQ(form().customValue2->text(), "4800");
}
