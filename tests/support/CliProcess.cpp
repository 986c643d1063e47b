/*
 * Runs the built tarvex-cli program as a separate process. Settings and data folders come from the
 * struct's fields. run() feeds standard input, waits for the end, and gathers the exit code and
 * both output streams. start() and finish() split the same steps so a test can act while the
 * program runs.
 */
#include "support/CliProcess.h"

#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace tarvex::test {

std::unique_ptr<QProcess> CliProcess::start(const QStringList& args) const
{
    auto p = std::make_unique<QProcess>();
    if (!workingDirectory.isEmpty())
        p->setWorkingDirectory(workingDirectory);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // An empty programDir removes any inherited value, so the parent's environment cannot leak
    // into the run.
    if (programDir.isEmpty())
        env.remove(QStringLiteral("TARVEX_PROGRAM_DIR"));
    else
        env.insert(QStringLiteral("TARVEX_PROGRAM_DIR"), programDir);
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(TARVEX_CLI), args);
    return p;
}

ProcessResult CliProcess::run(const QStringList& args, const QByteArray& input) const
{
    std::unique_ptr<QProcess> p = start(args);
    EXPECT_TRUE(p->waitForStarted(10000));
    if (!input.isEmpty())
        p->write(input);
    // Closing the write channel gives the program end-of-input even when no input was sent.
    p->closeWriteChannel();
    return finish(std::move(p));
}

ProcessResult CliProcess::finish(std::unique_ptr<QProcess> p)
{
    EXPECT_TRUE(p->waitForFinished(60000));
    // A crash reports -1 instead of QProcess's exit code. The output streams are read only after
    // the end.
    return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1, p->readAllStandardOutput(),
            QString::fromUtf8(p->readAllStandardError())};
}

bool copySampleProgramDir(const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    for (const QString& name : QDir(sampleDir()).entryList(QDir::Files))
        if (!QFile::copy(sampleDir() + u'/' + name, dir + u'/' + name))
            return false;
    return true;
}

}  // namespace tarvex::test
