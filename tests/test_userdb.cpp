/*
 * Google Test cases run the application's user-database routines against real files: creating and
 * opening databases, version and type checks, loading and saving file information, reserved names,
 * file dialogs, save-as, the file information dialog and user auto-fill. Each test gets a fresh
 * UserDbFixture. Its TestApp holds the application state and a scripted UI port, which records
 * messages, file requests and shown dialogs and replays queued answers and dialog scripts in
 * order. Tests judge results by state.ErrorFlag, by the recorded messages, and by reopening the
 * file directly through db::Database. Messages are cleared between steps because many assertions
 * count them exactly.
 */
#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "common/ErrorGuard.h"
#include "database/DatabaseFiles.h"
#include "database/FileInfoData.h"
#include "app/FileInformationDialog.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "support/Fixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Per-test fixture: t carries the application object and scripted UI, and dir is the test's
// program directory whose paths feed the settings set in SetUp.
struct UserDbFixture : ::testing::Test {
    TestApp t;
    ProgramDir dir;

    // Points the program path and user data folder into the test directory, so default lookups
    // such as USER.MDB resolve there, and sets the user that new File rows record.
    void SetUp() override
    {
        t.app.state.ProgramPath = dir.programPath();
        t.app.ini.UserDataDirectory = dir.file("UserData");
        t.app.state.CurrentFileInfo.User = QStringLiteral("Lab Manager");
    }
    // Creates a database through the product routine and reports every UI text if the error flag
    // rose. It then empties the message log so later size checks count only the step under test.
    QString makeUserDb(const QString& name = QStringLiteral("USER.MDB"))
    {
        const QString path = dir.file(name);
        UserOpenNewFile(t.app, path);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        t.ui.messages.clear();
        return path;
    }
    // Rewrites Type and Version on every File row directly, so a test can present another kind or
    // version of file to FileInfoLoadData.
    void setFileRow(const QString& path, const QString& type, float version)
    {
        db::Database d = db::Database::open(path, false, false);
        d.execute(QStringLiteral("UPDATE \"File\" SET Type = ?, Version = ?"), {type, version});
    }
    // Appends one User record in which only the row number, name and title vary; the description
    // is built from the title and the other fields are fixed.
    void addRun(const QString& path, int rows, const QString& name, const QString& title)
    {
        db::Database d = db::Database::open(path, false, false);
        db::TableRecordSet rs = d.openTable(QStringLiteral("User"));
        rs.addNew();
        rs.setField(QStringLiteral("Rows"), rows);
        rs.setField(QStringLiteral("Names"), name);
        rs.setField(QStringLiteral("Titles"), title);
        rs.setField(QStringLiteral("Descriptions"), QStringLiteral("desc of ") + title);
        rs.setField(QStringLiteral("Custom1"), QStringLiteral("Geology"));
        rs.setField(QStringLiteral("StartDateTimes"), QDateTime(QDate(2003, 3, 1), QTime(9, 0)));
        rs.setField(QStringLiteral("StopDateTimes"), QDateTime(QDate(2003, 3, 1), QTime(10, 30)));
        rs.update();
    }
    // SHA-256 of the whole file, compared before and after a call to prove the routine left the
    // file byte for byte unchanged.
    QByteArray hashOf(const QString& path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
};

}  // namespace

// A new database gives exactly one Information message, becomes the current user database, and
// holds an empty User table, its index and a default File row.
TEST_F(UserDbFixture, NewUserDatabaseHasItsSchemaAndFileRow)
{
    const QString path = dir.file("new.mdb");
    UserOpenNewFile(t.app, path);
    ASSERT_FALSE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Information);
    EXPECT_EQ(t.ui.messages[0].text, "Creating a new User database: " + path);
    EXPECT_EQ(t.app.state.UserDatabaseName, path);

    db::Database d = db::Database::open(path, false, true);
    const db::TableDef user = d.tableDef(QStringLiteral("User"));
    QStringList fields;
    // Each field is written as "name:type:size", so one assertion checks names, type codes, sizes
    // and order together; for example "Names:10:64" is Names with type code 10 and size 64.
    for (const auto& f : user.fields)
        fields << QStringLiteral("%1:%2:%3").arg(f.name).arg(int(f.type)).arg(f.size);
    EXPECT_EQ(fields, (QStringList{"Rows:4:0", "Names:10:64", "Files:10:128", "CreatedDates:8:0", "ModifiedDates:8:0",
                                   "Versions:6:0", "Titles:10:255", "Descriptions:10:255", "StartDateTimes:8:0",
                                   "StopDateTimes:8:0", "Custom1:10:64", "Custom2:10:64", "Custom3:10:64"}));
    bool namesIndex = false;
    for (const auto& i : user.indexes)
        namesIndex |= i.name == "User Names" && i.field == "Names";
    EXPECT_TRUE(namesIndex);

    // The File row stores 6.09, which matches the program version quoted in the version-check
    // messages below, and the user set in SetUp.
    db::TableRecordSet file = d.openTable(QStringLiteral("File"));
    EXPECT_EQ(file.field("Type").toString(), "USER");
    EXPECT_FLOAT_EQ(file.field("Version").toFloat(), 6.09f);
    EXPECT_EQ(file.field("Title").toString(), "Default User Database");
    EXPECT_EQ(file.field("Description").toString(), "Hourly Usage (Marlix)");
    EXPECT_EQ(file.field("User").toString(), "Lab Manager");
    EXPECT_EQ(d.openTable(QStringLiteral("User")).recordCount(), 0);
}

// Creating over an existing file replaces it without any message, and the run added before is
// gone. A blank name is refused with one message.
TEST_F(UserDbFixture, ReplacingAnExistingFileAsksNothing)
{
    const QString path = makeUserDb(QStringLiteral("run.mdb"));
    addRun(path, 1, "Ann", "Olivine");
    UserOpenNewFile(t.app, path);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_TRUE(t.ui.messages.empty());
    db::Database d = db::Database::open(path, false, true);
    EXPECT_EQ(d.openTable(QStringLiteral("User")).recordCount(), 0);

    UserOpenNewFile(t.app, QString());
    EXPECT_EQ(t.ui.texts(), QStringList{"UserOpenNewFile: The user database file name is blank"});
}

// The "User Names" index does not reject repeats, so two runs by the same user are both stored.
TEST_F(UserDbFixture, SameUserTwiceIsAccepted)
{
    const QString path = makeUserDb();
    addRun(path, 1, "Ann", "Olivine");
    addRun(path, 2, "Ann", "Garnet");
    db::Database d = db::Database::open(path, false, true);
    EXPECT_EQ(d.openTable(QStringLiteral("User")).recordCount(), 2);
}

// Each case makes a fresh v.mdb, stores a type and version in its File row, and loads it as the
// given kind. A matching 6.09 passes, and 6.1 is refused as newer. USER at 3.99 is refused as 16
// bit, while PROBE at 3.99 and 2.0 loads. A kind mismatch fails, and so does lowercase "user", so
// the type comparison is case-sensitive.
TEST_F(UserDbFixture, VersionAndKindChecks)
{
    struct Case { const char* storedType; float version; int asType; const char* message; };
    const Case cases[] = {
        {"USER", 6.09f, USER, nullptr},
        {"USER", 6.1f, USER,
         "The database file version number (v.  6.1) is newer than the program version number (v.  6.09). Please "
         "upgrade the program files to v.  6.1 or higher and try again."},
        {"USER", 3.99f, USER,
         "The database file version number (v.  3.99) indicates that %1 is a 16 bit database. Please convert the "
         "database file to the new 32 bit database format by using the appropriate Import feature."},
        {"PROBE", 3.99f, PROBE, nullptr},
        {"PROBE", 2.0f, PROBE, nullptr},
        {"USER", 6.09f, STANDARD, "File %1 is not a STANDARD database"},
        {"user", 6.09f, USER, "File %1 is not a USER database"},
    };
    for (const auto& c : cases) {
        const QString path = makeUserDb(QStringLiteral("v.mdb"));
        setFileRow(path, QString::fromLatin1(c.storedType), c.version);
        // A marker that shows whether the load touched the custom texts; the 2.0 case must leave
        // it as it is.
        t.app.state.CurrentFileInfo.Custom1 = QStringLiteral("kept");
        QString name = path;
        FileInfoLoadData(t.app, c.asType, name);
        if (c.message) {
            EXPECT_TRUE(t.app.state.ErrorFlag) << c.storedType << c.version;
            ASSERT_EQ(t.ui.messages.size(), 1u);
            EXPECT_EQ(t.ui.messages[0].title, "FileInfoGetVersion");
            EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
            // Expected texts carry %1 where the loader inserts the full path of the file.
            EXPECT_EQ(t.ui.messages[0].text, QString::fromUtf8(c.message).replace(QLatin1String("%1"), path));
        } else {
            EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
            EXPECT_FLOAT_EQ(t.app.state.CurrentFileInfo.Version, c.version);
            EXPECT_EQ(t.app.state.CurrentFileInfo.Type, c.storedType);
            // Below 2.05 the custom texts are neither read nor written.
            if (c.version < 2.05f)
                EXPECT_EQ(t.app.state.CurrentFileInfo.Custom1, "kept");
        }
        // Cleared per case because each refused case asserts exactly one message.
        t.ui.messages.clear();
    }
}

// Making the File table a second time in a database that already has one fails with a Critical
// message and leaves the original single row unchanged.
TEST_F(UserDbFixture, FileTableTwiceFailsAndKeepsTheFirst)
{
    QString path = makeUserDb();
    FileInfoMakeNewTable(t.app, USER, path);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].title, "FileInfoMakeNewTable");
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Critical);
    db::Database d = db::Database::open(path, false, true);
    db::TableRecordSet file = d.openTable(QStringLiteral("File"));
    EXPECT_EQ(file.recordCount(), 1);
    EXPECT_EQ(file.field("Title").toString(), "Default User Database");
}

// Saving over-long texts and loading them again gives Title and Custom2 cut to 64 characters and
// Description to 255. The save also stamps a valid modified date.
TEST_F(UserDbFixture, TextsCutToTheirFields)
{
    const QString path = makeUserDb();
    QString name = path;
    FileInfoLoadData(t.app, USER, name);
    t.app.state.CurrentFileInfo.Title = QString(100, u'T');
    t.app.state.CurrentFileInfo.Description = QString(300, u'D');
    t.app.state.CurrentFileInfo.Custom2 = QString(80, u'C');
    FileInfoSaveData(t.app, path);
    ASSERT_FALSE(t.app.state.ErrorFlag);
    FileInfoLoadData(t.app, USER, name);
    EXPECT_EQ(t.app.state.CurrentFileInfo.Title, QString(64, u'T'));
    EXPECT_EQ(t.app.state.CurrentFileInfo.Description, QString(255, u'D'));
    EXPECT_EQ(t.app.state.CurrentFileInfo.Custom2, QString(64, u'C'));
    EXPECT_TRUE(t.app.state.CurrentFileInfo.DateModified.isValid());
}

// With an empty name the routine falls back to USER.MDB in the program directory, creates it
// because it is missing, and loads its File row. texts() reports each message as "title: text".
TEST_F(UserDbFixture, MissingDefaultDatabaseIsCreated)
{
    QString name;
    UserFormOpenOldFile(t.app, name);
    ASSERT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(name, dir.file("USER.MDB"));
    EXPECT_EQ(t.app.state.UserDatabaseName, dir.file("USER.MDB"));
    EXPECT_EQ(t.ui.texts(), QStringList{"UserOpenNewFile: Creating a new User database: " + dir.file("USER.MDB")});
    EXPECT_EQ(t.app.state.CurrentFileInfo.Type, "USER");
    EXPECT_EQ(t.app.state.CurrentFileInfo.Title, "Default User Database");
    EXPECT_EQ(t.app.state.CurrentFileInfo.Description, "Hourly Usage (Marlix)");
}

// Four unusable files are tried: random bytes, an empty file, the first half of a valid database,
// and a zeroed block with a header text. Each must be refused with a Critical message naming the
// path, leave the bytes unchanged, and keep UserDatabaseName.
TEST_F(UserDbFixture, BadFilesAreRefusedAndLeftAlone)
{
    const QString good = makeUserDb(QStringLiteral("good.mdb"));
    QFile g(good);
    g.open(QIODevice::ReadOnly);
    const QByteArray goodBytes = g.readAll();
    // A 4096-byte zero block with the 15-character text "Standard Jet DB" placed at offset 4.
    QByteArray jet(4096, '\0');
    jet.replace(4, 15, "Standard Jet DB");
    QByteArray random(8192, '\0');
    // The random content differs on every run.
    for (auto& b : random)
        b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    struct Case { const char* name; QByteArray bytes; };
    const Case cases[] = {
        {"random.mdb", random},
        {"empty.mdb", QByteArray()},
        {"truncated.mdb", goodBytes.left(goodBytes.size() / 2)},
        {"legacy.mdb", jet},
    };
    for (const auto& c : cases) {
        dir.write(c.name, c.bytes);
        const QString path = dir.file(c.name);
        const QByteArray before = hashOf(path);
        // A marker that must survive, proving a refused open does not switch the current database.
        t.app.state.UserDatabaseName = QStringLiteral("unchanged");
        QString name = path;
        UserFormOpenOldFile(t.app, name);
        EXPECT_TRUE(t.app.state.ErrorFlag) << c.name;
        ASSERT_EQ(t.ui.messages.size(), 1u) << c.name;
        EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Critical);
        EXPECT_TRUE(t.ui.messages[0].text.contains(path)) << t.ui.messages[0].text.toStdString();
        EXPECT_EQ(hashOf(path), before) << c.name;
        EXPECT_EQ(t.app.state.UserDatabaseName, "unchanged");
        t.ui.messages.clear();
    }
}

// A forked child holds the database open while the parent tries to use it. Two pipes keep them in
// step: the child writes to ready once it holds the file, and it waits on release before it exits.
TEST_F(UserDbFixture, DatabaseHeldByAnotherProcessIsRefused)
{
    const QString path = makeUserDb();
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // The child runs the test process's own copy of the fixture and path.
    const pid_t child = fork();
    if (child == 0) {
        int code = 0;
        try {
            // Any exception in the child makes it exit with code 1 and never write to ready.
            db::Database d = db::Database::open(path, true, false);
            char c = 1;
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
        } catch (...) {
            code = 1;
        }
        // _exit ends the child without running atexit handlers or static destructors inherited
        // from the test process.
        _exit(code);
    }
    // Closing the parent's write end of ready lets its read return 0 if the child exits without
    // writing, instead of blocking forever.
    close(ready[1]);
    close(release[0]);
    char c = 0;
    // Anything but one byte means the child failed to open the file, so its exit status is
    // reported.
    if (read(ready[0], &c, 1) != 1) {
        int status = 0;
        waitpid(child, &status, 0);
        FAIL() << "the other process could not open the database, status " << WEXITSTATUS(status);
    }
    // Hashed only after the child holds the file; the final check compares against this.
    const QByteArray before = hashOf(path);
    t.app.state.UserDatabaseName.clear();
    QString name = path;
    UserFormOpenOldFile(t.app, name);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_TRUE(t.ui.messages[0].text.contains(path)) << t.ui.messages[0].text.toStdString();
    EXPECT_TRUE(t.app.state.UserDatabaseName.isEmpty());

    // Nor may the file be replaced under the other program.
    t.ui.messages.clear();
    // Mode 5 is the new-database dialog, as DatabaseDialogModes shows. Choosing the held file must
    // fail and must not delete it.
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(path));
    QString chosen;
    IOGetMDBFileName(t.app, 5, chosen);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    EXPECT_TRUE(QFile::exists(path));

    (void)!write(release[1], &c, 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(hashOf(path), before);
}

// The kind decides which names are allowed: USER.MDB passes only for kind 2 and STANDARD.MDB only
// for kind 1. The other listed names are refused, lowercase included, and an ordinary name with a
// space passes. The message quotes the full name as passed.
TEST_F(UserDbFixture, ReservedNames)
{
    struct Case { int kind; const char* name; bool refused; };
    const Case cases[] = {
        {2, "/lab/USER.MDB", false},        {1, "/lab/USER.MDB", true},       {0, "/lab/USER.MDB", true},
        {1, "/lab/STANDARD.MDB", false},    {2, "/lab/STANDARD.MDB", true},   {2, "/lab/XRAY.MDB", true},
        {1, "/lab/TEMP.MDB", true},         {2, "/lab/MYXRAY.MDB", true},     {0, "/lab/oldCRYSTALS.DAT", true},
        {2, "/lab/TARVEX.MDB", true},       {2, "/lab/Runs 2003.MDB", false}, {2, "/lab/xray.mdb", true},
    };
    for (const auto& c : cases) {
        t.ui.messages.clear();
        MiscCheckName(t.app, c.kind, QString::fromLatin1(c.name));
        EXPECT_EQ(t.app.state.ErrorFlag, c.refused) << c.kind << c.name;
        if (c.refused) {
            ASSERT_EQ(t.ui.messages.size(), 1u);
            EXPECT_EQ(t.ui.messages[0].title, "MiscCheckName");
            EXPECT_EQ(t.ui.messages[0].text, QStringLiteral("Filename %1 is a reserved filename, please select "
                                                             "another filename").arg(c.name));
        }
    }
}

// With no queued answer the scripted dialog cancels: the error flag rises and nothing is shown.
// Mode 6 opens an existing file, starting from the given name and the program directory.
TEST_F(UserDbFixture, DatabaseDialogModes)
{
    // Cancel: flag set, nothing said.
    QString name = QStringLiteral("user.mdb");
    IOGetMDBFileName(t.app, 6, name);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    EXPECT_TRUE(t.ui.messages.empty());
    ASSERT_EQ(t.ui.fileRequests.size(), 1u);
    const FileDialogSpec& open = t.ui.fileRequests[0];
    EXPECT_EQ(open.title, "Open Old User Database File");
    EXPECT_EQ(open.fileName, "user.mdb");
    EXPECT_EQ(open.initialDir, dir.programPath());
    EXPECT_EQ(open.filter, "*.MDB (*.MDB)|*.MDB|All Files (*.*)|*.*|");
    EXPECT_EQ(open.defaultExt, "MDB");
    EXPECT_TRUE(open.fileMustExist);

    // A wrong extension: warned, and the folder is remembered all the same.
    QDir().mkpath(dir.file("elsewhere"));
    // The .txt choice is refused with a warning, yet its folder is still stored in
    // ini.UserDataDirectory. Mode 5 suggests "*.mdb" and asks before overwriting.
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("elsewhere/runs.txt"), true));
    name.clear();
    IOGetMDBFileName(t.app, 5, name);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    EXPECT_EQ(t.ui.texts(), QStringList{"IOGetMDBFileName: Missing or wrong .MDB extension on database file name"});
    EXPECT_EQ(t.app.ini.UserDataDirectory, dir.file("elsewhere"));
    EXPECT_EQ(t.ui.fileRequests[1].fileName, "*.mdb");
    EXPECT_EQ(t.ui.fileRequests[1].title, "Open New User Database File");
    EXPECT_TRUE(t.ui.fileRequests[1].overwritePrompt);

    // A save mode leaves the file it is to replace: the writer replaces it
    // only once the new file is complete.
    const QString existing = makeUserDb(QStringLiteral("elsewhere/old.mdb"));
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(existing));
    IOGetMDBFileName(t.app, 5, name);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(name, existing);
    EXPECT_TRUE(QFile::exists(existing));
}

// Save-as onto the open file itself. The MainWindow makes the title change visible. The queued
// answer picks the same path and the queued script cancels the file information dialog. The copy
// must leave no temp.mdb, retitle the window, and keep both runs.
TEST_F(UserDbFixture, SaveAsOntoTheOpenFileKeepsItIdentical)
{
    const QString path = makeUserDb();
    addRun(path, 1, "Ann", "Olivine");
    addRun(path, 2, "Bob", "Garnet");
    t.app.state.UserDatabaseName = path;
    MainWindow form(t.app);
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(path));
    t.ui.dialogScripts.push_back([](QDialog& d) { static_cast<FileInformationDialog&>(d).clickCancel(); });
    UserFormSaveAsFile(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(t.ui.dialogsShown, 1);
    EXPECT_FALSE(QFile::exists(dir.file("temp.mdb")));
    EXPECT_EQ(form.windowTitle(), "Tarvex [" + path + "]");
    db::Database d = db::Database::open(path, false, true);
    // ORDER BY Rows makes the comparison independent of storage order.
    db::DynasetRecordSet rs = d.openDynaset({QStringLiteral("SELECT Rows, Names, Titles FROM \"User\" ORDER BY Rows"), {}});
    QStringList rows;
    for (; !rs.eof(); rs.moveNext())
        rows << rs.field("Names").toString() + "/" + rs.field("Titles").toString();
    EXPECT_EQ(rows, (QStringList{"Ann/Olivine", "Bob/Garnet"}));
}

// With no file answer queued the dialog cancels: the error flag rises, no temp copy remains, the
// current name stays, and the information dialog never opens.
TEST_F(UserDbFixture, SaveAsCancelledLeavesNoCopy)
{
    const QString path = makeUserDb();
    t.app.state.UserDatabaseName = path;
    UserFormSaveAsFile(t.app);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    EXPECT_FALSE(QFile::exists(dir.file("temp.mdb")));
    EXPECT_EQ(t.app.state.UserDatabaseName, path);
    EXPECT_EQ(t.ui.dialogsShown, 0);
}

// Scripts run one per shown dialog, in queue order. The form object is reused across showings, so
// the third showing displays what the first stored. The version is shown with a leading blank, and
// the custom caption comes from ini.CustomLabel1.
TEST_F(UserDbFixture, FileInformationDialogRoundTrip)
{
    QString path = makeUserDb();
    t.app.ini.CustomLabel1 = QStringLiteral("Department");
    // OK stores, and a 70-character title comes back as 64.
    t.ui.dialogScripts.push_back([](QDialog& d) {
        auto& f = static_cast<FileInformationDialog&>(d);
        f.titleEdit->setText(QString(70, u'x'));
        f.userEdit->setText(QStringLiteral("Dr. Ann Smith"));
        f.customEdit1->setText(QStringLiteral("Geology"));
        f.clickOk();
    });
    ASSERT_TRUE(showFileInformation(t.app, USER, path));
    FileInformationDialog& form = gui(t.app).fileInfoForm();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.versionValue->text(), " 6.09");
    EXPECT_EQ(form.typeValue->text(), "USER");
    EXPECT_EQ(form.customCaption1->text(), "Department");

    // Cancel after edits stores nothing.
    t.ui.dialogScripts.push_back([](QDialog& d) {
        auto& f = static_cast<FileInformationDialog&>(d);
        f.titleEdit->setText(QStringLiteral("not stored"));
        f.clickCancel();
    });
    // Rejected after the title edit; the next showing proves "not stored" was dropped.
    ASSERT_TRUE(showFileInformation(t.app, USER, path));
    EXPECT_EQ(form.result(), QDialog::Rejected);

    t.ui.dialogScripts.push_back([](QDialog& d) { static_cast<FileInformationDialog&>(d).clickCancel(); });
    ASSERT_TRUE(showFileInformation(t.app, USER, path));
    EXPECT_EQ(form.titleEdit->text(), QString(64, u'x'));
    EXPECT_EQ(form.userEdit->text(), "Dr. Ann Smith");
    EXPECT_EQ(form.customEdit1->text(), "Geology");

    // Escape is Cancel.
    t.ui.dialogScripts.push_back([](QDialog& d) {
        // Escape sent to the dialog closes it as Rejected, the same as Cancel.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &esc);
    });
    ASSERT_TRUE(showFileInformation(t.app, USER, path));
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// Typing a user name fills the title from that user's newest run only when exeBaseName is MARLIX,
// in any case. "O'" leaves the title, "O'B" and "o?b" take row 2 of the two O'Brien spellings, an
// unknown name leaves it, and under TARVEX nothing fills. The apostrophes also test quoting.
TEST_F(UserDbFixture, AutoFillOnlyUnderTheSuitesMainProgram)
{
    const QString path = makeUserDb();
    addRun(path, 1, "O'Brien", "Older run");
    addRun(path, 2, "o'brien", "Newest run");
    addRun(path, 3, "Ann", "Other user");
    t.app.state.UserDatabaseName = path;
    FileInformationDialog& form = gui(t.app).fileInfoForm();

    struct Case { const char* exe; const char* typed; const char* title; };
    const Case cases[] = {
        {"MARLIX", "O'", "unchanged"},
        {"MARLIX", "O'B", "Newest run"},
        {"marlix", "o?b", "Newest run"},
        {"MARLIX", "Zed", "unchanged"},
        {"TARVEX", "O'Brien", "unchanged"},
    };
    for (const auto& c : cases) {
        t.app.exeBaseName = QString::fromLatin1(c.exe);
        form.titleEdit->setText(QStringLiteral("unchanged"));
        form.userEdit->clear();
        form.userEdit->setFocus();
        form.userEdit->insert(QString::fromLatin1(c.typed));  // an edit, as typing is
        EXPECT_EQ(form.titleEdit->text(), QString::fromLatin1(c.title)) << c.exe << " " << c.typed;
    }
    // The fill also brings the run's Custom1 value into the form.
    EXPECT_EQ(form.customEdit1->text(), "Geology");
}

// The external sqlite3 program must be on the PATH; it must read the schema within 10 seconds, or
// the assertion fails. The pattern allows any text between CREATE TABLE and the quoted table name.
TEST_F(UserDbFixture, Sqlite3ToolReadsTheDatabase)
{
    const QString path = makeUserDb();
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {path, QStringLiteral(".schema")});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString schema = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(schema.contains(QRegularExpression("CREATE TABLE[^(]*\"User\" \\("))) << schema.toStdString();
    EXPECT_TRUE(schema.contains(QRegularExpression("CREATE TABLE[^(]*\"File\" \\(")));
    EXPECT_TRUE(schema.contains("\"User Names\""));
    for (const char* f : {"Rows", "Names", "Files", "CreatedDates", "ModifiedDates", "Versions", "Titles",
                          "Descriptions", "StartDateTimes", "StopDateTimes", "Custom1", "Custom2", "Custom3"})
        EXPECT_TRUE(schema.contains(QLatin1String(f))) << f;
}

// An existing lowercase user.mdb counts as the default database. No message is shown and no second
// file is made. QDir name filters ignore case unless QDir::CaseSensitive is given, so an uppercase
// USER.MDB would also have been listed.
TEST_F(UserDbFixture, ALowerCaseUserMdbIsTheDefaultDatabase)
{
    const QString lower = makeUserDb(QStringLiteral("user.mdb"));
    addRun(lower, 1, "Ann", "Olivine");
    QString name;
    UserFormOpenOldFile(t.app, name);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();  // no "Creating a new User database"
    EXPECT_EQ(t.app.state.UserDatabaseName, lower);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.mdb")}, QDir::Files), QStringList{"user.mdb"});
}

// Trimmed means blanks only: tabs and line ends inside or around a text are the text's own.
TEST_F(UserDbFixture, TrimmingRemovesBlanksOnly)
{
    const QString path = makeUserDb();
    {
        db::Database d = db::Database::open(path, false, false);
        d.execute(QStringLiteral("UPDATE \"File\" SET Title = ?, Description = ?"),
                  {QStringLiteral("  \tTabbed title\t  "), QStringLiteral("first line\r\nsecond line\r\n")});
        d.execute(QStringLiteral("INSERT INTO \"User\" (Rows, Names, Titles, Descriptions, Versions) VALUES "
                                 "(1, 'Ann Smith', ' \tRun title ', 'Fe, Mg\r\nrim\r\n ', 6.09)"));
    }
    QString name = path;
    FileInfoLoadData(t.app, USER, name);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    // Only the outer blanks go: the tabs remain, and the CRLF line ends and final line end of the
    // description stay.
    EXPECT_EQ(t.app.state.CurrentFileInfo.Title, "\tTabbed title\t");
    EXPECT_EQ(t.app.state.CurrentFileInfo.Description, "first line\r\nsecond line\r\n");

    // UserGetLastRecord reads from the database named here.
    t.app.state.UserDatabaseName = path;
    FileInformationDialog& form = gui(t.app).fileInfoForm();
    UserGetLastRecord(t.app, QStringLiteral("Ann"), form);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    EXPECT_EQ(form.titleEdit->text(), "\tRun title");
    // The trailing blank after the last line end is removed. The editor's plain text reports each
    // line end as a single "\n".
    EXPECT_EQ(form.descriptionEdit->toPlainText(), QStringLiteral("Fe, Mg\nrim\n"));
}
