// How the two executables answer --help and --version, and what the window
// program does with an option it does not take; the manual pages against
// what the programs actually accept.
#include "app/WindowCommandLine.h"
#include "cli/Command.h"
#include "support/CliRun.h"
#include "Version.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// ProgramVersion is the version built into both executables; every expected version line and the
// manual page check are built from it.
const QString kVersion = QLatin1String(ProgramVersion);

// answerBeforeWindow returns nothing when the window should start, or an answer with exit code and
// output when --help or --version must be printed first.
TEST(WindowCommandLine, HelpAndVersionAreAnsweredBeforeTheWindow)
{
    struct Case {
        QStringList arguments;  // after the program's name
        const char* startsWith; // nullptr: the window starts
    };
    // The whole --version output must be exactly this one line, newline included.
    const QString version = QStringLiteral("tarvex ") + kVersion + u'\n';
    const Case cases[] = {
        {{"--help"}, "Usage: tarvex "},
        {{"-h"}, "Usage: tarvex "},
        {{"--version"}, "tarvex "},
        // Qt's own options are still in the list at this point.
        {{"-platform", "offscreen", "--version"}, "tarvex "},
        {{"--program-dir", "/srv/probe", "--help"}, "Usage: tarvex "},
        // A folder that happens to be called --help is a folder.
        {{"--program-dir", "--help"}, nullptr},
        {{"--", "--help"}, nullptr},
        {{}, nullptr},
        {{"--program-dir=--version"}, nullptr},
    };
    // Cases with no expected start must give no answer; the rest must succeed with empty stderr.
    for (const Case& c : cases) {
        const auto answer = answerBeforeWindow(QStringList{"tarvex"} + c.arguments);
        const std::string what = c.arguments.join(u' ').toStdString();
        if (!c.startsWith) {
            EXPECT_FALSE(answer) << what;
            continue;
        }
        ASSERT_TRUE(answer) << what;
        EXPECT_EQ(answer->exitCode, 0) << what;
        EXPECT_TRUE(answer->err.isEmpty()) << what;
        EXPECT_TRUE(answer->out.startsWith(QLatin1String(c.startsWith))) << answer->out.toStdString();
        // For --version the whole output is compared; for help only the start and the mention of
        // --program-dir are checked.
        if (c.arguments.contains(QStringLiteral("--version")))
            EXPECT_EQ(answer->out, version);
        else
            EXPECT_TRUE(answer->out.contains(QStringLiteral("--program-dir"))) << what;
    }
}

// refuseUnknownArguments sees what Qt left; every refusal must exit 2, print nothing on stdout and
// start stderr with "tarvex: " and the error, then point at "tarvex --help".
TEST(WindowCommandLine, WhatQtLeavesMustBeTheProgramsOwn)
{
    struct Case {
        QStringList arguments;  // after Qt took its own
        const char* error;      // nullptr: the window starts
    };
    // A missing value after --program-dir and an empty one give different messages; after "--" a
    // name is still refused as an unexpected argument, as is a lone "-".
    const Case cases[] = {
        {{}, nullptr},
        {{"--program-dir", "/srv/probe"}, nullptr},
        {{"--program-dir=/srv/probe"}, nullptr},
        {{"--"}, nullptr},
        {{"--progam-dir", "/srv/probe"}, "unknown option \"--progam-dir\""},
        // Qt takes "-platform NAME"; the form with = is nobody's.
        {{"-platform=offscreen"}, "unknown option \"-platform=offscreen\""},
        {{"-program-dir", "/srv/probe"}, "unknown option \"-program-dir\""},
        {{"USER.MDB"}, "unexpected argument \"USER.MDB\""},
        {{"--program-dir", "/srv/probe", "USER.MDB"}, "unexpected argument \"USER.MDB\""},
        {{"--", "USER.MDB"}, "unexpected argument \"USER.MDB\""},
        {{"-"}, "unexpected argument \"-\""},
        {{"--program-dir"}, "--program-dir needs a folder"},
        {{"--program-dir="}, "--program-dir names no folder"},
        {{"--program-dir", ""}, "--program-dir names no folder"},
    };
    for (const Case& c : cases) {
        const auto answer = refuseUnknownArguments(QStringList{"tarvex"} + c.arguments);
        const std::string what = c.arguments.join(u' ').toStdString();
        if (!c.error) {
            EXPECT_FALSE(answer) << what;
            continue;
        }
        ASSERT_TRUE(answer) << what;
        EXPECT_EQ(answer->exitCode, 2) << what;
        EXPECT_TRUE(answer->out.isEmpty()) << what;
        EXPECT_TRUE(answer->err.startsWith(QStringLiteral("tarvex: ") + QLatin1String(c.error))) << answer->err.toStdString();
        EXPECT_TRUE(answer->err.contains(QStringLiteral("tarvex --help"))) << what;
    }
}

TEST(CliVersion, VersionAndTheUsageThatNamesIt)
{
    // runCliInProcess runs tarvex-cli inside the test; its version line uses the name
    // "tarvex-cli", and its usage must mention how to ask for it.
    const CliResult version = runCliInProcess({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, QByteArray("tarvex-cli ") + ProgramVersion + '\n');
    EXPECT_TRUE(version.err.isEmpty());
    const CliResult help = runCliInProcess({"--help"});
    EXPECT_TRUE(help.out.contains("tarvex-cli --version")) << help.out.toStdString();
}

// The executables as a script or a package check starts them: no display, no
// platform chosen, a home of their own that must stay untouched.
struct AsProcess : ::testing::Test {
    // Used as HOME for the child process and checked afterwards to be still empty.
    QTemporaryDir home;
    // Used as the working directory, so files made relative to it also count as written.
    QTemporaryDir work;

    // Display, platform, program-folder and XDG variables are removed so the child finds no
    // display, no program folder and no user folders but the temporary HOME; display=true only
    // sets the offscreen platform so Qt can start.
    QProcessEnvironment environment(bool display) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TARVEX_PROGRAM_DIR",
                                 "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        if (display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    struct Ended {
        int code = -1;
        QString out;
        QString err;
    };

    // outputFile, when given, sends stdout to that file instead of the pipe, so out stays empty.
    Ended run(const char* program, const QStringList& arguments, bool display = false,
              const QString& outputFile = {}) const
    {
        QProcess p;
        p.setProcessEnvironment(environment(display));
        p.setWorkingDirectory(work.path());
        if (!outputFile.isEmpty())
            p.setStandardOutputFile(outputFile);
        p.start(QString::fromLatin1(program), arguments);
        Ended e;
        // A run that passes 30 seconds is taken to have opened its window; it is killed and waited
        // for, and the result keeps code -1.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << program << " did not end: it started the window";
            return e;
        }
        // A crash is given -1 so it never matches an expected 0, 1 or 2.
        e.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        e.out = QString::fromUtf8(p.readAllStandardOutput());
        e.err = QString::fromUtf8(p.readAllStandardError());
        return e;
    }

    // Nothing was set up, remembered or created on the way.
    void expectNothingWritten() const
    {
        // Both folders are walked recursively, hidden entries included; the message part only runs
        // on failure, so next() is only called when there is an entry to name.
        for (const QTemporaryDir* d : {&home, &work}) {
            QDirIterator it(d->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
        }
    }
};

TEST_F(AsProcess, HelpAndVersionNeedNoDisplay)
{
    // The window's help is read once here and then reused as the expected output of -h below.
    const Ended help = run(TARVEX_WINDOW, {"--help"});
    EXPECT_EQ(help.code, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: tarvex "))) << help.out.toStdString();
    EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();

    struct Case {
        const char* program;
        QStringList arguments;
        QString out;
    };
    const Case cases[] = {
        {TARVEX_WINDOW, {"--version"}, QStringLiteral("tarvex %1\n").arg(kVersion)},
        {TARVEX_WINDOW, {"-h"}, help.out},
        {TARVEX_CLI, {"--version"}, QStringLiteral("tarvex-cli %1\n").arg(kVersion)},
    };
    for (const Case& c : cases) {
        const Ended e = run(c.program, c.arguments);
        EXPECT_EQ(e.code, 0) << c.program << ' ' << e.err.toStdString();
        EXPECT_EQ(e.out, c.out) << c.program;
        EXPECT_TRUE(e.err.isEmpty()) << e.err.toStdString();
    }
    expectNothingWritten();
}

TEST_F(AsProcess, AMistypedOptionEndsTheWindowProgramBeforeItStarts)
{
    // With a platform, so that Qt itself starts and takes its own options.
    const Ended e = run(TARVEX_WINDOW, {"-style", "Fusion", "--progam-dir", work.path()}, true);
    EXPECT_EQ(e.code, 2);
    EXPECT_TRUE(e.out.isEmpty());
    EXPECT_TRUE(e.err.contains(QStringLiteral("tarvex: unknown option \"--progam-dir\""))) << e.err.toStdString();
    // Nothing set up or remembered for a command line that was wrong.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
}

TEST_F(AsProcess, HelpThatCannotBeWrittenIsAFailure)
{
    // Writing to /dev/full fails with no space left, so a help text that could not be written must
    // end with exit 1 instead of 0.
    const Ended e = run(TARVEX_WINDOW, {"--help"}, false, QStringLiteral("/dev/full"));
    EXPECT_EQ(e.code, 1);
    EXPECT_TRUE(e.err.contains(QStringLiteral("cannot write to standard output"))) << e.err.toStdString();
}

// The manual pages, as roff source.
struct ManualPage {
    QString name;
    QString text;

    explicit ManualPage(const QString& page) : name(page)
    {
        // The page is read from the source tree; if it cannot be opened, text stays empty, and the
        // tests assert on that.
        QFile f(QStringLiteral(TARVEX_SOURCE_DIR "/share/man/%1.1").arg(page));
        if (f.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(f.readAll());
    }

    // A section's source, up to the next .SH.
    QString section(const QString& heading) const
    {
        const qsizetype at = text.indexOf(QStringLiteral("\n.SH ") + heading + u'\n');
        if (at < 0)
            return {};
        // 6 is the length of the searched "\n.SH " (5) plus the newline after the heading; for
        // "NAME", from = at + 10, the first character of the section body.
        const qsizetype from = at + heading.size() + 6;
        const qsizetype next = text.indexOf(QStringLiteral("\n.SH "), from);
        // Without a later .SH the section runs to the end of the page; a missing heading gives an
        // empty string.
        return text.mid(from, next < 0 ? -1 : next - from);
    }

    // Every --option the page names, from roff's "\-\-name".
    QSet<QString> options() const
    {
        QSet<QString> found;
        // In roff source each hyphen is written "\-", so the capture keeps those escapes, and
        // removing the backslashes turns "\-\-program\-dir" into "program-dir".
        static const QRegularExpression option(QStringLiteral(R"(\\-\\-([a-z0-9]+(?:\\-[a-z0-9]+)*))"));
        for (const auto& m : option.globalMatch(text))
            found.insert(m.captured(1).remove(u'\\'));
        return found;
    }
};

QSet<QString> optionsIn(const QString& help)
{
    QSet<QString> found;
    // The lookbehind skips "--" that follows a letter, digit, underscore or hyphen, and a bare
    // "--" has no name to capture; "--program-dir" gives "program-dir".
    static const QRegularExpression option(QStringLiteral(R"((?<![\w-])--([a-z0-9][a-z0-9-]*))"));
    for (const auto& m : option.globalMatch(help))
        found.insert(m.captured(1));
    return found;
}

// Every manual page test runs over both pages.
const char* kPages[] = {"tarvex", "tarvex-cli"};

TEST(ManualPages, AreWellFormedAndComplete)
{
    for (const char* page : kPages) {
        const ManualPage m(QString::fromLatin1(page));
        ASSERT_FALSE(m.text.isEmpty()) << page;
        // The version the executables print.
        EXPECT_TRUE(m.text.contains(QStringLiteral("\"Tarvex %1\"").arg(kVersion))) << page;
        // Each of these sections must exist and hold more than whitespace.
        for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT", "FILES",
                                    "SEE ALSO"})
            EXPECT_FALSE(m.section(QString::fromLatin1(heading)).trimmed().isEmpty()) << page << ": " << heading;
        EXPECT_TRUE(m.section(QStringLiteral("ENVIRONMENT")).contains(QStringLiteral("TARVEX_PROGRAM_DIR"))) << page;
        for (const char* file : {"MARLIX.INI", "USER.MDB", "UserData", "Tarvex.conf", "share/tarvex/sample"})
            EXPECT_TRUE(m.section(QStringLiteral("FILES")).contains(QString::fromLatin1(file))) << page << ": " << file;
        // Every page it refers to is one of ours that exists.
        static const QRegularExpression reference(QStringLiteral(R"(\.BR ([a-z\\-]+) \(1\))"));
        int references = 0;
        // SEE ALSO must name exactly one page, written as ".BR name (1)"; each name loses its roff
        // escapes, e.g. "tarvex\-cli" becomes "tarvex-cli", and must open as a page in the source
        // tree.
        for (const auto& r : reference.globalMatch(m.section(QStringLiteral("SEE ALSO")))) {
            ++references;
            const QString other = r.captured(1).remove(u'\\');
            EXPECT_FALSE(ManualPage(other).text.isEmpty()) << page << " refers to a missing " << other.toStdString();
        }
        EXPECT_EQ(references, 1) << page;
    }
}

TEST(ManualPages, FormatWithoutWarnings)
{
    // Without groff the test is skipped rather than failed.
    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
    if (groff.isEmpty())
        GTEST_SKIP() << "groff is not installed (scripts/install-deps.sh installs it)";
    for (const char* page : kPages) {
        QProcess p;
        // -ww turns on all warnings and -z drops the formatted output, so anything on stderr is a
        // warning about the page.
        p.start(groff, {"-man", "-ww", "-z", "-Tutf8", QStringLiteral(TARVEX_SOURCE_DIR "/share/man/%1.1").arg(QLatin1String(page))});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << page;
        const QString warnings = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(warnings.isEmpty()) << page << ": " << warnings.toStdString();
    }
}

// A command or option added to tarvex-cli or the window program without a word in its page.
TEST(ManualPages, NameEveryCommandAndOption)
{
    const ManualPage cliPage(QStringLiteral("tarvex-cli"));
    const QString commands = cliPage.section(QStringLiteral("COMMANDS"));
    const QSet<QString> documented = cliPage.options();
    // Each command known to tarvex-cli needs a ".B" or ".BI" line under COMMANDS, and each option
    // its own --help prints must appear somewhere in the CLI page, not necessarily next to that
    // command.
    for (const auto& command : cli::allCommands()) {
        const QString name = command->name();
        // The \b keeps a command name from being matched by a longer name that starts with it.
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(\n\.BI? %1\b)").arg(name)).match(commands).hasMatch())
            << name.toStdString() << " has no entry under COMMANDS";
        const CliResult help = runCliInProcess({name, "--help"});
        ASSERT_EQ(help.code, 0) << name.toStdString();
        for (const QString& option : optionsIn(QString::fromUtf8(help.out)))
            EXPECT_TRUE(documented.contains(option)) << "tarvex-cli " << name.toStdString() << " --"
                                                      << option.toStdString() << " is not in the manual page";
    }
    const CliResult usage = runCliInProcess({"--help"});
    // Options printed by the top-level usage are held to the same page.
    for (const QString& option : optionsIn(QString::fromUtf8(usage.out)))
        EXPECT_TRUE(documented.contains(option)) << "tarvex-cli --" << option.toStdString();

    const ManualPage windowPage(QStringLiteral("tarvex"));
    // The window program's options are taken from its help text as answerBeforeWindow prints it,
    // without starting a process, and checked against the tarvex page.
    const auto windowHelp = answerBeforeWindow({"tarvex", "--help"});
    ASSERT_TRUE(windowHelp);
    for (const QString& option : optionsIn(windowHelp->out))
        EXPECT_TRUE(windowPage.options().contains(option)) << "tarvex --" << option.toStdString();
}

}  // namespace
