#pragma once
// Byte strings to small numbers, for tables that only grow: a report's
// distinct values. Open addressing over one array of slots; a short key
// lives in its slot, so that a look-up usually reads one cache line and
// allocates nothing, and a table of tens of thousands of keys stays flat.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvex {

class ByteIndex {
public:
    static std::uint64_t hash(std::string_view bytes);

    // The number stored for bytes (whose hash is given), or nullptr.
    const std::uint32_t* find(std::string_view bytes, std::uint64_t hash) const;
    // Stores a number for bytes not in the table yet.
    void insert(std::string_view bytes, std::uint64_t hash, std::uint32_t value);
    // Asks for the slot a look-up of this hash starts at, to be read later.
    void prefetch(std::uint64_t hash) const
    {
        if (capacity_ != 0)
            __builtin_prefetch(&slots_[hash & (capacity_ - 1)]);
    }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t kInline = 19;
    static constexpr std::uint8_t kLong = 0xFF;
    // 32 bytes: two to a cache line, never across one.
    struct alignas(32) Slot {
        std::uint64_t hash;
        std::uint32_t value;
        std::uint8_t length;  // 0: empty; n + 1: n key bytes in `bytes`; kLong: key in longKeys_
        char bytes[kInline];  // the key, or for kLong its offset and length there
    };
    static_assert(sizeof(Slot) == 32);
    static bool holds(const Slot& s, std::string_view bytes, const std::string& longKeys);
    struct Free {
        std::size_t bytes;  // as mapped; 0 when from the heap
        void operator()(Slot* p) const;
    };
    using Slots = std::unique_ptr<Slot[], Free>;
    static Slots allocate(std::size_t capacity);
    void place(const Slot& s);
    void grow();

    Slots slots_;
    std::size_t capacity_ = 0;  // a power of two
    std::size_t size_ = 0;
    std::string longKeys_;
};

}  // namespace tarvex
