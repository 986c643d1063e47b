/*
 * Holds a temporary program directory that tests fill with small files, plus a polling wait that
 * keeps the event loop running. QTemporaryDir removes the directory together with the object.
 */
#include "support/Fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarvex::test {

ProgramDir::ProgramDir() = default;

void ProgramDir::write(const QString& name, const QByteArray& content) const
{
    const QString path = file(name);
    // Missing parent folders are made first, so a name can include subfolders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write fixture %s", qPrintable(path));
    f.write(content);
}

QByteArray ProgramDir::read(const QString& name) const
{
    QFile f(file(name));
    // A missing file reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool ProgramDir::exists(const QString& name) const
{
    return QFileInfo::exists(file(name));
}

QString sampleDir()
{
    return QStringLiteral(TARVEX_SOURCE_DIR "/sample");
}

bool within(int ms, const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Events are handled for at most 10 ms per pass, so the condition is checked again often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace tarvex::test
