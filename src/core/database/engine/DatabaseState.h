#pragma once

// Shared by Database and the record sets; not part of the public interface.

#include "database/engine/Database.h"
#include "database/engine/FileLock.h"
#include "database/engine/Connection.h"

#include <QTemporaryDir>

#include <memory>

namespace tarvex::db {

struct DatabaseState
{
    // Declared before the connection so it is released after it.
    FileLock lock;
    // A copy read instead of a file whose dead writer's change cannot be
    // undone in place; removed after the connection is closed.
    std::unique_ptr<QTemporaryDir> recoveredCopy;
    std::unique_ptr<Connection> conn;
    // The file name, or the server's connection string without a password.
    QString fileName;
    EngineKind engine = EngineKind::Sqlite;
    // On a server: the instrument's schema (the search path's first).
    QString schema;
    bool readOnly = false;
    bool exclusive = false;
    bool creating = false;
    // Why the file cannot be written, for a read-only open made for that reason.
    QString readOnlyReason;
    // The file the connection has, to notice when its name is given to another.
    unsigned long long device = 0, inode = 0;

    DatabaseState();
    ~DatabaseState();
    DatabaseState(const DatabaseState&) = delete;
    DatabaseState& operator=(const DatabaseState&) = delete;
    // Rolls back what is unfinished, closes the connection, drops the lock.
    void closeNow() noexcept;
    void abandonCreation() noexcept;
    void requireWritable() const;
    // Sets the last-update time of the given tables to now.
    void touchTables(const std::vector<QString>& tables);
    bool isServer() const { return engine == EngineKind::Postgres; }
    // On a server, the session lock that stands for the lock file: held
    // exclusively by exclusive opens, shared by the others.
    void lockServer();
    void unlockServer() noexcept;
    bool serverLocked = false;
};

QString quoteIdentifier(const QString& name);

} // namespace tarvex::db
