/*
 * Converts between Windows-1252 bytes and Qt's UTF-16 text, or UTF-8, using one table for the 32
 * bytes 0x80..0x9F; every other byte stands for the code point of the same number. Decoding turns
 * each byte into exactly one character, so lengths match, and encoding turns each character into
 * one byte, with "?" for any the page lacks. toCp1252Char is the one reverse look-up that the
 * checks and the encoders share.
 */
#include "util/Cp1252.h"

namespace tarvex {
namespace {

// 0x80..0x9F; 0 marks the five bytes the code page leaves undefined, which
// are read as the C1 control of the same number.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

QString fromCp1252(const char* data, qsizetype size)
{
    // One character per byte, so the string is made at full size and filled by index.
    QString out(size, Qt::Uninitialized);
    QChar* dst = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0)
            dst[i] = QChar(kHigh[b - 0x80]);
        else
            dst[i] = QChar(b);
    }
    return out;
}

bool cp1252Holds(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return true;
    if (c > 0xFFFF)
        return false;
    // Code points above the 16-bit range never fit; the rest go through the reverse look-up, where
    // an answer of "?" means the character is not held.
    return toCp1252Char(QChar(char16_t(c))) != '?';
}

char toCp1252Char(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<char>(u);
    // A linear search of the 32 entries. An undefined entry matches the C1 control of its own
    // number, so 0x81 goes back to byte 0x81.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == u || (kHigh[i] == 0 && u == 0x80 + i))
            return static_cast<char>(0x80 + i);
    return '?';
}

void toCp1252(QStringView text, char* out)
{
    const char16_t* src = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = src[i];
        // ASCII skips the table search.
        out[i] = u < 0x80 ? static_cast<char>(u) : toCp1252Char(QChar(u));
    }
}

QByteArray toCp1252(const QString& text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    toCp1252(text, out.data());
    return out;
}

bool cp1252HoldsAll(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80 && toCp1252Char(c) == '?')
            return false;
    return true;
}

void appendCp1252AsUtf8(std::string_view bytes, std::string& out)
{
    out.reserve(out.size() + bytes.size());
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        const char16_t c = u >= 0x80 && u <= 0x9F && kHigh[u - 0x80] != 0 ? kHigh[u - 0x80] : char16_t(u);
        // Table values stay below 0x10000, so a character needs at most three UTF-8 bytes.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
}

}  // namespace tarvex
