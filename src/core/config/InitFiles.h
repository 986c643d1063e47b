#pragma once
#include <QString>

namespace tarvex {

class App;

// Where the program directory of an executable named Remote lies when its
// Remote.ini does not say.
extern const QString RemoteDefaultProgramPath;

void InitFiles(App& app);
QString InitGetINIData(App& app, const QString& fileName, const QString& section, const QString& key,
                       const QString& defaultValue);

// The user data directory's seed files, in the order they are copied.
extern const char* const SeedFilesIfPresent[6];
extern const char* const SeedFilesAlways[12];

}  // namespace tarvex
