/*
 * Builds the application object around the desktop port. It creates the File Information dialog on
 * first use and reuses it afterwards, deletes the search window on teardown, and records the
 * executable's folder and base name.
 */
#include "common/App.h"

#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "database/FileInformationDialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>

namespace tarvex {

App::App(UiPort& port) : ui(port) {}

App::~App()
{
    // A QPointer becomes null once its window is gone, and deleting null does nothing.
    delete searchWindow.data();
}

FileInformationDialog& App::fileInfoForm()
{
    if (!fileInfoForm_)
        fileInfoForm_ = std::make_unique<FileInformationDialog>(*this);
    return *fileInfoForm_;
}

void App::takeProcessIdentity()
{
    // A site may keep its program directory apart from the executable.
    const QString programDir = qEnvironmentVariable("TARVEX_PROGRAM_DIR");
    // An empty or unset variable falls back to the executable's own folder; a given folder is made
    // absolute.
    exeDir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(programDir).absolutePath();
    exeBaseName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

}  // namespace tarvex
