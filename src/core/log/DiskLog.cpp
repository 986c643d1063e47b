/*
 * Opens, closes and shows the disk log that mirrors the log pane. The open handle in
 * app.DiskLogFile, the flag app.state.DiskLogOpen and the name DiskLogFileName together describe
 * the log, and setChecked keeps the windows in step with the flag. IOOpenOUTFile asks for a name
 * through IOGetFileName in save mode and then asks whether an existing file is overwritten or
 * appended to. IOOpenStartupDiskLog truncates a fixed name without asking. IOViewLog flushes the
 * live log, copies it and starts a viewer on the copy while the log stays open.
 */
#include "log/DiskLog.h"

#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "exchange/FileDialogs.h"
#include "log/LogWriter.h"
#include "util/Misc.h"

#include <QFile>
#include <QFileInfo>

namespace tarvex {
namespace {

// A program without windows has nothing to update.
void setChecked(App& app, bool checked)
{
    if (app.windows)
        app.windows->diskLogChanged(checked);
}

// Resetting also clears a handle that was never opened.
void closeHandle(App& app)
{
    if (app.DiskLogFile)
        app.DiskLogFile->close();
    app.DiskLogFile.reset();
}

// Opens path as the disk log; the state changes only once the file is open.
void openDiskLog(App& app, const QString& path, QIODevice::OpenMode how)
{
    // If opening fails the new QFile is freed here and the previous handle, name and flag stay as
    // they were.
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: a write the disk refuses fails where it is made, with the system's reason.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered | how))
        throw Fault(QStringLiteral("Unable to open the disk log %1: %2").arg(path, file->errorString()));
    // Replacing the pointer destroys any earlier QFile, whose destructor closes it.
    app.DiskLogFile = std::move(file);
    app.state.DiskLogFileName = path;
    app.state.DiskLogOpen = true;
    setChecked(app, true);
}

}  // namespace

// The setting is trimmed first; NOTEPAD.EXE in any case, as the file part that fileNameOnly gives,
// maps to xdg-open.
QString fileViewerProgram(const QString& fileViewer)
{
    const QString viewer = trimBlanks(fileViewer);
    if (viewer.isEmpty() || fileNameOnly(viewer).compare(QLatin1String("NOTEPAD.EXE"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("xdg-open");
    return viewer;
}

void IOOpenOUTFile(App& app)
{
    guarded(app, "IOOpenOUTFile", [&] {
        QString name;
        IOGetFileName(app, 0, QStringLiteral("OUT"), name);
        stopIfFailed(app);

        // Append both creates a new name and, after No, adds to an existing file.
        QIODevice::OpenMode how = QIODevice::Append;
        if (QFileInfo::exists(name)) {
            const MsgAnswer a = app.ui.messageBox(
                MsgIcon::Question, MsgButtons::YesNoCancel, MsgAnswer::No, QStringLiteral("IOOpenOUTFile"),
                QStringLiteral("Output File: \n%1\n already exists, are you sure you want to overwrite it "
                               "(click No to append)?")
                    .arg(name));
            // Cancel leaves any current disk log open and untouched.
            if (a == MsgAnswer::Cancel)
                throw AlreadyReported{};
            // After Yes or No the current log is closed before the new one opens, even when it is
            // another file, so a failing open leaves no disk log.
            if (app.state.DiskLogOpen || app.DiskLogFile) {
                closeHandle(app);
                app.state.DiskLogOpen = false;
                setChecked(app, false);
            }
            if (a == MsgAnswer::Yes) {
                QFile old(name);
                // The old file is removed first; Truncate then creates it afresh.
                if (!old.remove())
                    throw Fault(QStringLiteral("Unable to delete %1: %2").arg(name, old.errorString()));
                how = QIODevice::Truncate;
            }
        }
        openDiskLog(app, name, how);
    });
}

void IOCloseOUTFile(App& app)
{
    guarded(app, "IOCloseOUTFile", [&] {
        closeHandle(app);
        app.state.DiskLogOpen = false;
        setChecked(app, false);
    });
}

void IOOpenStartupDiskLog(App& app)
{
    guarded(app, "IOOpenStartupDiskLog", [&] {
        // ProgramPath is joined to the name with no separator added, so it has to end in one.
        openDiskLog(app, app.state.ProgramPath + app.exeBaseName + QStringLiteral(".OUT"), QIODevice::Truncate);
    });
}

void IOViewLog(App& app)
{
    guarded(app, "IOViewLog", [&] {
        // The name stays after IOCloseOUTFile, so a closed log can still be viewed; empty means
        // none was ever opened.
        if (app.state.DiskLogFileName.isEmpty())
            throw Expected(QStringLiteral("There is no current disk log file"));
        try {
            // Every write is flushed, so the file already holds all that was
            // written: the live log stays open and is never left closed.
            if (app.state.DiskLogOpen && app.DiskLogFile && !app.DiskLogFile->flush())
                throw Fault(app.DiskLogFile->errorString());

            // The viewer gets a copy; when the disk log itself is named like
            // that copy, the copy takes another name, so that making it never
            // removes the file being logged to.
            QString copy = app.ini.UserDataDirectory + QStringLiteral("/temp.out");
            // canonicalFilePath is empty for a missing file, hence the non-empty check before
            // comparing.
            const QString logged = QFileInfo(app.state.DiskLogFileName).canonicalFilePath();
            if (!logged.isEmpty() && QFileInfo(copy).canonicalFilePath() == logged)
                copy = app.ini.UserDataDirectory + QStringLiteral("/temp-view.out");
            // QFile::copy will not overwrite an existing target, so an old copy is removed first.
            if (QFileInfo::exists(copy) && !QFile::remove(copy))
                throw Fault(QStringLiteral("Unable to replace %1").arg(copy));
            QFile source(app.state.DiskLogFileName);
            if (!source.copy(copy))
                throw Fault(QStringLiteral("Unable to copy %1 to %2: %3")
                                .arg(app.state.DiskLogFileName, copy, source.errorString()));

            const QString viewer = fileViewerProgram(app.ini.FileViewer);
            if (!app.ui.startProgram(viewer, {copy}))
                throw Fault(QStringLiteral("Unable to start %1").arg(viewer));
        } catch (const std::exception& e) {
            // A std::exception raised anywhere in the block, copy failures included, is thrown
            // again as a Fault with the viewer hint added.
            throw Fault(QString::fromUtf8(e.what()) +
                        QStringLiteral("\nMake sure that the file viewer executable %1, is correctly specified.")
                            .arg(app.ini.FileViewer));
        }
    });
}

}  // namespace tarvex
