// A quick "no" for lookups that hit no list, which are nearly all of them: one bit
// for each range of leading prefix bits, set where any list holds a prefix. A clear
// bit proves that no list holds the prefix; a set bit only says "look in the lists".
// Three to six bits a prefix (under a byte), small enough to stay in the processor's
// cache where a million prefixes do not. Immutable once built.
#pragma once

#include "hashlist/prefix_set.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick::hashlist {

class PrefixFilter {
public:
    // No filter: every prefix may be held, so the lists are always searched.
    PrefixFilter() = default;
    // A filter over the union of `lists` (null entries are skipped).
    explicit PrefixFilter(std::span<const PrefixSet* const> lists);

    bool MayHold(std::uint32_t prefix) const {
        if (m_bits.empty()) {
            return !m_built;
        }
        const std::uint64_t range = static_cast<std::uint64_t>(prefix) >> m_shift;
        return (m_bits[range >> 6] >> (range & 63) & 1) != 0;
    }

    std::size_t MemoryBytes() const { return m_bits.capacity() * sizeof(std::uint64_t); }

private:
    bool m_built = false;
    unsigned m_shift = 32;
    std::vector<std::uint64_t> m_bits;
};

} // namespace tarnwick::hashlist
