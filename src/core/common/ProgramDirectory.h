#pragma once
// Which folder is the program directory. A build keeps it beside the
// executable; an installed executable's folder holds no configuration, so the
// program offers a copy of the installed sample in the user's data folder and
// remembers it for later starts.
#include <QString>
#include <QStringList>

class QSettings;

namespace tarvex {

class UiPort;

// The folder named by --program-dir DIR (or --program-dir=DIR); empty without one.
QString programDirOption(const QStringList& arguments);

// Where a package puts the sample program directory, relative to the executable.
QString installedSampleDir(const QString& exeDir);

// Whether a folder holds the suite's MARLIX.INI, in any case.
bool holdsConfiguration(const QString& dir);

// Copies the sample's files and folders into target; files already there are
// kept, so a second set-up never overwrites a user's database. copied and
// kept, when given, count the files of each kind.
bool copySampleDirectory(const QString& sample, const QString& target, QString* error, int* copied = nullptr,
                         int* kept = nullptr);

// Where a set-up copy of the sample goes: the user's data folder of the
// window program, whichever of the two programs makes it.
QString defaultSetUpDir();

struct ProgramDirSources {
    QString option;           // --program-dir
    QString environment;      // TARVEX_PROGRAM_DIR
    QString exeDir;           // the executable's folder
    QString installedSample;  // installedSampleDir(exeDir)
    QString dataDir;          // where a set-up copy goes (the user's data folder)
};

// The settings key that remembers a program directory set up from the sample.
inline constexpr const char* ProgramDirectoryKey = "ProgramDirectory";

// The program directory, in this order: the command line, the environment,
// the executable's folder when it holds a configuration, the folder
// remembered from an earlier set-up, and otherwise (when an installed sample
// exists) a new copy of the sample, after asking. Without any of these the
// executable's folder, whose missing configuration start-up then reports.
// Empty when the user declined the copy or it failed: the program is to end;
// the message shown says how to give a program directory.
QString chooseProgramDirectory(UiPort& ui, QSettings& settings, const ProgramDirSources& sources);

}  // namespace tarvex
