/*
 * Starts a copy of the running test executable that runs one test, with its own environment. It
 * collects the child's standard output in output_ and scans it line by line for progress lines. It
 * can send the child a signal or wait for it to end. The child writes its progress lines with
 * childSay(), and the parent's waitForLine() reads them. The destructor kills a child that is
 * still running, so a failed test leaves no process behind.
 */
#include "support/ChildTest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdio>

#include <sys/wait.h>

namespace tarvex::test {

ChildTest::ChildTest(const QString& testName, const std::map<QString, QString>& env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const auto& [k, v] : env)
        e.insert(k, v);
    // The child draws no window unless the caller asks for another platform.
    if (!env.count(QStringLiteral("QT_QPA_PLATFORM")))
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_.setProcessEnvironment(e);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The DISABLED_ flag makes gtest run the named test even though it is disabled, and the filter
    // makes it run only that test.
    process_.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=") + testName, QStringLiteral("--gtest_also_run_disabled_tests")});
    process_.waitForStarted();
}

ChildTest::~ChildTest()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

bool ChildTest::waitForLine(const QByteArray& prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // scanned is local, so each call rescans output_ from its start: a line printed before an
    // earlier call also satisfies the prefix.
    qsizetype scanned = 0;
    for (;;) {
        output_ += process_.readAllStandardOutput();
        while (true) {
            // Only complete lines are tested. With "ready\nwri" and prefix "writ", "ready" fails,
            // scanned becomes 6, and the partial "wri" waits for more output.
            const qsizetype end = output_.indexOf('\n', scanned);
            if (end < 0)
                break;
            if (output_.mid(scanned, end - scanned).startsWith(prefix))
                return true;
            scanned = end + 1;
        }
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
            // What the child printed last may still be in the pipe.
            const QByteArray rest = process_.readAllStandardOutput();
            if (rest.isEmpty())
                return false;
            output_ += rest;
            continue;
        }
        // Each wait lasts at most 200 ms and at least 1 ms, so the process state and the deadline
        // are checked again often.
        process_.waitForReadyRead(int(std::min<qint64>(200, std::max<qint64>(1, deadline.remainingTime()))));
    }
}

void ChildTest::signal(int signal)
{
    ::kill(pid_t(process_.processId()), signal);
}

int ChildTest::waitForEnd(int timeoutMs)
{
    // Both codes are negative, so they cannot be mistaken for the exit code of a normal end.
    if (!process_.waitForFinished(timeoutMs))
        return -1000;
    output_ += process_.readAllStandardOutput();
    if (process_.exitStatus() == QProcess::CrashExit)
        return -9999;  // QProcess does not tell which signal; callers that need it use the exit code
    return process_.exitCode();
}

QString offscreenWithScreen(const QString& configFile, QSize size)
{
    QFile f(configFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(configFile));
    // The offscreen platform reads this JSON to learn the size of its single screen.
    f.write(QStringLiteral(R"({"screens":[{"name":"s","x":0,"y":0,"width":%1,"height":%2,"logicalDpi":96}]})")
                .arg(size.width())
                .arg(size.height())
                .toUtf8());
    return QStringLiteral("offscreen:configfile=") + configFile;
}

QString childValue(const char* name)
{
    return qEnvironmentVariable(name);
}

void childSay(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // The flush makes the line reach the parent's pipe now, instead of waiting in stdout's buffer.
    std::fflush(stdout);
}

}  // namespace tarvex::test
