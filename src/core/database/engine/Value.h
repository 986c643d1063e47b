#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <variant>

namespace tarvex::db {

// One field value as the callers see it: Jet's Variant reduced to the kinds
// our tables hold. Numeric conversion of a Null is a fault, as in Jet.
class Value
{
public:
    enum class Kind { Null, Long, Float, Double, Text, DateTime };

    Value() = default;
    Value(std::int32_t v) : m_data(v) {}
    Value(float v) : m_data(v) {}
    Value(double v) : m_data(v) {}
    Value(const QString& v) : m_data(v) {}
    Value(const char* v) : m_data(QString::fromUtf8(v)) {}
    Value(const QDateTime& v);

    static Value null() { return Value(); }

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Null reads as "" (Jet's Null joined to an empty text).
    QString toString() const;
    std::int32_t toLong() const;
    float toFloat() const;
    // A date-time converts to Jet's day number (days since 1899-12-30).
    double toDouble() const;
    QDateTime toDateTime() const;

    bool operator==(const Value& other) const = default;

private:
    std::variant<std::monostate, std::int32_t, float, double, QString, QDateTime> m_data;
};

// Storage form of a date-time: "YYYY-MM-DD HH:MM:SS", local time, no zone.
QString formatStoredDateTime(const QDateTime& dt);
// Parses the storage form; returns an invalid QDateTime for anything else.
QDateTime parseStoredDateTime(QStringView text);

} // namespace tarvex::db
