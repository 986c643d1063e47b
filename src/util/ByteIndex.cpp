#include "util/ByteIndex.h"

#include <cstring>
#include <stdexcept>

namespace tarvex {
namespace {

std::uint64_t mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

std::uint64_t ByteIndex::hash(std::string_view bytes)
{
    // Eight bytes a step: the values are short, and most differ only in
    // their last digits, which the final mix spreads over every bit.
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ bytes.size();
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ mix(w)) * 0x9e3779b97f4a7c15ull;
        p += 8;
        n -= 8;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return mix(h ^ w ^ (std::uint64_t(n) << 59));
}

const std::uint32_t* ByteIndex::find(std::string_view bytes, std::uint64_t hash) const
{
    if (slots_.empty())
        return nullptr;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t top = hash & 0xFFFFFFFF00000000ull;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0)
            return nullptr;
        if ((slot & 0xFFFFFFFF00000000ull) != top)
            continue;
        const Entry& e = entries_[(slot & 0xFFFFFFFFull) - 1];
        if (e.hash == hash && e.length == bytes.size()
            && std::memcmp(bytes_.data() + e.offset, bytes.data(), bytes.size()) == 0)
            return &e.value;
    }
}

void ByteIndex::insert(std::string_view bytes, std::uint64_t hash, std::uint32_t value)
{
    if (bytes.size() > 0xFFFFFFFFull || entries_.size() >= 0xFFFFFFFEull)
        throw std::length_error("ByteIndex: too large");
    // At most half full: probe runs stay short.
    if (2 * (entries_.size() + 1) > slots_.size())
        grow();
    entries_.push_back({hash, bytes_.size(), std::uint32_t(bytes.size()), value});
    bytes_.append(bytes);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i] != 0)
        i = (i + 1) & mask;
    slots_[i] = slotOf(hash, entries_.size() - 1);
}

void ByteIndex::grow()
{
    // The entries keep their hashes: growing reads no string again.
    std::vector<std::uint64_t> slots(slots_.empty() ? 64 : 2 * slots_.size(), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t n = 0; n < entries_.size(); ++n) {
        std::size_t i = entries_[n].hash & mask;
        while (slots[i] != 0)
            i = (i + 1) & mask;
        slots[i] = slotOf(entries_[n].hash, n);
    }
    slots_ = std::move(slots);
}

}  // namespace tarvex
