/*
 * Gives SQLite a JETLIKE function that matches text against Jet-style Like patterns. The
 * JetPattern constructor folds and tokenizes the pattern, splits the tokens at stars into parts,
 * and builds bit tables for the middle parts. Matching folds the value into UTF-32, checks the
 * head and tail parts in place, and finds each middle part with a Shift-And scan. jetLikeFunction
 * reuses one compiled pattern across rows through SQLite's auxiliary data and passes the value's
 * UTF-8 bytes straight to matchesUtf8.
 */
#include "database/engine/JetLike.h"

#include <QChar>
#include <QList>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tarvex::db {

namespace {

// ASCII letters are lowered directly; other characters use Qt's case folding, so 'Ä' and 'ä'
// compare equal.
inline char32_t fold(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

void foldUtf16(QStringView s, std::u32string& out)
{
    out.clear();
    // toUcs4 joins surrogate pairs, so positions count characters, as on the UTF-8 path.
    for (const char32_t c : s.toUcs4())
        out.push_back(fold(c));
}

// Invalid sequences become U+FFFD; they only have to compare consistently.
void foldUtf8(const unsigned char* p, int n, std::u32string& out)
{
    // The byte count is an upper bound on the character count, so the buffer is sized once and
    // then trimmed to what was written.
    out.resize(size_t(std::max(n, 0)));
    char32_t* o = out.data();
    int i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = (b >= 'A' && b <= 'Z') ? b + 32 : b;
            ++i;
            continue;
        }
        // The lead byte gives the length and its payload bits; a stray continuation byte gets
        // length 0 and so becomes U+FFFD.
        int len = (b >= 0xF0 && b < 0xF8) ? 4 : (b >= 0xE0) ? 3 : (b >= 0xC0) ? 2 : 0;
        char32_t c = len == 4 ? (b & 0x07) : len == 3 ? (b & 0x0F) : (b & 0x1F);
        // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A sequence cut off by the end, or with a
        // byte outside 10xxxxxx, yields U+FFFD and resumes at the next byte.
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (!ok) {
            *o++ = 0xFFFD;
            ++i;
            continue;
        }
        *o++ = fold(c);
        i += len;
    }
    out.resize(size_t(o - out.data()));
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
            // Runs of stars collapse, so "a**b" has the same parts as "a*b".
            if (!m_tokens.empty() && m_tokens.back().type == Token::Star)
                continue;
            t.type = Token::Star;
        } else if (c == '?') {
            t.type = Token::AnyOne;
        } else if (c == '#') {
            t.type = Token::Digit;
        } else if (c == '[') {
            // The list ends at the first ']'; with none, '[' is a literal and what follows is read
            // as usual. "[]]" is an empty list followed by a literal ']'.
            qsizetype close = k + 1;
            while (close < n && p[close] != ']')
                ++close;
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
                    // A '-' needs a character on each side to make a range, so in "[a-]" it is a
                    // literal.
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

    // Each star and the end close a part: "ab*c*" gives "ab", "c" and an empty tail, so n stars
    // give n + 1 parts.
    unsigned first = 0;
    for (unsigned k = 0; k <= m_tokens.size(); ++k) {
        if (k == m_tokens.size() || m_tokens[k].type == Token::Star) {
            Part part;
            part.first = first;
            part.length = k - first;
            m_parts.push_back(std::move(part));
            first = k + 1;
        }
    }
    // The end parts are only tried in one place; the middle ones are searched.
    for (size_t k = 1; k + 1 < m_parts.size(); ++k)
        compilePart(m_parts[k]);
    // True only for a pattern of stars alone; it then takes every value, the empty one included,
    // without folding.
    m_matchesAll = m_parts.size() == 2 && m_parts[0].length == 0 && m_parts[1].length == 0;
}

void JetPattern::compilePart(Part& part) const
{
    // A part of L tokens uses ceil(L / 64) words per character, with bit k set when token k takes
    // that character: for "a#", row 'a' has bit 0 and rows '0' to '9' have bit 1.
    const unsigned w = part.words = (part.length + 63) / 64;
    part.ascii.assign(size_t(128) * w, 0);
    part.beyond.assign(w, 0);
    std::vector<std::pair<char32_t, unsigned>> wide;
    for (unsigned k = 0; k < part.length; ++k) {
        const Token& t = m_tokens[part.first + k];
        const unsigned word = k / 64;
        const std::uint64_t bit = std::uint64_t(1) << (k % 64);
        auto takes = [&](char32_t c) { part.ascii[size_t(c) * w + word] |= bit; };
        switch (t.type) {
        case Token::Literal:
            if (t.ch < 128)
                takes(t.ch);
            else
                wide.emplace_back(t.ch, k);
            break;
        // '?' takes every character, so its bit is also set in beyond for non-ASCII ones.
        case Token::AnyOne:
            for (char32_t c = 0; c < 128; ++c)
                takes(c);
            part.beyond[word] |= bit;
            break;
        case Token::Digit:
            for (char32_t c = '0'; c <= '9'; ++c)
                takes(c);
            break;
        case Token::Set: {
            for (char32_t c = 0; c < 128; ++c)
                if (matchOne(t, c))
                    takes(c);
            // Lists with a range end at 128 or above are kept by place and tested per character in
            // bitsFor.
            bool reachesBeyond = false;
            for (unsigned r = t.first; r < t.first + t.count; ++r)
                reachesBeyond = reachesBeyond || m_ranges[r].hi >= 128;
            // A list of ASCII only takes every other character, or none.
            if (reachesBeyond)
                part.wideSets.push_back(k);
            else if (t.negated)
                part.beyond[word] |= bit;
            break;
        }
        case Token::Star: break; // never inside a part
        }
    }
    // Sorting puts equal literals together so that each gets one row, found later by binary
    // search: "éxé" yields one row for é with bits 0 and 2.
    std::sort(wide.begin(), wide.end());
    for (const auto& [c, k] : wide) {
        if (part.wideChars.empty() || part.wideChars.back() != c) {
            part.wideChars.push_back(c);
            part.wideBits.resize(part.wideBits.size() + w, 0);
        }
        part.wideBits[(part.wideChars.size() - 1) * w + k / 64] |= std::uint64_t(1) << (k % 64);
    }
}

const std::uint64_t* JetPattern::bitsFor(const Part& part, char32_t c, std::uint64_t* scratch) const
{
    // ASCII rows are returned in place; for any other character the row is built in scratch, which
    // needs words entries, from beyond, its literal row and the wide lists.
    const unsigned w = part.words;
    if (c < 128)
        return &part.ascii[size_t(c) * w];
    std::copy(part.beyond.begin(), part.beyond.end(), scratch);
    const auto it = std::lower_bound(part.wideChars.begin(), part.wideChars.end(), c);
    if (it != part.wideChars.end() && *it == c) {
        const std::uint64_t* bits = &part.wideBits[size_t(it - part.wideChars.begin()) * w];
        for (unsigned k = 0; k < w; ++k)
            scratch[k] |= bits[k];
    }
    for (const unsigned k : part.wideSets)
        if (matchOne(m_tokens[part.first + k], c))
            scratch[k / 64] |= std::uint64_t(1) << (k % 64);
    return scratch;
}

bool JetPattern::matchOne(const Token& t, char32_t c) const
{
    switch (t.type) {
    case Token::Literal: return c == t.ch;
    case Token::AnyOne: return true;
    case Token::Digit: return c >= '0' && c <= '9';
    case Token::Set: {
        // A character is in the set when any range holds it; negation flips that.
        bool in = false;
        for (unsigned r = t.first; r < t.first + t.count && !in; ++r)
            in = c >= m_ranges[r].lo && c <= m_ranges[r].hi;
        return in != t.negated;
    }
    case Token::Star: return false;
    }
    return false;
}

bool JetPattern::matchesAt(const Part& part, const char32_t* s) const
{
    for (unsigned k = 0; k < part.length; ++k)
        if (!matchOne(m_tokens[part.first + k], s[k]))
            return false;
    return true;
}

// Shift-And: bit k of the state is set while the part's first k + 1 tokens
// match the characters just read. Returns where the leftmost match in
// s[from, to) ends, or SIZE_MAX. Words is the part's word count when it is
// small enough to be fixed at compile time, 0 otherwise.
template <unsigned Words>
size_t JetPattern::scan(const Part& part, const char32_t* s, size_t from, size_t to) const
{
    const unsigned len = part.length;
    const unsigned w = Words ? Words : part.words;
    // findEnd has checked that to - from is at least len, so this cannot fall below from.
    const size_t lastStart = to - len;
    const Token& lead = m_tokens[part.first];
    const bool leadIsLiteral = lead.type == Token::Literal;
    // The last token's bit in the last word: a part of 70 tokens uses two words and bit 5 of the
    // second.
    const std::uint64_t top = std::uint64_t(1) << ((len - 1) % 64);
    // For up to four words, state and scratch live on the stack; longer parts reuse a thread-local
    // buffer.
    std::array<std::uint64_t, 2 * (Words ? Words : 1)> fixed{};
    thread_local std::vector<std::uint64_t> heap;
    std::uint64_t* state = fixed.data();
    if constexpr (Words == 0) {
        heap.assign(size_t(2) * w, 0);
        state = heap.data();
    }
    std::uint64_t* scratch = state + w;
    bool underWay = false;
    for (size_t i = from; i < to; ++i) {
        if (!underWay) {
            // Nothing under way: skip to where the part can begin.
            if (leadIsLiteral)
                while (i <= lastStart && s[i] != lead.ch)
                    ++i;
            // Past lastStart no full match can begin, so the part is absent.
            if (i > lastStart)
                return SIZE_MAX;
        }
        const char32_t c = s[i];
        const std::uint64_t* bits = c < 128 ? &part.ascii[size_t(c) * w] : bitsFor(part, c, scratch);
        // Shifts the multi-word state left by one, carrying each word's bit 63 into the next,
        // feeds a 1 at bit 0 so that a match may start here, and keeps only the places that take
        // c. For "ab", 'a' sets bit 0 and the next 'b' sets bit 1, the top bit.
        std::uint64_t carry = 1, any = 0;
        for (unsigned k = 0; k < w; ++k) {
            const std::uint64_t out = state[k] >> 63;
            state[k] = ((state[k] << 1) | carry) & bits[k];
            carry = out;
            any |= state[k];
        }
        if (state[w - 1] & top)
            return i + 1;
        underWay = any != 0;
    }
    return SIZE_MAX;
}

size_t JetPattern::findEnd(const Part& part, const char32_t* s, size_t from, size_t to) const
{
    if (to - from < part.length)
        return SIZE_MAX;
    // An empty part matches where it stands; for up to four words the scan gets a fixed-size
    // state.
    switch (part.words) {
    case 0: return from;
    case 1: return scan<1>(part, s, from, to);
    case 2: return scan<2>(part, s, from, to);
    case 3: return scan<3>(part, s, from, to);
    case 4: return scan<4>(part, s, from, to);
    default: return scan<0>(part, s, from, to);
    }
}

// Leftmost placement of each middle part loses nothing: a later one leaves
// less room for the parts after it.
bool JetPattern::matchFolded(const std::u32string& value) const
{
    const size_t n = value.size();
    const char32_t* s = value.data();
    const Part& head = m_parts.front();
    // Without a star, the value must be exactly the head.
    if (m_parts.size() == 1)
        return n == head.length && matchesAt(head, s);
    const Part& tail = m_parts.back();
    if (size_t(head.length) + tail.length > n)
        return false;
    const size_t end = n - tail.length;
    if (!matchesAt(head, s) || !matchesAt(tail, s + end))
        return false;
    // Example: "a*b*c" on "axbyc": head at 0, tail at 4, and "b" is found in [1, 4) ending at 3;
    // each later part searches from where the previous one ended, up to the tail.
    size_t at = head.length;
    for (size_t k = 1; k + 1 < m_parts.size(); ++k) {
        at = findEnd(m_parts[k], s, at, end);
        if (at == SIZE_MAX)
            return false;
    }
    return true;
}

bool JetPattern::matches(QStringView value) const
{
    if (m_matchesAll)
        return true;
    thread_local std::u32string buf;
    foldUtf16(value, buf);
    return matchFolded(buf);
}

bool JetPattern::matchesUtf8(const char* text, int bytes) const
{
    if (m_matchesAll)
        return true;
    thread_local std::u32string buf;
    foldUtf8(reinterpret_cast<const unsigned char*>(text), bytes, buf);
    return matchFolded(buf);
}

namespace {

void jetLikeFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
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
        // Read back because sqlite3_set_auxdata may destroy the object at once instead of keeping
        // it; null then means it is already gone.
        pattern = static_cast<JetPattern*>(sqlite3_get_auxdata(ctx, 1));
        if (!pattern) {
            // Not kept (out of memory, or a non-constant pattern): match once.
            const JetPattern once(text);
            const auto* v = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
            sqlite3_result_int(ctx, once.matchesUtf8(v, sqlite3_value_bytes(argv[0])) ? 1 : 0);
            return;
        }
    }
    // The text is fetched before the byte count, so the count is for the UTF-8 form; values that
    // are not text are matched by their text.
    const auto* v = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    sqlite3_result_int(ctx, pattern->matchesUtf8(v, sqlite3_value_bytes(argv[0])) ? 1 : 0);
}

} // namespace

// DETERMINISTIC lets SQLite use the function in index expressions and factor out calls with
// constant arguments; INNOCUOUS marks it free of side effects, so it may be used in views and
// triggers even where SQLite limits functions.
void registerJetLike(sqlite3* db)
{
    sqlite3_create_function_v2(db, "JETLIKE", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               jetLikeFunction, nullptr, nullptr, nullptr);
}

} // namespace tarvex::db
