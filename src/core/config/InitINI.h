#pragma once
// Reads the suite INI file (IniFileName) into app.ini, checking every value:
// a bad value is repaired with a warning or ends the program after one.
#include <QString>
#include <optional>
#include <span>

namespace tarvex {

class App;

// Reads every section in the suite's order. Clears ErrorFlag on entry; an
// unexpected fault (such as a 16-bit overflow) shows an error box titled
// "InitINI" and sets ErrorFlag, and the caller ends the program. Bad values
// that end the program do so from inside, after their warning.
void InitINI(App& app);

// Splits a comma-separated list into table entries 1 to count (entry 0 is
// not used). Items are not trimmed; entries past the last item keep their
// content; items past count are ignored. An entry past the table's end is a
// fault. Clears ErrorFlag on entry and sets it on failure.
void InitParseStringToString(App& app, const QString& text, int count, std::span<QString> table);
void InitParseStringToReal(App& app, const QString& text, int count, std::span<float> table);

// The suite's number rule: blanks, tabs and line feeds are dropped, then the
// leading number is read (sign, digits, "." and digits, E or D exponent, or
// &H / &O whole numbers); 0 when there is none. Nothing when the number does
// not fit single precision.
std::optional<float> readSingle(QStringView text);

}  // namespace tarvex
