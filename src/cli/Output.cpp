/*
 * Writes command results as CSV or JSON straight to a QIODevice, in UTF-8 or Windows-1252. Each
 * text is encoded field by field; in Windows-1252 a value with a character it lacks throws
 * NotEncodable, whose message names the first such character. CsvWriter builds each row in a byte
 * buffer and rolls the buffer back to the row's start when a field cannot be encoded, so no
 * partial row reaches the device. JsonWriter writes each piece at once and tracks commas with two
 * flags, so calls must come in the order begin, members or arrays, end. A short write throws
 * OutputFailed.
 */
#include "cli/Output.h"

#include "util/Bytes.h"
#include "util/Cp1252.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <QJsonArray>
#include <QJsonDocument>

namespace tarvex::cli {
namespace {

// Any write shorter than the whole block counts as a failure.
void writeAll(QIODevice& out, const QByteArray& bytes)
{
    if (out.write(bytes) != bytes.size())
        throw OutputFailed{out.errorString()};
}

// Finds the first code point cp1252Holds rejects and shows it with its hex number padded to four
// digits, so 0x3A9 appears as "U+03A9".
QString notEncodableText(const QString& value, const QString& record)
{
    QString c;
    for (const char32_t cp : value.toUcs4())
        if (!cp1252Holds(cp)) {
            c = QStringLiteral("%1 (U+%2)")
                    .arg(QString::fromUcs4(&cp, 1), QString::number(uint(cp), 16).toUpper().rightJustified(4, u'0'));
            break;
        }
    return (record.isEmpty() ? QString() : record + QStringLiteral(": "))
           + QStringLiteral("\"%1\" holds %2, a character that Windows-1252 does not have; without --encoding "
                            "windows-1252 the table is written in UTF-8, which holds every character.")
                 .arg(value, c);
}

QByteArray encoded(const QString& text, bool windows1252)
{
    if (!windows1252)
        return text.toUtf8();
    if (!cp1252HoldsAll(text))
        throw NotEncodable(text);
    return toCp1252(text);
}

}  // namespace

NotEncodable::NotEncodable(const QString& v, const QString& record)
    : std::runtime_error(notEncodableText(v, record).toStdString()), value(v)
{
}

// Quotes only when the bytes hold a comma, quote, CR or LF, doubling each inner quote: a"b becomes
// "a""b". These ASCII bytes never occur inside a multi-byte UTF-8 character, so scanning encoded
// bytes is enough.
void CsvWriter::field(std::string_view bytes)
{
    if (bytes.find_first_of(",\"\r\n") == std::string_view::npos) {
        buffer_ += bytes;
        return;
    }
    buffer_ += '"';
    for (char c : bytes) {
        if (c == '"')
            buffer_ += '"';
        buffer_ += c;
    }
    buffer_ += '"';
}

// Without gathered every row goes out at once; with it, the buffer is written only once it reaches
// 64 KiB, and the caller's final flush() writes the rest.
void CsvWriter::endRow()
{
    buffer_ += "\r\n";
    if (!gathered_ || buffer_.size() >= 64 * 1024)
        flush();
}

// rowStart marks where this row begins in the buffer; earlier gathered rows before it stay and are
// written later.
void CsvWriter::row(const QStringList& fields)
{
    const std::size_t rowStart = buffer_.size();
    try {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i > 0)
                buffer_ += ',';
            const QByteArray bytes = encoded(fields[i], windows1252_);
            field(std::string_view(bytes.constData(), size_t(bytes.size())));
        }
    } catch (const NotEncodable&) {
        buffer_.resize(rowStart);
        throw;
    }
    endRow();
}

// ASCII fields skip conversion because their bytes are the same in UTF-8 and Windows-1252; ascii
// lets a caller skip even the per-field check.
void CsvWriter::rowUtf8(std::initializer_list<std::string_view> fields, bool ascii)
{
    bool first = true;
    const std::size_t rowStart = buffer_.size();
    for (std::string_view f : fields) {
        if (!first)
            buffer_ += ',';
        first = false;
        if (ascii || isAscii(f)) {
            field(f);
            continue;
        }
        // Through a text, as row() has it: invalid UTF-8 comes out as row() writes it.
        const QString text = QString::fromUtf8(f.data(), qsizetype(f.size()));
        QByteArray bytes;
        try {
            bytes = encoded(text, windows1252_);
        } catch (const NotEncodable&) {
            buffer_.resize(rowStart);
            throw;
        }
        field(std::string_view(bytes.constData(), size_t(bytes.size())));
    }
    endRow();
}

// The buffer is cleared before the write is checked, so a failed write is not tried again on the
// next flush.
void CsvWriter::flush()
{
    if (buffer_.empty())
        return;
    const qint64 n = qint64(buffer_.size());
    const qint64 written = out_.write(buffer_.data(), n);
    buffer_.clear();
    if (written != n)
        throw OutputFailed{out_.errorString()};
}

void JsonWriter::write(const QByteArray& bytes)
{
    if (!escaped_ || isAscii(std::string_view(bytes.constData(), size_t(bytes.size())))) {
        writeAll(out_, bytes);
        return;
    }
    // Only strings hold characters past ASCII, so each can stand as an escape
    // where it is (a character beyond U+FFFF as its two UTF-16 units).
    QByteArray ascii;
    ascii.reserve(bytes.size() + 16);
    for (const QChar c : QString::fromUtf8(bytes)) {
        if (c.unicode() < 0x80)
            ascii += char(c.unicode());
        else
            ascii += QByteArrayLiteral("\\u") + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
    writeAll(out_, ascii);
}

void JsonWriter::key(const QString& name)
{
    if (!firstMember_)
        write(",");
    firstMember_ = false;
    // The key gets its JSON escaping from serializing {"name":0} compactly and cutting the leading
    // "{" and the trailing ":0}": name ab gives {"ab":0}, cut to "ab".
    write("\n  " + QJsonDocument(QJsonObject{{name, 0}}).toJson(QJsonDocument::Compact).mid(1).chopped(3) + ": ");
}

void JsonWriter::beginArray(const QString& name)
{
    key(name);
    write("[");
    firstElement_ = true;
}

void JsonWriter::element(const QJsonObject& object)
{
    // Each element goes on its own line, four spaces in; an array with no elements closes as "[]"
    // at endArray.
    write(firstElement_ ? "\n    " : ",\n    ");
    firstElement_ = false;
    write(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void JsonWriter::endArray()
{
    write(firstElement_ ? "]" : "\n  ]");
}

void JsonWriter::member(const QString& name, const QJsonValue& value)
{
    key(name);
    // A document holds an object or array; a lone value is cut out of one.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The value is serialized inside an array as "[v]" and the first and last byte are cut off.
    write(wrapped.mid(1, wrapped.size() - 2));
}

QString hoursText(float hours)
{
    return QString::number(double(hours), 'f', 3);
}

size_t hoursText(float hours, char out[64])
{
    const double v = hours;
    // A float times 2000 is exact in a double: an odd whole number is a tie
    // at the third decimal, which QString::number rounds away from zero
    // where to_chars rounds to even.
    const double twice = std::fabs(v) * 2000.0;
    // Example: 0.0625f times 2000 is 125, odd, so a tie: (125+1)/2 = 63 thousandths, written
    // "0.063", where to_chars would give 0.062. The 1e15 bound keeps the long long conversion
    // exact.
    if (twice < 1e15 && twice == std::floor(twice) && std::fmod(twice, 2.0) == 1.0) {
        const auto thousandths = static_cast<long long>(twice + 1) / 2;
        return size_t(std::snprintf(out, 64, "%s%lld.%03lld", v < 0 ? "-" : "", thousandths / 1000,
                                    thousandths % 1000));
    }
    const auto r = std::to_chars(out, out + 64, v, std::chars_format::fixed, 3);
    return size_t(r.ptr - out);
}

}  // namespace tarvex::cli
