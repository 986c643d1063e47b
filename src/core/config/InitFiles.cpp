#include "config/InitFiles.h"

#include "common/ErrorGuard.h"
#include "config/ProfileReader.h"
#include "util/Misc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarvex {

const QString RemoteDefaultProgramPath = QStringLiteral("/opt/Marlix/");

const char* const SeedFilesIfPresent[6] = {"JEOLOX.MDB", "JEOLEL.MDB", "GRIDMIN.DAT",
                                           "XYSCAN.BAS", "XYSCAN.BLN", "XYSCAN.DAT"};
const char* const SeedFilesAlways[12] = {"CORRIX.DAT",     "MODAL.DAT",      "NISTBIN.DAT",    "POUCHOU.DAT",
                                         "AUAGCU2.DAT",    "NISTBINA20.DAT", "NISTBINZ10.DAT", "POUCHOUA20.DAT",
                                         "POUCHOUZ10.DAT", "DHZ.DAT",        "SRM.DAT",        "ORE.DAT"};

namespace {

const QString UserDataName = QStringLiteral("UserData");

void copySeed(const QString& from, const QString& to)
{
    if (!QFileInfo::exists(from))
        throw Fault(QStringLiteral("File not found: %1").arg(from));
    QFile src(from);
    // QFile::copy never replaces an existing file, so nothing in UserData is overwritten.
    if (!src.copy(to))
        throw Fault(QStringLiteral("Unable to copy %1 to %2: %3").arg(from, to, src.errorString()));
}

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

        MiscChangePath(app, dir);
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
        if (!QDir().mkdir(userData))
            throw Fault(QStringLiteral("Unable to create the directory %1").arg(userData));
        for (const char* name : SeedFilesIfPresent) {
            const QString from = at(name);
            if (QFileInfo::exists(from))
                copySeed(from, userData + u'/' + QString::fromLatin1(name));
        }
        for (const char* name : SeedFilesAlways)
            copySeed(at(name), userData + u'/' + QString::fromLatin1(name));
    });
}

}  // namespace tarvex
