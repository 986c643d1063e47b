#include "common/App.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace tarvex {

App::App(UiPort& port) : ui(port) {}

App::~App() = default;

void App::takeProcessIdentity()
{
    exeDir = QCoreApplication::applicationDirPath();
    exeBaseName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

}  // namespace tarvex
