/*
 * Keeps record, start and stop operations in a spool file when they cannot be sent yet, then sends
 * them later in file order. Each entry is one line of tab-separated, escaped fields, closed by a
 * 16-hex-digit hash of the rest, so a line torn by a kill fails its check. Spool::append, entries,
 * first and remove all hold a short write lock on a separate file. flushSpool holds a second lock
 * for the whole send. It takes the first good entry, hands it to the sender, and removes it once
 * it is sent or refused. Refused and torn lines go to the rejected file before they leave the
 * spool. The spool is replaced through a temporary file and a rename, and the folder is synced
 * after each create or rename, so a crash leaves either the old file or the new one.
 */
#include "database/Spool.h"

#include "database/engine/Postgres.h"
#include "exchange/Exchange.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarvex {
namespace {

// Kind names indexed by int(SpoolEntry::Kind); decode maps a name back by its position, so the
// order must stay as it is for existing spool files to read the same.
constexpr char kKinds[][7] = {"record", "start", "stop"};
// Names indexed by int(RunSelector::By), in that enum's order: Only, Id, User, File.
constexpr char kBys[][5] = {"only", "id", "user", "file"};

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// A line's check: a line torn by a kill, or one run into by the next
// append, fails it.
QByteArray checkOf(const QByteArray& body)
{
    // Each byte is xored in and the value is multiplied, wrapping modulo 2^64; the result is
    // written as lowercase hex and zero-padded, so the check is always 16 characters.
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : body) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return QByteArray::number(qulonglong(h), 16).rightJustified(16, '0');
}

// Fields are tab-separated on one line: tabs, line ends and backslashes
// inside are escaped.
QByteArray escaped(const QString& text)
{
    QByteArray out;
    // Works on UTF-8 bytes: every byte of a multi-byte character is 0x80 or above, so it passes
    // through unchanged. A tab in a title becomes backslash-t, so decode's split on tabs never
    // sees it.
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

QString unescaped(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A backslash followed by any other character yields that character, so a doubled
        // backslash gives one. A lone backslash at the end is kept as it is.
        char c = field[i];
        if (c == '\\' && i + 1 < field.size()) {
            const char n = field[++i];
            c = n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        }
        out += c;
    }
    return QString::fromUtf8(out);
}

QByteArray encode(const SpoolEntry& e)
{
    // Key and time are stored as Latin-1; a UUID and an ISO date hold only ASCII. A stop entry
    // then takes four fields (selector by, id, text, stop); the other kinds take one exchange
    // line. All kinds end with closedOk, reason and by.
    QList<QByteArray> f{kKinds[int(e.kind)], e.key.toLatin1(), e.spooledAt.toLatin1()};
    if (e.kind == SpoolEntry::Kind::Stop)
        f << kBys[int(e.selector.by)] << QByteArray::number(qlonglong(e.selector.id)) << escaped(e.selector.text)
          << escaped(e.stop);
    else
        f << escaped(runAsExchangeLine(e.run));
    f << (e.closedOk ? "1" : "0") << escaped(e.reason) << escaped(e.by);
    const QByteArray body = f.join('\t');
    // Example: a record entry has 3+1+3 = 7 fields and a stop entry has 3+4+3 = 10, each followed
    // by its check.
    return body + '\t' + checkOf(body) + '\n';
}

// The run back from its exchange line.
bool runFromExchangeLine(const QString& line, RunRecord& run)
{
    // The mark makes the reader take the text as UTF-8 whatever it holds.
    QByteArray bytes = "\xEF\xBB\xBF" + line.toUtf8() + '\n';
    // The line ends in a line end, so the reader sees one complete line.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        ExchangeReader reader(buffer);
        if (!reader.next())
            return false;
        // Columns are taken by position, 1 to 12; column 0 is not read.
        auto v = [&](int k) { return QString::fromUtf8(reader.value(k).data(), qsizetype(reader.value(k).size())); };
        run.user = v(1);
        run.file = v(2);
        run.created = v(3);
        run.modified = v(4);
        bool ok = false;
        // A version that does not parse as a number becomes none.
        const float version = v(5).toFloat(&ok);
        run.version = ok ? std::optional<float>(version) : std::nullopt;
        run.title = v(6);
        run.description = v(7);
        run.start = v(8);
        run.stop = v(9);
        for (int c = 0; c < 3; ++c)
            run.custom[c] = v(10 + c);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// nullopt: a torn or foreign line.
std::optional<SpoolEntry> decode(const QByteArray& line)
{
    // Escaped fields hold no raw tab, so the last tab always separates the body from its check. A
    // line with no tab, or with a check that differs, is refused.
    const qsizetype lastTab = line.lastIndexOf('\t');
    if (lastTab < 0 || checkOf(line.left(lastTab)) != line.mid(lastTab + 1))
        return std::nullopt;
    const QList<QByteArray> f = line.left(lastTab).split('\t');
    // Guarantees that f[1], f[2] and f[3] exist before they are read.
    if (f.size() < 4)
        return std::nullopt;
    SpoolEntry e;
    const int kind = f[0] == kKinds[0] ? 0 : f[0] == kKinds[1] ? 1 : f[0] == kKinds[2] ? 2 : -1;
    if (kind < 0)
        return std::nullopt;
    e.kind = SpoolEntry::Kind(kind);
    e.key = QString::fromLatin1(f[1]);
    e.spooledAt = QString::fromLatin1(f[2]);
    // own is where the common tail begins. The field count must be exactly own+3, for example 10
    // for a stop entry, or the line is refused.
    const qsizetype own = e.kind == SpoolEntry::Kind::Stop ? 7 : 4;
    if (f.size() != own + 3)
        return std::nullopt;
    // Only the exact text "1" gives consent; anything else counts as none.
    e.closedOk = f[own] == "1";
    e.reason = unescaped(f[own + 1]);
    e.by = unescaped(f[own + 2]);
    if (e.kind == SpoolEntry::Kind::Stop) {
        int by = -1;
        for (int b = 0; b < 4; ++b)
            if (f[3] == kBys[b])
                by = b;
        if (by < 0)
            return std::nullopt;
        e.selector.by = RunSelector::By(by);
        // A field that is not a number gives id 0.
        e.selector.id = f[4].toLongLong();
        e.selector.text = unescaped(f[5]);
        e.stop = unescaped(f[6]);
        return e;
    }
    if (!runFromExchangeLine(unescaped(f[3]), e.run))
        return std::nullopt;
    return e;
}

void syncFolder(const QString& folder)
{
    // Syncing the folder itself makes a file created or renamed in it last. If the folder cannot
    // be opened, the sync is skipped without error.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// An flock on a file of its own beside the spool (never renamed, so every
// process locks the same one). Released when the process dies.
class FileLock {
public:
    // waitMs < 0: as long as it takes.
    FileLock(const QString& path, int waitMs)
    {
        // Creates the lock file, mode 0600, when it is missing.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw SpoolError(QStringLiteral("Cannot lock the spool %1: %2.")
                                 .arg(QDir::toNativeSeparators(path), systemError(errno)));
        if (waitMs < 0) {
            // Blocking wait, restarted when a signal interrupts it.
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            m_held = true;
            return;
        }
        QElapsedTimer waited;
        waited.start();
        // Non-blocking tries every 20 ms until waitMs has passed; held() stays false after that.
        // With waitMs 0 there is exactly one try.
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            if (waited.elapsed() >= waitMs)
                return;
            QThread::msleep(20);
        }
    }
    ~FileLock()
    {
        // Closing the descriptor releases the flock.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// Appends and rewrites hold this one, briefly.
QString writeLockPath(const QString& spool)
{
    return spool + QStringLiteral(".lock");
}
// The sending holds this one, while it lasts.
QString sendLockPath(const QString& spool)
{
    return spool + QStringLiteral(".send");
}

// Writes all of data to fd (O_APPEND) and syncs it; throws naming path.
void writeAllSynced(int fd, const QByteArray& data, const QString& path)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // write may take only part of the data, so the loop resumes at done. A return of 0 is
        // reported as no space left.
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw SpoolError(QStringLiteral("Cannot write %1: %2.")
                                 .arg(QDir::toNativeSeparators(path), systemError(n < 0 ? errno : ENOSPC)));
        done += n;
    }
    // The data is synced before returning, so the caller only goes on once it is on disk.
    if (::fsync(fd) != 0)
        throw SpoolError(QStringLiteral("Cannot write %1: %2.").arg(QDir::toNativeSeparators(path), systemError(errno)));
}

// Appends to a file, making it (and syncing its folder) when new.
void appendSynced(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    const bool folderExisted = QFileInfo::exists(info.absolutePath());
    if (!QDir().mkpath(info.absolutePath()))
        throw SpoolError(QStringLiteral("Cannot make the folder %1.").arg(QDir::toNativeSeparators(info.absolutePath())));
    // A folder made just now is recorded in its parent folder only once that parent is synced.
    if (!folderExisted)
        syncFolder(QFileInfo(info.absolutePath()).absolutePath());
    const bool existed = info.exists();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw SpoolError(QStringLiteral("Cannot open %1: %2.").arg(QDir::toNativeSeparators(path), systemError(errno)));
    try {
        writeAllSynced(fd, data, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // A newly created file needs its folder synced for its name to last.
    if (!existed)
        syncFolder(info.absolutePath());
}

// The file's lines (a torn last one among them).
QList<QByteArray> readLines(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw SpoolError(QStringLiteral("Cannot read %1: %2.").arg(QDir::toNativeSeparators(path), file.errorString()));
    const QByteArray all = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SpoolError(QStringLiteral("Cannot read %1: %2.").arg(QDir::toNativeSeparators(path), file.errorString()));
    // Example: "a\nb\n" splits into a, b and "", and the trailing "" is dropped. "a\nb" keeps b,
    // which then fails its check.
    QList<QByteArray> lines = all.split('\n');
    // split leaves "" after a final line end; a torn last line is kept (and fails its check).
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// Replaces the file by the lines, through a temporary file and a rename.
void rewrite(const QString& path, const QList<QByteArray>& lines)
{
    // The temporary file sits beside the target, so the rename stays within one folder and
    // replaces the file in one step.
    const QString temp = path + QStringLiteral(".new");
    QByteArray data;
    for (const QByteArray& line : lines)
        data += line + '\n';
    const int fd = ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw SpoolError(QStringLiteral("Cannot write %1: %2.").arg(QDir::toNativeSeparators(temp), systemError(errno)));
    try {
        writeAllSynced(fd, data, temp);
    } catch (...) {
        ::close(fd);
        ::unlink(QFile::encodeName(temp).constData());
        throw;
    }
    ::close(fd);
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        // errno is saved before unlink can change it.
        const int err = errno;
        ::unlink(QFile::encodeName(temp).constData());
        throw SpoolError(QStringLiteral("Cannot replace %1: %2.").arg(QDir::toNativeSeparators(path), systemError(err)));
    }
    syncFolder(QFileInfo(path).absolutePath());
}

QByteArray rejectedLine(const QByteArray& line, const QString& reason)
{
    // A rejected entry is written as a comment line, "# <UTC time> <escaped reason>", followed by
    // the original line unchanged.
    return "# " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + ' ' + escaped(reason) + '\n' +
           line + '\n';
}

}  // namespace

SpoolEntry newSpoolEntry(SpoolEntry::Kind kind)
{
    SpoolEntry e;
    e.kind = kind;
    // A fresh UUID without braces, in the form the ::uuid cast in runKeyStored accepts.
    e.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e.spooledAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    return e;
}

QString spoolFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tarvex/spool");
}

QString spoolPathFor(const QString& conninfo, const QString& folder)
{
    const QString shown = db::pg::displayConnectionString(conninfo.trimmed());
    // Readable where it can be, and told apart by a hash of the whole.
    QString readable;
    // Characters other than ASCII letters and digits become '_', runs of them are collapsed, and
    // the result is cut to 60. The first 12 hex digits of a SHA-256 of the shown text keep apart
    // names that read alike, e.g. "host=a port=5432" gives "host_a_port_5432-<hash>.spool".
    for (const QChar c : shown)
        readable += c.isLetterOrNumber() && c.unicode() < 128 ? c : QChar(u'_');
    while (readable.contains(QLatin1String("__")))
        readable.replace(QLatin1String("__"), QLatin1String("_"));
    readable = readable.left(60);
    const QByteArray hash = QCryptographicHash::hash(shown.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    return folder + u'/' + readable + u'-' + QString::fromLatin1(hash) + QStringLiteral(".spool");
}

Spool::Spool(QString path) : m_path(std::move(path)) {}

void Spool::append(const SpoolEntry& entry) const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    // The folder is made before the lock file, which lives in it; its parent is synced when the
    // folder is new.
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        syncFolder(QFileInfo(folder).absolutePath());
    FileLock lock(writeLockPath(m_path), -1);
    QByteArray line = encode(entry);
    // A line a killed writer left without its end must not swallow this one.
    QFile existing(m_path);
    // When the file's last byte is not a line end, a killed writer left a line unfinished. The
    // leading line end closes that line, so it fails its check on its own instead of joining this
    // entry.
    if (existing.open(QIODevice::ReadOnly) && existing.size() > 0 && existing.seek(existing.size() - 1)) {
        char last = '\n';
        if (existing.getChar(&last) && last != '\n')
            line.prepend('\n');
    }
    existing.close();
    appendSynced(m_path, line);
}

std::vector<SpoolEntry> Spool::entries(int* torn) const
{
    std::vector<SpoolEntry> out;
    int bad = 0;
    // Empty lines are skipped; lines that fail decode are counted into *torn, not returned.
    if (torn)
        *torn = 0;
    if (!QFileInfo::exists(m_path))
        return out;
    FileLock lock(writeLockPath(m_path), -1);
    for (const QByteArray& line : readLines(m_path)) {
        if (line.isEmpty())
            continue;
        if (auto e = decode(line))
            out.push_back(std::move(*e));
        else
            ++bad;
    }
    if (torn)
        *torn = bad;
    return out;
}

// Decodes from the top. Lines that fail before the first good one are moved to the rejected file,
// and the spool is rewritten without them. *torn is added to, not reset, so a caller's count grows
// across calls. Returns false when no good line remains.
bool Spool::first(SpoolEntry& entry, int* torn) const
{
    if (!QFileInfo::exists(m_path))
        return false;
    FileLock lock(writeLockPath(m_path), -1);
    const QList<QByteArray> lines = readLines(m_path);
    QByteArray aside;
    qsizetype at = 0;
    std::optional<SpoolEntry> found;
    for (; at < lines.size(); ++at) {
        if (lines[at].isEmpty())
            continue;
        if ((found = decode(lines[at])))
            break;
        aside += rejectedLine(lines[at], QStringLiteral("an entry left half written (the recording process was "
                                                        "stopped while writing it); it was not sent"));
        if (torn)
            ++*torn;
    }
    if (!aside.isEmpty()) {
        // Kept aside before it leaves the spool: a crash between the two keeps it twice, never nowhere.
        appendSynced(rejectedPath(), aside);
        // lines.mid(at) keeps the found line and everything after it.
        rewrite(m_path, lines.mid(at));
    }
    if (found)
        entry = std::move(*found);
    return bool(found);
}

void Spool::remove(const QString& key, const QString& rejectedBecause) const
{
    if (!QFileInfo::exists(m_path))
        return;
    FileLock lock(writeLockPath(m_path), -1);
    QList<QByteArray> lines = readLines(m_path);
    QList<QByteArray> kept;
    QByteArray removed;
    // Every line with the key is dropped, but only the last one is kept in removed. Lines that
    // fail decode stay in the spool.
    for (const QByteArray& line : lines) {
        const auto e = decode(line);
        if (e && e->key == key)
            removed = line;
        else
            kept << line;
    }
    // No line with the key: nothing is written.
    if (removed.isEmpty())
        return;
    if (!rejectedBecause.isEmpty())
        appendSynced(rejectedPath(), rejectedLine(removed, rejectedBecause));
    rewrite(m_path, kept);
}

FlushReport flushSpool(const Spool& spool, const SpoolSender& send, int waitMs)
{
    FlushReport report;
    try {
        if (!QFileInfo::exists(spool.path()))
            return report;
        // A lock separate from the write lock, so recorders can still append while a send is under
        // way.
        FileLock sending(sendLockPath(spool.path()), waitMs);
        if (!sending.held()) {
            report.busy = true;
            report.why = QStringLiteral("Another program kept sending %1 for %2 seconds.")
                             .arg(QDir::toNativeSeparators(spool.path()))
                             .arg(waitMs / 1000);
        } else {
            SpoolEntry entry;
            while (spool.first(entry, &report.torn)) {
                const SendResult r = send(entry);
                // An unreachable or holding server ends the flush, and the entry stays first for
                // the next one.
                if (r.outcome == SendResult::Outcome::Unreachable || r.outcome == SendResult::Outcome::Held) {
                    report.unreachable = r.outcome == SendResult::Outcome::Unreachable;
                    report.why = r.reason;
                    break;
                }
                if (r.outcome == SendResult::Outcome::Refused) {
                    // A refused entry goes to the rejected file with its reason, so the entries
                    // after it can still be sent.
                    spool.remove(entry.key, r.reason);
                    ++report.rejected;
                    report.refusals << QStringLiteral("%1 %2 kept at %3: %4")
                                           .arg(QString::fromLatin1(kKinds[int(entry.kind)]), entry.key,
                                                entry.spooledAt, r.reason);
                } else {
                    spool.remove(entry.key);
                    ++report.sent;
                }
            }
        }
        int torn = 0;
        // left counts the good entries still spooled plus any torn lines.
        report.left = int(spool.entries(&torn).size()) + torn;
    } catch (const SpoolError& e) {
        report.why = QString::fromStdString(e.what());
        try {
            // If the count fails too, left keeps its earlier value.
            report.left = int(spool.entries().size());
        } catch (const SpoolError&) {
        }
    }
    return report;
}

bool runKeyStored(db::pg::Connection& conn, const QString& key)
{
    db::pg::Statement s(conn, std::string_view("SELECT 1 FROM \"Run Keys\" WHERE key = ?::uuid"));
    s.bindText(1, key.toStdString());
    // True when a row exists, that is when the key was stored before.
    return s.step();
}

void storeRunKey(db::pg::Connection& conn, const QString& key, std::int64_t rowid)
{
    db::pg::Statement s(conn, std::string_view("INSERT INTO \"Run Keys\" (key, rowid) VALUES (?::uuid, ?)"));
    s.bindText(1, key.toStdString());
    s.bindInt64(2, rowid);
    // Running the statement performs the insert; no row is expected.
    s.step();
}

}  // namespace tarvex
