#pragma once

#include <QStringView>

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace tarvex::db {

// Jet's Like comparison: case-insensitive; "*" any run, "?" one character,
// "#" one digit 0-9, "[list]" one character of the list (ranges "a-z"),
// "[!list]" one character not in it, "[]" nothing at all. An unclosed "["
// stands for itself. Every token but "*" takes exactly one character, so the
// parts between stars have fixed lengths: the first is tried at the start,
// the last at the end, and each one between is searched for, leftmost, after
// the one before, by a bit-parallel scan (a 64-bit word of work per character
// for every 64 tokens of the part). The value is thus read once, left to
// right, whatever the pattern holds: no backtracking.
class JetPattern
{
public:
    explicit JetPattern(QStringView pattern);
    bool matches(QStringView value) const;
    bool matchesUtf8(const char* text, int bytes) const;

private:
    struct Range
    {
        char32_t lo, hi;
    };
    struct Token
    {
        enum Type : unsigned char { Literal, AnyOne, Digit, Set, Star } type;
        bool negated = false;
        char32_t ch = 0;
        unsigned first = 0, count = 0; // slice of m_ranges for a Set
    };
    // The tokens between two stars (or an end); for a middle part also, for
    // each character, the bit set of the places in the part that take it.
    struct Part
    {
        unsigned first = 0, length = 0; // slice of m_tokens
        unsigned words = 0;
        std::vector<std::uint64_t> ascii;  // 128 x words
        std::vector<std::uint64_t> beyond; // words: places any non-ASCII character takes
        std::vector<char32_t> wideChars;   // non-ASCII literals, sorted
        std::vector<std::uint64_t> wideBits; // words for each of wideChars
        std::vector<unsigned> wideSets;    // places of lists that reach past ASCII
    };

    void compilePart(Part& part) const;
    const std::uint64_t* bitsFor(const Part& part, char32_t c, std::uint64_t* scratch) const;
    bool matchesAt(const Part& part, const char32_t* s) const;
    size_t findEnd(const Part& part, const char32_t* s, size_t from, size_t to) const;
    template <unsigned Words>
    size_t scan(const Part& part, const char32_t* s, size_t from, size_t to) const;
    bool matchFolded(const std::u32string& value) const;
    bool matchOne(const Token& t, char32_t c) const;

    std::vector<Token> m_tokens;
    std::vector<Range> m_ranges;
    // One part without a star; otherwise the part before the first star, those
    // between, and the one after the last (either end part may be empty).
    std::vector<Part> m_parts;
    bool m_matchesAll = false;
};

// JETLIKE(value, pattern): 1 or 0; NULL when either side is NULL, so a Null
// field never matches, also under NOT.
void registerJetLike(sqlite3* db);

} // namespace tarvex::db
