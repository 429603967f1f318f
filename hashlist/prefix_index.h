// The one structure a lookup asks: every prefix of every list, with a bit for each
// list that holds it. The prefixes' top 16 bits choose a bucket (a table of where each
// of the 65,536 buckets starts), and the bucket holds the low 16 bits of its prefixes
// in ascending order, beside one byte of list bits each: 3 bytes a distinct prefix
// plus 256 KiB for the table, which stays in the processor's cache. Five lists of a
// million prefixes give buckets of about 60 entries, two or three cache lines, so a
// lookup costs one table read and a short search, whichever lists hold the prefix.
// The entries lie in huge pages where the system gives them, as lookups land anywhere
// in them. Built when the lists load or change (the buckets split among threads);
// immutable afterwards, so threads may share one.
#pragma once

#include "hashlist/prefix_set.h"
#include "platform/large_pages.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick::hashlist {

class PrefixIndex {
public:
    // At most this many lists: their bits must fit the byte kept for each prefix.
    static constexpr std::size_t kMaxLists = 8;

    // Holds nothing: every lookup answers 0.
    PrefixIndex() = default;
    // Over `lists`, list i setting bit i (null entries hold nothing), built by up to
    // `threads` threads, each merging a range of buckets (the result is the same for
    // any count). Throws std::invalid_argument for more than kMaxLists lists.
    explicit PrefixIndex(std::span<const PrefixSet* const> lists, int threads = 1);

    // A bit for each list that holds `prefix`; 0 when none does.
    unsigned ListsHolding(std::uint32_t prefix) const {
        if (m_low.empty()) {
            return 0;
        }
        const std::uint32_t bucket = prefix >> kLowBits;
        const std::uint16_t low = static_cast<std::uint16_t>(prefix);
        const std::uint16_t* first = m_low.data() + m_bucketStarts[bucket];
        std::size_t count = m_bucketStarts[bucket + 1] - m_bucketStarts[bucket];
        // Branch-light lower bound: the bucket's size decides the steps, not the data.
        while (count > 1) {
            const std::size_t half = count / 2;
            first = first[half] <= low ? first + half : first;
            count -= half;
        }
        if (count == 0 || *first != low) {
            return 0;
        }
        return m_lists[static_cast<std::size_t>(first - m_low.data())];
    }

    // Asks the processor to fetch what ListsHolding(prefix) will read, so that a caller
    // with several prefixes in hand waits for memory once, not once a prefix.
    void Prefetch(std::uint32_t prefix) const {
        if (!m_low.empty()) {
            __builtin_prefetch(m_low.data() + m_bucketStarts[prefix >> kLowBits]);
        }
    }

    // Distinct prefixes held.
    std::size_t size() const { return m_low.size(); }
    // Heap bytes held.
    std::size_t MemoryBytes() const;

private:
    static constexpr unsigned kLowBits = 16;
    std::vector<std::uint32_t> m_bucketStarts; // 65,537 entries, or none when empty
    // Read at random places: in huge pages where the system has them.
    template <class T> using Entries = std::vector<T, platform::RandomReadAllocator<T>>;
    Entries<std::uint16_t> m_low;  // low 16 bits, ascending within a bucket
    Entries<std::uint8_t> m_lists; // list bits, parallel to m_low
};

} // namespace tarnwick::hashlist
