#pragma once
// Tables for spreadsheets and scripts: CSV (RFC 4180: a header row, CR LF
// line ends, fields quoted when they hold a comma, quote or line end) in
// UTF-8 or Windows-1252, and JSON written as it goes, so a million rows
// never sit in memory.
#include <QIODevice>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvex::cli {

// A value that Windows-1252 cannot hold, met in a table asked for in it:
// never written as "?". The command names the record with naming().
struct NotEncodable : std::runtime_error {
    NotEncodable(const QString& value, const QString& record = {});
    NotEncodable naming(const QString& record) const { return NotEncodable(value, record); }
    QString value;
};

// Each row is written at once, or with gathered, in blocks: flush() then
// writes the rest. In Windows-1252, a value it cannot hold throws NotEncodable
// before any of its row is written.
class CsvWriter {
public:
    CsvWriter(QIODevice& out, bool windows1252, bool gathered = false)
        : out_(out), windows1252_(windows1252), gathered_(gathered)
    {
    }
    void row(const QStringList& fields);
    // A row of fields given as UTF-8 bytes, written as row() writes their
    // texts; ascii: every field is plain ASCII, which needs no conversion.
    void rowUtf8(std::initializer_list<std::string_view> fields, bool ascii);
    void flush();

private:
    void field(std::string_view bytes);
    void endRow();

    QIODevice& out_;
    bool windows1252_;
    bool gathered_;
    std::string buffer_;
};

// A JSON value of the form {"key": [objects...], ...} written piecewise, in
// UTF-8; asked for Windows-1252, every character past ASCII is written as a
// \u escape, so the bytes are the same in both and hold any value.
class JsonWriter {
public:
    explicit JsonWriter(QIODevice& out, bool windows1252 = false) : out_(out), escaped_(windows1252) {}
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
    bool escaped_;
    bool firstMember_ = true;
    bool firstElement_ = true;
};

// Hours as the report rounds them, with a leading zero: 0.250.
QString hoursText(float hours);
// The same into out; returns its length.
size_t hoursText(float hours, char out[64]);

// Thrown when the output refuses a write (a full disk, a closed pipe).
struct OutputFailed : std::runtime_error {
    explicit OutputFailed(const QString& reason)
        : std::runtime_error(QStringLiteral("Unable to write the output: %1").arg(reason).toStdString())
    {
    }
};

}  // namespace tarvex::cli
