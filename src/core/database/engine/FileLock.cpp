/*
 * Keeps, in each process, one locked descriptor per database lock file, with counts of the shared
 * and exclusive FileLock objects that use it. acquire either reuses the process's entry, upgrading
 * it to a write lock for an exclusive holder, or opens and locks the lock file and makes sure it
 * was not unlinked meanwhile. release counts down, steps back to a read lock when only shared
 * holders remain, and with the last holder closes the descriptor and removes the file. Every
 * access to the registry map happens under one mutex.
 */
#include "database/engine/FileLock.h"

#include "database/engine/EngineError.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <atomic>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::db {

namespace {

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

// The counts are the live FileLock objects of each kind for this path; writeLocked tells whether
// fd currently holds the write lock.
struct Entry
{
    int fd = -1; // -1: read-only media, no lock file
    pid_t pid = 0;
    int exclusiveCount = 0;
    int sharedCount = 0;
    bool writeLocked = false;
};

std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, Entry>& registry()
{
    static std::map<std::string, Entry> r;
    return r;
}

// The zeroed struct locks the whole file (l_len 0) and leaves l_pid at 0, as open-file-description
// locks require; the call never blocks.
bool setLock(int fd, short type)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, kSetLock, &fl) == 0;
}

std::atomic<int> waitForOthersMs{0};

// A lock another program holds for a moment (a recorder adding a run) is
// waited for up to the set time before the open is refused.
bool takeLock(int fd, short type)
{
    // A wait of 120 ms retries after 50, 100 and 150 ms. The registry mutex stays held throughout,
    // so this process's other opens wait too.
    if (setLock(fd, type))
        return true;
    for (int waited = 0; waited < waitForOthersMs.load(); waited += 50) {
        ::usleep(50 * 1000);
        if (setLock(fd, type))
            return true;
    }
    return false;
}

std::string lockPath(const std::string& key)
{
    return key + ".lock";
}

QString display(const std::string& key)
{
    return QString::fromStdString(key);
}

// An exclusive open is refused by any holder elsewhere, a shared one only by an exclusive holder.
[[noreturn]] void refuse(const std::string& key, bool exclusive)
{
    if (exclusive)
        throw DatabaseInUse(QStringLiteral("The database \"%1\" is in use by another program and cannot be opened "
                                         "exclusively.")
                              .arg(display(key)));
    throw DatabaseInUse(
        QStringLiteral("The database \"%1\" is opened exclusively by another program.").arg(display(key)));
}

// Entries copied into a forked child belong to the parent's locks.
Entry* findOwn(const std::string& key)
{
    auto& reg = registry();
    auto it = reg.find(key);
    if (it == reg.end())
        return nullptr;
    // An entry whose pid differs was inherited across fork; it is erased so that the child starts
    // its own.
    if (it->second.pid != getpid()) {
        reg.erase(it);
        return nullptr;
    }
    return &it->second;
}

} // namespace

std::string canonicalKey(const QString& fileName)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(fileName.toStdString(), ec);
    const std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
    // Example: "/home/u/db/../x.db" becomes "/home/u/x.db", so differently spelled paths to one
    // file share a key.
    return (ec ? p : c).lexically_normal().string();
}

void FileLock::setWaitForOthers(int milliseconds)
{
    waitForOthersMs.store(std::max(0, milliseconds));
}

int FileLock::waitForOthers()
{
    return waitForOthersMs.load();
}

bool FileLock::heldInProcess(const QString& databaseFile)
{
    std::lock_guard guard(registryMutex());
    return findOwn(canonicalKey(databaseFile)) != nullptr;
}

FileLock FileLock::acquire(const QString& databaseFile, bool exclusive, bool readOnly)
{
    const std::string key = canonicalKey(databaseFile);
    std::lock_guard guard(registryMutex());
    // Made only once the lock is held: a refusal must not run release(),
    // which takes the registry mutex this function holds.
    auto granted = [&] {
        FileLock result;
        result.m_key = key;
        result.m_exclusive = exclusive;
        return result;
    };

    if (Entry* e = findOwn(key)) {
        // A shared holder joining only adds to the count; an exclusive one must upgrade the
        // descriptor to a write lock, which another process's read lock blocks. Without a lock
        // file (fd -1) nothing is upgraded.
        if (exclusive && !e->writeLocked && e->fd >= 0) {
            if (!takeLock(e->fd, F_WRLCK))
                refuse(key, true);
            e->writeLocked = true;
        }
        (exclusive ? e->exclusiveCount : e->sharedCount)++;
        return granted();
    }

    const std::string path = lockPath(key);
    Entry entry;
    entry.pid = getpid();
    // Lock, then compare inodes: if another process's last holder unlinked the file between this
    // open and this lock, the lock guards a dead file, so the loop retries, six attempts in all.
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            // A read-only open on read-only media, or without permission, goes on with fd -1 and
            // no lock.
            if (readOnly && (err == EACCES || err == EROFS))
                break;
            throw EngineError(QStringLiteral("Cannot create the lock file \"%1\" for the database: %2.")
                                  .arg(QString::fromStdString(path), QString::fromLocal8Bit(std::strerror(err))));
        }
        if (!takeLock(fd, exclusive ? F_WRLCK : F_RDLCK)) {
            ::close(fd);
            refuse(key, exclusive);
        }
        struct stat held, current;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &current) == 0 && held.st_dev == current.st_dev
            && held.st_ino == current.st_ino) {
            entry.fd = fd;
            entry.writeLocked = exclusive;
            break;
        }
        ::close(fd);
        if (attempt == 5)
            refuse(key, exclusive);
    }
    (exclusive ? entry.exclusiveCount : entry.sharedCount)++;
    // Stored only after success, so a throw above leaves no entry behind.
    registry()[key] = entry;
    return granted();
}

void FileLock::release()
{
    if (m_key.empty())
        return;
    std::lock_guard guard(registryMutex());
    // The key is emptied before anything else, so a second call, the destructor after release, or
    // a moved-from object does nothing.
    const std::string key = std::move(m_key);
    m_key.clear();
    Entry* e = findOwn(key);
    if (!e)
        return;
    (m_exclusive ? e->exclusiveCount : e->sharedCount)--;
    if (e->exclusiveCount > 0)
        return;
    if (e->sharedCount > 0) {
        // The last exclusive holder is gone but shared ones remain: the lock steps down to read so
        // other processes may share the file; if that fails, writeLocked stays true.
        if (e->writeLocked && e->fd >= 0 && setLock(e->fd, F_RDLCK))
            e->writeLocked = false;
        return;
    }
    if (e->fd >= 0) {
        // Only a sole holder may remove the file; others still lock it.
        if (e->writeLocked || setLock(e->fd, F_WRLCK))
            ::unlink(lockPath(key).c_str());
        ::close(e->fd);
    }
    // Erased even without a descriptor, so the next acquire starts afresh.
    registry().erase(key);
}

FileLock::~FileLock()
{
    release();
}

// The source's key is emptied so its destructor releases nothing.
FileLock::FileLock(FileLock&& other) noexcept : m_key(std::move(other.m_key)), m_exclusive(other.m_exclusive)
{
    other.m_key.clear();
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_key = std::move(other.m_key);
        m_exclusive = other.m_exclusive;
        other.m_key.clear();
    }
    return *this;
}

} // namespace tarvex::db
