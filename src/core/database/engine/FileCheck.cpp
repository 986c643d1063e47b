/*
 * Inspects a database file with plain system calls before SQLite opens it, and tells why a file
 * cannot be written. probeDatabaseFile reads at most the first 100 bytes, separates Access and
 * non-SQLite files from damaged ones, and throws an EngineError naming the file; writeRefusal
 * returns a reason string instead of throwing.
 */
#include "database/engine/FileCheck.h"

#include "database/engine/EngineError.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tarvex::db {

namespace {

// Big-endian: the bytes 0x10 0x00 give 4096.
std::uint32_t be16(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 8) | p[1];
}

std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

[[noreturn]] void damaged(const QString& fileName, const QString& why)
{
    throw EngineError(
        QStringLiteral("The database file \"%1\" is damaged (%2) and cannot be opened.").arg(fileName, why));
}

// False for a missing file as well as an empty one, so an empty journal or log beside the database
// does not count.
bool nonEmptyFile(const QString& fileName)
{
    struct stat st;
    return ::stat(fileName.toLocal8Bit().constData(), &st) == 0 && st.st_size > 0;
}

} // namespace

void probeDatabaseFile(const QString& fileName)
{
    const QByteArray path = fileName.toLocal8Bit();
    struct stat st;
    // ENOENT and ENOTDIR (a path through something that is not a folder) get the not-found
    // wording; every other error shows the system's own text.
    if (::stat(path.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw EngineError(QStringLiteral("The database file \"%1\" was not found.").arg(fileName));
        throw EngineError(QStringLiteral("Cannot read the database file \"%1\": %2.")
                              .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!S_ISREG(st.st_mode))
        throw EngineError(QStringLiteral("\"%1\" is not a database file.").arg(fileName));
    if (st.st_size == 0)
        throw EngineError(
            QStringLiteral("The file \"%1\" is empty: it is not a database, or its creation did not finish.")
                .arg(fileName));

    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EngineError(QStringLiteral("Cannot read the database file \"%1\": %2.")
                              .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    // Zeroed so that bytes beyond a short read compare as zero; got counts the bytes really read.
    unsigned char h[100];
    std::memset(h, 0, sizeof h);
    ssize_t got = 0;
    // read may return fewer bytes than asked, so it loops; an interrupted read is retried, and an
    // error or end of file keeps whatever was read so far.
    while (got < ssize_t(sizeof h)) {
        const ssize_t n = ::read(fd, h + got, sizeof h - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);

    // Tested before the SQLite magic so that an Access file gets its own message; the signatures
    // occupy bytes 4 to 18.
    if (got >= 19 && (std::memcmp(h + 4, "Standard Jet DB", 15) == 0 || std::memcmp(h + 4, "Standard ACE DB", 15) == 0))
        throw EngineError(QStringLiteral("The file \"%1\" is a Microsoft Access (Jet) database. This program uses "
                                         "its own database format and cannot open Access files.")
                              .arg(fileName));
    // The 16 compared bytes include the string literal's terminating zero.
    if (got < 16 || std::memcmp(h, "SQLite format 3", 16) != 0)
        throw EngineError(QStringLiteral("The file \"%1\" is not a database.").arg(fileName));
    if (got < 100)
        damaged(fileName, QStringLiteral("its header is incomplete"));

    // The stored value 1 stands for 65536, which 16 bits cannot hold. A valid size is a power of
    // two from 512 to 65536: 4096 passes, while 1000 fails the bit test because 1000 & 999 is 992.
    std::uint32_t pageSize = be16(h + 16);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        damaged(fileName, QStringLiteral("invalid page size %1").arg(pageSize));
    if (h[18] < 1 || h[18] > 2 || h[19] < 1 || h[19] > 2 || h[21] != 64 || h[22] != 32 || h[23] != 32)
        damaged(fileName, QStringLiteral("invalid header fields"));

    // A hot journal or write-ahead log may legitimately hold pages the main
    // file lacks; SQLite recovers those, so size checks apply only without.
    if (nonEmptyFile(fileName + QStringLiteral("-journal")) || nonEmptyFile(fileName + QStringLiteral("-wal")))
        return;
    const std::uint64_t size = std::uint64_t(st.st_size);
    if (size % pageSize != 0)
        damaged(fileName, QStringLiteral("its size is not a whole number of pages"));
    // Example: with 4096-byte pages, a 3-page file whose current header says 5 pages is reported
    // as 12288 of 20480 bytes; a zero or stale count skips this test.
    const std::uint32_t headerPages = be32(h + 28);
    // The page count in the header is valid only when written by the same
    // change that the change counter records.
    if (headerPages > 0 && be32(h + 24) == be32(h + 92) && size < std::uint64_t(headerPages) * pageSize)
        damaged(fileName, QStringLiteral("truncated: %1 of %2 bytes").arg(size).arg(std::uint64_t(headerPages) * pageSize));
}

// Checks run media, then file, then folder, and the first that applies gives the reason; a failing
// stat or statvfs just skips its own check.
QString writeRefusal(const QString& fileName)
{
    const QByteArray path = fileName.toLocal8Bit();
    struct statvfs fs;
    if (::statvfs(path.constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return QStringLiteral("it is on read-only media");
    struct stat st;
    if (::stat(path.constData(), &st) == 0 && (!(st.st_mode & S_IWUSR) || ::access(path.constData(), W_OK) != 0))
        return QStringLiteral("the file is read-only");
    // "/data/x.db" gives "/data", "/x.db" gives "/", and a bare "x.db" gives ".".
    QByteArray folder = path;
    const qsizetype slash = folder.lastIndexOf('/');
    folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : folder.left(slash);
    if (::stat(folder.constData(), &st) == 0 && (!(st.st_mode & S_IWUSR) || ::access(folder.constData(), W_OK) != 0))
        return QStringLiteral("its folder cannot be written");
    return {};
}

} // namespace tarvex::db
