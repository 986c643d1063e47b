/*
 * Builds and shows the program's shared open or save dialog for a named text-file type, then
 * checks the name the user chose. A fixed table maps each known type to its filter description, a
 * proposed file name and read and write titles, and findFileType looks a type up in it.
 * IOGetFileName fills the dialog spec kept in app.CMDialog1 from that entry, the caller's name and
 * the user data directory, shows the dialog the mode asks for, and gives the chosen path back both
 * to the caller and to the dialog. For saves it then refuses read-only files and, in mode 1, names
 * that are not files; cancel and refusals leave by throwing.
 */
#include "exchange/FileDialogs.h"

#include "common/ErrorGuard.h"
#include "database/DatabaseFiles.h"

#include <QFile>
#include <QFileInfo>
#include <iterator>

namespace tarvex {
namespace {

// One row of the type table; proposeWhenReading decides whether an open dialog with no name given
// still proposes the untitled name.
struct FileType {
    const char* type;
    const char* description;
    const char* proposal;
    bool proposeWhenReading;
    const char* readTitle;
    const char* writeTitle;
};

// Every text-file type the suite's programs know.
const FileType kFileTypes[] = {
    {"DAT", "ASCII Data Files", "untitled.dat", true, "Open File To Read ASCII Data From",
     "Open File To Save ASCII Data To"},
    {"POS", "ASCII Position Files", "untitled.pos", true, "Open File To Import POS Position Data From",
     "Open File To Export POS Position Data To"},
    {"LEP", "LEP Position Files", "untitled.lep", true, "Open File To Import LEP Position Data From",
     "Open File To Export LEP Position Data To"},
    {"TXT", "Probe Text Files", "untitled.txt", true, "Open File To Import Probe Data From",
     "Open File To Export Probe Data To"},
    {"OUT", "Probe Output Files", "untitled.out", true, "Open File To Input Probe Data From",
     "Open File To Output Probe Data To"},
    {"XLS", "Excel Files", "untitled.xls", true, "Open File To Input Excel Data From",
     "Open File To Output Excel Data To"},
    {"GRD", "Grid Files", "untitled.grd", false, "Open File To Input Grid Data From",
     "Open File To Output Grid Data To"},
    {"AFA", "Marlix Condition Files", "untitled.afa", false, "Open File To Input Condition Data From",
     "Open File To Save Condition Data To"},
    {"PXP", "Pixmund Project Files", "untitled.pxp", false, "Open File To Input Project Data From",
     "Open File To Output Project Data To"},
    {"BMP", "Bitmap Image Files", "untitled.bmp", false, "Open File To Input Bitmap Image From",
     "Open File To Output Bitmap Image To"},
    {"PCC", "Probe Column Condition Files", "untitled.pcc", false, "Open File To Input Probe Column Condition From",
     "Open File To Output Probe Column Condition To"},
};

// Linear search on the upper-cased type, so "dat" finds the DAT row; an unknown type gives
// nullptr.
const FileType* findFileType(const QString& type)
{
    const QString upper = type.toUpper();
    for (const FileType& t : kFileTypes)
        if (upper == QLatin1String(t.type))
            return &t;
    return nullptr;
}

}  // namespace

// Cuts at the first dot only: "run.2.out" gives "run", while ".profile" and "noext" come back
// whole.
QString MiscGetFileNameNoExtension(App& app, const QString& fileName)
{
    return guarded(app, "MiscGetFileNameNoExtension", [&]() -> QString {
        const qsizetype dot = fileName.indexOf(u'.');
        if (dot > 0)
            return fileName.left(dot);
        return fileName;
    });
}

void IOGetFileName(App& app, int mode, const QString& fileType, QString& fileName)
{
    guarded(app, "IOGetFileName", [&] {
        // Only 0 and 1 (save) and 2 (open) exist; any other value is a Fault.
        if (mode < 0 || mode > 2)
            throw Fault(QStringLiteral("Invalid file dialog mode %1").arg(mode));
        const bool save = mode != 2;

        // One dialog serves the whole program: what this call does not set
        // stays as the last use left it.
        FileDialogSpec& dialog = app.CMDialog1;
        // A name from the caller beats the table's untitled proposal.
        QString proposal = fileName;
        if (const FileType* t = findFileType(fileType)) {
            const QString upper = QString::fromLatin1(t->type);
            // For POS this gives "ASCII Position Files (*.POS)|*.POS|All Files (*.*)|*.*|", with
            // the table's upper-case type whatever case the caller used.
            dialog.filter = QStringLiteral("%1 (*.%2)|*.%2|All Files (*.*)|*.*|")
                                .arg(QString::fromLatin1(t->description), upper);
            dialog.title = QString::fromLatin1(save ? t->writeTitle : t->readTitle);
            // When opening, GRD, AFA, PXP, BMP and PCC leave an empty name empty.
            if (proposal.isEmpty() && (save || t->proposeWhenReading))
                proposal = QString::fromLatin1(t->proposal);
            // OUT and XLS follow the current data file even over a name from the caller: a current
            // "survey.dat" proposes "survey.out".
            if ((upper == QLatin1String("OUT") || upper == QLatin1String("XLS")) &&
                !app.state.CurrentFileName.isEmpty()) {
                const QString base = MiscGetFileNameNoExtension(app, app.state.CurrentFileName);
                stopIfFailed(app);
                proposal = base + u'.' + upper.toLower();
            }
        } else if (proposal.isEmpty()) {
            // An unknown type with no name proposes the last chosen path, and the filter and title
            // also stay as the last use left them.
            proposal = dialog.fileName;
        }

        // Index 1 puts the type's own filter first.
        dialog.filterIndex = 1;
        dialog.initialDir = app.ini.UserDataDirectory;
        // The caller's string is used as given, not upper-cased.
        dialog.defaultExt = fileType;
        dialog.fileName = proposal;
        // Opening requires an existing file; only mode 1 asks before overwriting.
        dialog.fileMustExist = !save;
        dialog.overwritePrompt = mode == 1;

        const FileDialogResult r = save ? app.ui.saveFileDialog(dialog) : app.ui.openFileDialog(dialog);
        // On cancel the caller's fileName is left unchanged.
        if (r.cancelled)
            throw AlreadyReported{};
        fileName = r.path;
        // Kept so that a later call for an unknown type with no name proposes this path.
        dialog.fileName = r.path;

        // The path is already in fileName when this throws, so the caller sees the rejected name.
        if (r.extensionDiffers)
            throw Expected(QStringLiteral("Missing or wrong .%1 extension in data file name").arg(fileType));
        // Opening ends here: the read-only and not-a-file checks below apply to saves only.
        if (!save)
            return;

        MiscCheckName(app, 0, fileName);
        stopIfFailed(app);

        // The desktop's save dialog does not refuse a read-only file by itself.
        // The owner's write bit counts, not access(), which lets root write anything.
        const QFileInfo info(fileName);
        if (info.exists() && info.isFile() && !(info.permissions() & QFile::WriteOwner))
            throw Expected(QStringLiteral("File %1 is read-only, please select another filename").arg(fileName));

        // An existing file stays until the new one is complete and takes its
        // place; only a name that is no file cannot be replaced at all.
        if (mode == 1 && info.exists() && !info.isFile())
            throw Fault(QStringLiteral("Unable to replace %1: it is not a file").arg(fileName));
    });
}

}  // namespace tarvex
