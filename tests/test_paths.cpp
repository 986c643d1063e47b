#include "common/ErrorGuard.h"
#include "config/InitFiles.h"
#include "support/Fixture.h"

#include <QDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

struct PathsFixture : ::testing::Test {
    TestApp t;
    ProgramDir dir;
    QString savedCwd = QDir::currentPath();

    void SetUp() override
    {
        dir.write("Marlix/MARLIX.INI", "[General]\r\n");
        t.app.exeDir = dir.file("Marlix");
        t.app.exeBaseName = QStringLiteral("TARVEX");
    }
    void TearDown() override { QDir::setCurrent(savedCwd); }

    QString prog(const QString& name = {}) const { return dir.file("Marlix/" + name); }
    void writeAllSeeds(bool optional)
    {
        for (const char* n : SeedFilesAlways)
            dir.write(QStringLiteral("Marlix/") + n, QByteArray("seed ") + n);
        if (optional)
            for (const char* n : SeedFilesIfPresent)
                dir.write(QStringLiteral("Marlix/") + n, QByteArray("optional ") + n);
    }
};

}  // namespace

TEST_F(PathsFixture, NamesEveryFileInTheProgramDirectory)
{
    writeAllSeeds(false);
    const QString before = QDir::currentPath();
    InitFiles(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    const RunState& s = t.app.state;
    EXPECT_EQ(s.ProgramName, "Tarvex");
    EXPECT_EQ(s.ProgramPath, prog());
    EXPECT_EQ(s.IniFileName, prog("MARLIX.INI"));
    EXPECT_EQ(s.UserDatabaseName, prog("USER.MDB"));
    EXPECT_EQ(s.HelpFileName, prog("MARLIX.HLP"));
    EXPECT_EQ(s.CalibrationFileNames[0], prog("MARLIX-KA.CAL"));
    EXPECT_EQ(s.CalibrationFileNames[5], prog("MARLIX-MB.CAL"));
    EXPECT_EQ(s.DetectorsFileName, prog("DETECTORS.DAT"));
    EXPECT_EQ(s.DoubleQuoteChar, "\"");
    EXPECT_EQ(s.CommaChar, ",");
    EXPECT_EQ(s.TabChar, "\t");
    // The working folder stays the user's: a relative path on a command line means it.
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST_F(PathsFixture, SuiteFilesFoundWhateverTheirCase)
{
    writeAllSeeds(false);
    dir.write("Marlix/marlix.ini", "[General]\r\n");
    QFile::remove(prog("MARLIX.INI"));
    dir.write("Marlix/Crystals.dat", "");
    InitFiles(t.app);
    EXPECT_EQ(t.app.state.IniFileName, prog("marlix.ini"));
    EXPECT_EQ(t.app.state.CrystalsFileName, prog("Crystals.dat"));
}

TEST_F(PathsFixture, FirstStartSeedsUserData)
{
    struct Case { bool optional; };
    for (const Case c : {Case{true}, Case{false}}) {
        ProgramDir fresh;
        t.app.exeDir = fresh.path();
        dir.write("x", "");
        for (const char* n : SeedFilesAlways)
            fresh.write(n, QByteArray("seed ") + n);
        if (c.optional)
            fresh.write("XYSCAN.DAT", "xy");
        InitFiles(t.app);
        ASSERT_FALSE(t.app.state.ErrorFlag);
        for (const char* n : SeedFilesAlways)
            EXPECT_EQ(fresh.read(QStringLiteral("UserData/") + n), QByteArray("seed ") + n);
        EXPECT_EQ(fresh.exists("UserData/XYSCAN.DAT"), c.optional);
        EXPECT_FALSE(fresh.exists("UserData/JEOLOX.MDB"));
    }
}

TEST_F(PathsFixture, LaterStartCopiesNothing)
{
    writeAllSeeds(true);
    InitFiles(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag);
    QFile::remove(prog("UserData/ORE.DAT"));
    dir.write("Marlix/UserData/SRM.DAT", "edited by the user");
    InitFiles(t.app);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_FALSE(dir.exists("Marlix/UserData/ORE.DAT"));
    EXPECT_EQ(dir.read("Marlix/UserData/SRM.DAT"), "edited by the user");
}

TEST_F(PathsFixture, UserDataInAnotherCaseCountsAsPresent)
{
    QDir().mkpath(prog("USERDATA"));
    InitFiles(t.app);  // no seed files at all: nothing is looked for
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_FALSE(QFileInfo::exists(prog("UserData")));
}

TEST_F(PathsFixture, MissingAlwaysCopiedFileFailsAndNextStartGoesOn)
{
    writeAllSeeds(false);
    QFile::remove(prog("ORE.DAT"));
    InitFiles(t.app);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].title, "InitFiles");
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Critical);
    EXPECT_TRUE(t.ui.messages[0].text.contains("ORE.DAT"));
    EXPECT_TRUE(dir.exists("Marlix/UserData/SRM.DAT"));  // the copies before it were made

    t.ui.messages.clear();
    InitFiles(t.app);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_TRUE(t.ui.messages.empty());
}

// A write refused part way (here a file-size limit, as a full disk refuses
// it): the copies before it are whole, the one refused is not there at all,
// nothing else is left in UserData, and the message gives the system's reason.
TEST_F(PathsFixture, ACopyRefusedPartWayLeavesTheCopiesBeforeItWhole)
{
    writeAllSeeds(true);
    dir.write("Marlix/SRM.DAT", QByteArray(4000, 's'));
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{1000, saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    InitFiles(t.app);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].title, "InitFiles");
    EXPECT_TRUE(t.ui.messages[0].text.contains("SRM.DAT")) << t.ui.messages[0].text.toStdString();
    EXPECT_TRUE(t.ui.messages[0].text.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << t.ui.messages[0].text.toStdString();
    QStringList expected;
    for (const char* n : SeedFilesIfPresent)
        expected << n;
    for (const char* n : SeedFilesAlways) {
        if (QByteArray(n) == "SRM.DAT")
            break;
        expected << n;
    }
    for (const QString& n : expected)
        EXPECT_EQ(dir.read("Marlix/UserData/" + n), dir.read("Marlix/" + n)) << n.toStdString();
    QStringList left = QDir(prog("UserData")).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
}

TEST_F(PathsFixture, RemoteReadsItsProgramDirectory)
{
    ProgramDir target;  // the program directory Remote.ini points to
    QDir().mkpath(target.file("UserData"));
    struct Case { QByteArray ini; bool writeIni; QString expectedPath; };
    const Case cases[] = {
        {"[Software]\r\nProgramPath=" + target.programPath().toUtf8() + "\r\n", true, target.programPath()},
        // Used unchanged: no separator is added, names run on.
        {"[software]\r\nprogrampath=" + target.path().toUtf8() + "\r\n", true, target.path()},
        {"[Software]\r\nOther=1\r\n", true, RemoteDefaultProgramPath},
        {"", false, RemoteDefaultProgramPath},
    };
    for (const auto& c : cases) {
        TestApp r;
        ProgramDir d;
        r.app.exeDir = d.path();
        r.app.exeBaseName = QStringLiteral("remote");
        if (c.writeIni)
            d.write("Remote.ini", c.ini);
        InitFiles(r.app);
        EXPECT_EQ(r.app.state.ProgramPath, c.expectedPath);
        EXPECT_EQ(r.app.state.ProgramName, "Remote");
        EXPECT_EQ(r.app.state.IniFileName, c.expectedPath + "MARLIX.INI");
        EXPECT_TRUE(r.app.state.HelpFileName.endsWith("REMOTE.HLP"));
        if (!c.writeIni) {
            ASSERT_FALSE(r.ui.messages.empty());
            EXPECT_EQ(r.ui.messages[0].title, "InitGetINIData");
            EXPECT_EQ(r.ui.messages[0].text, "Unable to open file " + d.file("Remote.ini"));
        } else if (c.expectedPath == target.programPath()) {
            EXPECT_TRUE(r.ui.messages.empty()) << r.ui.texts().join("\n").toStdString();
            EXPECT_FALSE(r.app.state.ErrorFlag);
        }
        QDir::setCurrent(savedCwd);
    }
}

TEST_F(PathsFixture, UnreadableRemoteIniFallsBackToDefault)
{
    // A directory where the file should be cannot be read as one, even by root.
    ProgramDir d;
    QDir().mkpath(d.file("Remote.ini"));
    t.app.exeDir = d.path();
    t.app.exeBaseName = QStringLiteral("Remote");
    InitFiles(t.app);
    EXPECT_EQ(t.app.state.ProgramPath, RemoteDefaultProgramPath);
    ASSERT_FALSE(t.ui.messages.empty());
    EXPECT_EQ(t.ui.messages[0].title, "InitGetINIData");
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Critical);
}

TEST_F(PathsFixture, ProgramDirectoryThatCannotBeMadeCurrentFails)
{
    t.app.exeDir = dir.file("gone/Marlix");
    InitFiles(t.app);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].title, "MiscChangePath");
    EXPECT_TRUE(t.app.state.IniFileName.isEmpty());
}

TEST_F(PathsFixture, HelpFileByExecutableName)
{
    struct Case { const char* exe; const char* help; };
    for (const Case c : {Case{"TARVEX", "MARLIX.HLP"}, Case{" pixmund ", "PIXMUND.HLP"}, Case{"Other", "MARLIX.HLP"}}) {
        TestApp r;
        r.app.exeDir = dir.file("Marlix");
        r.app.exeBaseName = QString::fromLatin1(c.exe);
        QDir().mkpath(prog("UserData"));
        InitFiles(r.app);
        EXPECT_EQ(r.app.state.HelpFileName, prog(c.help)) << c.exe;
    }
}
