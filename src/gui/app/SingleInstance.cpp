#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tarvex {

SingleInstance::SingleInstance(const QString& executablePath, const QString& lockDir)
{
    QString dir = lockDir;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    // One lock per executable file: copies installed in other program directories are other programs.
    const QString canonical = QFileInfo(executablePath).absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    fileName_ = QDir(dir).filePath(QStringLiteral("tarvex-%1.lock").arg(QString::fromLatin1(hash)));
}

bool SingleInstance::acquire()
{
    if (lock_ && lock_->isLocked())
        return true;
    lock_ = std::make_unique<QLockFile>(fileName_);
    lock_->setStaleLockTime(0);
    return lock_->tryLock(0);
}

void SingleInstance::release()
{
    if (lock_)
        lock_->unlock();
}

}  // namespace tarvex
