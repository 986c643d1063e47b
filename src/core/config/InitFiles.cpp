#include "config/InitFiles.h"

#include "common/ErrorGuard.h"
#include "config/ProfileReader.h"
#include "util/AtomicFile.h"
#include "util/Misc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex {

const QString RemoteDefaultProgramPath = QStringLiteral("/opt/Marlix/");

const char* const SeedFilesIfPresent[6] = {"JEOLOX.MDB", "JEOLEL.MDB", "GRIDMIN.DAT",
                                           "XYSCAN.BAS", "XYSCAN.BLN", "XYSCAN.DAT"};
const char* const SeedFilesAlways[12] = {"CORRIX.DAT",     "MODAL.DAT",      "NISTBIN.DAT",    "POUCHOU.DAT",
                                         "AUAGCU2.DAT",    "NISTBINA20.DAT", "NISTBINZ10.DAT", "POUCHOUA20.DAT",
                                         "POUCHOUZ10.DAT", "DHZ.DAT",        "SRM.DAT",        "ORE.DAT"};

namespace {

const QString UserDataName = QStringLiteral("UserData");

// The seed copies: each appears under its name only when whole, and all go
// to the disk together at the end. A sync of each copy asks the disk to
// flush its cache each time, a few milliseconds apiece, which was most of a
// first start; instead the copies' data is written out and waited for, and
// one sync of the folder then commits their names and sizes at once.
class SeedCopies {
public:
    SeedCopies() = default;
    SeedCopies(const SeedCopies&) = delete;
    SeedCopies& operator=(const SeedCopies&) = delete;
    ~SeedCopies()
    {
        for (const int fd : copies_)
            ::close(fd);
    }

    // Copies from to the new name to; never replaces a file of that name.
    void copy(const QString& from, const QString& to)
    {
        if (!QFileInfo::exists(from))
            throw Fault(QStringLiteral("File not found: %1").arg(from));
        auto fail = [&](int err) {
            throw Fault(QStringLiteral("Unable to copy %1 to %2: %3").arg(from, to, systemReason(err)));
        };
        const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            fail(errno);
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closeIn{in};
        struct stat st {};
        if (::fstat(in, &st) != 0)
            fail(errno);
        QString temp;
        try {
            temp = createTemporaryBeside(to);
        } catch (const OutputError& e) {
            throw Fault(QStringLiteral("Unable to copy %1 to %2: %3").arg(from, to, QString::fromUtf8(e.what())));
        }
        const QByteArray tempName = QFile::encodeName(temp);
        const int out = ::open(tempName.constData(), O_WRONLY | O_CLOEXEC);
        if (out < 0) {
            const int err = errno;
            ::unlink(tempName.constData());
            fail(err);
        }
        copies_.push_back(out);
        char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n == 0)
                break;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || !writeAll(out, buf, size_t(n))) {
                const int err = errno;
                ::unlink(tempName.constData());
                fail(err);
            }
        }
        // The copy has the permissions of its source, as a file copy gives.
        ::fchmod(out, st.st_mode & 07777);
#ifdef __linux__
        ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
        // A link, unlike a rename, fails when the name is taken.
        const int linked = ::link(tempName.constData(), QFile::encodeName(to).constData());
        const int err = errno;
        ::unlink(tempName.constData());
        if (linked != 0)
            fail(err);
    }

    // Waits until every copy made is on the disk, and the folder's entries.
    void sync(const QString& folder)
    {
        auto fail = [&](int err) {
            throw Fault(QStringLiteral("Unable to write the files in %1: %2").arg(folder, systemReason(err)));
        };
        for (const int fd : copies_) {
#ifdef __linux__
            if (::sync_file_range(fd, 0, 0,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
                != 0)
                fail(errno);
#else
            if (::fdatasync(fd) != 0)
                fail(errno);
#endif
        }
        if (!syncPath(folder) && errno != EINVAL)
            fail(errno);
    }

private:
    static bool writeAll(int fd, const char* p, size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }

    std::vector<int> copies_;
};

}  // namespace

QString InitGetINIData(App& app, const QString& fileName, const QString& section, const QString& key,
                       const QString& defaultValue)
{
    return guarded(app, "InitGetINIData", [&]() -> QString {
        if (!QFileInfo::exists(fileName))
            throw Expected(QStringLiteral("Unable to open file %1").arg(fileName));
        const auto reader = ProfileReader::fromFile(fileName);
        if (!reader)
            throw Fault(QStringLiteral("Unable to read file %1").arg(fileName));
        return reader->getString(section, key, defaultValue);
    });
}

void InitFiles(App& app)
{
    guarded(app, "InitFiles", [&] {
        RunState& s = app.state;
        const QString base = app.exeBaseName;
        s.ProgramName = base.left(1).toUpper() + base.mid(1).toLower();
        s.DoubleQuoteChar = QString(QChar(34));
        s.CommaChar = QString(QChar(44));
        s.TabChar = QString(QChar(9));

        QString dir = app.exeDir;
        s.ProgramPath = dir;
        if (s.ProgramPath.isEmpty() || !isPathSeparator(s.ProgramPath.back()))
            s.ProgramPath += u'/';

        if (stringsAreSame(base, QStringLiteral("Remote"))) {
            const QString ini = findNoCase(s.ProgramPath, QStringLiteral("Remote.ini"));
            // A missing Remote.ini costs only its warning; the default directory is used.
            s.ProgramPath = InitGetINIData(app, ini, QStringLiteral("Software"), QStringLiteral("ProgramPath"),
                                           RemoteDefaultProgramPath);
            if (s.ProgramPath.isEmpty())
                s.ProgramPath = RemoteDefaultProgramPath;
            app.state.ErrorFlag = false;
        }

        QString help = QStringLiteral("MARLIX.HLP");
        if (stringsAreSame(base, QStringLiteral("Pixmund")))
            help = QStringLiteral("PIXMUND.HLP");
        else if (stringsAreSame(base, QStringLiteral("Remote")))
            help = QStringLiteral("REMOTE.HLP");
        s.HelpFileName = findNoCase(s.ProgramPath, help);

        // The folder is checked as always, but the process keeps its working
        // folder: a relative path typed on a command line means the user's folder.
        MiscChangePath(app, dir, PathChange::CheckOnly);
        stopIfFailed(app);

        const QString& p = s.ProgramPath;
        auto at = [&](const char* name) { return findNoCase(p, QString::fromLatin1(name)); };
        s.XLineFileName = at("XLINE.DAT");
        s.XEdgeFileName = at("XEDGE.DAT");
        s.XFlurFileName = at("XFLUR.DAT");
        s.AbsorbFileName = at("ABSORB.DAT");
        s.EmpMacFileName = at("EMPMAC.DAT");
        s.EmpApfFileName = at("EMPAPF.DAT");
        s.EmpFacFileName = at("EMPFAC.DAT");
        s.EmpPhaFileName = at("EMPPHA.DAT");
        s.IniFileName = at("MARLIX.INI");
        s.ElementsFileName = at("ELEMENTS.DAT");
        s.CrystalsFileName = at("CRYSTALS.DAT");
        s.MotorsFileName = at("MOTORS.DAT");
        s.ScalersFileName = at("SCALERS.DAT");
        s.ChargesFileName = at("CHARGES.DAT");
        s.DetectorsFileName = at("DETECTORS.DAT");
        s.UserDatabaseName = at("USER.MDB");
        const char* cal[6] = {"MARLIX-KA.CAL", "MARLIX-KB.CAL", "MARLIX-LA.CAL",
                              "MARLIX-LB.CAL", "MARLIX-MA.CAL", "MARLIX-MB.CAL"};
        for (int i = 0; i < 6; ++i)
            s.CalibrationFileNames[i] = at(cal[i]);

        // UserData in any case counts as present; then nothing is copied or checked.
        const QString found = findNoCase(p, UserDataName);
        if (QFileInfo::exists(found) && stringsAreSame(fileNameOnly(found), UserDataName))
            return;

        const QString userData = p + UserDataName;
        if (app.changesNothing) {
            // What the copy would need must be there, as it would be checked then.
            for (const char* name : SeedFilesAlways)
                if (!QFileInfo::exists(at(name)))
                    throw Fault(QStringLiteral("File not found: %1").arg(at(name)));
            app.wouldCreate << userData + QStringLiteral("/ (with copies of the seed files)");
            return;
        }
        if (!QDir().mkdir(userData)) {
            // A recorder starting at the same moment made it first: that one lays it out.
            if (QFileInfo(userData).isDir())
                return;
            throw Fault(QStringLiteral("Unable to create the directory %1").arg(userData));
        }
        SeedCopies copies;
        try {
            for (const char* name : SeedFilesIfPresent) {
                const QString from = at(name);
                if (QFileInfo::exists(from))
                    copies.copy(from, userData + u'/' + QString::fromLatin1(name));
            }
            for (const char* name : SeedFilesAlways)
                copies.copy(at(name), userData + u'/' + QString::fromLatin1(name));
        } catch (...) {
            // The copies made before the fault stay, on the disk.
            try {
                copies.sync(userData);
            } catch (...) {
            }
            throw;
        }
        copies.sync(userData);
    });
}

}  // namespace tarvex
