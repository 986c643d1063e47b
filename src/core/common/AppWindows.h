#pragma once
// What the core asks of the program's windows, when it has any. The GUI
// implements it; the command line and most tests have none, and the core
// then only keeps its state and writes the disk log.
#include <QString>

namespace tarvex {

// The look of the log text as the settings give it.
struct LogStyle {
    QString fontName;
    int fontSize = 0;
    bool bold = false;
    bool operator==(const LogStyle&) const = default;
};

// The log pane as the log writer feeds it.
class LogView {
public:
    virtual ~LogView() = default;
    // The text length as the trim rule counts it: a line end is two characters.
    virtual qsizetype length() = 0;
    // Removes up to n characters, counted as length() counts them, from the start.
    virtual void trimFront(qsizetype n) = 0;
    // Appends text; it may be shown at the next settle rather than at once.
    virtual void append(const QString& text, const LogStyle& style) = 0;
    // Brings what is shown up to date with every append and trim.
    virtual void settle() = 0;
    // Caret at the end with an empty selection, and the style for typing.
    virtual void placeCaretAtEnd(const LogStyle& style) = 0;
    // The style read from the settings at start-up, for text typed from now
    // on; a font name counts only when an installed family matches it exactly.
    virtual void applyStartupStyle(const LogStyle& style) = 0;
};

class AppWindows {
public:
    virtual ~AppWindows() = default;
    // The log pane, or nullptr while there is none.
    virtual LogView* logView() = 0;
    // The disk log was opened or closed (the menu's check mark follows it).
    virtual void diskLogChanged(bool open) = 0;
    // DebugMode and ExtendedFormat as the settings set them at start-up.
    virtual void outputOptionsChanged(bool debugMode, bool extendedFormat) = 0;
    // Loads a database's file information and shows it in the File
    // Information dialog; false when the file was refused.
    // shownAs, when given, is the name shown for fileName (a file being made under a temporary name).
    virtual bool showFileInformation(int type, QString& fileName, const QString& shownAs = {}) = 0;
    // The open user database changed: menus and caption follow it.
    virtual void databaseChanged() = 0;
    // Closes the windows while the state they show still stands.
    virtual void closeAll() = 0;
};

}  // namespace tarvex
