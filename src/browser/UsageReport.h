#pragma once
// Hours of use over the searched records: to the log pane and to USER.OUT.
#include <QString>
#include <vector>

class QIODevice;

namespace tarvex {

class App;

struct HoursPair {
    QString value;  // as first met
    float hours = 0.0f;
    QString key;    // the value as values are compared: trimmed, upper case
};
using HoursList = std::vector<HoursPair>;

// "####.000": no leading zero, three decimals (0.25 gives .250).
QString formatHours(float hours);

void UserFormAddCustomFieldHours(App& app, float hours, const QString& value1, const QString& value2,
                                 const QString& value3, HoursList lists[3]);
// Writes the report; the output device must be open for writing.
void UserCalculateUsage(App& app, QIODevice& out);
// The Calculate Usage command: USER.OUT in UserDataDirectory, the report,
// and where it was saved.
void runUsageReport(App& app);

}  // namespace tarvex
