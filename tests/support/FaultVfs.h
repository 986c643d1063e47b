#pragma once
// A SQLite VFS over the system's own that can make writes fail as a full disk
// does: once armed and the given number of bytes written, every write that
// needs new space fails with SQLITE_FULL and errno ENOSPC. Installed as the default VFS, so every
// connection the program opens afterwards goes through it.
#include <cstdint>

namespace tarvex::test {

class FaultVfs {
public:
    // Installs the VFS (once per process); disarmed, it only passes through.
    static void install();
    // Writes fail once this many more bytes have been written, in any file.
    static void failWritesAfter(std::int64_t bytes);
    static void disarm();
    // Writes refused since the last arming.
    static int refusedWrites();
};

// Arms the VFS for a scope and disarms it on every path.
class FailingWrites {
public:
    explicit FailingWrites(std::int64_t afterBytes) { FaultVfs::failWritesAfter(afterBytes); }
    ~FailingWrites() { FaultVfs::disarm(); }
    FailingWrites(const FailingWrites&) = delete;
    FailingWrites& operator=(const FailingWrites&) = delete;
};

}  // namespace tarvex::test
