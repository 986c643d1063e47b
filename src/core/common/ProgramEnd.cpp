/*
 * Ends the program in two parts. closeAtProgramEnd writes pending log text, flushes, syncs and
 * closes the disk log, then closes the databases. TerminationSignals sends SIGTERM, SIGINT and
 * SIGHUP through one process-wide non-blocking pipe: the handler writes the signal number as a
 * byte, and a QSocketNotifier on the read end drains it in the event loop and passes each number
 * to the stored callback.
 */
#include "common/ProgramEnd.h"

#include "common/App.h"
#include "database/engine/Database.h"
#include "util/Cp1252.h"

#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tarvex {

void closeAtProgramEnd(App& app) noexcept
{
    try {
        if (app.DiskLogFile && app.DiskLogFile->isOpen()) {
            // std::exchange empties PendingLogText as it writes, so a second call has nothing left
            // to write again.
            if (app.state.DiskLogOpen && !app.state.PendingLogText.isEmpty())
                app.DiskLogFile->write(toCp1252(std::exchange(app.state.PendingLogText, QString())));
            app.DiskLogFile->flush();
            ::fsync(app.DiskLogFile->handle());
            app.DiskLogFile->close();
        }
        app.DiskLogFile.reset();
        app.state.DiskLogOpen = false;
    } catch (...) {
    }
    // Outside the try, so a failing log never keeps the databases open.
    db::closeAllDatabases();
}

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int signal)
{
    // The interrupted code may rely on errno, which write can change.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal))
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(g_signalPipe[0], &byte, 1) == 1)
            onSignal_(static_cast<unsigned char>(byte));
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    for (int s : kSignals)
        ::signal(s, SIG_DFL);
}

}  // namespace tarvex
