#include "exchange/Exchange.h"

#include "common/App.h"
#include "common/ErrorGuard.h"
#include "common/FileInfo.h"
#include "common/Hourglass.h"
#include "database/Corrections.h"
#include "database/DatabaseFiles.h"
#include "database/FileInfoData.h"
#include "database/engine/DatabaseState.h"
#include "database/UserDatabase.h"
#include "database/engine/BulkRows.h"
#include "database/engine/Engine.h"
#include "database/engine/FileLock.h"
#include "database/engine/Postgres.h"
#include "util/Cp1252.h"
#include "util/Format.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "util/AtomicFile.h"
#include <QIODevice>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <cmath>
#include <optional>
#include <utility>

#include <cerrno>
#include <unistd.h>

namespace tarvex {
namespace {

// Reads and writes go to the file in pieces of this size.
constexpr std::size_t kBufferSize = 1 << 16;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// Records stored per commit. Every commit costs a few disk flushes, so the
// batches grow with the import, each as large as all stored before it, from
// kFirstBatch up to kMaxBatch records: an early fault still finds records
// kept, and a million records take 14 commits instead of 100. Commits fall
// on multiples of kFirstBatch.
constexpr long long kFirstBatch = 10000;
constexpr long long kMaxBatch = 100000;
// Records added per INSERT statement; a batch holds whole groups.
constexpr int kGroup = 250;
static_assert(kFirstBatch % kGroup == 0 && kMaxBatch % kFirstBatch == 0);

const char* const kFieldNames[kExchangeValues] = {
    "Rows",   "Names",        "Files",          "CreatedDates",  "ModifiedDates", "Versions", "Titles",
    "Descriptions", "StartDateTimes", "StopDateTimes", "Custom1", "Custom2", "Custom3"};

enum class Kind { Long, Text, Date, Single };
struct Column {
    Kind kind;
    std::size_t size;  // characters kept of a text
};
// Titles are cut to 64 although the field holds 255: the suite's writers
// never store more.
constexpr Column kColumns[kExchangeValues] = {
    {Kind::Long, 0},  {Kind::Text, 64},   {Kind::Text, 128}, {Kind::Date, 0},  {Kind::Date, 0},
    {Kind::Single, 0}, {Kind::Text, 64},  {Kind::Text, 255}, {Kind::Date, 0},  {Kind::Date, 0},
    {Kind::Text, 64}, {Kind::Text, 64},   {Kind::Text, 64}};

constexpr float kCustomFieldsVersion = 2.05f;

bool isLineEnd(int c)
{
    return c == '\r' || c == '\n';
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// The text of a number: blanks trimmed, a leading plus sign dropped.
std::string_view numberText(std::string_view raw)
{
    std::string_view s = trimBlanks(raw);
    if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+')
        s.remove_prefix(1);
    return s;
}

// A value as a message shows it: decoded, and short.
QString shown(std::string_view raw, bool utf8 = false)
{
    constexpr std::size_t kShown = 40;
    std::size_t n = std::min(raw.size(), kShown);
    // Not in the middle of a character.
    while (utf8 && n < raw.size() && n > 0 && (static_cast<unsigned char>(raw[n]) & 0xC0) == 0x80)
        --n;
    QString s = utf8 ? QString::fromUtf8(raw.data(), qsizetype(n)) : fromCp1252(raw.data(), qsizetype(n));
    if (raw.size() > n)
        s += QStringLiteral("...");
    return u'"' + s + u'"';
}

// Windows-1252 byte to UTF-8, worked out once.
struct Utf8Table {
    std::array<std::array<char, 3>, 256> bytes{};
    std::array<unsigned char, 256> length{};
    Utf8Table()
    {
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            const QByteArray u = fromCp1252(&c, 1).toUtf8();
            length[std::size_t(b)] = static_cast<unsigned char>(u.size());
            for (qsizetype i = 0; i < u.size(); ++i)
                bytes[std::size_t(b)][std::size_t(i)] = u[i];
        }
    }
};

const Utf8Table& utf8Table()
{
    static const Utf8Table table;
    return table;
}

// UTF-8 taken one byte at a time, so that a character may fall across two
// reads of the file. Overlong forms, surrogates and code points past U+10FFFF
// are not UTF-8.
class Utf8Decoder {
public:
    enum Step { More, Char, Bad };

    Step step(unsigned char b)
    {
        if (need_ == 0) {
            if (b < 0x80) {
                cp_ = b;
                return Char;
            }
            if (b >= 0xC2 && b <= 0xDF) {
                need_ = 1;
                cp_ = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                need_ = 2;
                cp_ = b & 0x0F;
                lo_ = b == 0xE0 ? 0xA0 : 0x80;
                hi_ = b == 0xED ? 0x9F : 0xBF;
            } else if (b >= 0xF0 && b <= 0xF4) {
                need_ = 3;
                cp_ = b & 0x07;
                lo_ = b == 0xF0 ? 0x90 : 0x80;
                hi_ = b == 0xF4 ? 0x8F : 0xBF;
            } else {
                return Bad;
            }
            return More;
        }
        if (b < lo_ || b > hi_) {
            need_ = 0;
            lo_ = 0x80;
            hi_ = 0xBF;
            return Bad;
        }
        lo_ = 0x80;
        hi_ = 0xBF;
        cp_ = (cp_ << 6) | (b & 0x3F);
        return --need_ == 0 ? Char : More;
    }
    char32_t cp() const { return cp_; }
    // Not inside a character.
    bool between() const { return need_ == 0; }

private:
    char32_t cp_ = 0;
    int need_ = 0;
    unsigned char lo_ = 0x80;
    unsigned char hi_ = 0xBF;
};

// Whether a character decoded from what may be Windows-1252 text is one
// that UTF-8 text would hold. Validity alone would not do: "Weiß–Probe" in
// Windows-1252 holds DF 96, the UTF-8 of U+07D6, and an accented capital
// before a symbol is valid UTF-8 in general. Such pairs land between U+0080
// and U+07FF; of that span only the scripts of names (Latin Extended,
// Greek, Cyrillic) count, where a Windows-1252 text would need a rare
// capital (Ä Å Æ Ç È É Î Ï Ð Ñ Ò Ó) right before a symbol. Three bytes and
// more (CJK among them) would need a small accented letter before two symbols.
bool utf8Character(char32_t c)
{
    return cp1252Holds(c) || (c >= 0x100 && c <= 0x24F) || (c >= 0x370 && c <= 0x4FF) || c >= 0x800;
}

// Whether text read in pieces is UTF-8 of such characters, and whether it
// holds anything but ASCII. Ends at the first byte that rules UTF-8 out:
// Windows-1252 text almost always has one early.
class Utf8Judge {
public:
    bool feed(const char* p, std::size_t n)
    {
        std::size_t i = 0;
        while (i < n) {
            if (dec_.between()) {
                // ASCII eight bytes at a time.
                while (i + 8 <= n) {
                    std::uint64_t w;
                    std::memcpy(&w, p + i, 8);
                    if (w & 0x8080808080808080ull)
                        break;
                    i += 8;
                }
                if (i == n)
                    break;
            }
            const auto b = static_cast<unsigned char>(p[i++]);
            if (b < 0x80 && dec_.between())
                continue;
            const Utf8Decoder::Step st = dec_.step(b);
            if (st == Utf8Decoder::Bad)
                return false;
            if (st == Utf8Decoder::Char) {
                nonAscii_ = true;
                if (!utf8Character(dec_.cp()))
                    return false;
            }
        }
        return true;
    }
    bool feed(std::string_view s) { return feed(s.data(), s.size()); }
    bool between() const { return dec_.between(); }
    bool nonAscii() const { return nonAscii_; }

private:
    Utf8Decoder dec_;
    bool nonAscii_ = false;
};

bool hasNonAscii(std::string_view s)
{
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull)
            return true;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80)
            return true;
    return false;
}

bool digitsAt(std::string_view s, std::size_t& i, std::size_t minCount, std::size_t maxCount, int& out)
{
    std::size_t n = 0;
    out = 0;
    while (i < s.size() && n < maxCount && s[i] >= '0' && s[i] <= '9') {
        out = out * 10 + (s[i] - '0');
        ++i;
        ++n;
    }
    return n >= minCount;
}

bool validDateTime(int y, int mo, int d, int h, int mi, int se)
{
    // The years the suite's engine keeps.
    return y >= 100 && y <= 9999 && QDate::isValid(y, mo, d) && h >= 0 && h < 24 && mi >= 0 && mi < 60 && se >= 0
           && se < 60;
}

// The storage form's length: "yyyy-MM-dd hh:mm:ss".
constexpr std::size_t kStoredLength = 19;

void writeDigits(char* out, int v, int width)
{
    for (int i = width - 1; i >= 0; --i, v /= 10)
        out[i] = char('0' + v % 10);
}

void writeStored(char* out, int y, int mo, int d, int h, int mi, int se)
{
    writeDigits(out, y, 4);
    out[4] = '-';
    writeDigits(out + 5, mo, 2);
    out[7] = '-';
    writeDigits(out + 8, d, 2);
    out[10] = ' ';
    writeDigits(out + 11, h, 2);
    out[13] = ':';
    writeDigits(out + 14, mi, 2);
    out[16] = ':';
    writeDigits(out + 17, se, 2);
}

// "h:mm" or "h:mm:ss"; hourDigits 1-2.
bool timeAt(std::string_view s, std::size_t& i, int& h, int& mi, int& se)
{
    se = 0;
    if (!digitsAt(s, i, 1, 2, h) || i >= s.size() || s[i] != ':')
        return false;
    ++i;
    if (!digitsAt(s, i, 2, 2, mi))
        return false;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!digitsAt(s, i, 2, 2, se))
            return false;
    }
    return true;
}

void appendNumber(std::string& out, long long v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, std::size_t(r.ptr - buf));
}

QString deviceName(const QIODevice& d)
{
    // A stream or a stand-in file may be named by its owner (standard input or output).
    if (!d.objectName().isEmpty())
        return d.objectName();
    const auto* f = qobject_cast<const QFileDevice*>(&d);
    if (f && !f->fileName().isEmpty())
        return f->fileName();
    if (const auto* a = qobject_cast<const AtomicFileDevice*>(&d))
        return a->fileName();
    return QStringLiteral("the exchange file");
}

// Characters of a stored UTF-8 text once written: one byte each in the
// exchange file, after the blanks around it are trimmed.
std::size_t exchangeLength(std::string_view utf8)
{
    std::size_t n = 0;
    for (char c : trimBlanks(utf8))
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// "the 1 record read before it is" or "the 3 records read before it are".
QString recordsReadBefore(long long count, const QString& verbOne, const QString& verbMany)
{
    if (count == 1)
        return QStringLiteral("the 1 record read before it ") + verbOne;
    return QStringLiteral("the %1 records read before it ").arg(count) + verbMany;
}

}  // namespace

const char* exchangeFieldName(int position)
{
    return position >= 0 && position < kExchangeValues ? kFieldNames[position] : "";
}

// ---- dates ----------------------------------------------------------------

namespace {

// exchangeDateToStored() into a buffer: the length written (kStoredLength, or
// 0 for a blank text), or -1 when the text is not a date.
int parseExchangeDate(std::string_view text, char* out)
{
    const std::string_view s = trimBlanks(text);
    if (s.empty())
        return 0;
    std::size_t i = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (s.size() >= 5 && s[4] == '-') {
        // ISO: yyyy-MM-dd[( |T)HH:mm[:ss]]
        if (!digitsAt(s, i, 4, 4, y) || s[i++] != '-' || !digitsAt(s, i, 2, 2, mo) || i >= s.size()
            || s[i++] != '-' || !digitsAt(s, i, 2, 2, d))
            return -1;
        if (i < s.size()) {
            if (s[i] != ' ' && s[i] != 'T')
                return -1;
            ++i;
            std::size_t start = i;
            if (!timeAt(s, i, h, mi, se) || i - start < 5 || s[start + 2] != ':')
                return -1;
        }
    } else {
        // US month-first: M/d/yyyy or M/d/yy[ h:mm[:ss][ AM|PM]]
        if (!digitsAt(s, i, 1, 2, mo) || i >= s.size() || s[i++] != '/' || !digitsAt(s, i, 1, 2, d)
            || i >= s.size() || s[i++] != '/')
            return -1;
        const std::size_t yearAt = i;
        if (!digitsAt(s, i, 2, 4, y) || i - yearAt == 3)
            return -1;
        // The short date of many sites; the window of the suite's platform.
        if (i - yearAt == 2)
            y += y < 30 ? 2000 : 1900;
        if (i < s.size()) {
            if (s[i] != ' ')
                return -1;
            while (i < s.size() && s[i] == ' ')
                ++i;
            if (!timeAt(s, i, h, mi, se))
                return -1;
            while (i < s.size() && s[i] == ' ')
                ++i;
            if (i < s.size()) {
                if (s.size() - i != 2 || (s[i + 1] != 'M' && s[i + 1] != 'm'))
                    return -1;
                const char ap = s[i];
                if (h < 1 || h > 12)
                    return -1;
                if (ap == 'A' || ap == 'a')
                    h = h == 12 ? 0 : h;
                else if (ap == 'P' || ap == 'p')
                    h = h == 12 ? 12 : h + 12;
                else
                    return -1;
                i = s.size();
            }
        }
    }
    if (i != s.size() || !validDateTime(y, mo, d, h, mi, se))
        return -1;
    writeStored(out, y, mo, d, h, mi, se);
    return int(kStoredLength);
}

}  // namespace

std::optional<std::string> exchangeDateToStored(std::string_view text)
{
    char out[kStoredLength];
    const int n = parseExchangeDate(text, out);
    if (n < 0)
        return std::nullopt;
    return std::string(out, std::size_t(n));
}

namespace {

// Two digits at s[at]; false when either is not a digit.
bool twoDigits(std::string_view s, std::size_t at, int& v)
{
    const unsigned a = unsigned(s[at] - '0'), b = unsigned(s[at + 1] - '0');
    v = int(a * 10 + b);
    return a <= 9 && b <= 9;
}

char* writeNumber(char* out, int v)
{
    return std::to_chars(out, out + 12, v).ptr;
}

} // namespace

std::size_t storedToGeneralDate(std::string_view s, char* out)
{
    // Written by hand: an export writes four of these per record.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return 0;
    int yh, yl, mo, d, h, mi, se;
    if (!twoDigits(s, 0, yh) || !twoDigits(s, 2, yl) || !twoDigits(s, 5, mo) || !twoDigits(s, 8, d)
        || !twoDigits(s, 11, h) || !twoDigits(s, 14, mi) || !twoDigits(s, 17, se)
        || !validDateTime(yh * 100 + yl, mo, d, h, mi, se))
        return 0;
    char* w = writeNumber(out, mo);
    *w++ = '/';
    w = writeNumber(w, d);
    *w++ = '/';
    std::memcpy(w, s.data(), 4);
    w += 4;
    if (h != 0 || mi != 0 || se != 0) {
        *w++ = ' ';
        w = writeNumber(w, h % 12 == 0 ? 12 : h % 12);
        *w++ = ':';
        std::memcpy(w, s.data() + 14, 2);
        w[2] = ':';
        std::memcpy(w + 3, s.data() + 17, 2);
        w += 5;
        std::memcpy(w, h < 12 ? " AM" : " PM", 3);
        w += 3;
    }
    return std::size_t(w - out);
}

std::optional<std::string> storedToGeneralDate(std::string_view s)
{
    char out[kGeneralDateMax];
    const std::size_t n = storedToGeneralDate(s, out);
    if (n == 0)
        return std::nullopt;
    return std::string(out, n);
}

// ---- reading --------------------------------------------------------------

ExchangeError::ExchangeError(long long rec, long long ln, const QString& det)
    : std::runtime_error(QStringLiteral("Record %1 (line %2): %3").arg(rec).arg(ln).arg(det).toStdString()),
      record(rec), line(ln), detail(det)
{
}

ExchangeReader::ExchangeReader(QIODevice& in) : in_(in), buf_(kBufferSize)
{
    for (std::string& v : values_)
        v.reserve(256);
}

void ExchangeReader::start()
{
    started_ = true;
    if (!in_.isSequential()) {
        // Read through once to choose the encoding, then from where the device
        // stood. Windows-1252 text ends this at its first accent.
        const qint64 origin = in_.pos();
        Utf8Judge judge;
        bool utf8 = true;
        for (bool first = true;; first = false) {
            const qint64 n = in_.read(buf_.data(), qint64(buf_.size()));
            if (n < 0)
                throw Fault(QStringLiteral("Cannot read %1: %2").arg(deviceName(in_), in_.errorString()));
            if (n == 0)
                break;
            if (first && n >= 3 && std::memcmp(buf_.data(), kByteOrderMark, 3) == 0)
                break;  // the mark decides, below
            if (!judge.feed(buf_.data(), std::size_t(n))) {
                utf8 = false;
                break;
            }
        }
        encoding_ = utf8 && judge.between() && judge.nonAscii() ? ExchangeEncoding::Utf8 : ExchangeEncoding::Windows1252;
        why_ = Why::WholeFile;
        if (!in_.seek(origin))
            throw Fault(QStringLiteral("Cannot read %1 again from its start: %2").arg(deviceName(in_), in_.errorString()));
    }
    // At least a byte-order mark's length, however little a read hands out.
    while (end_ < 3) {
        const qint64 n = in_.read(buf_.data() + end_, qint64(buf_.size() - end_));
        if (n < 0)
            throw Fault(QStringLiteral("Cannot read %1: %2").arg(deviceName(in_), in_.errorString()));
        if (n == 0) {
            eof_ = true;
            break;
        }
        end_ += std::size_t(n);
    }
    if (end_ >= 3 && std::memcmp(buf_.data(), kByteOrderMark, 3) == 0) {
        pos_ = 3;
        encoding_ = ExchangeEncoding::Utf8;
        why_ = Why::ByteOrderMark;
    }
}

void ExchangeReader::judgeStream()
{
    bool text = false;
    for (int k = 0; k < kExchangeValues && !text; ++k)
        text = kColumns[k].kind == Kind::Text && hasNonAscii(values_[std::size_t(k)]);
    if (!text)
        return;
    // This record and what has been read ahead of it, where the last
    // character may be cut off by the end of the read.
    Utf8Judge judge;
    bool utf8 = true;
    for (const std::string& v : values_)
        utf8 = utf8 && judge.feed(v) && judge.between();
    utf8 = utf8 && judge.feed(buf_.data() + pos_, end_ - pos_);
    encoding_ = utf8 ? ExchangeEncoding::Utf8 : ExchangeEncoding::Windows1252;
    why_ = Why::FirstText;
}

QString ExchangeReader::utf8Reason() const
{
    switch (why_) {
    case Why::ByteOrderMark: return QStringLiteral("the file begins with a UTF-8 byte-order mark");
    case Why::WholeFile: return QStringLiteral("the whole file was UTF-8 when the import began");
    case Why::FirstText: break;
    }
    return QStringLiteral("the text before it is (a file read as a stream is judged by its first text that is not ASCII)");
}

bool ExchangeReader::refill()
{
    if (eof_)
        return false;
    const qint64 n = in_.read(buf_.data(), qint64(buf_.size()));
    if (n < 0)
        throw Fault(QStringLiteral("Cannot read %1: %2").arg(deviceName(in_), in_.errorString()));
    if (n == 0) {
        eof_ = true;
        return false;
    }
    pos_ = 0;
    end_ = std::size_t(n);
    return true;
}

inline int ExchangeReader::peek()
{
    if (pos_ == end_ && !refill())
        return -1;
    return static_cast<unsigned char>(buf_[pos_]);
}

inline int ExchangeReader::get()
{
    const int c = peek();
    if (c >= 0)
        ++pos_;
    return c;
}

void ExchangeReader::consumeLineEnd(int c)
{
    if (c == '\r' && peek() == '\n')
        ++pos_;
    ++line_;
}

void ExchangeReader::fail(int k, const QString& detail) const
{
    throw ExchangeError(record_, valueLines_[std::size_t(k)],
                        QString::fromLatin1(kFieldNames[k]) + u' ' + detail);
}

void ExchangeReader::fail(const QString& detail) const
{
    throw ExchangeError(record_, line_, detail);
}

void ExchangeReader::tooLong(int k) const
{
    throw ExchangeError(record_, line_,
                        QString::fromLatin1(kFieldNames[k])
                            + QStringLiteral(" runs past %1 characters: no field holds that much, so this is not "
                                             "an exchange file.")
                                  .arg(kExchangeMaxValue));
}

inline void ExchangeReader::append(int k, char c)
{
    std::string& v = values_[std::size_t(k)];
    if (c == 0)
        throw ExchangeError(record_, line_,
                            QString::fromLatin1(kFieldNames[k])
                                + QStringLiteral(" holds a NUL character: the file is binary data, not an exchange file."));
    if (v.size() >= kExchangeMaxValue)
        tooLong(k);
    v.push_back(c);
}

namespace {

// Bytes that end a run of plain text: in a quoted value, the closing quote,
// a line end (counted) and NUL (refused); in a bare one, the comma instead
// of the quote.
struct Stops {
    std::array<bool, 256> quoted{};
    std::array<bool, 256> bare{};
    constexpr Stops()
    {
        for (unsigned char c : {'\0', '\r', '\n'})
            quoted[c] = bare[c] = true;
        quoted['"'] = true;
        bare[','] = true;
    }
};
constexpr Stops kStops;

}  // namespace

// Moves the plain text from the read position up to the next stop byte into
// value k, as far as the buffer holds it.
inline void ExchangeReader::takeRun(int k, const std::array<bool, 256>& stop)
{
    const char* p = buf_.data() + pos_;
    const char* e = buf_.data() + end_;
    const char* q = p;
    while (q < e && !stop[static_cast<unsigned char>(*q)])
        ++q;
    if (q == p)
        return;
    std::string& v = values_[std::size_t(k)];
    if (v.size() + std::size_t(q - p) > kExchangeMaxValue)
        tooLong(k);
    v.append(p, std::size_t(q - p));
    pos_ += std::size_t(q - p);
}

ExchangeReader::After ExchangeReader::readValue(int k, After before)
{
    std::string& v = values_[std::size_t(k)];
    v.clear();
    for (;;) {
        const int c = peek();
        if (c == ' ') {
            ++pos_;
        } else if (isLineEnd(c) && before != After::Comma) {
            ++pos_;
            consumeLineEnd(c);
        } else {
            break;
        }
    }
    valueLines_[std::size_t(k)] = line_;
    int c = peek();
    if (c < 0)
        return After::Missing;
    if (isLineEnd(c)) {
        // An empty value after a comma, closed by the line end.
        ++pos_;
        consumeLineEnd(c);
        return After::LineEnd;
    }
    if (c == '"') {
        ++pos_;
        const long long opened = line_;
        for (;;) {
            if (pos_ < end_)
                takeRun(k, kStops.quoted);
            c = get();
            if (c < 0)
                fail(QString::fromLatin1(kFieldNames[k])
                     + QStringLiteral(" is a quoted text begun on line %1 that the end of the file cuts off.").arg(opened));
            if (c == '"')
                break;
            append(k, char(c));
            if (c == '\n' || (c == '\r' && peek() != '\n'))
                ++line_;
        }
        while (peek() == ' ')
            ++pos_;
        c = peek();
        if (c < 0)
            return After::End;
        ++pos_;
        if (c == ',')
            return After::Comma;
        if (isLineEnd(c)) {
            consumeLineEnd(c);
            return After::LineEnd;
        }
        fail(QString::fromLatin1(kFieldNames[k])
             + QStringLiteral(" has more text after its closing double quote (%1).").arg(shown(std::string_view(&buf_[pos_ - 1], 1))));
    }
    After closed = After::End;
    for (;;) {
        if (pos_ < end_)
            takeRun(k, kStops.bare);
        c = peek();
        if (c < 0)
            break;
        ++pos_;
        if (c == ',') {
            closed = After::Comma;
            break;
        }
        if (isLineEnd(c)) {
            consumeLineEnd(c);
            closed = After::LineEnd;
            break;
        }
        append(k, char(c));
    }
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    return closed;
}

bool ExchangeReader::next()
{
    if (!started_)
        start();
    const long long previous = record_;
    record_ = previous + 1;
    After a = readValue(0, last_);
    if (a == After::Missing) {
        // The end of the file before a record begins ends the reading.
        record_ = previous;
        last_ = After::End;
        return false;
    }
    recordLine_ = valueLines_[0];
    for (int k = 1; k < kExchangeValues; ++k) {
        a = readValue(k, a);
        if (a == After::Missing)
            throw ExchangeError(record_, recordLine_,
                                QStringLiteral("the file ends after %1 of the record's %2 values.")
                                    .arg(k)
                                    .arg(kExchangeValues));
    }
    last_ = a;
    if (encoding_ == ExchangeEncoding::Undecided)
        judgeStream();
    return true;
}

// ---- converting -----------------------------------------------------------

void convertExchangeRecord(const ExchangeReader& reader, ExchangeRow& row)
{
    const Utf8Table& table = utf8Table();
    const bool utf8 = reader.encoding() == ExchangeEncoding::Utf8;
    for (int k = 0; k < kExchangeValues; ++k) {
        const std::string_view raw = reader.value(k);
        const Column& col = kColumns[k];
        switch (col.kind) {
        case Kind::Long: {
            const std::string_view s = numberText(raw);
            std::int32_t v = 0;
            const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
            if (r.ec == std::errc::result_out_of_range)
                reader.fail(k, shown(raw, utf8) + QStringLiteral(" does not fit a Long (-2147483648 to 2147483647)."));
            if (s.empty())
                reader.fail(k, QStringLiteral("has no value: a whole number is needed."));
            if (r.ec != std::errc() || r.ptr != s.data() + s.size())
                reader.fail(k, shown(raw, utf8) + QStringLiteral(" is not a whole number."));
            row.rows = v;
            break;
        }
        case Kind::Single: {
            const std::string_view s = numberText(raw);
            float v = 0;
            const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
            if (r.ec == std::errc::result_out_of_range)
                reader.fail(k, shown(raw, utf8) + QStringLiteral(" does not fit a single-precision number."));
            if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
                reader.fail(k, s.empty() ? QStringLiteral("has no value: a number is needed.")
                                         : shown(raw, utf8) + QStringLiteral(" is not a number."));
            row.versions = v;
            break;
        }
        case Kind::Date: {
            char stored[kStoredLength];
            const int n = parseExchangeDate(raw, stored);
            if (n < 0)
                reader.fail(k, shown(raw, utf8) + QStringLiteral(" is not a date (month/day/year with an optional time, or "
                                                           "year-month-day)."));
            // Assigned, not replaced: the string keeps its buffer from record to record.
            row.text[std::size_t(k)].assign(stored, std::size_t(n));
            break;
        }
        case Kind::Text: {
            std::string& out = row.text[std::size_t(k)];
            out.clear();
            if (utf8) {
                // The cut counts characters; the text is stored as it stands.
                Utf8Decoder dec;
                std::size_t i = 0;
                std::size_t chars = 0;
                bool bad = false;
                while (i < raw.size() && (chars < col.size || !dec.between())) {
                    const auto b = static_cast<unsigned char>(raw[i++]);
                    if (b < 0x80 && dec.between()) {
                        ++chars;
                        continue;
                    }
                    const Utf8Decoder::Step st = dec.step(b);
                    if (st == Utf8Decoder::Bad) {
                        bad = true;
                        break;
                    }
                    if (st == Utf8Decoder::Char)
                        ++chars;
                }
                if (bad || !dec.between())
                    reader.fail(k, shown(raw, true) + QStringLiteral(" is not UTF-8 text, although %1.")
                                                          .arg(reader.utf8Reason()));
                out.assign(raw.data(), i);
                break;
            }
            // One byte is one character in this code page, so the cut is a byte count.
            const std::size_t n = std::min(raw.size(), col.size);
            if (!hasNonAscii(raw.substr(0, n))) {
                out.assign(raw.data(), n);
                break;
            }
            out.resize(n * 3);
            char* w = out.data();
            for (std::size_t i = 0; i < n; ++i) {
                const auto b = static_cast<unsigned char>(raw[i]);
                if (b < 0x80) {
                    *w++ = char(b);
                } else {
                    std::memcpy(w, table.bytes[b].data(), 3);
                    w += table.length[b];
                }
            }
            out.resize(std::size_t(w - out.data()));
            break;
        }
        }
    }
}

// ---- writing --------------------------------------------------------------

ExchangeWriter::ExchangeWriter(QIODevice& out) : out_(out)
{
    buf_.reserve(kBufferSize + 4096);
}

ExchangeWriter::~ExchangeWriter() = default;

void ExchangeWriter::separator()
{
    if (!first_)
        buf_ += ',';
    first_ = false;
}

void ExchangeWriter::text(std::string_view utf8)
{
    separator();
    const std::string_view s = trimBlanks(utf8);
    buf_ += '"';
    for (std::size_t i = 0; i < s.size();) {
        // A run of plain ASCII goes in at once, found eight bytes at a time.
        std::size_t end = i;
        for (; end + 8 <= s.size(); end += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + end, 8);
            const std::uint64_t quotes = w ^ 0x2222222222222222ull;
            if (((quotes - 0x0101010101010101ull) & ~quotes & 0x8080808080808080ull) | (w & 0x8080808080808080ull))
                break;
        }
        while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80 && s[end] != '"')
            ++end;
        buf_.append(s.data() + i, end - i);
        i = end;
        if (i == s.size())
            break;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            // No value may hold the delimiter, and there is no escape.
            buf_ += b == '"' ? '\'' : char(b);
            ++i;
            continue;
        }
        // One character of UTF-8; a malformed byte counts as one character.
        std::size_t more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t cp = more == 3 ? (b & 0x07) : more == 2 ? (b & 0x0F) : (b & 0x1F);
        bool ok = more > 0 && i + more < s.size();
        for (std::size_t j = 1; ok && j <= more; ++j) {
            const auto c = static_cast<unsigned char>(s[i + j]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            buf_ += '?';
            ++i;
            continue;
        }
        if (utf8_) {
            buf_.append(s.substr(i, more + 1));
        } else {
            // Only a character the code page lacks becomes '?' here (this one is not ASCII).
            const char c = cp < 0x10000 ? toCp1252Char(QChar(char16_t(cp))) : '?';
            if (c == '?')
                throw NeedsUtf8{};
            buf_ += c;
        }
        i += more + 1;
    }
    buf_ += '"';
}

void ExchangeWriter::useUtf8()
{
    utf8_ = true;
    buf_.insert(0, "\xEF\xBB\xBF");
    lineStart_ += 3;
}

void ExchangeWriter::bare(std::string_view ascii)
{
    separator();
    buf_.append(ascii);
}

void ExchangeWriter::endLine()
{
    buf_ += "\r\n";
    first_ = true;
    ++lines_;
    lineStart_ = buf_.size();
    if (buf_.size() >= kBufferSize)
        flush();
}

void ExchangeWriter::discardLine()
{
    buf_.resize(lineStart_);
    first_ = true;
}

void ExchangeWriter::flush()
{
    if (lineStart_ == 0)
        return;
    const std::size_t n = lineStart_;
    const qint64 written = out_.write(buf_.data(), qint64(n));
    if (written != qint64(n))
        throw Fault(QStringLiteral("Cannot write to %1: %2").arg(deviceName(out_), out_.errorString()));
    buf_.erase(0, n);
    lineStart_ = 0;
}

// ---- the menu's routine ---------------------------------------------------

namespace {

const std::vector<QString>& userFields(bool withCustom)
{
    static const std::vector<QString> all = [] {
        std::vector<QString> f;
        for (const char* n : kFieldNames)
            f.push_back(QString::fromLatin1(n));
        return f;
    }();
    static const std::vector<QString> noCustom(all.begin(), all.begin() + 10);
    return withCustom ? all : noCustom;
}

bool hasCustomFields(db::Database& database)
{
    float version = 0;
    {
        db::TableRecordSet file = database.openTable(QStringLiteral("File"));
        if (!file.eof())
            version = file.field(QStringLiteral("Version")).toFloat();
    }
    if (version < kCustomFieldsVersion)
        return false;
    const db::TableDef def = database.tableDef(QStringLiteral("User"));
    for (const db::FieldDef& f : def.fields)
        if (f.name.compare(QLatin1String("Custom1"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Writes every record of the User table to file as exchange lines.
void writeExchangeRecords(App& app, db::Database& database, bool custom, QIODevice& file, bool utf8)
{
    db::TableReader rows(database, QStringLiteral("User"), userFields(custom));
    ExchangeWriter out(file);
    if (utf8)
        out.useUtf8();
    long long record = 0;
    std::string number;
    float lastVersion = std::nanf("");
    std::string lastVersionText;
    try {
        while (rows.next()) {
            ++record;
            // The export is all or nothing: the file is not written at all.
            auto stop = [&](const QString& what) {
                throw Fault(what + QStringLiteral(" The export stopped there; %1 was not written.").arg(deviceName(file)));
            };
            auto noValue = [&](int k) {
                stop(QStringLiteral("Invalid use of Null: record %1 of the User table has no value in %2.")
                         .arg(record)
                         .arg(QLatin1String(kFieldNames[k])));
            };
            for (int k = 0; k < kExchangeValues; ++k) {
                if (k >= 10 && !custom) {
                    out.text({});
                    continue;
                }
                switch (kColumns[k].kind) {
                case Kind::Long:
                    if (rows.isNull(k))
                        noValue(k);
                    number.clear();
                    appendNumber(number, rows.integer(k));
                    out.bare(number);
                    break;
                case Kind::Single: {
                    if (rows.isNull(k))
                        noValue(k);
                    const float v = float(rows.real(k));
                    if (!std::isfinite(v))
                        stop(QStringLiteral("Record %1 of the User table holds %2 in %3, which is not a number "
                                            "that an import can read back.")
                                 .arg(record)
                                 .arg(rows.real(k))
                                 .arg(QLatin1String(kFieldNames[k])));
                    if (!(v == lastVersion)) {
                        lastVersion = v;
                        lastVersionText = shortestNumber(v).toStdString();
                    }
                    out.bare(lastVersionText);
                    break;
                }
                case Kind::Date: {
                    if (rows.isNull(k)) {
                        out.text({});
                        break;
                    }
                    char general[kGeneralDateMax];
                    const std::size_t length = storedToGeneralDate(rows.text(k), general);
                    if (length == 0)
                        stop(QStringLiteral("Record %1 of the User table holds \"%2\" in %3, which is not a date.")
                                 .arg(record)
                                 .arg(QString::fromUtf8(rows.text(k).data(), qsizetype(rows.text(k).size())))
                                 .arg(QLatin1String(kFieldNames[k])));
                    out.text(std::string_view(general, length));
                    break;
                }
                case Kind::Text: {
                    // What the import would refuse is never written.
                    const std::string_view v = rows.text(k);
                    if (v.find('\0') != std::string_view::npos)
                        stop(QStringLiteral("Record %1 of the User table holds a NUL character in %2, which an "
                                            "exchange file cannot carry.")
                                 .arg(record)
                                 .arg(QLatin1String(kFieldNames[k])));
                    if (v.size() > kExchangeMaxValue && exchangeLength(v) > kExchangeMaxValue)
                        stop(QStringLiteral("Record %1 of the User table holds %2 characters in %3, more than the %4 "
                                            "that an exchange file can carry.")
                                 .arg(record)
                                 .arg(exchangeLength(v))
                                 .arg(QLatin1String(kFieldNames[k]))
                                 .arg(kExchangeMaxValue));
                    out.text(v);
                    break;
                }
                }
            }
            out.endLine();
            if (app.progress && record % 10000 == 0)
                app.progress(QStringLiteral("records exported:"), record);
        }
        out.flush();
    } catch (...) {
        out.discardLine();
        throw;
    }
}

// Empties an output so that it can be written again from its start.
void restartOutput(QIODevice& file)
{
    if (auto* atomic = qobject_cast<AtomicFileDevice*>(&file)) {
        atomic->restart();
        return;
    }
    if (auto* buffer = qobject_cast<QBuffer*>(&file)) {
        buffer->buffer().clear();
        buffer->seek(0);
        return;
    }
    auto* plain = qobject_cast<QFileDevice*>(&file);
    if (plain && !plain->isSequential() && plain->resize(0) && plain->seek(0))
        return;
    throw Fault(QStringLiteral("The database holds characters that Windows-1252 lacks, so %1 must be written as "
                               "UTF-8 from its start, and it cannot be rewritten. Export to a file instead.")
                    .arg(deviceName(file)));
}

void exportRecords(App& app, QIODevice& file)
{
    if (app.state.UserDatabaseName.isEmpty())
        throw Expected(QStringLiteral("The user database file name is blank"));
    Hourglass busy(app);
    db::Database database =
        db::Database::open(app.state.UserDatabaseName, opensExclusively(app, app.state.UserDatabaseName), true);
    const bool custom = hasCustomFields(database);
    // Windows-1252 as long as every character fits; else, rather than a '?'
    // for each one that does not, the whole file again in UTF-8.
    try {
        writeExchangeRecords(app, database, custom, file, false);
        return;
    } catch (const ExchangeWriter::NeedsUtf8&) {
    }
    restartOutput(file);
    writeExchangeRecords(app, database, custom, file, true);
    busy.release();
    app.ui.message(MsgIcon::Warning, QStringLiteral("UserFormImportExport"),
                   QStringLiteral("Some records hold characters that Windows-1252 lacks, so %1 was written as UTF-8 "
                                  "with a byte-order mark, to keep every character. Tarvex imports it as it is; "
                                  "other programs may need to be told that it is UTF-8.")
                       .arg(deviceName(file)));
}

// Binds a converted record as row `slot` of an insert. Its texts are read
// where they lie, up to their NUL (the reader refuses NUL in a value): the
// row must stay as it is until the insert has run.
void bindRecord(db::TableAppender& appender, int slot, const ExchangeRow& row, int fields = kExchangeValues)
{
    for (int k = 0; k < fields; ++k) {
        const std::string& text = row.text[std::size_t(k)];
        switch (kColumns[k].kind) {
        case Kind::Long: appender.bindInteger(slot, k, row.rows); break;
        case Kind::Single: appender.bindReal(slot, k, double(row.versions)); break;
        case Kind::Date:
            if (text.empty())
                appender.bindNull(slot, k);
            else
                appender.bindTextInPlace(slot, k, text.c_str());
            break;
        case Kind::Text: appender.bindTextInPlace(slot, k, text.c_str()); break;
        }
    }
}

// A name beside target, not yet taken, for the records an import read
// before it stopped.
QString besideForStoppedImport(const QString& target, long long record)
{
    const QFileInfo info(target);
    const QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QStringLiteral("MDB") : info.suffix();
    for (int n = 1;; ++n) {
        const QString at = record > 0 ? QStringLiteral(" at record %1").arg(record) : QString();
        const QString name = QStringLiteral("%1 - import stopped%2%3.%4")
                                 .arg(stem, at, n == 1 ? QString() : QStringLiteral(" (%1)").arg(n), suffix);
        const QString path = info.dir().filePath(name);
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

// Why an import stopped, and how many records it had stored in the new
// database by then.
struct ImportStopped {
    QString reason;
    long long stored = 0;
    long long record = 0;  // the faulty record, 0 when the fault was not a record's
};

// Reads every record of file into the database; throws ImportStopped. In
// batches: the records before the fault are committed. Else everything is
// inside the caller's transaction, and nothing is inserted after a fault.
long long fillFromExchange(App& app, QIODevice& file, db::Database& database, bool inBatches)
{
    db::TableAppender group(database, QStringLiteral("User"), userFields(true), kGroup);
    db::TableAppender single(database, QStringLiteral("User"), userFields(true), 1);
    ExchangeReader reader(file);
    // The records read and not yet inserted, each with its place in the file.
    std::vector<ExchangeRow> rows(kGroup);
    std::array<long long, kGroup> recordOf{};
    std::array<long long, kGroup> lineOf{};
    int pending = 0;
    std::optional<db::Transaction> batch;
    if (inBatches)
        batch.emplace(database);
    long long stored = 0;
    long long nextCommit = kFirstBatch;
    auto commitBatch = [&] {
        group.touch();
        if (batch)
            batch->commit();
    };
    auto insertOne = [&](int i) {
        try {
            bindRecord(single, 0, rows[std::size_t(i)]);
            single.insert();
        } catch (const std::exception& e) {
            throw ExchangeError(recordOf[std::size_t(i)], lineOf[std::size_t(i)], QString::fromUtf8(e.what()));
        }
    };
    // Inserts the pending records; a group that fails is not tried again.
    auto insertPending = [&] {
        const int n = std::exchange(pending, 0);
        if (n < kGroup) {
            for (int i = 0; i < n; ++i)
                insertOne(i);
        } else {
            try {
                for (int i = 0; i < n; ++i)
                    bindRecord(group, i, rows[std::size_t(i)]);
                group.insert();
            } catch (const db::RowsRefused& e) {
                // The records before the refused one are in.
                stored += e.added;
                throw ExchangeError(recordOf[std::size_t(e.added)], lineOf[std::size_t(e.added)],
                                    QString::fromUtf8(e.what()));
            } catch (const std::exception& e) {
                throw ExchangeError(recordOf[0], lineOf[0], QString::fromUtf8(e.what()));
            }
        }
        stored += n;
    };
    try {
        while (reader.next()) {
            convertExchangeRecord(reader, rows[std::size_t(pending)]);
            recordOf[std::size_t(pending)] = reader.record();
            lineOf[std::size_t(pending)] = reader.recordLine();
            if (++pending < kGroup)
                continue;
            insertPending();
            if (app.progress && stored % 10000 == 0)
                app.progress(QStringLiteral("records imported:"), stored);
            if (inBatches && stored == nextCommit) {
                commitBatch();
                batch.emplace(database);
                nextCommit = stored + std::clamp(stored, kFirstBatch, kMaxBatch);
            }
        }
        insertPending();
        commitBatch();
    } catch (const std::exception& e) {
        const auto* bad = dynamic_cast<const ExchangeError*>(&e);
        ImportStopped stop;
        stop.reason = bad ? QStringLiteral("Record %1 of %2 (line %3): %4")
                                .arg(bad->record)
                                .arg(deviceName(file))
                                .arg(bad->line)
                                .arg(bad->detail)
                          : QString::fromUtf8(e.what());
        stop.record = bad ? bad->record : 0;
        if (!inBatches)
            throw stop;
        // What was read before the faulty record stays in the new database.
        try {
            if (batch)
                insertPending();
        } catch (...) {
        }
        try {
            commitBatch();
        } catch (...) {
        }
        batch.reset();
        try {
            stored = countUserRecords(database);
        } catch (...) {
        }
        stop.stored = stored;
        throw stop;
    }
    return stored;
}

long long fillFromExchange(App& app, QIODevice& file, const QString& path)
{
    Hourglass busy(app);
    db::Database database = db::Database::open(path, opensExclusively(app, path), false);
    return fillFromExchange(app, file, database, true);
}

// An instrument's tables on a server take the place of a new file: the
// import is one transaction, so one that stops stores nothing and leaves
// what was there. Runs already there are replaced (with their history, as
// a new file has none) only when the question is answered Yes.
void importIntoServer(App& app, QIODevice& file, const QString& conninfo)
{
    Hourglass busy(app);
    db::Database database = db::Database::open(conninfo, true, false);
    if (!database.hasTable(QStringLiteral("User")))
        throw Expected(QStringLiteral("The instrument of %1 has no tables yet: \"tarvex-cli init\" with the same --db "
                                      "and --instrument makes them.")
                           .arg(database.fileName()));
    db::Connection& conn = *database.state()->conn;
    bool holdsRuns = false;
    {
        db::Statement any(conn, std::string_view("SELECT EXISTS (SELECT 1 FROM \"User\") OR EXISTS (SELECT 1 FROM "
                                                 "\"Run History\") OR EXISTS (SELECT 1 FROM \"Deleted Runs\")"));
        holdsRuns = any.step() && any.integer(0) == 1;
    }
    if (holdsRuns) {
        busy.release();
        if (app.ui.messageBox(MsgIcon::Question, MsgButtons::YesNo, MsgAnswer::No, QStringLiteral("Import"),
                              QStringLiteral("%1 already holds runs. Replace them, their history and the deleted runs "
                                             "with the records of %2?")
                                  .arg(database.fileName(), deviceName(file)))
            != MsgAnswer::Yes)
            throw AlreadyReported{};
    }
    Hourglass again(app);
    db::Transaction tx(database);
    long long stored = 0;
    try {
        if (holdsRuns)
            conn.exec("TRUNCATE \"User\", \"Run Keys\", \"Run History\", \"Deleted Runs\", \"Closed Periods\" "
                      "RESTART IDENTITY");
        stored = fillFromExchange(app, file, database, false);
        tx.commit();
    } catch (const ImportStopped& stop) {
        throw Fault(stop.reason + QStringLiteral("\n\nThe import stopped there; no record was stored, and %1 is unchanged.")
                                      .arg(database.fileName()));
    } catch (const db::EngineError& e) {
        throw Fault(e.description() + QStringLiteral("\n\nNo record was stored, and %1 is unchanged.").arg(database.fileName()));
    }
    app.state.UserDatabaseName = conninfo;
    (void)stored;
}

}  // namespace

long long appendExchangeRecords(QIODevice& file, db::Database& database, float programVersion,
                                const ClosedPeriodConsent* consent)
{
    db::DatabaseState& st = *database.state();
    st.requireWritable();
    db::Connection& conn = *st.conn;
    // Immediate: the last Rows is read under the write lock, so a recorder
    // writing at the same time never gets a number twice. On a server the
    // recorders' transaction lock stands for it.
    conn.exec(st.isServer() ? "BEGIN" : "BEGIN IMMEDIATE");
    auto rollback = [&] {
        try {
            conn.exec("ROLLBACK");
        } catch (...) {
        }
    };
    long long added = 0;
    try {
        if (st.isServer())
            db::pg::lockForTransaction(conn.server(), db::pg::advisoryKey(QStringLiteral("rows:") + st.schema));
        const QString refusal = userDatabaseRefusal(database, programVersion);
        if (!refusal.isEmpty())
            throw AppendRefused{refusal};
        std::int64_t last = 0;
        {
            db::Statement lastRows(conn, std::string_view("SELECT Rows FROM \"User\" ORDER BY rowid DESC LIMIT 1"));
            if (lastRows.step())
                last = lastRows.column(0, db::ColumnKind::Long).toLong();
        }
        const bool custom = hasCustomFields(database);
        const int fields = custom ? kExchangeValues : 10;
        ClosedPeriodGuard closed(database, consent ? *consent : ClosedPeriodConsent{});
        // The closed day as stored dates begin, so a record's start is compared as bytes.
        const std::string closedDay = closed.through() ? closed.through()->toString(Qt::ISODate).toStdString() : std::string();
        db::TableAppender one(database, QStringLiteral("User"), userFields(custom), 1);
        ExchangeReader reader(file);
        ExchangeRow row;
        while (reader.next()) {
            convertExchangeRecord(reader, row);
            if (last >= std::numeric_limits<std::int32_t>::max())
                reader.fail(0, QStringLiteral("the last record's Rows (%1) leaves no next number").arg(last));
            if (!custom)
                for (int k = 10; k < kExchangeValues; ++k)
                    if (!row.text[std::size_t(k)].empty())
                        reader.fail(k, QStringLiteral("this database has no %1 field (it is older than version %2)")
                                           .arg(QLatin1String(kFieldNames[k]))
                                           .arg(double(kCustomFieldsVersion)));
            row.rows = std::int32_t(++last);
            const std::string& start = row.text[8];
            const bool inClosed = !closedDay.empty() && start.size() >= 10 && start.compare(0, 10, closedDay) <= 0;
            if (inClosed)
                closed.require(QString::fromStdString(start), QStringLiteral("record %1 of %2 (line %3, start %4)")
                                                                  .arg(reader.record())
                                                                  .arg(deviceName(file))
                                                                  .arg(reader.recordLine())
                                                                  .arg(QString::fromStdString(start)));
            try {
                bindRecord(one, 0, row, fields);
                one.insert();
            } catch (const std::exception& e) {
                throw ExchangeError(reader.record(), reader.recordLine(), QString::fromUtf8(e.what()));
            }
            if (inClosed)
                closed.added(conn.lastInsertRowid());
            ++added;
        }
        if (added > 0)
            one.touch();
        conn.exec("COMMIT");
        return added;
    } catch (const ExchangeError& e) {
        rollback();
        throw AppendRefused{QStringLiteral("Record %1 of %2 (line %3): %4")
                                .arg(e.record)
                                .arg(deviceName(file))
                                .arg(e.line)
                                .arg(e.detail)};
    } catch (const AppendRefused&) {
        rollback();
        throw;
    } catch (const ClosedPeriodRefused&) {
        rollback();
        throw;
    } catch (const std::exception& e) {
        rollback();
        throw AppendRefused{QString::fromUtf8(e.what())};
    }
}

namespace {

void importRecords(App& app, QIODevice& file)
{
    QString name = QStringLiteral("user.mdb");
    IOGetMDBFileName(app, 5, name);
    stopIfFailed(app);
    if (db::pg::isConnectionString(name)) {
        importIntoServer(app, file, name);
        return;
    }
    const QFileInfo chosen(name);
    if (!chosen.exists()) {
        // A new database: made under its name first; an import that stops
        // keeps what it read there.
        UserOpenNewFile(app, name);
        stopIfFailed(app);
        // The new database is described before it is filled; Cancel does not stop the import.
        if (!showFileInformation(app, USER, name))
            throw AlreadyReported{};
        app.state.ErrorFlag = false;
        try {
            fillFromExchange(app, file, name);
        } catch (const ImportStopped& stop) {
            throw Fault(stop.reason + QStringLiteral("\n\nThe import stopped there; %1 stored in %2.")
                                          .arg(recordsReadBefore(stop.stored, QStringLiteral("is"), QStringLiteral("are")),
                                               name));
        }
        return;
    }
    // An existing database is replaced only by a finished import: the new one
    // is made and filled beside it, and renamed over it at the end. Through
    // a link, the file it points to is replaced and the link stays.
    if (chosen.isSymLink() && !QFileInfo::exists(chosen.symLinkTarget()))
        throw Expected(danglingLinkMessage(name));
    const db::FileLock held = db::FileLock::acquire(name, true, false);
    const QString target = chosen.isSymLink() ? chosen.symLinkTarget() : chosen.absoluteFilePath();
    QString temp = createTemporaryBeside(target);
    ::unlink(QFile::encodeName(temp).constData());
    struct Discard {
        QString& path;
        ~Discard()
        {
            if (path.isEmpty())
                return;
            for (const char* side : {"", "-journal", ".lock"})
                ::unlink(QFile::encodeName(path + QLatin1String(side)).constData());
        }
    } discard{temp};
    {
        Hourglass busy(app);
        app.state.FileInfoLastType = USER;
        createUserDatabaseFile(app, temp);
    }
    if (!showFileInformation(app, USER, temp, name))
        throw AlreadyReported{};
    app.state.ErrorFlag = false;
    try {
        fillFromExchange(app, file, temp);
    } catch (const ImportStopped& stop) {
        QString where;
        if (stop.stored == 0) {
            where = QStringLiteral("no record was stored, and %1 is unchanged.").arg(name);
        } else {
            const QString kept = besideForStoppedImport(target, stop.record);
            if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(kept).constData()) == 0) {
                temp.clear();
                syncFolderOf(kept);
                where = QStringLiteral("%1 is unchanged, and %2 stored in %3.")
                            .arg(name, recordsReadBefore(stop.stored, QStringLiteral("is"), QStringLiteral("are")),
                                 kept);
            } else {
                const int why = errno;
                where = QStringLiteral("%1 is unchanged; %2 be kept (%3).")
                            .arg(name, recordsReadBefore(stop.stored, QStringLiteral("could not"),
                                                         QStringLiteral("could not")),
                                 systemReason(why));
            }
        }
        throw Fault(stop.reason + QStringLiteral("\n\nThe import stopped there; ") + where);
    }
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0)
        throw Fault(QStringLiteral("Unable to replace %1 with the imported records: %2. %1 is unchanged.")
                        .arg(name, systemReason(errno)));
    temp.clear();
    syncFolderOf(target);
    app.state.UserDatabaseName = name;
}

}  // namespace

void UserFormImportExport(App& app, int mode, QIODevice& file)
{
    guarded(app, "UserFormImportExport", [&] {
        if (mode == 1)
            importRecords(app, file);
        else if (mode == 2)
            exportRecords(app, file);
    });
}

void importExchangeIntoServer(App& app, QIODevice& file, const QString& conninfo)
{
    guarded(app, "UserFormImportExport", [&] { importIntoServer(app, file, conninfo); });
}

void exportExchangeFile(App& app, const QString& fileName)
{
    // Written beside the chosen name and put in its place only when whole: an
    // export cut short leaves no partial file, and an earlier file unchanged.
    AtomicFileDevice file(fileName);
    guarded(app, "UserFormImportExport", [&] {
        if (!file.isOpen())
            throw Fault(QStringLiteral("Cannot open %1 for writing: %2").arg(fileName, file.errorString()));
    });
    if (app.state.ErrorFlag)
        return;
    UserFormImportExport(app, 2, file);
    if (app.state.ErrorFlag)
        return;
    guarded(app, "UserFormImportExport", [&] { file.commit(); });
}

bool openExchangeFile(App& app, QFile& file, bool forWriting)
{
    guarded(app, "UserFormImportExport", [&] {
        // Unbuffered, so that a write the disk refuses is seen where it happens.
        const QIODevice::OpenMode how =
            forWriting ? QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered : QIODevice::ReadOnly;
        if (!file.open(how))
            throw Fault(QStringLiteral("Cannot open %1 for %2: %3")
                            .arg(file.fileName(), forWriting ? QStringLiteral("writing") : QStringLiteral("reading"),
                                 file.errorString()));
    });
    return !app.state.ErrorFlag;
}

}  // namespace tarvex
