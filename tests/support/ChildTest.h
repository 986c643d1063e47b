#pragma once
// Runs one disabled test of the running test executable in a child process,
// so that a test can kill a writer at any moment (SIGKILL) or end it with a
// signal and then look at what it left on disk. The child reports progress as
// lines on standard output; the parent waits for them.
#include <QByteArray>
#include <QProcess>
#include <QSize>
#include <QString>
#include <map>

namespace tarvex::test {

class ChildTest {
public:
    // testName: "Suite.DISABLED_Name"; env: variables added for the child.
    ChildTest(const QString& testName, const std::map<QString, QString>& env);
    ~ChildTest();

    // Waits until the child has printed a line that starts with prefix;
    // false on time-out or when the child ended first.
    bool waitForLine(const QByteArray& prefix, int timeoutMs = 60000);
    // Every line printed so far.
    QByteArray output() const { return output_; }
    qint64 pid() const { return process_.processId(); }
    void signal(int signal);
    // Waits for the end; returns the exit code, or -signal when a signal ended it.
    int waitForEnd(int timeoutMs = 60000);

private:
    QProcess process_;
    QByteArray output_;
};

// QT_QPA_PLATFORM for a child whose offscreen screen has the given size; the
// screen's description is written to configFile.
QString offscreenWithScreen(const QString& configFile, QSize size);

// In the child: the value of a variable the parent gave.
QString childValue(const char* name);
// In the child: prints one progress line and flushes it.
void childSay(const QByteArray& line);

}  // namespace tarvex::test
