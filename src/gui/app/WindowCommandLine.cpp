/*
 * Parses the desktop program's arguments in two passes. answerBeforeWindow() runs on the raw argv
 * and looks only for --help, -h and --version, while refuseUnknownArguments() and databaseOption()
 * run on what Qt leaves after taking its own options. All three start at index 1, past the program
 * name, and stop at "--". They step over the value after --program-dir and after a separate --db,
 * so a value spelled like an option is not read as one. Refusals come back with exit code 2 and a
 * hint to run --help on standard error; help and version use code 0 on standard output.
 */
#include "app/WindowCommandLine.h"

#include "Version.h"


namespace tarvex {
namespace {

// Printed as it stands by answerBeforeWindow after conversion with fromLatin1, so it must hold
// Latin-1 text only.
const char* kHelp =
    "Usage: tarvex [--program-dir DIR] [--db DATABASE] [Qt options]\n"
    "       tarvex --help | --version\n"
    "\n"
    "Keeps an electron-microprobe laboratory's usage database: the runs on the instrument,\n"
    "their hours for billing, exchange files and the usage log.\n"
    "\n"
    "Options:\n"
    "  --program-dir DIR   The program directory with MARLIX.INI, the data files and USER.MDB\n"
    "                      (default: TARVEX_PROGRAM_DIR, else the executable's folder when it\n"
    "                      holds MARLIX.INI, else the one set up earlier; otherwise the program\n"
    "                      offers to set one up from the installed sample).\n"
    "  --db DATABASE       The user database to open instead of the program directory's\n"
    "                      USER.MDB: a file, or a database on a PostgreSQL server named by a\n"
    "                      connection string (postgresql://host/db?options=-csearch_path=NAME,\n"
    "                      \"host=... dbname=...\" or service=NAME; passwords from ~/.pgpass).\n"
    "  -h, --help          Shows this help.\n"
    "  --version           Shows the version.\n"
    "\n"
    "Qt options, among others:\n"
    "  -platform NAME      The window system plugin: xcb, wayland, offscreen (also QT_QPA_PLATFORM).\n"
    "  -display DISPLAY    The X display (xcb).\n"
    "  -style NAME         The widget style, such as Fusion.\n"
    "  -reverse            Lays the windows out right to left.\n"
    "\n"
    "Environment: TARVEX_PROGRAM_DIR (the program directory), QT_QPA_PLATFORM, TZ (local time).\n"
    "tarvex-cli works on the same database without a window; \"tarvex-cli init\" sets a program\n"
    "directory up without questions.\n";

const QString kProgramDir = QStringLiteral("--program-dir");
const QString kDb = QStringLiteral("--db");

// Every refusal has exit code 2 and goes to standard error, with nothing for standard output.
CommandLineAnswer wrong(const QString& what)
{
    return {2, {}, QStringLiteral("tarvex: %1\nTry \"tarvex --help\" for the options.\n").arg(what)};
}

}  // namespace

std::optional<CommandLineAnswer> answerBeforeWindow(const QStringList& arguments)
{
    // Qt's options are still present here, so an unknown word is passed over rather than refused;
    // only help and version produce an answer.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--"))
            break;
        // The folder named after --program-dir is a value, whatever it looks like.
        if (a == kProgramDir || a == kDb) {
            // So "--db --help" shows no help: --help is taken as the database's name.
            ++i;
            continue;
        }
        // The first of help or version wins: "--version --help" prints the version.
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            return CommandLineAnswer{0, QString::fromLatin1(kHelp), {}};
        if (a == QLatin1String("--version"))
            return CommandLineAnswer{0, QStringLiteral("tarvex %1\n").arg(QLatin1String(ProgramVersion)), {}};
    }
    return std::nullopt;
}

std::optional<CommandLineAnswer> refuseUnknownArguments(const QStringList& argumentsAfterQt)
{
    for (qsizetype i = 1; i < argumentsAfterQt.size(); ++i) {
        const QString& a = argumentsAfterQt[i];
        QString folder;
        // Both "--db NAME" and "--db=NAME" are accepted; a blank value, or a --db at the very end,
        // is refused.
        if (a == kDb || a.startsWith(kDb + u'=')) {
            // The separate form consumes the next argument whatever it is, so "--db -x" names the
            // database -x.
            const QString value = a == kDb ? (i + 1 < argumentsAfterQt.size() ? argumentsAfterQt[++i] : QString())
                                           : a.mid(kDb.size() + 1);
            if (value.trimmed().isEmpty())
                return wrong(QStringLiteral("%1 needs a database").arg(kDb));
            continue;
        }
        if (a == kProgramDir) {
            // The pre-increment moves to the value; reaching the end means the folder is missing.
            if (++i == argumentsAfterQt.size())
                return wrong(QStringLiteral("%1 needs a folder").arg(kProgramDir));
            folder = argumentsAfterQt[i];
        } else if (a.startsWith(kProgramDir + u'=')) {
            // Example: "--program-dir=/opt/lab" gives /opt/lab, while "--program-dir=" gives an
            // empty folder, which is refused below.
            folder = a.mid(kProgramDir.size() + 1);
        } else if (a == QLatin1String("--")) {
            // The end of the options: the window takes no other arguments.
            if (i + 1 < argumentsAfterQt.size())
                return wrong(QStringLiteral("unexpected argument \"%1\"").arg(argumentsAfterQt[i + 1]));
            break;
        } else if (a.startsWith(u'-') && a != QLatin1String("-")) {
            return wrong(QStringLiteral("unknown option \"%1\"").arg(a));
        } else {
            return wrong(QStringLiteral("unexpected argument \"%1\"").arg(a));
        }
        // Only the --program-dir forms reach this check; every other branch returns, breaks or
        // continues first.
        if (folder.isEmpty())
            return wrong(QStringLiteral("%1 names no folder").arg(kProgramDir));
    }
    return std::nullopt;
}

QString databaseOption(const QStringList& argumentsAfterQt)
{
    // The last --db wins: "--db a --db b" gives b.
    QString value;
    for (qsizetype i = 1; i < argumentsAfterQt.size(); ++i) {
        const QString& a = argumentsAfterQt[i];
        if (a == QLatin1String("--"))
            break;
        // The folder after --program-dir is stepped over, so a folder named --db is not read as
        // the option.
        if (a == kProgramDir)
            ++i;
        else if (a == kDb && i + 1 < argumentsAfterQt.size())
            value = argumentsAfterQt[++i];
        else if (a.startsWith(kDb + u'='))
            value = a.mid(kDb.size() + 1);
    }
    // Trimmed, so spaces around a quoted value are dropped before the value is returned.
    return value.trimmed();
}

QStringList argumentList(int argc, char* argv[])
{
    QStringList list;
    // Index 0, the program name, is kept so that the parsers above can start at 1.
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

}  // namespace tarvex
