/*
 * Starts the program: makes the application, the UI port and App, takes the process identity,
 * holds the single-instance lock until exit, then shows the main form and runs the event loop.
 */
#include "app/FormMAIN.h"
#include "app/QtUiPort.h"
#include "app/SingleInstance.h"
#include "common/App.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvex"));

    tarvex::QtUiPort ui;
    tarvex::App app(ui);
    app.takeProcessIdentity();

    tarvex::SingleInstance instance(QCoreApplication::applicationFilePath());
    ui.beforeExit = [&] { instance.release(); };

    tarvex::FormMAIN form(app);
    // A false load ends the program with code 0 before any window shows.
    if (!form.load(instance))
        return 0;
    form.show();
    return QApplication::exec();
}
