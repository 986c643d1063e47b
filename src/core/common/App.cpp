#include "common/App.h"


#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>

namespace tarvex {

App::App(UiPort& port) : ui(port) {}

App::~App()
{
    if (windows)
        windows->closeAll();
    windows.reset();
}

void App::takeProcessIdentity(const QString& programDir)
{
    // A site may keep its program directory apart from the executable.
    const QString dir = programDir.isEmpty() ? qEnvironmentVariable("TARVEX_PROGRAM_DIR") : programDir;
    exeDir = dir.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(dir).absolutePath();
    exeBaseName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

}  // namespace tarvex
