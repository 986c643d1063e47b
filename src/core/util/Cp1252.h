#pragma once
// Windows-1252, the code page of the suite's text files. Written here rather
// than taken from ICU so reading and writing never depend on the system's codecs.
#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace tarvex {

QString fromCp1252(const char* data, qsizetype size);
inline QString fromCp1252(const QByteArray& bytes) { return fromCp1252(bytes.constData(), bytes.size()); }

// Whether the code page holds the character (code point), so that it
// survives being written as Windows-1252 and read back.
bool cp1252Holds(char32_t c);

// Characters the code page cannot hold become "?".
QByteArray toCp1252(const QString& text);
// The same into out, which has room for text.size() bytes.
void toCp1252(QStringView text, char* out);
char toCp1252Char(QChar c);
// Whether every character of text survives toCp1252.
bool cp1252HoldsAll(QStringView text);
// Windows-1252 bytes appended to out as UTF-8.
void appendCp1252AsUtf8(std::string_view bytes, std::string& out);

}  // namespace tarvex
