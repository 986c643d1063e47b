#pragma once
// The command line's answer to everything the core asks of the desktop:
// messages go to standard error, questions and file choices are answered
// from the command's options, and nothing waits for a person.
#include "common/UiPort.h"

#include <QTextStream>

namespace tarvex::cli {

class CliUiPort : public UiPort {
public:
    explicit CliUiPort(QTextStream& err) : err_(err) {}

    // Information messages are shown only when asked for (check, --verbose):
    // a successful command prints its result and nothing else.
    bool showInformation = false;
    // The answer to a Yes/No question; also whether an existing file may be replaced.
    bool answerYes = false;
    // The file every file dialog chooses; empty: the dialog is cancelled.
    QString chosenFile;
    // The routine a problem came from, before its text (--verbose): a person
    // or a script needs the text; the routine is for whoever mends it.
    bool showTitles = false;
    // Messages of warning or error level shown so far.
    int problems = 0;

    MsgAnswer messageBox(MsgIcon icon, MsgButtons buttons, MsgAnswer defaultButton, const QString& title,
                         const QString& text) override;
    FileDialogResult openFileDialog(const FileDialogSpec& request) override;
    FileDialogResult saveFileDialog(const FileDialogSpec& request) override;
    bool printDialog(QPrinter&, bool, bool&) override { return false; }
    bool printSetupDialog(QPrinter&) override { return false; }
    int execModal(QDialog&) override { return 0; }
    void showHelp(const QString&, int) override {}
    void setHourglass(bool) override {}
    bool startProgram(const QString&, const QStringList&) override { return false; }
    // Throws ProgramEnded: the command ends with the code.
    void endProgram(int code) override;

private:
    FileDialogResult choose(const FileDialogSpec& request, bool forSaving);
    QTextStream& err_;
};

}  // namespace tarvex::cli
