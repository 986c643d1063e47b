/*
 * Writes straight to the descriptor with no buffering and records the errno of the first failed
 * write; after that, every later write returns -1 at once.
 */
#include "cli/StandardOutput.h"

#include "util/AtomicFile.h"

#include <cerrno>

#include <unistd.h>

namespace tarvex::cli {

StandardOutput::StandardOutput(int fd) : fd_(fd)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 StandardOutput::writeData(const char* data, qint64 size)
{
    if (failure_ != 0)
        return -1;
    qint64 left = size;
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop carries on from where it stopped, and
        // a call cut short by a signal is retried.
        const ssize_t w = ::write(fd_, data, size_t(left));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            failure_ = errno;
            setErrorString(systemReason(failure_));
            return -1;
        }
        data += w;
        left -= w;
    }
    return size;
}

int StandardOutput::finish()
{
    if (failure_ == 0 && ::close(fd_) != 0 && errno != EBADF && errno != EINTR) {
        failure_ = errno;
        setErrorString(systemReason(failure_));
    }
    return failure_;
}

}  // namespace tarvex::cli
