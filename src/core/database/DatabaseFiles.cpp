#include "database/DatabaseFiles.h"

#include "common/ErrorGuard.h"
#include "database/CopyDatabase.h"
#include "database/PostgresSchema.h"
#include "log/LogWriter.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "database/engine/Postgres.h"
#include "util/AtomicFile.h"
#include "util/Misc.h"
#include "database/engine/FileLock.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>

#include <cerrno>
#include <cstdio>

namespace tarvex {
namespace {

struct DialogMode {
    const char* title;
    bool save;
    bool inUserDataDirectory;
    int reservedKind;  // -1: not checked
};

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
        request.filter = QStringLiteral("*.MDB (*.MDB)|*.MDB|All Files (*.*)|*.*|");
        request.filterIndex = 1;
        request.defaultExt = QStringLiteral("MDB");
        request.initialDir = m.inUserDataDirectory ? app.ini.UserDataDirectory : app.state.ProgramPath;
        request.fileName = fileName.isEmpty() ? QStringLiteral("*.mdb") : fileName;
        request.overwritePrompt = m.save;
        request.fileMustExist = !m.save;

        const FileDialogResult r = m.save ? app.ui.saveFileDialog(request) : app.ui.openFileDialog(request);
        if (r.cancelled)
            throw AlreadyReported{};
        fileName = r.path;
        // A server's connection string names no folder.
        if (!db::pg::isConnectionString(fileName))
            app.ini.UserDataDirectory = MiscGetPathOnly2(app, fileName);
        if (r.extensionDiffers)
            throw Expected(QStringLiteral("Missing or wrong .MDB extension on database file name"));
        if (m.reservedKind >= 0) {
            MiscCheckName(app, m.reservedKind, fileName);
            stopIfFailed(app);
        }
        // An existing file is not deleted here: whoever writes the new file
        // replaces it only once the new one is complete, so a write that
        // fails leaves it as it was. It must be free to be replaced, though.
        if (m.save && QFileInfo::exists(fileName))
            (void)db::FileLock::acquire(fileName, true, false);
    });
}

void UserFormOpenOldFile(App& app, QString& fileName)
{
    guarded(app, "UserFormOpenOldFile", [&] {
        FileInfoLoadData(app, USER, fileName);
        stopIfFailed(app);
        app.state.UserDatabaseName = fileName;
    });
}

void UserFormSaveAsFile(App& app)
{
    guarded(app, "UserFormSaveAsFile", [&] {
        QString chosen;
        IOGetMDBFileName(app, 5, chosen);
        stopIfFailed(app);
        // The copy is made straight from the open file into a temporary file
        // beside the chosen one and renamed over it when complete, so neither
        // file changes unless the copy succeeds (no copy in the program
        // directory that a failure could leave as the only one).
        if (app.searchBinding)
            app.searchBinding->releaseBinding();
        // The window is bound again on every path: to the copy when it was
        // made, else to the file that stays open.
        struct Rebind {
            App& app;
            ~Rebind() { rebindSearchWindow(app); }
        } rebind{app};
        {
            Hourglass busy(app);
            db::copyDatabase(app.state.UserDatabaseName, chosen);
        }
        app.state.UserDatabaseName = chosen;
    });
    if (app.state.ErrorFlag)
        return;
    QString name = app.state.UserDatabaseName;
    if (showFileInformation(app, USER, name) && app.windows)
        app.windows->databaseChanged();
}

namespace {

// The runs a server database holds; 0 when its instrument has no tables yet.
long long serverRuns(const QString& conninfo)
{
    db::pg::Connection c(conninfo);
    db::pg::Statement has(c, std::string_view("SELECT to_regclass('\"User\"') IS NOT NULL"));
    if (!has.step() || has.text(0) != "t")
        return 0;
    has = db::pg::Statement();
    db::pg::Statement n(c, std::string_view("SELECT count(*) FROM \"User\""));
    n.step();
    return n.integer(0);
}

}  // namespace

void UserOpenNewServerDatabase(App& app, const QString& conninfo)
{
    guarded(app, "UserOpenNewFile", [&] {
        Hourglass busy(app);
        app.state.FileInfoLastType = USER;
        const QString schema = setUpServerUserDatabase(conninfo, app.state.ProgramVersionNumber);
        const long long runs = serverRuns(conninfo);
        busy.release();
        // New leaves what is there: an instrument set up before is opened as it is.
        if (runs > 0)
            app.ui.message(MsgIcon::Information, QStringLiteral("UserOpenNewFile"),
                           QStringLiteral("The instrument %1 of %2 was set up before and holds %3 runs; it is opened "
                                          "as it is.")
                               .arg(schema, db::pg::displayConnectionString(conninfo))
                               .arg(runs));
        app.state.UserDatabaseName = conninfo;
    });
}

bool UserFormSaveAsServer(App& app, const QString& target)
{
    bool copied = false;
    guarded(app, "UserFormSaveAsServer", [&] {
        const QString source = app.state.UserDatabaseName;
        const QString shownTarget = db::pg::displayConnectionString(target);
        const QString shownSource = db::shownName(source);
        CopyOptions options;
        if (const long long before = serverRuns(target); before > 0) {
            const MsgAnswer a = app.ui.messageBox(
                MsgIcon::Question, MsgButtons::YesNo, MsgAnswer::No, QStringLiteral("Save As"),
                QStringLiteral("%1 already holds %2 runs.\n\nAdd the runs of %3 after them (numbered on from its "
                               "last run)? No leaves it as it is.")
                    .arg(shownTarget)
                    .arg(before)
                    .arg(shownSource));
            if (a != MsgAnswer::Yes)
                throw Expected(QStringLiteral("Nothing was saved: %1 already holds %2 runs.").arg(shownTarget).arg(before));
            options.append = true;
        }
        if (app.searchBinding)
            app.searchBinding->releaseBinding();
        // Bound again on every path: to the target when the copy was made,
        // else to the database that stays open.
        struct Rebind {
            App& app;
            ~Rebind() { rebindSearchWindow(app); }
        } rebind{app};
        CopyResult result;
        try {
            Hourglass busy(app);
            result = copyUserDatabase(app, source, target, options);
        } catch (const CopyRefused& e) {
            throw Expected(e.reason);
        } catch (const db::EngineError& e) {
            throw Fault(e.description()
                        + QStringLiteral("\n\nNothing was saved: %1 is as it was, and %2 is unchanged and still open.")
                              .arg(shownTarget, shownSource));
        }
        app.state.UserDatabaseName = target;
        copied = true;
        IOWriteLog(app, QStringLiteral("Saved %1 runs of %2 to %3 (checksum %4).")
                            .arg(result.runs)
                            .arg(shownSource, shownTarget, result.checksum));
        for (const QString& note : result.notes)
            IOWriteLog(app, note);
        IODumpLog(app);
    });
    if (!copied)
        return false;
    QString name = app.state.UserDatabaseName;
    if (showFileInformation(app, USER, name) && app.windows)
        app.windows->databaseChanged();
    return true;
}

void rebindSearchWindow(App& app) noexcept
{
    if (!app.searchBinding)
        return;
    // Called while a failure may be unwinding: a fault is shown, never thrown.
    try {
        app.searchBinding->rebind();
    } catch (const std::exception& e) {
        app.ui.setHourglass(false);
        app.ui.message(MsgIcon::Critical, QStringLiteral("UserFormSaveAsFile"),
                       QStringLiteral("The search window could not open %1 again: %2")
                           .arg(app.state.UserDatabaseName, QString::fromUtf8(e.what())));
    } catch (...) {
    }
}

void recoverInterruptedCopies(App& app)
{
    guarded(app, "recoverInterruptedCopies", [&] {
        removeStaleTemporaries(app.state.ProgramPath);
        removeStaleTemporaries(app.ini.UserDataDirectory);
        // Earlier versions copied the open database to temp.mdb during Save
        // As; a copy cut short there may hold the only copy of the records.
        const QString temp = findNoCase(app.state.ProgramPath, QStringLiteral("temp.mdb"));
        if (!QFileInfo::exists(temp))
            return;
        long long records = -1;
        try {
            db::Database d = db::Database::open(temp, true, true);
            db::TableRecordSet user = d.openTable(QStringLiteral("User"));
            records = user.recordCount();
        } catch (const std::exception&) {
        }
        if (records == 0) {
            QFile::remove(temp);
            return;
        }
        const bool userDbMissing = !QFileInfo::exists(findNoCase(app.state.ProgramPath, QStringLiteral("USER.MDB")));
        const QString count = records < 0 ? QStringLiteral("an unknown number of")
                                          : QString::number(records);
        if (userDbMissing && records > 0) {
            const MsgAnswer a = app.ui.messageBox(
                MsgIcon::Question, MsgButtons::YesNo, MsgAnswer::Yes, QStringLiteral("TARVEX"),
                QStringLiteral("The user database USER.MDB is missing, but %1, left by a copy that was cut short, "
                               "holds %2 records.\n\nRestore it as USER.MDB?")
                    .arg(temp, count));
            if (a == MsgAnswer::Yes) {
                const QString restored = app.state.ProgramPath + QStringLiteral("USER.MDB");
                if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(restored).constData()) != 0)
                    throw Fault(QStringLiteral("Unable to rename %1 to %2: %3").arg(temp, restored, systemReason(errno)));
                syncFolderOf(restored);
                app.ui.message(MsgIcon::Information, QStringLiteral("TARVEX"),
                               QStringLiteral("%1 has been restored as %2.").arg(temp, restored));
                return;
            }
        }
        // Kept under a name that nothing replaces or removes.
        const QString kept = app.state.ProgramPath
                             + QStringLiteral("Recovered %1.MDB").arg(app.now().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss")));
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(kept).constData()) != 0)
            throw Fault(QStringLiteral("Unable to rename %1 to %2: %3").arg(temp, kept, systemReason(errno)));
        syncFolderOf(kept);
        app.ui.message(MsgIcon::Information, QStringLiteral("TARVEX"),
                       QStringLiteral("%1, left by a copy that was cut short, holds %2 records. It has been kept as "
                                      "%3; open it with File > Open to check it.")
                           .arg(temp, count, kept));
    });
}

bool showFileInformation(App& app, int type, QString& fileName, const QString& shownAs)
{
    if (app.windows)
        return app.windows->showFileInformation(type, fileName, shownAs);
    FileInfoLoadData(app, type, fileName);
    return !app.state.ErrorFlag;
}

}  // namespace tarvex
