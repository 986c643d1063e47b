#pragma once

// Shared by Database and the record sets; not part of the public interface.

#include "database/engine/Database.h"
#include "database/engine/FileLock.h"
#include "database/engine/Sqlite.h"

#include <memory>

namespace tarvex::db {

struct DatabaseState
{
    // Declared before the connection so it is released after it.
    FileLock lock;
    std::unique_ptr<Connection> conn;
    QString fileName;
    bool readOnly = false;
    bool exclusive = false;
    bool creating = false;

    ~DatabaseState();
    void abandonCreation() noexcept;
    void requireWritable() const;
    // Sets the last-update time of the given tables to now.
    void touchTables(const std::vector<QString>& tables);
};

QString quoteIdentifier(const QString& name);

} // namespace tarvex::db
