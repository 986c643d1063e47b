#pragma once

#include <QString>
#include <stdexcept>

namespace tarvex::db {

// Every failure of the engine layer. what() is the text shown to the user
// under the error convention, so it must read as a sentence on its own.
class EngineError : public std::runtime_error
{
public:
    explicit EngineError(const QString& description)
        : std::runtime_error(description.toStdString())
    {
    }

    QString description() const { return QString::fromUtf8(what()); }
};

} // namespace tarvex::db
