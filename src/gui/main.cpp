#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "common/ProgramEnd.h"
#include "app/QtUiPort.h"
#include "app/SingleInstance.h"
#include "app/WindowCommandLine.h"
#include "app/WindowPlacement.h"
#include "common/App.h"
#include "common/ProgramDirectory.h"
#include "database/engine/FileLock.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int printAnswer(const tarvex::CommandLineAnswer& answer)
{
    std::fputs(answer.out.toLocal8Bit().constData(), stdout);
    // A full disk or a closed pipe loses the help: the exit code says so.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tarvex: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    std::fputs(answer.err.toLocal8Bit().constData(), stderr);
    return answer.exitCode;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before QApplication, which needs a display.
    if (const auto answer = tarvex::answerBeforeWindow(tarvex::argumentList(argc, argv)))
        return printAnswer(*answer);
    QApplication application(argc, argv);
    if (const auto wrong = tarvex::refuseUnknownArguments(QCoreApplication::arguments()))
        return printAnswer(*wrong);
    QApplication::setApplicationName(QStringLiteral("Tarvex"));
    QApplication::setOrganizationName(QStringLiteral("Tarvex"));
    // Lets the desktop match the windows to tarvex.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvex"));

    // A run another program is recording holds the database for a moment only.
    tarvex::db::FileLock::setWaitForOthers(2000);
    tarvex::QtUiPort ui;
    tarvex::App app(ui);
    {
        const QString exeDir = QCoreApplication::applicationDirPath();
        QSettings settings;
        const QString programDir = tarvex::chooseProgramDirectory(
            ui, settings,
            {tarvex::programDirOption(QCoreApplication::arguments()), qEnvironmentVariable("TARVEX_PROGRAM_DIR"),
             exeDir, tarvex::installedSampleDir(exeDir), tarvex::defaultSetUpDir()});
        // Declined or failed: the message has said how to give one.
        if (programDir.isEmpty())
            return 0;
        app.takeProcessIdentity(programDir);
    }

    tarvex::gui(app).startDatabase = tarvex::databaseOption(QCoreApplication::arguments());

    tarvex::SingleInstance instance(QCoreApplication::applicationFilePath());
    // Every end closes the disk log and the databases and gives up the locks.
    ui.beforeExit = [&] {
        tarvex::rememberWindowPlaces(app);
        tarvex::closeAtProgramEnd(app);
        instance.release();
    };
    // A logout or a kill ends the program as File > Exit does.
    tarvex::TerminationSignals terminationSignals([&](int signal) { ui.endProgram(128 + signal); });

    tarvex::MainWindow form(app);
    if (!form.load(instance))
        return 0;
    form.show();
    const int code = QApplication::exec();
    ui.beforeExit();
    return code;
}
