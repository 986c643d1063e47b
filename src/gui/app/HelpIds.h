#pragma once
// Help context ids, centring windows and the program icons.
#include <QIcon>
#include <QString>
#include <cstdint>

class QWidget;

namespace tarvex {

class App;

inline constexpr int ProgramIconCount = 21;
inline constexpr int ProgramNameCount = 20;
inline constexpr int GeneralIconPosition = 7;
// The suite's programs in the order of their icons; Tarvex is the third.
extern const char* const ProgramIconNames[ProgramNameCount];

// The help context id of a window from MARLIXHLP.INI (section: the
// executable's base name; MainWindow is every window's default); 1 without it.
std::int16_t IOGetHelpContextID(App& app, const QString& windowName);
void MiscCenterForm(App& app, QWidget& window);
void MiscLoadIcon(App& app, QWidget& window);

// The icon list's position (1 to 20) of a program name, or the general icon's.
int programIconPosition(const QString& programName);
// The icon at a position 1 to 21, drawn once and kept.
QIcon programIcon(int position);
// The icon carrying a program's name as its key; the general one for others.
QIcon programIconNamed(const QString& name);

// Looks the window's help id up now; F1 in the window then opens the help
// file at it. The id is also kept as the window's "helpContextId" property.
void installHelpKey(App& app, QWidget& window, const QString& windowName);

}  // namespace tarvex
