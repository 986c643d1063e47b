#pragma once
// A UiPort for tests: every message is recorded, answers are queued in
// advance, and ending the program throws ProgramEnded.
#include "common/UiPort.h"

#include <QString>
#include <QStringList>
#include <QDialog>
#include <deque>
#include <functional>
#include <vector>

namespace tarvex::test {

struct RecordedMessage {
    MsgIcon icon;
    MsgButtons buttons;
    QString title;
    QString text;
};

struct StartedProgram {
    QString program;
    QStringList arguments;
};

class ScriptedUiPort : public UiPort {
public:
    std::vector<RecordedMessage> messages;
    std::deque<MsgAnswer> answers;              // for questions; Ok when empty
    std::deque<FileDialogResult> fileAnswers;   // cancelled when empty
    std::vector<FileDialogSpec> fileRequests;
    std::deque<bool> printAnswers;              // cancelled when empty
    bool printSelectionOnly = false;
    std::vector<int> helpRequests;
    // Each modal dialog runs the next script (which may click its buttons)
    // and returns the dialog's result; with none queued it is rejected.
    std::deque<std::function<void(QDialog&)>> dialogScripts;
    int dialogsShown = 0;
    std::vector<StartedProgram> started;
    bool startSucceeds = true;
    int hourglassOn = 0;
    bool hourglassShown = false;
    std::vector<int> endCodes;

    MsgAnswer messageBox(MsgIcon icon, MsgButtons buttons, MsgAnswer defaultButton, const QString& title,
                         const QString& text) override;
    FileDialogResult openFileDialog(const FileDialogSpec& request) override;
    FileDialogResult saveFileDialog(const FileDialogSpec& request) override;
    bool printDialog(QPrinter& printer, bool hasSelection, bool& selectionOnly) override;
    bool printSetupDialog(QPrinter& printer) override;
    int execModal(QDialog& dialog) override;
    void showHelp(const QString& helpFile, int contextId) override;
    void setHourglass(bool on) override;
    bool startProgram(const QString& program, const QStringList& arguments) override;
    void endProgram(int code) override;

    // "title: text" of every message, for readable assertions.
    QStringList texts() const;
    static FileDialogResult chosen(const QString& path, bool extensionDiffers = false);
};

}  // namespace tarvex::test
