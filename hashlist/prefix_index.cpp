#include "hashlist/prefix_index.h"

#include <limits>
#include <stdexcept>

namespace tarnwick::hashlist {

PrefixIndex::PrefixIndex(std::span<const PrefixSet* const> lists) {
    if (lists.size() > kMaxLists) {
        throw std::invalid_argument("a prefix index holds at most 8 lists");
    }
    std::size_t total = 0;
    for (const PrefixSet* list : lists) {
        total += list != nullptr ? list->size() : 0;
    }
    if (total == 0) {
        return;
    }
    // A k-way merge of the sorted lists: each step takes the smallest prefix at any
    // list's cursor and ORs in the bit of every list that has it there.
    std::vector<std::span<const std::uint32_t>> cursors;
    std::vector<unsigned> bits;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (lists[i] != nullptr && !lists[i]->empty()) {
            cursors.push_back(lists[i]->prefixes());
            bits.push_back(1u << i);
        }
    }
    m_low.reserve(total);
    m_lists.reserve(total);
    m_bucketStarts.assign((std::size_t{1} << (32 - kLowBits)) + 1, 0);
    std::size_t bucket = 0; // the buckets before this one have their start set
    while (true) {
        std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
        for (const auto& cursor : cursors) {
            if (!cursor.empty() && cursor.front() < smallest) {
                smallest = cursor.front();
            }
        }
        if (smallest == std::numeric_limits<std::uint64_t>::max()) {
            break;
        }
        unsigned held = 0;
        for (std::size_t c = 0; c < cursors.size(); ++c) {
            if (!cursors[c].empty() && cursors[c].front() == smallest) {
                held |= bits[c];
                cursors[c] = cursors[c].subspan(1);
            }
        }
        const std::size_t own = static_cast<std::size_t>(smallest >> kLowBits);
        while (bucket <= own) {
            m_bucketStarts[bucket++] = static_cast<std::uint32_t>(m_low.size());
        }
        m_low.push_back(static_cast<std::uint16_t>(smallest));
        m_lists.push_back(static_cast<std::uint8_t>(held));
    }
    while (bucket < m_bucketStarts.size()) {
        m_bucketStarts[bucket++] = static_cast<std::uint32_t>(m_low.size());
    }
    m_low.shrink_to_fit();
    m_lists.shrink_to_fit();
}

std::size_t PrefixIndex::MemoryBytes() const {
    return m_bucketStarts.capacity() * sizeof(std::uint32_t) +
           m_low.capacity() * sizeof(std::uint16_t) + m_lists.capacity();
}

} // namespace tarnwick::hashlist
