#pragma once
#include <QString>

namespace tarvex {

class App;

// The start-up sequence run at the main window's first activation. The
// configuration steps and the caption update end the program when they fail;
// a failure to open the default database leaves the program running without
// the search window.
void runStartupSequence(App& app);

// The database opened at start-up: --db, else the user's start-up server
// database; "" for USER.MDB of the program directory.
QString startupDatabaseName(App& app);
// Opens it as the start-up sequence does; a server that cannot be reached
// leaves the window read-only on it until the server answers.
void openStartupDatabase(App& app, QString name);

// The start-up values and instrument data, read again before New and Import.
void reloadStartupData(App& app);

// The INI file, then the start-up data; a configuration found invalid ends
// the program. Run at start-up and before New and Import.
void readConfiguration(App& app);

// Binds the search window to the open database (rebuilding its list when
// rebuild is 1) and shows it beside the main window.
void showSearchWindow(App& app, int rebuild);

}  // namespace tarvex
