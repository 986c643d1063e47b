#include "cli/Command.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvex"));
    QCoreApplication::setApplicationName(QStringLiteral("tarvex-cli"));
    QFile out;
    out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    QTextStream outText(&out);
    QTextStream errText(stderr);
    tarvex::cli::Streams io{out, outText, errText, ::isatty(STDERR_FILENO) == 1};
    const int code = tarvex::cli::runCli(QCoreApplication::arguments(), io);
    outText.flush();
    errText.flush();
    return code;
}
