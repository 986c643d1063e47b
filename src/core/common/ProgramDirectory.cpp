/*
 * Finds the program directory and, when needed, creates it. chooseProgramDirectory tries a fixed
 * order of sources. Only when none applies does it offer to copy the installed sample into the
 * data folder through copySampleDirectory. It then stores the target in the settings, so later
 * starts take the remembered step instead. The helpers read the --program-dir option and test a
 * folder for MARLIX.INI.
 */
#include "common/ProgramDirectory.h"

#include "common/UiPort.h"
#include "util/Misc.h"

#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tarvex {

QString programDirOption(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption dir(QStringLiteral("program-dir"), QString(), QStringLiteral("DIR"));
    parser.addOption(dir);
    // Qt's own options and anything else are not this routine's to judge.
    parser.parse(arguments);
    // Empty when the option is absent; if it is given more than once, the last value wins.
    return parser.value(dir);
}

QString installedSampleDir(const QString& exeDir)
{
    // For example, exeDir /usr/bin gives /usr/share/tarvex/sample once cleanPath resolves the
    // "..".
    return QDir::cleanPath(exeDir + QStringLiteral("/../share/tarvex/sample"));
}

bool holdsConfiguration(const QString& dir)
{
    // Without this check an empty folder would make the lookup start at "/".
    if (dir.isEmpty())
        return false;
    // isFile rules out a directory that happens to carry that name.
    return QFileInfo(findNoCase(dir + u'/', QStringLiteral("MARLIX.INI"))).isFile();
}

QString defaultSetUpDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tarvex/Tarvex");
}

bool copySampleDirectory(const QString& sample, const QString& target, QString* error, int* copied, int* kept)
{
    // Counters start at zero, so after a failure they show only what this call managed before
    // stopping.
    if (copied)
        *copied = 0;
    if (kept)
        *kept = 0;
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QDir from(sample);
    if (!from.exists())
        return fail(QStringLiteral("%1 does not exist").arg(sample));
    // mkpath also succeeds when target already exists, which lets a second set-up proceed.
    if (!QDir().mkpath(target))
        return fail(QStringLiteral("Unable to create %1").arg(target));
    // Hidden entries are included, and directories are listed too, so empty sample folders are
    // recreated.
    QDirIterator it(sample, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // The relative path keeps the layout, for example sample/data/a.mdb becomes
        // target/data/a.mdb.
        const QString to = QDir(target).filePath(from.relativeFilePath(entry.filePath()));
        if (entry.isDir()) {
            if (!QDir().mkpath(to))
                return fail(QStringLiteral("Unable to create %1").arg(to));
            continue;
        }
        // An existing file is never replaced; it is only counted as kept.
        if (QFileInfo::exists(to)) {
            if (kept)
                ++*kept;
            continue;
        }
        QFile source(entry.filePath());
        // A failed copy stops the whole run; files copied before it stay in place.
        if (!source.copy(to))
            return fail(QStringLiteral("Unable to copy %1 to %2: %3").arg(entry.filePath(), to, source.errorString()));
        if (copied)
            ++*copied;
        // Packaged files are read-only; the copy is the user's to change.
        QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    }
    return true;
}

QString chooseProgramDirectory(UiPort& ui, QSettings& settings, const ProgramDirSources& sources)
{
    // The option and the environment are taken as given without checking for MARLIX.INI; start-up
    // reports a missing one.
    if (!sources.option.isEmpty())
        return QDir(sources.option).absolutePath();
    if (!sources.environment.isEmpty())
        return QDir(sources.environment).absolutePath();
    // The executable's folder is returned unchanged, not made absolute.
    if (holdsConfiguration(sources.exeDir))
        return sources.exeDir;
    const QString remembered = settings.value(QLatin1String(ProgramDirectoryKey)).toString();
    if (holdsConfiguration(remembered))
        return remembered;
    // Without a usable sample or a place to copy it, the executable's folder is returned so that
    // start-up names the missing file.
    if (sources.installedSample.isEmpty() || !holdsConfiguration(sources.installedSample)
        || sources.dataDir.isEmpty())
        return sources.exeDir;

    const QString target = QDir(sources.dataDir).absolutePath();
    const QString question =
        QStringLiteral("Tarvex has no program directory yet (%1 holds no MARLIX.INI).\n\n"
                       "Set one up in %2 from the installed sample configuration?")
            .arg(QDir::toNativeSeparators(sources.exeDir), QDir::toNativeSeparators(target));
    // Without a program directory start-up could only name a missing data
    // file; the user is told the ways to give one instead.
    const QString ways =
        QStringLiteral("Start Tarvex with --program-dir DIR (or set TARVEX_PROGRAM_DIR=DIR) to use a folder that "
                       "holds MARLIX.INI and the instrument data files, or run \"tarvex-cli init\" to set one up "
                       "in %1 (\"tarvex-cli init --program-dir DIR\" for another folder); Tarvex finds it at its "
                       "next start.")
            .arg(QDir::toNativeSeparators(target));
    // Yes is the default button; every other answer ends the program with the ways to give a
    // directory.
    if (ui.messageBox(MsgIcon::Question, MsgButtons::YesNo, MsgAnswer::Yes, QStringLiteral("Tarvex"), question)
        != MsgAnswer::Yes) {
        ui.message(MsgIcon::Information, QStringLiteral("Tarvex"),
                   QStringLiteral("Tarvex has no program directory and ends now.\n\n") + ways);
        // An empty result tells the caller to end the program.
        return {};
    }
    QString error;
    if (!copySampleDirectory(sources.installedSample, target, &error)) {
        ui.message(MsgIcon::Critical, QStringLiteral("Tarvex"),
                   QStringLiteral("Unable to set up the program directory: %1\n\n").arg(error) + ways);
        return {};
    }
    settings.setValue(QLatin1String(ProgramDirectoryKey), target);
    // The setting is written at once, so the remembered folder survives even if the program ends
    // soon after.
    settings.sync();
    return target;
}

}  // namespace tarvex
