#pragma once
// Field bytes as the engine gives them, looked at without a copy: the hot
// loops over a million rows make no text of a value they only compare.
#include <string_view>

namespace tarvex {

// The bytes with blanks (character 32 only) trimmed at both ends.
inline std::string_view trimmedBytes(std::string_view v)
{
    while (!v.empty() && v.front() == ' ')
        v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ')
        v.remove_suffix(1);
    return v;
}

inline std::string_view trimmedBytes(const char* p, int n)
{
    return trimmedBytes(std::string_view(p ? p : "", p ? static_cast<size_t>(n) : 0));
}

inline bool isAscii(std::string_view v)
{
    // No early exit: the loop is then done sixteen bytes at a time.
    unsigned char any = 0;
    for (char c : v)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// The last name of a path split at "\" or "/".
inline std::string_view fileNameBytes(std::string_view path)
{
    for (size_t i = path.size(); i > 0; --i)
        if (path[i - 1] == '\\' || path[i - 1] == '/')
            return path.substr(i);
    return path;
}

}  // namespace tarvex
