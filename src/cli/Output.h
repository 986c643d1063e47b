#pragma once
// Tables for spreadsheets and scripts: CSV (RFC 4180: a header row, CR LF
// line ends, fields quoted when they hold a comma, quote or line end) in
// UTF-8 or Windows-1252, and JSON written as it goes, so a million rows
// never sit in memory.
#include <QIODevice>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace tarvex::cli {

class CsvWriter {
public:
    CsvWriter(QIODevice& out, bool windows1252) : out_(out), windows1252_(windows1252) {}
    void row(const QStringList& fields);

private:
    QIODevice& out_;
    bool windows1252_;
};

// A JSON value of the form {"key": [objects...], ...} written piecewise.
class JsonWriter {
public:
    explicit JsonWriter(QIODevice& out) : out_(out) {}
    void begin() { write("{"); }
    void beginArray(const QString& key);
    void element(const QJsonObject& object);
    void endArray();
    void member(const QString& key, const QJsonValue& value);
    void end() { write("}\n"); }

private:
    void write(const QByteArray& bytes);
    void key(const QString& name);
    QIODevice& out_;
    bool firstMember_ = true;
    bool firstElement_ = true;
};

// Hours as the report rounds them, with a leading zero: 0.250.
QString hoursText(float hours);

// Thrown when the output refuses a write (a full disk, a closed pipe).
struct OutputFailed : std::runtime_error {
    explicit OutputFailed(const QString& reason)
        : std::runtime_error(QStringLiteral("Unable to write the output: %1").arg(reason).toStdString())
    {
    }
};

}  // namespace tarvex::cli
