#pragma once

#include <QString>

#include <string>

namespace tarvex::db {

// This process's share of the lock that guards a database file against other
// processes. The lock is a kernel record lock on "<database>.lock" beside the
// file: shared for ordinary opens, exclusive for exclusive opens. All opens
// of one file inside this process share one lock file descriptor, counted per
// canonical path, so the program's own connections never shut each other out.
// Open-file-description locks (F_OFD_SETLK) are used rather than classic
// POSIX locks because closing any other descriptor of the file does not drop
// them, and rather than a PID file because the kernel frees them when a
// process dies: no stale locks after a crash. The last holder removes the
// lock file while it still holds it exclusively; a newcomer that locked a
// file that has since been unlinked notices by comparing inodes and retries.
class FileLock
{
public:
    FileLock() = default;
    // readOnly opens of files on read-only media go ahead without a lock.
    static FileLock acquire(const QString& databaseFile, bool exclusive, bool readOnly);
    // How long an open waits for a lock another process holds before it is
    // refused (default 0: at once). The windows wait briefly, so that a run
    // being recorded by another program does not fail an exclusive operation.
    static void setWaitForOthers(int milliseconds);
    static int waitForOthers();
    // Whether any connection of this process holds databaseFile.
    static bool heldInProcess(const QString& databaseFile);

    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    void release();
    bool held() const { return !m_key.empty(); }

private:
    std::string m_key;
    bool m_exclusive = false;
};

// Canonical form of a path whose last part may not exist yet.
std::string canonicalKey(const QString& fileName);

} // namespace tarvex::db
