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

void App::takeProcessIdentity()
{
    // A site may keep its program directory apart from the executable.
    const QString programDir = qEnvironmentVariable("TARVEX_PROGRAM_DIR");
    exeDir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(programDir).absolutePath();
    exeBaseName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

}  // namespace tarvex
