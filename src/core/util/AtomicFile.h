#pragma once
// Output files that appear under their names only when complete.
//
// Everything is written to a temporary file beside the target, flushed to
// disk, closed, and then renamed over the target: until commit() returns, an
// existing file of that name is untouched, and a write that fails (a full
// disk, a killed process) leaves it as it was. The temporary file's name
// carries the writer's process id, so leftovers of a killed writer can be
// told from files still being written and removed.
#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvex {

// A failed output, with the system's reason in its text.
class OutputError : public std::runtime_error {
public:
    explicit OutputError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class AtomicFile {
public:
    // Creates the temporary file; throws OutputError when it cannot.
    explicit AtomicFile(const QString& target);
    // Without commit(), the temporary file is removed and the target left alone.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view bytes);
    void write(const QByteArray& bytes) { write(std::string_view(bytes.constData(), size_t(bytes.size()))); }
    // Flushes, syncs, closes and renames into place; throws OutputError, after
    // which the target is as it was.
    void commit();
    void discard() noexcept;
    // Drops everything written so far, to write the file again from its start.
    void restart();
    // Writes the file again from its start: prefix, then what was written so
    // far as convert turns it, piece by piece (a conversion byte by byte);
    // writing then goes on after it. Throws OutputError, as write() does.
    void rewrite(std::string_view prefix, const std::function<void(std::string_view, std::string&)>& convert);

    const QString& target() const { return target_; }
    const QString& temporaryPath() const { return temp_; }
    std::int64_t bytesWritten() const { return written_; }

private:
    void drain();
    void startWriteBack();
    [[noreturn]] void fail(const QString& what, int err);
    static constexpr std::int64_t kWriteBackStep = 8 << 20;

    QString target_;
    QString temp_;
    int fd_ = -1;
    QByteArray buffer_;
    std::int64_t written_ = 0;
    std::int64_t inFile_ = 0;       // bytes handed to the file
    std::int64_t writtenBack_ = 0;  // of them, those whose write to the disk has been started
};

// An AtomicFile as a write-only device, for writers that take a QIODevice.
// Open when the temporary file could be made; otherwise errorString() says
// why. A failed write sets errorString() to the system's reason.
class AtomicFileDevice : public QIODevice {
    Q_OBJECT
public:
    explicit AtomicFileDevice(const QString& target, QObject* parent = nullptr);
    ~AtomicFileDevice() override;
    QString fileName() const { return target_; }
    // Throws OutputError; the device is closed afterwards either way.
    void commit();
    // Drops everything written so far; throws OutputError.
    void restart();
    // AtomicFile::rewrite.
    void rewrite(std::string_view prefix, const std::function<void(std::string_view, std::string&)>& convert);
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    QString target_;
    std::unique_ptr<AtomicFile> file_;
};

// The text the system gives for an errno value ("No space left on device").
QString systemReason(int err);

// A new, empty temporary file beside target, named for this process; throws
// OutputError. Its permissions are those a new file of the target's name
// would get (the target's own, when it exists).
QString createTemporaryBeside(const QString& target);
// The file a write to target must replace: the file a symbolic link points
// to (so that the link stays a link), else target itself.
QString resolvedTarget(const QString& target);
// Flushes a closed file, and a folder's entries, to disk; false on failure
// with errno set.
bool syncPath(const QString& path);
bool syncFolderOf(const QString& path);
// Removes temporary files in folder that writers which are no longer running
// left behind; returns how many. Never touches a live writer's file.
int removeStaleTemporaries(const QString& folder);

// Test hook: the writes of every AtomicFile fail with err once this many more
// bytes have been written; a negative count turns it off.
void failOutputWritesAfter(std::int64_t bytes, int err);

}  // namespace tarvex
