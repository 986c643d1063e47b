/*
 * Under the FormMAIN_Activate event step, loads the program's files, ends the program if that set
 * the error flag, otherwise sets the log timer.
 */
#include "app/Startup.h"

#include "app/FormMAIN.h"
#include "common/ErrorGuard.h"
#include "config/InitFiles.h"

namespace tarvex {

void runStartupSequence(App& app)
{
    eventStep(app, "FormMAIN_Activate", [&] {
        InitFiles(app);
        if (app.state.ErrorFlag)
            return app.ui.endProgram(1);

        if (app.mainForm)
            app.mainForm->setLogTimerInterval();
    });
}

}  // namespace tarvex
