/*
 * Keeps one running process per executable path. The constructor turns a hash of the executable's
 * absolute path into a lock file name and a socket name. acquire() takes the lock and only then
 * opens the local server, and a process that fails to acquire uses askHolderToShow() as the
 * client. The two sides speak a one-line protocol: "show", optionally followed by a space and an
 * activation token, answered by "shown" and a newline. release() closes the server before
 * unlocking, so no listener outlives the lock that allowed a leftover socket to be removed.
 */
#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace tarvex {

namespace {

// Matched by prefix in the holder, so the token can follow it on the same line.
const QByteArray ShowRequest = QByteArrayLiteral("show");
// Compared byte for byte with the reply line, newline included, in askHolderToShow().
const QByteArray ShownAnswer = QByteArrayLiteral("shown\n");

// The desktop's permission to activate a window, handed on by the second
// start: Wayland refuses focus to a window that asks without one.
QByteArray activationToken()
{
    // XDG_ACTIVATION_TOKEN is tried first and the first non-empty value wins; an empty result
    // means no token is sent.
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const QByteArray token = qgetenv(name); !token.isEmpty())
            return token;
    return {};
}

}  // namespace

SingleInstance::SingleInstance(const QString& executablePath, const QString& lockDir)
{
    QString dir = lockDir;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    // One lock per executable file: copies installed in other program directories are other programs.
    const QString canonical = QFileInfo(executablePath).absoluteFilePath();
    // Sixteen hex digits of the SHA-1 keep the names short; the same path always gives the same
    // names, so both processes meet at one lock and one socket.
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    fileName_ = QDir(dir).filePath(QStringLiteral("tarvex-%1.lock").arg(QString::fromLatin1(hash)));
    socketName_ = QDir(dir).filePath(QStringLiteral("tarvex-%1.socket").arg(QString::fromLatin1(hash)));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire()
{
    // A second call while the lock is held succeeds without replacing the lock or the server.
    if (lock_ && lock_->isLocked())
        return true;
    lock_ = std::make_unique<QLockFile>(fileName_);
    // A stale time of 0 turns off staleness by age, so the lock is taken over only when QLockFile
    // judges its holder gone.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0))
        return false;
    // Listening starts only once the lock is held, so at most one process removes and recreates
    // the socket.
    listen();
    return true;
}

void SingleInstance::listen()
{
    server_ = std::make_unique<QLocalServer>();
    // UserAccessOption lets only the same user connect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock makes a socket file left there a crashed holder's.
    QLocalServer::removeServer(socketName_);
    // Without the socket the program runs as before; a second start then only says it is running.
    if (!server_->listen(socketName_))
        return;
    QLocalServer* server = server_.get();
    // The server is the context object, so this handler goes away with it when release() resets
    // server_.
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                // A request split over several reads waits here; readyRead fires again when the
                // rest, with its newline, arrives.
                if (!peer->canReadLine())
                    return;
                const QByteArray line = peer->readLine().trimmed();
                // Any other line gets no answer, so the asking side's wait for a line ends in
                // false.
                if (!line.startsWith(ShowRequest))
                    return peer->disconnectFromServer();
                const QByteArray token = line.mid(ShowRequest.size()).trimmed();
                if (!token.isEmpty())
                    qputenv("XDG_ACTIVATION_TOKEN", token);
                if (onShowRequested)
                    onShowRequested();
                peer->write(ShownAnswer);
                peer->flush();
                peer->disconnectFromServer();
            });
        }
    });
}

void SingleInstance::release()
{
    // The server goes first, so no request is answered after the lock is given up.
    server_.reset();
    if (lock_)
        lock_->unlock();
}

bool SingleInstance::askHolderToShow(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(socketName_);
    // Each wait gets the full timeoutMs on its own, so the whole exchange can last longer than
    // timeoutMs.
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray request = ShowRequest;
    if (const QByteArray token = activationToken(); !token.isEmpty())
        request += ' ' + token;
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // Data may arrive in pieces; reading goes on until a whole line is there or one wait times
    // out.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    // Only the exact answer counts; a holder that closed the connection on an unknown request
    // gives false here.
    return socket.readLine() == ShownAnswer;
}

}  // namespace tarvex
