/*
 * Plays the user for code under test. Each UiPort call is recorded in a public member, and answers
 * come from queues the test fills beforehand, taken from the front. When a queue is empty, a fixed
 * fallback is used.
 */
#include "support/ScriptedUiPort.h"

namespace tarvex::test {

MsgAnswer ScriptedUiPort::messageBox(MsgIcon icon, MsgButtons buttons, MsgAnswer defaultButton,
                                     const QString& title, const QString& text)
{
    messages.push_back({icon, buttons, title, text});
    // An Ok-only box asks nothing, so it takes no queued answer and queued answers line up with
    // real questions. With none queued, the caller's default button is returned.
    if (buttons == MsgButtons::Ok)
        return MsgAnswer::Ok;
    if (answers.empty())
        return defaultButton;
    const MsgAnswer a = answers.front();
    answers.pop_front();
    return a;
}

FileDialogResult ScriptedUiPort::openFileDialog(const FileDialogSpec& request)
{
    fileRequests.push_back(request);
    if (fileAnswers.empty())
        return {};
    FileDialogResult r = fileAnswers.front();
    fileAnswers.pop_front();
    return r;
}

FileDialogResult ScriptedUiPort::saveFileDialog(const FileDialogSpec& request)
{
    // Shares the open dialog's queue and request log, so fileRequests counts saves and opens
    // together.
    return openFileDialog(request);
}

bool ScriptedUiPort::printDialog(QPrinter&, bool, bool& selectionOnly)
{
    selectionOnly = printSelectionOnly;
    if (printAnswers.empty())
        return false;
    const bool r = printAnswers.front();
    printAnswers.pop_front();
    return r;
}

bool ScriptedUiPort::printSetupDialog(QPrinter&)
{
    return true;
}

int ScriptedUiPort::execModal(QDialog& dialog)
{
    ++dialogsShown;
    // Rejected is set first, so a script that clicks nothing still yields a rejection.
    dialog.setResult(QDialog::Rejected);
    if (dialogScripts.empty())
        return QDialog::Rejected;
    auto script = std::move(dialogScripts.front());
    dialogScripts.pop_front();
    script(dialog);
    return dialog.result();
}

void ScriptedUiPort::showHelp(const QString&, int contextId)
{
    helpRequests.push_back(contextId);
}

void ScriptedUiPort::setHourglass(bool on)
{
    if (on) {
        ++hourglassOn;
        hourglassShown = true;
    } else {
        // Turning it off clears the count at once, however often it was turned on; hourglassShown
        // stays set.
        hourglassOn = 0;
    }
}

bool ScriptedUiPort::startProgram(const QString& program, const QStringList& arguments)
{
    started.push_back({program, arguments});
    return startSucceeds;
}

void ScriptedUiPort::endProgram(int code)
{
    endCodes.push_back(code);
    // Throws after recording, so nothing after the call runs in the caller.
    throw ProgramEnded{code};
}

QStringList ScriptedUiPort::texts() const
{
    QStringList out;
    for (const auto& m : messages)
        out << m.title + QStringLiteral(": ") + m.text;
    return out;
}

FileDialogResult ScriptedUiPort::chosen(const QString& path, bool extensionDiffers)
{
    FileDialogResult r;
    // Set explicitly so the result reads as a choice, unlike the default-constructed result
    // returned when the queue is empty.
    r.cancelled = false;
    r.path = path;
    r.extensionDiffers = extensionDiffers;
    return r;
}

}  // namespace tarvex::test
