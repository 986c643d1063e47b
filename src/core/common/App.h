#pragma once
// The one application object: owns the settings, the run-time state and the
// link to the desktop. Tests build a fresh one for each case.
#include "common/AppWindows.h"
#include "common/RunState.h"
#include "common/Settings.h"
#include "common/UiPort.h"
#include "config/InstrumentData.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QFile;

namespace tarvex {

// What the database routines ask of the search window's data binding.
class SearchBinding {
public:
    virtual ~SearchBinding() = default;
    // Lets go of the open database so that it can be copied or replaced.
    virtual void releaseBinding() = 0;
    // Binds to UserDatabaseName again.
    virtual void rebind() = 0;
};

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

    SearchBinding* searchBinding = nullptr;
    // The text-file dialog's settings, shared by every use: what one use
    // does not set stays as the last use left it.
    FileDialogSpec CMDialog1;
    // The instrument tables read from the data files at start-up.
    InstrumentData instrument;

    // The open disk log file while DiskLogOpen is true.
    std::unique_ptr<QFile> DiskLogFile;

    // Start-up only looks (a configuration check): what it would create or
    // open for writing is named in wouldCreate instead of being made.
    bool changesNothing = false;
    QStringList wouldCreate;

    // Local time; replaceable so tests can fix the date.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Told how far a long import or export has come (the command line's
    // progress line); unset in the windows, which show the hourglass.
    std::function<void(const QString& what, long long done)> progress;

    // Takes the executable's base name from the running process, and as the
    // program directory programDir, or without one TARVEX_PROGRAM_DIR or the
    // executable's own folder.
    void takeProcessIdentity(const QString& programDir = {});

    // The windows, when the program has them; destroyed first, so that no
    // window outlives the state it shows.
    std::unique_ptr<AppWindows> windows;
    LogView* logView() const { return windows ? windows->logView() : nullptr; }
};

}  // namespace tarvex
