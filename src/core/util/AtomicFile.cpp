/*
 * Writes an output file by way of a hidden temporary file in the target's folder, which is renamed
 * over the target only at commit, so the name holds either the earlier file or the whole new one.
 * AtomicFile buffers writes up to 64 KiB and drains them to the temporary file's descriptor; on
 * Linux it also starts write-back as the output grows. restart empties the output, rewrite passes
 * it through a converter into a second temporary file, and commit drains, syncs, closes, renames
 * and syncs the folder. Any failure discards the temporary file and throws OutputError.
 * AtomicFileDevice wraps this as a QIODevice, turning errors into errorString.
 */
#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex {
namespace {

// A write that would push the buffer past this size drains it first, and a single write of at
// least this size goes straight to the file.
constexpr qsizetype kBufferSize = 64 * 1024;

// Test hook state: the bytes still allowed before writes fail (-1 means no limit), and the errno
// reported once they run out.
std::atomic<std::int64_t> g_failAfter{-1};
std::atomic<int> g_failErrno{ENOSPC};

QByteArray local(const QString& path)
{
    return QFile::encodeName(path);
}

// An existing target keeps its permission bits. A new one gets 0666 less the umask, which can only
// be read by setting it, so it is set to 0 and put back at once; umask 022 gives 0644.
mode_t newFileMode(const QString& target)
{
    struct stat st;
    if (::stat(local(target).constData(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes all of n bytes, as far as the test hook allows; false with errno set.
bool writeAll(int fd, const char* p, size_t n)
{
    // Short writes go on from where they stopped, and EINTR is retried. Under the hook, with a
    // budget of 10 and 25 bytes, 10 are written, the budget drops to 0, and the next pass fails
    // with the hook's errno.
    while (n > 0) {
        size_t chunk = n;
        const std::int64_t budget = g_failAfter.load();
        if (budget >= 0 && std::int64_t(chunk) > budget)
            chunk = size_t(budget);
        if (chunk == 0) {
            errno = g_failErrno.load();
            return false;
        }
        const ssize_t w = ::write(fd, p, chunk);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (budget >= 0)
            g_failAfter = budget - w;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

// A link is resolved so that the rename at commit replaces the file it points at, not the link
// itself. An empty resolution keeps the given path.
QString resolvedTarget(const QString& target)
{
    const QFileInfo info(target);
    if (!info.isSymLink())
        return target;
    // Every link of a chain followed; a link to a file not made yet is
    // followed one step.
    const QString real = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    return real.isEmpty() ? target : real;
}

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The temporary file sits in the target's folder so the rename stays within one file system. A
// target "report.csv" gives ".report.csv.tarvex-<pid>-" plus six random characters, and the pid
// lets removeStaleTemporaries tell a live writer's files. The descriptor is closed here, and
// callers reopen the file by the returned name.
QString createTemporaryBeside(const QString& target)
{
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    // What writers killed before they finished left here goes first, so that
    // no folder collects them.
    removeStaleTemporaries(folder);
    QByteArray pattern = local(folder + QStringLiteral("/.") + info.fileName()
                               + QStringLiteral(".tarvex-%1-XXXXXX").arg(::getpid()));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw OutputError(QStringLiteral("Cannot create a file in %1: %2.")
                              .arg(QDir::toNativeSeparators(folder), systemReason(err)));
    }
    ::fchmod(fd, newFileMode(target));
    ::close(fd);
    return QFile::decodeName(pattern);
}

// errno is saved across close so a caller can report why fsync failed.
bool syncPath(const QString& path)
{
    const int fd = ::open(local(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// Syncing the folder makes the rename itself last through a crash.
bool syncFolderOf(const QString& path)
{
    const int fd = ::open(local(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems cannot sync a folder; the rename is made all the same.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// Matches the temporary names made above, including -journal, -wal, -shm and .lock companions. A
// file is kept while its pid is this process, or while kill(pid, 0) succeeds or fails with EPERM
// (the process exists but belongs to another user). Returns how many were removed.
int removeStaleTemporaries(const QString& folder)
{
    static const QRegularExpression name(QStringLiteral("^\\..+\\.tarvex-(\\d+)-[A-Za-z0-9]{6}(-journal|-wal|-shm|\\.lock)?$"));
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return 0;
    int removed = 0;
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch m = name.match(entry);
        if (!m.hasMatch())
            continue;
        const pid_t pid = pid_t(m.captured(1).toLongLong());
        const bool running = pid == ::getpid() || (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM));
        if (running)
            continue;
        if (::unlink(local(dir.filePath(entry)).constData()) == 0)
            ++removed;
    }
    return removed;
}

// Test hook: after `bytes` more bytes, writeAll fails with err; a negative count lifts the limit.
void failOutputWritesAfter(std::int64_t bytes, int err)
{
    g_failErrno = err;
    g_failAfter = bytes;
}

// The target is resolved first so the temporary file lands beside the real file. If reopening it
// fails, it is removed before the throw.
AtomicFile::AtomicFile(const QString& target) : target_(resolvedTarget(target))
{
    temp_ = createTemporaryBeside(target_);
    fd_ = ::open(local(temp_).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        ::unlink(local(temp_).constData());
        throw OutputError(QStringLiteral("Cannot write %1: %2.").arg(QDir::toNativeSeparators(target_), systemReason(err)));
    }
    buffer_.reserve(kBufferSize);
}

// Output never committed is discarded and the target is left as it was.
AtomicFile::~AtomicFile()
{
    discard();
}

// After the first call fd_ is -1 and temp_ is empty, so later calls do nothing.
void AtomicFile::discard() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.isEmpty())
        ::unlink(local(temp_).constData());
    temp_.clear();
    buffer_.clear();
}

// The message says whether an earlier file still stands under the name.
void AtomicFile::fail(const QString& what, int err)
{
    discard();
    throw OutputError(QStringLiteral("%1 %2: %3. Nothing was saved under that name%4.")
                          .arg(what, QDir::toNativeSeparators(target_), systemReason(err),
                               QFileInfo::exists(target_) ? QStringLiteral("; the earlier file is unchanged")
                                                           : QString()));
}

// inFile_ counts bytes in the file, while written_ also counts bytes still in the buffer.
void AtomicFile::drain()
{
    if (buffer_.isEmpty())
        return;
    if (!writeAll(fd_, buffer_.constData(), size_t(buffer_.size())))
        fail(QStringLiteral("Cannot write"), errno);
    inFile_ += buffer_.size();
    buffer_.clear();
    startWriteBack();
}

void AtomicFile::startWriteBack()
{
#ifdef __linux__
    // A long output goes to the disk while it is written, so that the sync
    // at commit waits for its last part only, not for all of it.
    if (inFile_ - writtenBack_ < kWriteBackStep)
        return;
    ::sync_file_range(fd_, writtenBack_, inFile_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
    // Nothing is pushed until kWriteBackStep more bytes have gone into the file since the last
    // push.
    writtenBack_ = inFile_;
#endif
}

// With 60 KiB buffered, a 10 KiB write drains the buffer and then buffers the 10 KiB; a 100 KiB
// write drains and goes straight to the file.
void AtomicFile::write(std::string_view bytes)
{
    if (fd_ < 0)
        throw OutputError(QStringLiteral("Cannot write %1: the file is closed.").arg(QDir::toNativeSeparators(target_)));
    written_ += std::int64_t(bytes.size());
    if (buffer_.size() + qsizetype(bytes.size()) > kBufferSize) {
        drain();
        if (qsizetype(bytes.size()) >= kBufferSize) {
            if (!writeAll(fd_, bytes.data(), bytes.size()))
                fail(QStringLiteral("Cannot write"), errno);
            inFile_ += std::int64_t(bytes.size());
            startWriteBack();
            return;
        }
    }
    buffer_.append(bytes.data(), qsizetype(bytes.size()));
}

// Drops the buffered and written bytes and starts over in the same temporary file, with every
// counter at zero.
void AtomicFile::restart()
{
    if (fd_ < 0)
        throw OutputError(QStringLiteral("Cannot write %1: the file is closed.").arg(QDir::toNativeSeparators(target_)));
    buffer_.clear();
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        fail(QStringLiteral("Cannot write"), errno);
    written_ = inFile_ = writtenBack_ = 0;
}

// convert sees pieces of up to 64 KiB cut with no regard to content and appends its output to the
// string it is given. The totals then count converted bytes, and writtenBack_ restarts at 0 for
// the new file.
void AtomicFile::rewrite(std::string_view prefix,
                         const std::function<void(std::string_view, std::string&)>& convert)
{
    if (fd_ < 0)
        throw OutputError(QStringLiteral("Cannot write %1: the file is closed.").arg(QDir::toNativeSeparators(target_)));
    drain();
    // Into a second temporary file, which then takes the first one's place:
    // a failure midway leaves nothing half converted.
    const QString next = createTemporaryBeside(target_);
    const int out = ::open(local(next).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const int in = ::open(local(temp_).constData(), O_RDONLY | O_CLOEXEC);
    auto failed = [&](int err) {
        if (out >= 0)
            ::close(out);
        if (in >= 0)
            ::close(in);
        ::unlink(local(next).constData());
        fail(QStringLiteral("Cannot write"), err);
    };
    // failed closes both descriptors and removes the second file; fail then removes the first one
    // and throws.
    if (out < 0 || in < 0)
        failed(errno);
    std::int64_t total = std::int64_t(prefix.size());
    if (!writeAll(out, prefix.data(), prefix.size()))
        failed(errno);
    std::vector<char> piece(static_cast<std::size_t>(kBufferSize));
    std::string converted;
    for (;;) {
        const ssize_t n = ::read(in, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed(errno);
        if (n == 0)
            break;
        converted.clear();
        convert(std::string_view(piece.data(), std::size_t(n)), converted);
        if (!writeAll(out, converted.data(), converted.size()))
            failed(errno);
        total += std::int64_t(converted.size());
    }
    ::close(in);
    ::close(fd_);
    ::unlink(local(temp_).constData());
    fd_ = out;
    temp_ = next;
    written_ = inFile_ = total;
    writtenBack_ = 0;
}

// fsync comes before the rename so the name never points at data not yet on disk. fd_ is cleared
// before close so a failing close is not repeated by discard, and temp_ is cleared after the
// rename so the destructor unlinks nothing. The folder sync's result is not checked.
void AtomicFile::commit()
{
    if (fd_ < 0)
        throw OutputError(QStringLiteral("Cannot write %1: the file is closed.").arg(QDir::toNativeSeparators(target_)));
    drain();
    if (::fsync(fd_) != 0)
        fail(QStringLiteral("Cannot write"), errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        fail(QStringLiteral("Cannot write"), errno);
    if (::rename(local(temp_).constData(), local(target_).constData()) != 0)
        fail(QStringLiteral("Cannot replace"), errno);
    temp_.clear();
    syncFolderOf(target_);
}

// Construction does not throw: on failure the device stays closed with errorString set, and later
// calls return -1 or throw.
AtomicFileDevice::AtomicFileDevice(const QString& target, QObject* parent) : QIODevice(parent), target_(target)
{
    try {
        file_ = std::make_unique<AtomicFile>(target);
        QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    } catch (const OutputError& e) {
        setErrorString(QString::fromUtf8(e.what()));
    }
}

AtomicFileDevice::~AtomicFileDevice() = default;

// After a failure file_ is dropped, which removes the temporary file, so every later write returns
// -1.
qint64 AtomicFileDevice::writeData(const char* data, qint64 size)
{
    if (!file_)
        return -1;
    try {
        file_->write(std::string_view(data, size_t(size)));
        return size;
    } catch (const OutputError& e) {
        setErrorString(QString::fromUtf8(e.what()));
        file_.reset();
        return -1;
    }
}

void AtomicFileDevice::restart()
{
    if (!file_)
        throw OutputError(errorString().isEmpty() ? QStringLiteral("Cannot write %1.").arg(target_) : errorString());
    file_->restart();
}

void AtomicFileDevice::rewrite(std::string_view prefix,
                               const std::function<void(std::string_view, std::string&)>& convert)
{
    if (!file_)
        throw OutputError(errorString().isEmpty() ? QStringLiteral("Cannot write %1.").arg(target_) : errorString());
    try {
        file_->rewrite(prefix, convert);
    } catch (const OutputError& e) {
        setErrorString(QString::fromUtf8(e.what()));
        file_.reset();
        throw;
    }
}

// The file is moved out, so the device holds none afterwards. If commit throws, the local
// pointer's destructor discards the temporary file.
void AtomicFileDevice::commit()
{
    QIODevice::close();
    if (!file_)
        throw OutputError(errorString().isEmpty() ? QStringLiteral("Cannot write %1.").arg(target_) : errorString());
    const std::unique_ptr<AtomicFile> file = std::move(file_);
    file->commit();
}

}  // namespace tarvex
