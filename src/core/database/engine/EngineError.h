#pragma once

#include <QString>
#include <stdexcept>

namespace tarvex::db {

// Every failure of the engine layer. what() is the text shown to the user
// under the error convention, so it must read as a sentence on its own.
class EngineError : public std::runtime_error
{
public:
    explicit EngineError(const QString& description, const QString& engineMessage = {})
        : std::runtime_error(description.toStdString()), m_engineMessage(engineMessage)
    {
    }

    QString description() const { return QString::fromUtf8(what()); }
    // SQLite's own words when the fault came from it, else "".
    const QString& engineMessage() const { return m_engineMessage; }

private:
    QString m_engineMessage;
};

// The file is held by another program in a way that keeps this open out; it
// may be free again shortly (an exclusive operation that is still running).
class DatabaseInUse : public EngineError
{
public:
    using EngineError::EngineError;
};

} // namespace tarvex::db
