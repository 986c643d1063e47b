/*
 * Implements Jet-style LIKE matching as an SQLite function called as JETLIKE(value, pattern).
 * JetPattern compiles a pattern once into tokens: literal, any one, digit, character set and star.
 * Set ranges are kept in a side table. Pattern and text are case-folded the same way, so matching
 * ignores case. matchFolded walks the text and the tokens together and backs up to the last star
 * on a mismatch. The SQLite function caches the compiled pattern as auxiliary data, so a constant
 * pattern is usually compiled once and reused across rows.
 */
#include "database/engine/JetLike.h"

#include <QChar>
#include <QList>
#include <QString>

#include <sqlite3.h>

namespace tarvex::db {

namespace {

inline char32_t fold(char32_t c)
{
    // ASCII takes a fast path that lowers only A to Z; everything else uses Qt's Unicode case
    // folding.
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

void foldUtf16(QStringView s, std::u32string& out)
{
    out.clear();
    for (const char32_t c : s.toUcs4())
        out.push_back(fold(c));
}

// Invalid sequences become U+FFFD; they only have to compare consistently.
void foldUtf8(const unsigned char* p, int n, std::u32string& out)
{
    out.clear();
    int i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back((b >= 'A' && b <= 'Z') ? b + 32 : b);
            ++i;
            continue;
        }
        // The length comes from the lead byte; a stray continuation byte gets 0 and is treated as
        // invalid.
        int len = (b >= 0xF0 && b < 0xF8) ? 4 : (b >= 0xE0) ? 3 : (b >= 0xC0) ? 2 : 0;
        char32_t c = len == 4 ? (b & 0x07) : len == 3 ? (b & 0x0F) : (b & 0x1F);
        // A sequence that runs past n or has a bad continuation byte yields one U+FFFD and skips
        // only its lead byte, so decoding picks up again at the next byte.
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(fold(c));
        i += len;
    }
}

} // namespace

JetPattern::JetPattern(QStringView pattern)
{
    const QList<uint> p = pattern.toUcs4();
    const qsizetype n = p.size();
    for (qsizetype k = 0; k < n; ++k) {
        const char32_t c = p[k];
        Token t;
        if (c == '*') {
            // Runs of stars collapse into one; they match the same text and would only slow the
            // backtracking.
            if (!m_tokens.empty() && m_tokens.back().type == Token::Star)
                continue;
            t.type = Token::Star;
        } else if (c == '?') {
            t.type = Token::AnyOne;
        } else if (c == '#') {
            t.type = Token::Digit;
        } else if (c == '[') {
            qsizetype close = k + 1;
            while (close < n && p[close] != ']')
                ++close;
            // An unclosed [ matches a literal [.
            if (close == n) {
                t.type = Token::Literal;
                t.ch = '[';
            } else {
                qsizetype b = k + 1;
                k = close;
                if (b == close)
                    continue; // "[]" matches the empty string
                t.type = Token::Set;
                if (p[b] == '!') {
                    t.negated = true;
                    ++b;
                }
                t.first = unsigned(m_ranges.size());
                while (b < close) {
                    const char32_t lo = fold(p[b]);
                    // A dash between two characters makes a range; elsewhere it is literal, so
                    // [a-] holds a and -, and [A-Z] folds to a..z.
                    if (b + 2 < close && p[b + 1] == '-') {
                        m_ranges.push_back(Range{lo, fold(p[b + 2])});
                        b += 3;
                    } else {
                        m_ranges.push_back(Range{lo, lo});
                        ++b;
                    }
                }
                t.count = unsigned(m_ranges.size()) - t.first;
            }
        } else {
            t.type = Token::Literal;
            t.ch = fold(c);
        }
        m_tokens.push_back(t);
    }
}

bool JetPattern::matchOne(const Token& t, char32_t c) const
{
    switch (t.type) {
    case Token::Literal: return c == t.ch;
    case Token::AnyOne: return true;
    case Token::Digit: return c >= '0' && c <= '9';
    case Token::Set: {
        bool in = false;
        for (unsigned r = t.first; r < t.first + t.count && !in; ++r)
            in = c >= m_ranges[r].lo && c <= m_ranges[r].hi;
        // A negated set matches any character outside all its ranges; for example, [!0-9] matches
        // x but not 7.
        return in != t.negated;
    }
    case Token::Star: return false;
    }
    return false;
}

bool JetPattern::matchFolded(const std::u32string& s) const
{
    const size_t n = s.size(), m = m_tokens.size();
    size_t i = 0, j = 0;
    // starTok records the last star seen and starPos the text position where it began; SIZE_MAX
    // means no star yet.
    size_t starTok = SIZE_MAX, starPos = 0;
    while (i < n) {
        if (j < m && m_tokens[j].type == Token::Star) {
            starTok = j++;
            starPos = i;
        } else if (j < m && matchOne(m_tokens[j], s[i])) {
            ++i;
            ++j;
        } else if (starTok != SIZE_MAX) {
            // Let the last star swallow one more character and retry.
            j = starTok + 1;
            // Example, a*c on abcbc: the star first takes nothing and c fails on b. The star then
            // takes b and c matches. Next b fails past the last token, so the star grows until the
            // final c matches and the whole match succeeds.
            i = ++starPos;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so ab* matches ab; an empty pattern matches only empty
    // text.
    while (j < m && m_tokens[j].type == Token::Star)
        ++j;
    return j == m;
}

bool JetPattern::matches(QStringView value) const
{
    // The buffer is reused across calls on one thread, which saves an allocation per row.
    thread_local std::u32string buf;
    foldUtf16(value, buf);
    return matchFolded(buf);
}

bool JetPattern::matchesUtf8(const char* text, int bytes) const
{
    thread_local std::u32string buf;
    foldUtf8(reinterpret_cast<const unsigned char*>(text), bytes, buf);
    return matchFolded(buf);
}

namespace {

void jetLikeFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // A NULL value or pattern yields NULL, which a WHERE clause treats as no match.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // SQLite keeps the compiled pattern while the pattern argument is constant.
    auto* pattern = static_cast<JetPattern*>(sqlite3_get_auxdata(ctx, 1));
    if (!pattern) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
        const QString text = QString::fromUtf8(p, sqlite3_value_bytes(argv[1]));
        pattern = new JetPattern(text);
        sqlite3_set_auxdata(ctx, 1, pattern, [](void* d) { delete static_cast<JetPattern*>(d); });
        // The pointer is read back because SQLite may free the data at once instead of keeping it.
        pattern = static_cast<JetPattern*>(sqlite3_get_auxdata(ctx, 1));
        if (!pattern) {
            // Not kept (out of memory, or a non-constant pattern): match once.
            const JetPattern once(text);
            const auto* v = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
            sqlite3_result_int(ctx, once.matchesUtf8(v, sqlite3_value_bytes(argv[0])) ? 1 : 0);
            return;
        }
    }
    const auto* v = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    sqlite3_result_int(ctx, pattern->matchesUtf8(v, sqlite3_value_bytes(argv[0])) ? 1 : 0);
}

} // namespace

void registerJetLike(sqlite3* db)
{
    // Registered for exactly two UTF-8 arguments. It is marked deterministic, and the function
    // keeps that promise because it reads nothing but its arguments.
    sqlite3_create_function_v2(db, "JETLIKE", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               jetLikeFunction, nullptr, nullptr, nullptr);
}

} // namespace tarvex::db
