/*
 * Runs the command-line program. It sets the application identity, wraps standard output, error
 * and input in streams, and passes the arguments to runCli. The exit code then depends on both the
 * command's result and on whether everything it wrote actually reached standard output.
 */
#include "cli/Command.h"
#include "cli/StandardOutput.h"
#include "util/AtomicFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvex"));
    QCoreApplication::setApplicationName(QStringLiteral("tarvex-cli"));
    tarvex::cli::StandardOutput out(STDOUT_FILENO);
    QTextStream outText(&out);
    QTextStream errText(stderr);
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    in.setObjectName(QStringLiteral("standard input"));
    // Whether standard error and standard input are terminals is passed along with the streams, so
    // the command can adapt to each.
    tarvex::cli::Streams io{out, outText, errText, ::isatty(STDERR_FILENO) == 1, &in, ::isatty(STDIN_FILENO) == 1};
    int code = tarvex::cli::runCli(QCoreApplication::arguments(), io);
    // Buffered text must reach the output device before finish() reports whether writing
    // succeeded.
    outText.flush();
    // A reader that went away (a closed pipe) is a quiet end; any other lost
    // output is a failure, whatever the command thought.
    const int failure = out.finish();
    if (failure != 0 && failure != EPIPE) {
        errText << "tarvex-cli: cannot write to standard output: " << tarvex::systemReason(failure) << Qt::endl;
        // Only a successful result is turned into a failure; a command's own failure code is kept
        // as it is.
        if (code == tarvex::cli::ExitOk)
            code = tarvex::cli::ExitFailed;
    }
    errText.flush();
    return code;
}
