#include "common/App.h"

#include "app/FormMAIN.h"
#include "browser/FormSEARCH.h"
#include "database/FormFILEINFO.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace tarvex {

App::App(UiPort& port) : ui(port) {}

App::~App()
{
    delete searchWindow.data();
}

FormFILEINFO& App::fileInfoForm()
{
    if (!fileInfoForm_)
        fileInfoForm_ = std::make_unique<FormFILEINFO>(*this);
    return *fileInfoForm_;
}

void App::takeProcessIdentity()
{
    exeDir = QCoreApplication::applicationDirPath();
    exeBaseName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

}  // namespace tarvex
