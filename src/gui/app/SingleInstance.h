#pragma once
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace tarvex {

// Held for the life of the process; a second process of the same executable
// cannot take it. A lock left by a crashed process is taken over. The holder
// listens on a local socket beside the lock, so that a second start can ask
// it to bring its window forward instead of starting again.
class SingleInstance {
public:
    // lockDir defaults to the user's runtime directory.
    explicit SingleInstance(const QString& executablePath, const QString& lockDir = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and starts listening; false when another process holds it.
    bool acquire();
    void release();
    QString lockFileName() const { return fileName_; }
    QString socketName() const { return socketName_; }

    // In a second process: asks the holder to bring its window forward and
    // waits for its answer; false when it did not answer within timeoutMs.
    bool askHolderToShow(int timeoutMs = 3000) const;

    // In the holder: called for each request of a second start.
    std::function<void()> onShowRequested;

private:
    void listen();

    QString fileName_;
    QString socketName_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tarvex
