#pragma once
// The shared column formats, the X-ray line names and the small look-ups of
// the start-up readers.
#include <QString>
#include <span>

namespace tarvex {

class App;

// "@@@@@@@@": right-aligned in 8 positions; a longer text stays whole.
QString TextColumn8(const QString& text);
// n "@" then "!": left-aligned in n positions (16, 22 or 32).
QString LeftTextColumn(const QString& text, int width);
inline QString LeftTextColumn16(const QString& t) { return LeftTextColumn(t, 16); }
inline QString LeftTextColumn22(const QString& t) { return LeftTextColumn(t, 22); }
inline QString LeftTextColumn32(const QString& t) { return LeftTextColumn(t, 32); }
// NumberColumn8(decimals): "#######." to ".0000000": rounded to that many
// decimals, no zero before the separator, the separator always shown.
QString NumberColumn8(double value, int decimals);

extern const QString XrayLineNames[7];  // entries 1 to 6

// Position 1 to count of the first entry equal to text, both trimmed and
// case ignored; 0 when none or count <= 0. The list's entry 0 is unused.
int IPOS1(App& app, int count, const QString& text, std::span<const QString> list);
int ipos1(int count, const QString& text, std::span<const QString> list);

// A number right-aligned in 8 positions with as many decimals as fit.
QString MiscAutoFormat(App& app, float value);
QString autoFormat(float value);

}  // namespace tarvex
