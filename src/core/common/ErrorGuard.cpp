/*
 * Reporting halves of the error convention: each turns a caught description into a message titled
 * with the routine or handler name.
 */
#include "common/ErrorGuard.h"

namespace tarvex {
namespace detail {

void reportExpected(App& app, const char* title, const char* what)
{
    app.ui.message(MsgIcon::Warning, QString::fromLatin1(title), QString::fromUtf8(what));
}

void reportFault(App& app, const char* title, const char* what)
{
    // The normal pointer comes back before the error box, so an hourglass left by the failed
    // routine does not linger.
    app.ui.setHourglass(false);
    app.ui.message(MsgIcon::Critical, QString::fromLatin1(title), QString::fromUtf8(what));
}

void reportEventFault(App& app, const char* handler, const char* what)
{
    // With DebugMode off the fault is silent and the caller simply skips the step.
    if (!app.state.DebugMode)
        return;
    app.ui.setHourglass(false);
    app.ui.message(MsgIcon::Critical, QString::fromLatin1(handler), QString::fromUtf8(what));
    app.ui.endProgram(1);
}

}  // namespace detail

void warn(App& app, const char* title, const QString& message)
{
    app.ui.message(MsgIcon::Warning, QString::fromLatin1(title), message);
    // ErrorFlag is set after the message, so callers checking stopIfFailed stop without a second
    // report.
    app.state.ErrorFlag = true;
}

}  // namespace tarvex
