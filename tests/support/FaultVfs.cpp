/*
 * Wraps SQLite's default VFS so that file writes can be refused as on a full disk. Every file call
 * is passed to the real VFS through the real file, which sits in the same allocation right after
 * FaultFile. Only xWrite checks the shared byte budget, which failWritesAfter() arms and disarm()
 * turns off. The state lives in globals with atomics, so arming affects every connection on any
 * thread. install() must run before the connections it should cover are opened, and
 * failWritesAfter() calls it itself.
 */
#include "support/FaultVfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarvex::test {
namespace {

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
// -1 means disarmed; a value of 0 or more is the number of bytes still allowed.
std::atomic<std::int64_t> g_budget{-1};
std::atomic<int> g_refused{0};

// base comes first, so a sqlite3_file* that SQLite hands in can be cast to FaultFile*.
struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* f)
{
    return reinterpret_cast<FaultFile*>(f)->real;
}

int xClose(sqlite3_file* f)
{
    sqlite3_file* r = realOf(f);
    // A file whose real open failed has no methods, so there is nothing to close.
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off)
{
    return realOf(f)->pMethods->xRead(realOf(f), p, n, off);
}
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off)
{
    // As on a full disk: once the budget is spent, writes that need new space
    // fail; overwriting what a file already holds (a rollback) still works.
    for (;;) {
        std::int64_t budget = g_budget.load();
        if (budget < 0)
            break;
        // A write of exactly the remaining budget still passes. With budget 4096, a 4096-byte
        // append succeeds and leaves 0. After that, a 1-byte append past the end is refused. A
        // write that stays inside the current file size passes and takes nothing from the budget.
        if (budget < n) {
            sqlite3_int64 size = 0;
            realOf(f)->pMethods->xFileSize(realOf(f), &size);
            if (off + n <= size)
                break;
            g_budget = 0;
            ++g_refused;
            errno = ENOSPC;
            return SQLITE_FULL;
        }
        // On a race with another thread, or a spurious failure, budget holds the fresh value and
        // the loop decides again.
        if (g_budget.compare_exchange_weak(budget, budget - n))
            break;
    }
    return realOf(f)->pMethods->xWrite(realOf(f), p, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}
int xSync(sqlite3_file* f, int flags)
{
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}
int xLock(sqlite3_file* f, int level)
{
    return realOf(f)->pMethods->xLock(realOf(f), level);
}
int xUnlock(sqlite3_file* f, int level)
{
    return realOf(f)->pMethods->xUnlock(realOf(f), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg)
{
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int xSectorSize(sqlite3_file* f)
{
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}
int xDeviceCharacteristics(sqlite3_file* f)
{
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}

// Version 1: no shared memory and no memory map, so every byte goes
// through xWrite (the program keeps a rollback journal anyway).
const sqlite3_io_methods kMethods = {
    1,        xClose,  xRead,  xWrite,      xTruncate,          xSync,
    xFileSize, xLock,  xUnlock, xCheckReservedLock, xFileControl, xSectorSize,
    xDeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    auto* ff = reinterpret_cast<FaultFile*>(f);
    // The real file's storage follows FaultFile, as szOsFile sets out in install().
    ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
    std::memset(ff->real, 0, size_t(g_real->szOsFile));
    const int rc = g_real->xOpen(g_real, name, ff->real, flags, outFlags);
    // A null pMethods after a failed open tells SQLite not to call xClose on this file.
    f->pMethods = ff->real->pMethods ? &kMethods : nullptr;
    return rc;
}
int xDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return g_real->xDelete(g_real, name, syncDir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_real->xAccess(g_real, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return g_real->xFullPathname(g_real, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name)
{
    return g_real->xDlOpen(g_real, name);
}
void xDlError(sqlite3_vfs*, int n, char* out)
{
    g_real->xDlError(g_real, n, out);
}
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void)
{
    return g_real->xDlSym(g_real, h, sym);
}
void xDlClose(sqlite3_vfs*, void* h)
{
    g_real->xDlClose(g_real, h);
}
int xRandomness(sqlite3_vfs*, int n, char* out)
{
    return g_real->xRandomness(g_real, n, out);
}
int xSleep(sqlite3_vfs*, int us)
{
    return g_real->xSleep(g_real, us);
}
int xCurrentTime(sqlite3_vfs*, double* out)
{
    return g_real->xCurrentTime(g_real, out);
}
int xGetLastError(sqlite3_vfs*, int n, char* out)
{
    // The unix VFS answers with errno, which a refused write has set.
    return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, out) : errno;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return g_real->xCurrentTimeInt64(g_real, out);
}

}  // namespace

void FaultVfs::install()
{
    // A second call changes nothing, so the first default VFS stays the one wrapped.
    if (g_real)
        return;
    g_real = sqlite3_vfs_find(nullptr);
    std::memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 2;
    // SQLite allocates this many bytes per open file, which is room for the wrapper and the real
    // file together.
    g_vfs.szOsFile = int(sizeof(FaultFile)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "tarvex-fault";
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    g_vfs.xAccess = xAccess;
    g_vfs.xFullPathname = xFullPathname;
    g_vfs.xDlOpen = xDlOpen;
    g_vfs.xDlError = xDlError;
    g_vfs.xDlSym = xDlSym;
    g_vfs.xDlClose = xDlClose;
    g_vfs.xRandomness = xRandomness;
    g_vfs.xSleep = xSleep;
    g_vfs.xCurrentTime = xCurrentTime;
    g_vfs.xGetLastError = xGetLastError;
    g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    // The second argument makes this the default VFS, so connections opened later use it without
    // naming it.
    sqlite3_vfs_register(&g_vfs, 1);
}

void FaultVfs::failWritesAfter(std::int64_t bytes)
{
    install();
    // The counter is reset before the budget is set, so refusals counted afterwards belong to this
    // arming.
    g_refused = 0;
    g_budget = bytes;
}

void FaultVfs::disarm()
{
    g_budget = -1;
}

int FaultVfs::refusedWrites()
{
    return g_refused.load();
}

}  // namespace tarvex::test
