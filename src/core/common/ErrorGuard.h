#pragma once
// The error convention in one place.
//
// A routine runs its body through guarded(): ErrorFlag is cleared on entry; an
// expected problem is thrown as Expected and shown with the warning icon; any
// other fault shows its own description with the error icon, after the normal
// pointer is restored. Both are titled with the routine's name and set ErrorFlag.
//
// An event handler runs each of its steps through eventStep(): with DebugMode
// off a fault skips the step, with DebugMode on it is reported and ends the program.
#include "common/App.h"

#include <QString>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tarvex {

// An expected problem, reported as a warning under the routine's title.
class Expected : public std::runtime_error {
public:
    explicit Expected(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// An unexpected fault with a description of our own making.
class Fault : public std::runtime_error {
public:
    explicit Fault(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A called routine has already reported its failure: stop with ErrorFlag set
// and no second message.
struct AlreadyReported {};

// For a routine body: stop here when the routine just called has failed.
inline void stopIfFailed(const App& app)
{
    if (app.state.ErrorFlag)
        throw AlreadyReported{};
}

namespace detail {
void reportExpected(App& app, const char* title, const char* what);
void reportFault(App& app, const char* title, const char* what);
void reportEventFault(App& app, const char* handler, const char* what);
}  // namespace detail

template <class F>
auto guarded(App& app, const char* title, F&& body) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    app.state.ErrorFlag = false;
    try {
        return std::forward<F>(body)();
    } catch (const ProgramEnded&) {
        throw;
    } catch (const AlreadyReported&) {
    } catch (const Expected& e) {
        detail::reportExpected(app, title, e.what());
    } catch (const std::exception& e) {
        detail::reportFault(app, title, e.what());
    } catch (...) {
        detail::reportFault(app, title, "Unknown error");
    }
    app.state.ErrorFlag = true;
    if constexpr (!std::is_void_v<R>)
        return R{};
}

// Shows a warning titled with the routine's name and sets ErrorFlag, for
// routines that report a problem and then return a value of their own.
void warn(App& app, const char* title, const QString& message);

template <class F>
void eventStep(App& app, const char* handler, F&& step)
{
    try {
        std::forward<F>(step)();
    } catch (const ProgramEnded&) {
        throw;
    } catch (const std::exception& e) {
        detail::reportEventFault(app, handler, e.what());
    } catch (...) {
        detail::reportEventFault(app, handler, "Unknown error");
    }
}

}  // namespace tarvex
