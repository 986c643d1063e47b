#include "util/ByteIndex.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <stdexcept>
#if defined(__linux__)
#include <sys/mman.h>
#endif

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

bool ByteIndex::holds(const Slot& s, std::string_view bytes, const std::string& longKeys)
{
    if (s.length != kLong)
        return s.length == bytes.size() + 1 && std::memcmp(s.bytes, bytes.data(), bytes.size()) == 0;
    std::uint64_t offset;
    std::uint32_t length;
    std::memcpy(&offset, s.bytes, sizeof offset);
    std::memcpy(&length, s.bytes + sizeof offset, sizeof length);
    return length == bytes.size() && std::memcmp(longKeys.data() + offset, bytes.data(), bytes.size()) == 0;
}

void ByteIndex::Free::operator()(Slot* p) const
{
    std::free(p);
}

ByteIndex::Slots ByteIndex::allocate(std::size_t capacity)
{
    // A table of many keys spans more pages than the processor keeps
    // addresses for, and each look-up lands on a page of its own: such a
    // table asks for huge pages where the system has them.
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    const std::size_t bytes = capacity * sizeof(Slot);
    const std::size_t alignment = bytes >= kHuge ? kHuge : alignof(Slot);
    void* p = nullptr;
    if (posix_memalign(&p, alignment, bytes) != 0)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kHuge)
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
    std::memset(p, 0, bytes);
    return Slots(static_cast<Slot*>(p));
}

const std::uint32_t* ByteIndex::find(std::string_view bytes, std::uint64_t hash) const
{
    if (capacity_ == 0)
        return nullptr;
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.length == 0)
            return nullptr;
        if (s.hash == hash && holds(s, bytes, longKeys_))
            return &s.value;
    }
}

void ByteIndex::insert(std::string_view bytes, std::uint64_t hash, std::uint32_t value)
{
    if (bytes.size() > 0xFFFFFFFFull)
        throw std::length_error("ByteIndex: key too long");
    // At most half full: probe runs stay short.
    if (2 * (size_ + 1) > capacity_)
        grow();
    Slot s{};
    s.hash = hash;
    s.value = value;
    if (bytes.size() <= kInline) {
        s.length = std::uint8_t(bytes.size() + 1);
        std::memcpy(s.bytes, bytes.data(), bytes.size());
    } else {
        s.length = kLong;
        const std::uint64_t offset = longKeys_.size();
        const auto length = std::uint32_t(bytes.size());
        std::memcpy(s.bytes, &offset, sizeof offset);
        std::memcpy(s.bytes + sizeof offset, &length, sizeof length);
        longKeys_.append(bytes);
    }
    place(s);
    ++size_;
}

void ByteIndex::place(const Slot& s)
{
    const std::size_t mask = capacity_ - 1;
    std::size_t i = s.hash & mask;
    while (slots_[i].length != 0)
        i = (i + 1) & mask;
    slots_[i] = s;
}

void ByteIndex::grow()
{
    // Slots keep their hashes: growing reads no key again.
    const std::size_t oldCapacity = capacity_;
    Slots old = std::exchange(slots_, allocate(oldCapacity == 0 ? 64 : 2 * oldCapacity));
    capacity_ = oldCapacity == 0 ? 64 : 2 * oldCapacity;
    for (std::size_t i = 0; i < oldCapacity; ++i)
        if (old[i].length != 0)
            place(old[i]);
}

}  // namespace tarvex
