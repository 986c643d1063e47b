#pragma once
// The one application object: owns the settings, the run-time state and the
// link to the desktop. Tests build a fresh one for each case.
#include "common/RunState.h"
#include "common/Settings.h"
#include "common/UiPort.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QPlainTextEdit;
class QFile;

namespace tarvex {

class FormMAIN;

class App {
public:
    explicit App(UiPort& ui);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    UiPort& ui;
    Settings ini;
    RunState state;

    // Where the executable lives and what it is called, as the platform reports
    // them: the directory without a trailing separator, the base name without extension.
    QString exeDir;
    QString exeBaseName;

    // The log pane and the main window, once they exist.
    QPointer<QPlainTextEdit> TextLog;
    QPointer<FormMAIN> mainForm;

    // The open disk log file while DiskLogOpen is true.
    std::unique_ptr<QFile> DiskLogFile;

    // Local time; replaceable so tests can fix the date.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Takes the executable's directory and base name from the running process.
    void takeProcessIdentity();
};

}  // namespace tarvex
