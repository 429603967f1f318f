#include "hashlist/prefix_filter.h"

namespace tarnwick::hashlist {

PrefixFilter::PrefixFilter(std::span<const PrefixSet* const> lists) : m_built(true) {
    std::size_t total = 0;
    for (const PrefixSet* list : lists) {
        total += list != nullptr ? list->size() : 0;
    }
    if (total == 0) {
        return; // built and empty: nothing is held
    }
    // The largest power of two up to six bits a prefix, at least one word. With a
    // million prefixes spread by SHA-256, about a fifth of the bits are set.
    constexpr unsigned kMaxRangeBits = 32;
    unsigned rangeBits = 6;
    while (rangeBits < kMaxRangeBits && (std::uint64_t{1} << (rangeBits + 1)) <= 6 * total) {
        ++rangeBits;
    }
    m_shift = 32 - rangeBits;
    m_bits.assign((std::size_t{1} << rangeBits) / 64, 0);
    for (const PrefixSet* list : lists) {
        if (list == nullptr) {
            continue;
        }
        for (const std::uint32_t prefix : list->prefixes()) {
            const std::uint64_t range = static_cast<std::uint64_t>(prefix) >> m_shift;
            m_bits[range >> 6] |= std::uint64_t{1} << (range & 63);
        }
    }
}

} // namespace tarnwick::hashlist
