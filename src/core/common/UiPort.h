#pragma once
// Everything the program asks of the desktop goes through this interface, so
// that every flow, including the ones that end the program, runs headless in tests.
#include <QString>
#include <QStringList>

class QDialog;
class QPrinter;

namespace tarvex {

enum class MsgIcon { None, Information, Warning, Critical, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No };

struct FileDialogSpec {
    QString title;
    QString filter;          // "Description|*.EXT|..." pairs as the suite writes them
    int filterIndex = 1;     // 1-based
    QString initialDir;
    QString fileName;        // proposed name
    QString defaultExt;      // without the dot
    bool fileMustExist = false;
    bool overwritePrompt = false;
};

struct FileDialogResult {
    bool cancelled = true;
    QString path;
    bool extensionDiffers = false;  // the chosen name's extension is not defaultExt
};

// Thrown by a test port's endProgram so a test can see that a flow ended the program.
struct ProgramEnded {
    int code = 0;
};

class UiPort {
public:
    virtual ~UiPort() = default;

    virtual MsgAnswer messageBox(MsgIcon icon, MsgButtons buttons, MsgAnswer defaultButton,
                                 const QString& title, const QString& text) = 0;
    MsgAnswer message(MsgIcon icon, const QString& title, const QString& text)
    {
        return messageBox(icon, MsgButtons::Ok, MsgAnswer::Ok, title, text);
    }

    virtual FileDialogResult openFileDialog(const FileDialogSpec& request) = 0;
    virtual FileDialogResult saveFileDialog(const FileDialogSpec& request) = 0;

    // Returns false on cancel. On acceptance the printer is set up and
    // selectionOnly tells whether only the selection is to be printed.
    virtual bool printDialog(QPrinter& printer, bool hasSelection, bool& selectionOnly) = 0;
    virtual bool printSetupDialog(QPrinter& printer) = 0;

    // Shows one of the program's own dialogs modally; returns its result code.
    virtual int execModal(QDialog& dialog) = 0;

    // contextId < 0 opens the help at its contents.
    virtual void showHelp(const QString& helpFile, int contextId) = 0;

    virtual void setHourglass(bool on) = 0;

    // Starts a program without waiting and without a shell.
    virtual bool startProgram(const QString& program, const QStringList& arguments) = 0;

    // Ends the process at once. The Qt port does not return; the test port throws ProgramEnded.
    virtual void endProgram(int code) = 0;
};

}  // namespace tarvex
