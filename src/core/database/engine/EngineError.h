#pragma once

#include <QString>
#include <stdexcept>

namespace tarvex::db {

// Every failure of the engine layer. what() is the text shown to the user
// under the error convention, so it must read as a sentence on its own.
class EngineError : public std::runtime_error
{
public:
    explicit EngineError(const QString& description, const QString& engineMessage = {}, int code = 0)
        : std::runtime_error(description.toStdString()), m_engineMessage(engineMessage), m_code(code)
    {
    }

    QString description() const { return QString::fromUtf8(what()); }
    // SQLite's own words when the fault came from it, else "".
    const QString& engineMessage() const { return m_engineMessage; }
    // SQLite's extended result code when the fault came from it, else 0.
    int code() const { return m_code; }
    // Another connection's write kept this one out until its wait ran out.
    bool isBusy() const;

private:
    QString m_engineMessage;
    int m_code = 0;
};

// A writer that ended abnormally left its change unfinished (a journal beside
// the file), and undoing it needs write access this process lacks. Every
// committed record is still there.
class UnfinishedChange : public EngineError
{
public:
    using EngineError::EngineError;
};

// The file is held by another program in a way that keeps this open out; it
// may be free again shortly (an exclusive operation that is still running).
class DatabaseInUse : public EngineError
{
public:
    using EngineError::EngineError;
};

} // namespace tarvex::db
