// Two starts of the program itself: the second brings the first's window
// forward, says so and ends; the first keeps running.
#include "app/SingleInstance.h"
#include "common/ProgramDirectory.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace tarvex;

namespace {

// A program directory, settings and runtime folder of the test's own, so
// that neither the user's settings nor a running Tarvex take part.
struct TwoStarts : ::testing::Test {
    QTemporaryDir root;
    QString programDir = root.filePath(QStringLiteral("program"));
    QString runtimeDir = root.filePath(QStringLiteral("run"));

    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(copySampleDirectory(QStringLiteral(TARVEX_SOURCE_DIR "/sample"), programDir, &error))
            << error.toStdString();
        ASSERT_TRUE(QDir().mkpath(runtimeDir));
        QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void start(QProcess& p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("home/.local/share")));
        env.remove(QStringLiteral("TARVEX_PROGRAM_DIR"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TARVEX_GUI), {QStringLiteral("--program-dir"), programDir});
        ASSERT_TRUE(p.waitForStarted(10000));
    }
};

}  // namespace

TEST_F(TwoStarts, TheSecondBringsTheFirstForwardAndEnds)
{
    QProcess first;
    start(first);
    // The first answers once its socket is there.
    const QString socket = SingleInstance(QStringLiteral(TARVEX_GUI), runtimeDir).socketName();
    QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(socket) && !deadline.hasExpired() && first.state() == QProcess::Running)
        QThread::msleep(50);
    ASSERT_TRUE(QFileInfo::exists(socket)) << first.readAllStandardError().toStdString();

    QProcess second;
    start(second);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray said = second.readAllStandardOutput();
    EXPECT_EQ(said, "Tarvex is already running: its window is brought forward.\n");

    EXPECT_EQ(first.state(), QProcess::Running) << "the first start goes on";
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(30000));
    // Its end gives up the socket for the next first start.
    EXPECT_FALSE(QFileInfo::exists(socket));
}
