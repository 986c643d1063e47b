/*
 * Tests the routine that asks the user for a file name, IOGetFileName, by driving it through a
 * scripted UI port instead of a real dialog. Each test queues dialog answers in t.ui.fileAnswers,
 * calls the routine, and then checks three things: the FileDialogSpec it recorded in
 * t.ui.fileRequests, the name it handed back, the error flag, and any messages in t.ui.messages.
 * Mode 2 reads an existing file, mode 1 saves with an overwrite prompt, and mode 0 asks for
 * neither. The last tests pass a recorded spec to QtUiPort and check what a real non-native
 * QFileDialog then shows and selects.
 */
#include "common/ErrorGuard.h"
#include "app/QtUiPort.h"
#include "exchange/FileDialogs.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Each test gets a fresh app and a fresh program directory, so queued answers and recorded
// requests never carry over between tests.
struct FileDialogFixture : ::testing::Test {
    TestApp t;
    ProgramDir dir;

    void SetUp() override
    {
        // The user-data folder set here is the initial directory every recorded dialog is expected
        // to show.
        t.app.state.ProgramPath = dir.programPath();
        t.app.ini.UserDataDirectory = dir.file("UserData");
    }
    // Runs the routine with one scripted dialog answer; returns the name it gives back.
    QString choose(int mode, const QString& type, QString name, const FileDialogResult& answer)
    {
        // Answers are consumed per dialog shown; when none is queued, the routine sees a cancel,
        // as CancelSetsErrorFlagQuietly relies on.
        t.ui.fileAnswers.push_back(answer);
        // The name is passed by reference and overwritten with the chosen path on success, so the
        // proposal the caller passed is only what the dialog starts with.
        IOGetFileName(t.app, mode, type, name);
        return name;
    }
    // Valid only after at least one call has recorded a request; back() on an empty list is
    // undefined.
    const FileDialogSpec& lastDialog() const { return t.ui.fileRequests.back(); }
};

// One expectation row: the type and mode passed in, the name the caller proposes, and the title,
// pipe-separated filter and file name the dialog must be given.
struct TypeRow {
    const char* type;
    int mode;
    const char* passed;
    const char* title;
    const char* filter;
    const char* proposal;
};

// Titles and proposals by mode, including the types that propose nothing when reading.
const TypeRow kTypeRows[] = {
    {"DAT", 1, "user.dat", "Open File To Save ASCII Data To", "ASCII Data Files (*.DAT)|*.DAT|All Files (*.*)|*.*|",
     "user.dat"},
    {"DAT", 2, "", "Open File To Read ASCII Data From", "ASCII Data Files (*.DAT)|*.DAT|All Files (*.*)|*.*|",
     "untitled.dat"},
    {"pos", 0, "", "Open File To Export POS Position Data To",
     "ASCII Position Files (*.POS)|*.POS|All Files (*.*)|*.*|", "untitled.pos"},
    {"LEP", 2, "", "Open File To Import LEP Position Data From", "LEP Position Files (*.LEP)|*.LEP|All Files (*.*)|*.*|",
     "untitled.lep"},
    {"TXT", 0, "", "Open File To Export Probe Data To", "Probe Text Files (*.TXT)|*.TXT|All Files (*.*)|*.*|",
     "untitled.txt"},
    {"OUT", 0, "", "Open File To Output Probe Data To", "Probe Output Files (*.OUT)|*.OUT|All Files (*.*)|*.*|",
     "untitled.out"},
    {"XLS", 2, "", "Open File To Input Excel Data From", "Excel Files (*.XLS)|*.XLS|All Files (*.*)|*.*|",
     "untitled.xls"},
    {"GRD", 0, "", "Open File To Output Grid Data To", "Grid Files (*.GRD)|*.GRD|All Files (*.*)|*.*|",
     "untitled.grd"},
    {"GRD", 2, "", "Open File To Input Grid Data From", "Grid Files (*.GRD)|*.GRD|All Files (*.*)|*.*|", ""},
    {"AFA", 1, "", "Open File To Save Condition Data To", "Marlix Condition Files (*.AFA)|*.AFA|All Files (*.*)|*.*|",
     "untitled.afa"},
    {"PXP", 2, "", "Open File To Input Project Data From", "Pixmund Project Files (*.PXP)|*.PXP|All Files (*.*)|*.*|",
     ""},
    {"BMP", 0, "", "Open File To Output Bitmap Image To", "Bitmap Image Files (*.BMP)|*.BMP|All Files (*.*)|*.*|",
     "untitled.bmp"},
    {"PCC", 2, "x.pcc", "Open File To Input Probe Column Condition From",
     "Probe Column Condition Files (*.PCC)|*.PCC|All Files (*.*)|*.*|", "x.pcc"},
};

}  // namespace

TEST_F(FileDialogFixture, EachTypeSetsFilterTitleProposalAndDialogOptions)
{
    // Every row is answered with a file of its own type, so extension checks pass and only the
    // dialog's setup is under test.
    for (const TypeRow& row : kTypeRows) {
        SCOPED_TRACE(std::string(row.type) + " mode " + std::to_string(row.mode));
        // The extension is lower-cased, e.g. type "DAT" gives "pick.dat", so acceptance of an
        // upper-case type with a lower-case file is checked too.
        const QString chosenPath = dir.file(QStringLiteral("pick.") + QString::fromLatin1(row.type).toLower());
        const QString got = choose(row.mode, QString::fromLatin1(row.type), QString::fromLatin1(row.passed),
                                   ScriptedUiPort::chosen(chosenPath));
        EXPECT_FALSE(t.app.state.ErrorFlag);
        EXPECT_EQ(got, chosenPath);
        const FileDialogSpec& d = lastDialog();
        EXPECT_EQ(d.title, QString::fromLatin1(row.title));
        EXPECT_EQ(d.filter, QString::fromLatin1(row.filter));
        EXPECT_EQ(d.fileName, QString::fromLatin1(row.proposal));
        // Index 1 selects the first filter pair, the type's own files, rather than All Files.
        EXPECT_EQ(d.filterIndex, 1);
        EXPECT_EQ(d.initialDir, dir.file("UserData"));
        EXPECT_EQ(d.defaultExt, QString::fromLatin1(row.type));  // as passed, not upper-cased
        // Only reading demands an existing file and only mode 1 asks before overwriting; mode 0
        // sets neither.
        EXPECT_EQ(d.fileMustExist, row.mode == 2);
        EXPECT_EQ(d.overwritePrompt, row.mode == 1);
    }
    // The streamed text prints any unexpected messages so a failure shows what the routine
    // complained about.
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

// For OUT and XLS the proposal is built from the current file name: its part before the first dot
// plus the type in lower case, e.g. "Sample 12.MDB" with "xls" gives "Sample 12.xls". With no
// current file, "untitled.out" is proposed.
TEST_F(FileDialogFixture, OutAndXlsProposeTheListedFileNameInEveryMode)
{
    t.app.state.CurrentFileName = QStringLiteral("Sample 12.MDB");
    choose(0, QStringLiteral("OUT"), QString(), ScriptedUiPort::chosen(dir.file("a.out")));
    EXPECT_EQ(lastDialog().fileName, QStringLiteral("Sample 12.out"));
    // Even a name passed by the caller gives way.
    choose(2, QStringLiteral("xls"), QStringLiteral("mine.xls"), ScriptedUiPort::chosen(dir.file("a.xls")));
    EXPECT_EQ(lastDialog().fileName, QStringLiteral("Sample 12.xls"));
    // Other types keep the caller's proposal.
    choose(1, QStringLiteral("DAT"), QStringLiteral("user.dat"), ScriptedUiPort::chosen(dir.file("user.dat")));
    EXPECT_EQ(lastDialog().fileName, QStringLiteral("user.dat"));
    t.app.state.CurrentFileName.clear();
    choose(0, QStringLiteral("OUT"), QString(), ScriptedUiPort::chosen(dir.file("a.out")));
    EXPECT_EQ(lastDialog().fileName, QStringLiteral("untitled.out"));
}

// A type the routine does not know leaves title, filter and proposal exactly as the previous call
// left them; only the default extension follows the new type.
TEST_F(FileDialogFixture, UnknownTypeKeepsTheDialogAsItsLastUseLeftIt)
{
    choose(1, QStringLiteral("DAT"), QStringLiteral("user.dat"), ScriptedUiPort::chosen(dir.file("user.dat")));
    choose(0, QStringLiteral("CSV"), QString(), ScriptedUiPort::chosen(dir.file("x.csv")));
    // An unknown type also accepts the chosen .csv name without error.
    EXPECT_FALSE(t.app.state.ErrorFlag);
    const FileDialogSpec& d = lastDialog();
    EXPECT_EQ(d.title, QStringLiteral("Open File To Save ASCII Data To"));
    EXPECT_EQ(d.filter, QStringLiteral("ASCII Data Files (*.DAT)|*.DAT|All Files (*.*)|*.*|"));
    EXPECT_EQ(d.fileName, dir.file("user.dat"));  // what was chosen last
    EXPECT_EQ(d.defaultExt, QStringLiteral("CSV"));
}

// Cancelling is not an error worth telling the user about: the flag is raised but no message is
// shown.
TEST_F(FileDialogFixture, CancelSetsErrorFlagQuietly)
{
    QString name = QStringLiteral("user.dat");
    // The flag is cleared first so that a true value afterwards can only have come from this call.
    t.app.state.ErrorFlag = false;
    IOGetFileName(t.app, 2, QStringLiteral("DAT"), name);  // no answer queued: cancelled
    EXPECT_TRUE(t.app.state.ErrorFlag);
    EXPECT_TRUE(t.ui.messages.empty());
}

TEST_F(FileDialogFixture, WrongExtensionIsRefusedWithTheTypeAsPassed)
{
    choose(2, QStringLiteral("dat"), QStringLiteral("user.dat"), ScriptedUiPort::chosen(dir.file("user.txt"), true));
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
    // The message quotes the type in the case it was passed, "dat", not upper-cased.
    EXPECT_EQ(t.ui.texts()[0], QStringLiteral("IOGetFileName: Missing or wrong .dat extension in data file name"));
}

// A reserved name is refused for both saving modes, and the refusal comes from MiscCheckName.
// Reading the same file in mode 2 is allowed.
TEST_F(FileDialogFixture, ReservedNamesAreRefusedOnlyWhenSaving)
{
    dir.write("ELEMENTS.DAT", "x");
    for (int mode : {0, 1}) {
        // Cleared each round so the size check counts only this call's messages.
        t.ui.messages.clear();
        choose(mode, QStringLiteral("DAT"), QStringLiteral("user.dat"),
               ScriptedUiPort::chosen(dir.file("ELEMENTS.DAT")));
        EXPECT_TRUE(t.app.state.ErrorFlag) << mode;
        ASSERT_EQ(t.ui.messages.size(), 1u);
        EXPECT_EQ(t.ui.messages[0].title, QStringLiteral("MiscCheckName"));
        EXPECT_TRUE(t.ui.messages[0].text.contains(QStringLiteral("reserved filename")));
        // Refusal happens before anything touches the disk, so the existing reserved file
        // survives.
        EXPECT_TRUE(dir.exists("ELEMENTS.DAT")) << "a refused name must not be deleted";
    }
    t.ui.messages.clear();
    const QString got = choose(2, QStringLiteral("DAT"), QStringLiteral("user.dat"),
                               ScriptedUiPort::chosen(dir.file("ELEMENTS.DAT")));
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(got, dir.file("ELEMENTS.DAT"));
    EXPECT_TRUE(t.ui.messages.empty());
}

TEST_F(FileDialogFixture, NeitherModeDeletesTheExistingFile)
{
    dir.write("keep.dat", "old");
    // Mode 0 without an overwrite prompt still leaves an existing file's content untouched.
    choose(0, QStringLiteral("DAT"), QString(), ScriptedUiPort::chosen(dir.file("keep.dat")));
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(dir.read("keep.dat"), QByteArray("old"));

    dir.write("user.dat", "old");
    // Replacing waits for the new file to be complete (the writer renames it
    // over the old one), so a failed write never costs the old file.
    choose(1, QStringLiteral("DAT"), QStringLiteral("user.dat"), ScriptedUiPort::chosen(dir.file("user.dat")));
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(dir.read("user.dat"), QByteArray("old"));
    EXPECT_TRUE(t.ui.messages.empty());
}

// A write-protected target gives a Warning, while a name that cannot be replaced at all gives a
// Critical fault titled IOGetFileName. In both cases nothing on disk changes.
TEST_F(FileDialogFixture, ReadOnlyOrUndeletableFilesAreRefusedWhenSaving)
{
    dir.write("ro.dat", "keep");
    QFile::setPermissions(dir.file("ro.dat"), QFile::ReadOwner | QFile::ReadUser);
    choose(1, QStringLiteral("DAT"), QString(), ScriptedUiPort::chosen(dir.file("ro.dat")));
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
    EXPECT_EQ(dir.read("ro.dat"), QByteArray("keep"));
    // Owner write permission is given back before the next case.
    QFile::setPermissions(dir.file("ro.dat"), QFile::ReadOwner | QFile::WriteOwner);

    // A name that cannot be replaced (here a folder): a fault.
    dir.write("folder.dat/inside", "keep");
    t.ui.messages.clear();
    choose(1, QStringLiteral("DAT"), QString(), ScriptedUiPort::chosen(dir.file("folder.dat")));
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Critical);
    EXPECT_EQ(t.ui.messages[0].title, QStringLiteral("IOGetFileName"));
    // The folder and its contents remain after the refusal.
    EXPECT_TRUE(dir.exists("folder.dat/inside"));
}

// MiscGetFileNameNoExtension cuts at the first dot, not the last ("run.2.mdb" gives "run"). A
// leading dot is part of the name (".profile" stays), and a name without any dot, or an empty one,
// comes back unchanged.
TEST(FileNameNoExtension, CutsAtTheFirstDotUnlessItLeads)
{
    TestApp t;
    const std::pair<const char*, const char*> cases[] = {
        {"SAMPLE.MDB", "SAMPLE"}, {"run.2.mdb", "run"}, {".profile", ".profile"},
        {"README", "README"},     {"", ""},             {"Sample 12.MDB", "Sample 12"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(MiscGetFileNameNoExtension(t.app, QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
        EXPECT_FALSE(t.app.state.ErrorFlag);
    }
}

// What the desktop's dialog is given: each filter shown once, and a
// proposed lower-case name kept as it is.
TEST_F(FileDialogFixture, QtDialogShowsFiltersOnceAndKeepsTheProposal)
{
    // Each description|pattern pair becomes one Qt filter whose pattern lists the lower-case form
    // before the upper-case one. The trailing pipe adds no empty entry, and All Files is left
    // alone.
    EXPECT_EQ(QtUiPort::qtFilters(QStringLiteral("Probe Output Files (*.OUT)|*.OUT|All Files (*.*)|*.*|")),
              (QStringList{"Probe Output Files (*.out *.OUT)", "All Files (*.*)"}));
    // A description that already contains the pattern in brackets has that bracket replaced, not a
    // second one appended.
    EXPECT_EQ(QtUiPort::qtFilters(QStringLiteral("*.MDB (*.MDB)|*.MDB|All Files (*.*)|*.*|")),
              (QStringList{"*.MDB (*.mdb *.MDB)", "All Files (*.*)"}));

    struct Case {
        const char* type;
        const char* currentFile;
        const char* proposal;
    };
    const Case cases[] = {
        {"OUT", "", "untitled.out"},
        {"OUT", "short", "short.out"},
        {"DAT", "", "untitled.dat"},
    };
    for (const Case& c : cases) {
        t.app.state.CurrentFileName = QString::fromLatin1(c.currentFile);
        // An answer is queued only so the routine runs to the end and records its request; the
        // chosen file plays no part here.
        t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("x.out")));
        QString name;
        IOGetFileName(t.app, 0, QString::fromLatin1(c.type), name);
        QFileDialog dialog;
        // The non-native widget dialog is used so its selection can be read back in the test
        // without a desktop dialog.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QtUiPort::setUpFileDialog(dialog, t.ui.fileRequests.back(), true);
        ASSERT_FALSE(dialog.selectedFiles().isEmpty());
        // Only the file name part is compared, because the dialog resolves the selection against
        // its initial directory.
        EXPECT_EQ(QFileInfo(dialog.selectedFiles().constFirst()).fileName(), QString::fromLatin1(c.proposal))
            << c.type << "/" << c.currentFile;
    }
}

// A name typed without extension gets the default extension in lower case,
// whatever case the caller passed; a typed extension is left as it is.
TEST_F(FileDialogFixture, QtDialogAddsTheDefaultExtensionInLowerCase)
{
    // The initial directory must exist for the dialog to resolve typed names inside it.
    QDir().mkpath(dir.file("UserData"));
    struct Case {
        int mode;
        const char* type;
        const char* typed;
        const char* chosen;
    };
    // Lower-case "dat" still adds ".dat", and the typed "user.TXT" keeps its own extension and
    // case.
    const Case cases[] = {
        {1, "DAT", "user", "user.dat"},  {1, "DAT", "exp", "exp.dat"},   {1, "dat", "exp", "exp.dat"},
        {0, "OUT", "session", "session.out"}, {1, "DAT", "user.TXT", "user.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("x.dat")));
        QString name = QStringLiteral("user.dat");
        IOGetFileName(t.app, c.mode, QString::fromLatin1(c.type), name);
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QtUiPort::setUpFileDialog(dialog, t.ui.fileRequests.back(), true);
        // Stands in for the user typing a name into the dialog.
        dialog.selectFile(QString::fromLatin1(c.typed));
        ASSERT_FALSE(dialog.selectedFiles().isEmpty());
        EXPECT_EQ(QFileInfo(dialog.selectedFiles().constFirst()).fileName(), QString::fromLatin1(c.chosen));
    }
}
