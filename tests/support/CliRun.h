#pragma once
// Runs tarvex-cli in-process and keeps what it printed.
#include "cli/Command.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace tarvex::test {

struct CliResult {
    int code = -1;
    QByteArray out;
    QString err;
};

// arguments as typed after the program's name.
inline CliResult runCliInProcess(const QStringList& arguments)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString errText;
    QTextStream outText(&out);
    QTextStream err(&errText);
    cli::Streams io{out, outText, err, false};
    CliResult r;
    r.code = cli::runCli(QStringList{QStringLiteral("tarvex-cli")} + arguments, io);
    outText.flush();
    err.flush();
    r.out = out.data();
    r.err = errText;
    return r;
}

}  // namespace tarvex::test
