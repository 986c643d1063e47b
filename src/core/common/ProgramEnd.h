#pragma once
// Every end of the program goes through here: File > Exit, the main window's
// close box, an end after a configuration error, and the termination signals
// (SIGTERM, SIGINT, SIGHUP at logout).
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tarvex {

class App;

// Writes the log text still pending to the disk log and closes it, closes
// every database (rolling back a write cut short) and removes their lock
// files. Shows nothing and throws nothing: an end must not wait on anyone.
void closeAtProgramEnd(App& app) noexcept;

// Turns SIGTERM, SIGINT and SIGHUP into a call of onSignal(signal) from the
// event loop, where a clean end can be made; the handler itself only writes
// one byte to a pipe.
class TerminationSignals : public QObject {
public:
    explicit TerminationSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tarvex
