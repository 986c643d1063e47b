#pragma once
// Byte strings to small numbers, for tables that only grow: a report's
// distinct values. Open addressing over one array of slots, the strings
// copied into one block, so a look-up allocates nothing and a table of tens
// of thousands of strings stays a few flat arrays.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

class ByteIndex {
public:
    static std::uint64_t hash(std::string_view bytes);

    // The number stored for bytes (whose hash is given), or nullptr.
    const std::uint32_t* find(std::string_view bytes, std::uint64_t hash) const;
    // Stores a number for bytes not in the table yet.
    void insert(std::string_view bytes, std::uint64_t hash, std::uint32_t value);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint64_t hash;
        std::size_t offset;  // into bytes_
        std::uint32_t length;
        std::uint32_t value;
    };
    // A slot holds the entry's number + 1 (0: empty) and, above it, the top
    // half of its hash, so that most misses read nothing else.
    static std::uint64_t slotOf(std::uint64_t hash, std::size_t entry)
    {
        return (hash & 0xFFFFFFFF00000000ull) | (std::uint64_t(entry) + 1);
    }
    void grow();

    std::vector<std::uint64_t> slots_;
    std::vector<Entry> entries_;
    std::string bytes_;
};

}  // namespace tarvex
