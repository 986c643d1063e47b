/*
 * Applies the dialog and file-name rules for the suite's database files. IOGetMDBFileName takes a
 * title, folder and save or open dialog from a mode table and records the chosen folder. For new
 * files it checks reserved names through MiscCheckName before the file goes to removeDatabaseFile.
 * UserFormSaveAsFile uses it to copy the user database to a new name by way of a temporary copy,
 * and showFileInformation loads a file's details and shows them in a modal form.
 */
#include "database/DatabaseFiles.h"

#include "app/FormMAIN.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "database/FormFILEINFO.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "util/Misc.h"

#include <QFile>
#include <QFileInfo>

namespace tarvex {
namespace {

struct DialogMode {
    const char* title;
    bool save;
    bool inUserDataDirectory;
    int reservedKind;  // -1: not checked
};

// Indexed by mode − 1: odd modes create a file with a save dialog and even ones open one. Only the
// creating modes check reserved names, for kinds 0, 1 and 2.
const DialogMode kModes[6] = {
    {"Open New Probe Database File", true, true, 0},
    {"Open Old Probe Database File", false, true, -1},
    {"Open New Standard Database File", true, false, 1},
    {"Open Old Standard Database File", false, false, -1},
    {"Open New User Database File", true, false, 2},
    {"Open Old User Database File", false, false, -1},
};

// Reserved everywhere but for the kind named; -1 reserves for every kind.
struct Reserved {
    const char* text;
    int exceptKind;
};

// Matched as substrings of the whole path with case ignored: "MYTEMP.MDB" is refused because it
// holds "TEMP.MDB", and an entry ending in "." catches any extension after that program name.
const Reserved kReserved[] = {
    {"STANDARD.MDB", 1}, {"USER.MDB", 2},     {"SETUP.MDB", -1},    {"POSITION.MDB", -1},
    {"XRAY.MDB", -1},    {"TEMP.MDB", -1},    {"ABSORB.DAT", -1},   {"ELEMENTS.DAT", -1},
    {"CRYSTALS.DAT", -1}, {"MOTORS.DAT", -1}, {"SCALERS.DAT", -1},  {"XLINE.DAT", -1},
    {"XEDGE.DAT", -1},   {"XFLUR.DAT", -1},   {"EMPMAC.DAT", -1},   {"EMPAPF.DAT", -1},
    {"EMPFAC.DAT", -1},  {"EMPPHA.DAT", -1},
    // The suite's programs.
    {"TARVEX.", -1},     {"MARLIX.", -1},     {"PIXMUND.", -1},     {"REMOTE.", -1},
    {"STANDIX.", -1},
};

}  // namespace

QString MiscGetPathOnly2(App& app, const QString& fileName)
{
    return guarded(app, "MiscGetPathOnly2", [&]() -> QString {
        if (fileName.isEmpty())
            return {};
        QString folder = pathOnly(fileName);
        // "C:\DATA\X.MDB" gives "C:\DATA", without the last separator.
        if (!folder.isEmpty() && isPathSeparator(folder.back()))
            folder.chop(1);
        return folder;
    });
}

void MiscCheckName(App& app, int kind, const QString& fileName)
{
    guarded(app, "MiscCheckName", [&] {
        // Case is ignored: on the file system the suite was made for, a name
        // typed in lower case is the same file.
        for (const Reserved& r : kReserved) {
            // Kind 1 may use STANDARD.MDB and kind 2 may use USER.MDB; every other entry applies
            // to all kinds.
            if (r.exceptKind == kind)
                continue;
            if (fileName.contains(QLatin1String(r.text), Qt::CaseInsensitive))
                throw Expected(
                    QStringLiteral("Filename %1 is a reserved filename, please select another filename").arg(fileName));
        }
    });
}

void IOGetMDBFileName(App& app, int mode, QString& fileName)
{
    guarded(app, "IOGetMDBFileName", [&] {
        if (mode < 1 || mode > 6)
            throw Fault(QStringLiteral("Invalid database dialog mode %1").arg(mode));
        const DialogMode& m = kModes[mode - 1];
        FileDialogSpec request;
        request.title = QString::fromLatin1(m.title);
        // Pairs of description and pattern, each ended with "|".
        request.filter = QStringLiteral("*.MDB (*.MDB)|*.MDB|All Files (*.*)|*.*|");
        request.filterIndex = 1;
        request.defaultExt = QStringLiteral("MDB");
        request.initialDir = m.inUserDataDirectory ? app.ini.UserDataDirectory : app.state.ProgramPath;
        request.fileName = fileName.isEmpty() ? QStringLiteral("*.mdb") : fileName;
        request.overwritePrompt = m.save;
        request.fileMustExist = !m.save;

        const FileDialogResult r = m.save ? app.ui.saveFileDialog(request) : app.ui.openFileDialog(request);
        // A cancelled dialog ends the call without a message.
        if (r.cancelled)
            throw AlreadyReported{};
        fileName = r.path;
        // The folder is stored before the extension and name checks, so the next dialog opens here
        // even when the name is refused.
        app.ini.UserDataDirectory = MiscGetPathOnly2(app, fileName);
        if (r.extensionDiffers)
            throw Expected(QStringLiteral("Missing or wrong .MDB extension on database file name"));
        if (m.reservedKind >= 0) {
            MiscCheckName(app, m.reservedKind, fileName);
            stopIfFailed(app);
        }
        // Reached only after every check has passed.
        if (m.save)
            removeDatabaseFile(fileName);
    });
}

void UserFormOpenOldFile(App& app, QString& fileName)
{
    guarded(app, "UserFormOpenOldFile", [&] {
        FileInfoLoadData(app, USER, fileName);
        stopIfFailed(app);
        // The name is recorded only when the load reported no failure.
        app.state.UserDatabaseName = fileName;
    });
}

void UserFormSaveAsFile(App& app)
{
    guarded(app, "UserFormSaveAsFile", [&] {
        // The window lets go of the database so that it can be copied; Restore binds it again.
        if (app.searchBinding)
            app.searchBinding->releaseBinding();
        const QString temp = app.state.ProgramPath + QStringLiteral("temp.mdb");
        // Whatever happens below, the window is bound again and the copy goes.
        struct Restore {
            App& app;
            QString temp;
            // Runs on every way out of the function, a throw included.
            ~Restore()
            {
                QFile::remove(temp);
                if (app.searchBinding)
                    app.searchBinding->rebind();
            }
        } restore{app, temp};

        QFile::remove(temp);
        {
            Hourglass busy(app);
            // The copy is made before the dialog, so the second copy reads from temp rather than
            // from a file that the save dialog may have chosen and then removed.
            db::copyDatabase(app.state.UserDatabaseName, temp);
        }
        QString chosen;
        IOGetMDBFileName(app, 5, chosen);
        stopIfFailed(app);
        {
            Hourglass busy(app);
            db::copyDatabase(temp, chosen);
        }
        app.state.UserDatabaseName = chosen;
    });
    // A failure or a cancel skips the information form.
    if (app.state.ErrorFlag)
        return;
    QString name = app.state.UserDatabaseName;
    if (showFileInformation(app, USER, name))
        UserFormUpdateForm(app);
}

bool showFileInformation(App& app, int type, QString& fileName)
{
    FileInfoLoad(app, type, fileName);
    // When the load fails, the form is not shown and false is returned.
    if (app.state.ErrorFlag)
        return false;
    app.ui.execModal(app.fileInfoForm());
    return true;
}

}  // namespace tarvex
