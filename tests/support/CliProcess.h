#pragma once
// tarvex-cli run as the built program, in a process of its own: settings and
// data folders of the test's own, and what it printed.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarvex::test {

struct ProcessResult {
    int code = -1;  // -1: did not end normally
    QByteArray out;
    QString err;
};

struct CliProcess {
    QString configHome;        // XDG_CONFIG_HOME
    QString dataHome;          // XDG_DATA_HOME
    QString programDir;        // TARVEX_PROGRAM_DIR; "" takes it out of the environment
    QString workingDirectory;  // "" for the test's own

    // Started, not waited for; finish() takes it.
    std::unique_ptr<QProcess> start(const QStringList& args) const;
    // Run to its end, with input on its standard input.
    ProcessResult run(const QStringList& args, const QByteArray& input = {}) const;
    static ProcessResult finish(std::unique_ptr<QProcess> p);
};

// Copies the sample program directory's files into dir (made when missing);
// false when one could not be copied.
bool copySampleProgramDir(const QString& dir);

}  // namespace tarvex::test
