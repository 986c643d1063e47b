#pragma once

#include <QStringView>

#include <string>
#include <vector>

struct sqlite3;

namespace tarvex::db {

// Jet's Like comparison: case-insensitive; "*" any run, "?" one character,
// "#" one digit 0-9, "[list]" one character of the list (ranges "a-z"),
// "[!list]" one character not in it, "[]" nothing at all. An unclosed "["
// stands for itself. Compiled once, then matched by a two-pointer scan that
// backtracks only to the last "*": O(value x pattern) at worst, no recursion.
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

    bool matchFolded(const std::u32string& value) const;
    bool matchOne(const Token& t, char32_t c) const;

    std::vector<Token> m_tokens;
    std::vector<Range> m_ranges;
};

// JETLIKE(value, pattern): 1 or 0; NULL when either side is NULL, so a Null
// field never matches, also under NOT.
void registerJetLike(sqlite3* db);

} // namespace tarvex::db
