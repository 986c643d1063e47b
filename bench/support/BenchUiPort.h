#pragma once
// A silent UiPort for benchmarks: no dialog is ever shown.
#include "common/UiPort.h"

namespace tarvex::bench {

class BenchUiPort : public UiPort {
public:
    int messages = 0;
    // A question answered Yes instead of its default, when set.
    bool answerYes = false;
    MsgAnswer messageBox(MsgIcon, MsgButtons buttons, MsgAnswer defaultButton, const QString&, const QString&) override
    {
        ++messages;
        return answerYes && buttons == MsgButtons::YesNo ? MsgAnswer::Yes : defaultButton;
    }
    FileDialogResult openFileDialog(const FileDialogSpec&) override { return {}; }
    FileDialogResult saveFileDialog(const FileDialogSpec&) override { return {}; }
    bool printDialog(QPrinter&, bool, bool&) override { return false; }
    bool printSetupDialog(QPrinter&) override { return false; }
    int execModal(QDialog&) override { return 0; }
    void showHelp(const QString&, int) override {}
    void setHourglass(bool) override {}
    bool startProgram(const QString&, const QStringList&) override { return true; }
    void endProgram(int code) override { throw ProgramEnded{code}; }
};

}  // namespace tarvex::bench
