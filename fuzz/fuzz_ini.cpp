// The profile reader and InitINI on arbitrary bytes: no crash, no hang, no
// sanitizer report. Each input is parsed directly and also written as the
// MARLIX.INI of a temporary program directory for a full InitINI run.
#include "support/BenchUiPort.h"
#include "common/App.h"
#include "config/InitINI.h"
#include "config/ProfileReader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

using namespace tarvex;

namespace {

using SilentPort = bench::BenchUiPort;  // swallows every message; ending throws

struct ProgramDir {
    QTemporaryDir dir;
    QString path = dir.path() + u'/';
    ProgramDir()
    {
        QDir(dir.path()).mkpath(QStringLiteral("UserData"));
        // Stage bitmaps that inputs may name.
        for (const char* name : {"a.wmf", "B.WMF"}) {
            QFile f(path + QLatin1String(name));
            if (f.open(QIODevice::WriteOnly))
                f.write("metafile");
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ProgramDir dir;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const ProfileReader r = ProfileReader::fromBytes(bytes);
    (void)r.getInt(QStringLiteral("Hardware"), QStringLiteral("InterfaceType"), 0);
    (void)r.getString(QStringLiteral("General"), QStringLiteral("KiloVolts"), QStringLiteral("15"));

    QFile f(dir.path + QStringLiteral("MARLIX.INI"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(bytes);
    f.close();

    SilentPort port;
    App app(port);
    app.state.ProgramPath = dir.path;
    app.state.IniFileName = dir.path + QStringLiteral("MARLIX.INI");
    try {
        InitINI(app);
        // A second run over the kept values, as File > New does.
        InitINI(app);
    } catch (const ProgramEnded&) {
    }
    return 0;
}
