#pragma once
// Standard output as a device that keeps its first failed write: a command
// whose output was lost (a full disk, /dev/full) must not end as a success.
#include <QIODevice>

namespace tarvex::cli {

class StandardOutput : public QIODevice {
public:
    explicit StandardOutput(int fd);
    bool isSequential() const override { return true; }
    // The errno of the first write that failed, 0 while none has; after it
    // nothing more is written.
    int failure() const { return failure_; }
    // Ends the output as the process ends: a failure only the close reports
    // (a file system that writes late) counts too.
    int finish();

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    int fd_;
    int failure_ = 0;
};

}  // namespace tarvex::cli
