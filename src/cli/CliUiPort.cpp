/*
 * Stands in for the desktop's dialogs on the command line. Messages go to standard error,
 * questions get the fixed answerYes, and file dialogs return chosenFile. endProgram turns into a
 * ProgramEnded exception that Command::execute catches.
 */
#include "cli/CliUiPort.h"

#include "database/engine/Postgres.h"

#include <QFileInfo>

namespace tarvex::cli {

MsgAnswer CliUiPort::messageBox(MsgIcon icon, MsgButtons buttons, MsgAnswer defaultButton, const QString& title,
                                const QString& text)
{
    // Any buttons other than Ok or OkCancel make a question.
    const bool question = buttons != MsgButtons::Ok && buttons != MsgButtons::OkCancel;
    const bool problem = icon == MsgIcon::Warning || icon == MsgIcon::Critical;
    if (problem)
        ++problems;
    // Problems are always printed and counted; information is printed only with showInformation.
    if (problem || question || showInformation) {
        QString shown = text;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        err_ << "tarvex-cli: " << (problem && showTitles && !title.isEmpty() ? title + QStringLiteral(": ") : QString()) << shown
             << Qt::endl;
    }
    // A non-question returns its default button, except that Cancel becomes Ok, so an OkCancel box
    // is always answered Ok.
    if (!question)
        return defaultButton == MsgAnswer::Cancel ? MsgAnswer::Ok : defaultButton;
    const MsgAnswer answer = answerYes ? MsgAnswer::Yes : MsgAnswer::No;
    err_ << "tarvex-cli: answered " << (answerYes ? "Yes" : "No") << Qt::endl;
    return answer;
}

FileDialogResult CliUiPort::choose(const FileDialogSpec& request, bool forSaving)
{
    FileDialogResult r;
    if (chosenFile.isEmpty())
        return r;
    // Saving over an existing file needs answerYes; without it the refusal counts as a problem and
    // the dialog returns its result unchanged.
    if (forSaving && QFileInfo::exists(chosenFile) && !answerYes) {
        ++problems;
        err_ << "tarvex-cli: " << chosenFile << " exists; give --replace to replace it" << Qt::endl;
        return r;
    }
    r.cancelled = false;
    r.path = chosenFile;
    // A server's database has no file name to end in .MDB.
    r.extensionDiffers = !request.defaultExt.isEmpty() && !db::pg::isConnectionString(chosenFile)
                         && QFileInfo(chosenFile).suffix().compare(request.defaultExt, Qt::CaseInsensitive) != 0;
    return r;
}

FileDialogResult CliUiPort::openFileDialog(const FileDialogSpec& request)
{
    return choose(request, false);
}

FileDialogResult CliUiPort::saveFileDialog(const FileDialogSpec& request)
{
    return choose(request, true);
}

void CliUiPort::endProgram(int code)
{
    throw ProgramEnded{code};
}

}  // namespace tarvex::cli
