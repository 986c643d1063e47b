#pragma once
// The search window's Calculate Usage command.
class QIODevice;

namespace tarvex {

class App;

// Calculate Usage: the search window's inputs, its list, then the report;
// the output device must be open for writing.
void UserCalculateUsage(App& app, QIODevice& out);
// The Calculate Usage command: USER.OUT in UserDataDirectory, the report,
// and where it was saved.
void runUsageReport(App& app);

}  // namespace tarvex
