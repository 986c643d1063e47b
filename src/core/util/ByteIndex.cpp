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
    // Eight bytes a step, one multiply each; the values are short and most
    // differ only in their last digits, which the final mix spreads over
    // every bit (the slot comes from the low bits, the check from all).
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (std::uint64_t(bytes.size()) * 0xc4ceb9fe1a85ec53ull);
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return mix(h ^ w);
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

namespace {

constexpr std::size_t kHuge = std::size_t(2) << 20;

}  // namespace

void ByteIndex::Free::operator()(Slot* p) const
{
#if defined(__linux__)
    if (bytes >= kHuge) {
        munmap(p, bytes);
        return;
    }
#endif
    std::free(p);
}

ByteIndex::Slots ByteIndex::allocate(std::size_t capacity)
{
    const std::size_t bytes = capacity * sizeof(Slot);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // A table of many keys spans more pages than the processor keeps
    // addresses for, and each look-up lands on a page of its own: such a
    // table is mapped on its own, on huge pages where the system has them,
    // and comes zeroed.
    if (bytes >= kHuge) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        madvise(p, bytes, MADV_HUGEPAGE);
        return Slots(static_cast<Slot*>(p), Free{bytes});
    }
#endif
    void* p = std::aligned_alloc(alignof(Slot), bytes);
    if (!p)
        throw std::bad_alloc();
    std::memset(p, 0, bytes);
    return Slots(static_cast<Slot*>(p), Free{0});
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
