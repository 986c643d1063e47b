#pragma once
#include "common/UiPort.h"

#include <functional>

class QFileDialog;

namespace tarvex {

class QtUiPort : public UiPort {
public:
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

    // Runs before the process ends (closes files, releases the instance lock).
    std::function<void()> beforeExit;

    // "Description|*.A;*.B|..." as the suite writes filters, in Qt's form.
    static QStringList qtFilters(const QString& filter);
    // Sets a Qt file dialog up for a request: title, mode, filters, folder, proposed name.
    static void setUpFileDialog(QFileDialog& dialog, const FileDialogSpec& request, bool save);

private:
    FileDialogResult fileDialog(const FileDialogSpec& request, bool save);

    int hourglassDepth_ = 0;
};

}  // namespace tarvex
