/*
 * Tests how a program directory is picked at start-up: the command-line option is parsed in both
 * spellings, and then the sources are tried in order. A named option comes first, then the
 * environment value, then an executable folder that holds a configuration. After that comes a data
 * folder that, with the user's consent, is filled from the installed sample and remembered in
 * settings. A scripted UI port records each message box and returns queued answers, so every
 * question and refusal can be checked without a display.
 */
#include "common/ProgramDirectory.h"
#include "support/ScriptedUiPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

TEST(ProgramDirOption, TakenFromTheCommandLineInEitherForm)
{
    struct Case {
        QStringList arguments;
        QString dir;
    } const cases[] = {
        {{"tarvex"}, ""},
        {{"tarvex", "--program-dir", "/srv/probe"}, "/srv/probe"},
        {{"tarvex", "--program-dir=/srv/probe"}, "/srv/probe"},
        {{"tarvex", "--unknown", "--program-dir", "lab"}, "lab"},
    };
    // Each failing case is reported with its argument list joined by spaces, so the case that
    // broke is visible.
    for (const Case& c : cases)
        EXPECT_EQ(programDirOption(c.arguments), c.dir) << c.arguments.join(u' ').toStdString();
}

namespace {

// An installed program: the executable in usr/bin, the packaged sample in
// usr/share/tarvex/sample, the user's data folder and settings elsewhere.
struct Installed : ::testing::Test {
    // Every path and the settings file sit under this temporary root, which is declared first so
    // it exists before the members below call filePath on it.
    QTemporaryDir root;
    ScriptedUiPort ui;
    QString exeDir = root.filePath(QStringLiteral("usr/bin"));
    QString sample = root.filePath(QStringLiteral("usr/share/tarvex/sample"));
    QString dataDir = root.filePath(QStringLiteral("home/.local/share/Tarvex"));
    // An INI file under the root keeps remembered choices away from the real user settings and
    // starts empty in each test.
    QSettings settings{root.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat};

    void SetUp() override
    {
        QDir().mkpath(exeDir);
        // The sample's MARLIX.INI is what makes holdsConfiguration true; removing it from a folder
        // makes that folder count as unconfigured again.
        write(sample + QStringLiteral("/MARLIX.INI"), "[General]\r\n");
        write(sample + QStringLiteral("/STANDARD.MDB"), "standards");
        write(sample + QStringLiteral("/UserData/README.TXT"), "reference");
    }
    static void write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // A failed ASSERT here returns only from this helper, not from the calling test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Option and environment are empty, and the installed sample is derived from the executable
    // folder, so each test starts from a plain installed layout.
    ProgramDirSources sources() const { return {{}, {}, exeDir, installedSampleDir(exeDir), dataDir}; }
    // The same ui and settings are passed on every call, so queued answers and remembered folders
    // carry over between calls within one test.
    QString choose(const ProgramDirSources& s) { return chooseProgramDirectory(ui, settings, s); }
};

}  // namespace

TEST_F(Installed, TheSampleIsFoundBesideTheExecutablesFolder)
{
    // The sample sits two levels up from usr/bin and then under share/tarvex/sample; the expected
    // path is cleaned because the result is normalised.
    EXPECT_EQ(installedSampleDir(exeDir), QDir::cleanPath(sample));
    EXPECT_TRUE(holdsConfiguration(sample));
    EXPECT_FALSE(holdsConfiguration(exeDir));
    EXPECT_FALSE(holdsConfiguration(QString()));
}

TEST_F(Installed, NamedFoldersAndAConfiguredExecutableFolderAreTakenWithoutAsking)
{
    const QString named = root.filePath(QStringLiteral("named"));
    ProgramDirSources s = sources();
    s.option = named;
    s.environment = root.filePath(QStringLiteral("fromEnvironment"));
    // The option wins even though an environment value is also set.
    EXPECT_EQ(choose(s), named);
    s.option.clear();
    EXPECT_EQ(choose(s), s.environment);
    // A build: the configuration beside the executable, in whatever case.
    s.environment.clear();
    // A lower-case file name still counts as the configuration.
    write(exeDir + QStringLiteral("/marlix.ini"), "");
    EXPECT_EQ(choose(s), exeDir);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(QFileInfo::exists(dataDir));
}

TEST_F(Installed, WithoutAnInstalledSampleTheExecutablesFolderStays)
{
    ProgramDirSources s = sources();
    s.installedSample = root.filePath(QStringLiteral("nowhere"));
    EXPECT_EQ(choose(s), exeDir);
    EXPECT_TRUE(ui.messages.empty());
}

// Declining ends the program with the ways to give a program directory,
// instead of a start-up that could only name a missing data file.
TEST_F(Installed, DeclinedSetUpCopiesNothingSaysHowAndAsksAgainNextTime)
{
    ui.answers = {MsgAnswer::No, MsgAnswer::No};
    // Refusing returns an empty directory, which the caller takes as the end of the program.
    EXPECT_EQ(choose(sources()), QString());
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].buttons, MsgButtons::YesNo);
    EXPECT_TRUE(ui.messages[0].text.contains(QDir::toNativeSeparators(dataDir))) << ui.messages[0].text.toStdString();
    const QString told = ui.messages[1].text;
    EXPECT_EQ(ui.messages[1].icon, MsgIcon::Information);
    for (const char* way : {"--program-dir DIR", "TARVEX_PROGRAM_DIR", "\"tarvex-cli init\"", "ends now"})
        EXPECT_TRUE(told.contains(QLatin1String(way))) << way << "\n" << told.toStdString();
    EXPECT_TRUE(told.contains(QDir::toNativeSeparators(dataDir))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("File not found"))) << told.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dataDir));
    // Nothing is stored on refusal, so the next call asks again and the message count doubles to
    // four.
    EXPECT_FALSE(settings.contains(QLatin1String(ProgramDirectoryKey)));
    EXPECT_EQ(choose(sources()), QString());
    EXPECT_EQ(ui.messages.size(), 4u);
}

TEST_F(Installed, AcceptedSetUpCopiesTheSampleAndIsRememberedUntilItIsGone)
{
    // One Yes is enough: a successful set-up shows only the question, as the single message later
    // confirms.
    ui.answers = {MsgAnswer::Yes};
    EXPECT_EQ(choose(sources()), dataDir);
    EXPECT_TRUE(holdsConfiguration(dataDir));
    EXPECT_TRUE(QFileInfo::exists(dataDir + QStringLiteral("/STANDARD.MDB")));
    EXPECT_TRUE(QFileInfo::exists(dataDir + QStringLiteral("/UserData/README.TXT")));

    // The next start takes the remembered folder without a question.
    ui.messages.clear();
    EXPECT_EQ(choose(sources()), dataDir);
    EXPECT_TRUE(ui.messages.empty());

    // A remembered folder that has lost its configuration is offered again.
    QFile::remove(dataDir + QStringLiteral("/MARLIX.INI"));
    ui.answers = {MsgAnswer::Yes};
    EXPECT_EQ(choose(sources()), dataDir);
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_TRUE(holdsConfiguration(dataDir));
}

TEST_F(Installed, ASecondSetUpKeepsTheUsersFiles)
{
    write(dataDir + QStringLiteral("/STANDARD.MDB"), "the user's own standards");
    write(dataDir + QStringLiteral("/USER.MDB"), "runs");
    // A read-only packaged file checks that the copy still leaves the user's file writable.
    QFile::setPermissions(sample + QStringLiteral("/MARLIX.INI"), QFileDevice::ReadOwner | QFileDevice::ReadOther);
    QString error;
    // Copying into an existing data folder skips files already there, so both the user's
    // STANDARD.MDB and USER.MDB survive.
    ASSERT_TRUE(copySampleDirectory(sample, dataDir, &error)) << error.toStdString();
    QFile kept(dataDir + QStringLiteral("/STANDARD.MDB"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the user's own standards");
    EXPECT_TRUE(QFileInfo::exists(dataDir + QStringLiteral("/USER.MDB")));
    // The packaged file is read-only; the user's copy is not.
    EXPECT_TRUE(QFile::permissions(dataDir + QStringLiteral("/MARLIX.INI")) & QFileDevice::WriteOwner);
}

TEST_F(Installed, AFailedSetUpSaysWhyAndHowToGoOn)
{
    // The data folder's place is taken by a file.
    write(root.filePath(QStringLiteral("home/.local/share/Tarvex")), "not a folder");
    ui.answers = {MsgAnswer::Yes};
    EXPECT_EQ(choose(sources()), QString());
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1].icon, MsgIcon::Critical);
    EXPECT_TRUE(ui.messages[1].text.contains(QStringLiteral("Unable to"))) << ui.messages[1].text.toStdString();
    EXPECT_TRUE(ui.messages[1].text.contains(QStringLiteral("tarvex-cli init"))) << ui.messages[1].text.toStdString();
    EXPECT_FALSE(settings.contains(QLatin1String(ProgramDirectoryKey)));
}
