#include "hashlist/prefix_index.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <thread>

namespace tarnwick::hashlist {

namespace {

// The index's entries for the buckets [first, end): the low bits and list bits of
// their prefixes, and where each bucket starts, counted from the range's first entry.
struct Part {
    std::vector<std::uint16_t> low;
    std::vector<std::uint8_t> lists;
};

// A k-way merge of the lists' prefixes in buckets [first, end): each step takes the
// smallest prefix at any list's cursor and ORs in the bit of every list that has it
// there. `starts` receives the range's bucket starts.
void MergeBuckets(std::span<const PrefixSet* const> lists, std::uint32_t first, std::uint32_t end,
                  unsigned lowBits, std::uint32_t* starts, Part& part) {
    std::vector<std::span<const std::uint32_t>> cursors;
    std::vector<unsigned> bits;
    std::size_t total = 0;
    const std::uint64_t from = std::uint64_t{first} << lowBits;
    const std::uint64_t to = std::uint64_t{end} << lowBits;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (lists[i] == nullptr || lists[i]->empty()) {
            continue;
        }
        const std::span<const std::uint32_t> all = lists[i]->prefixes();
        const auto begin = std::lower_bound(all.begin(), all.end(), from,
                                            [](std::uint32_t p, std::uint64_t v) { return p < v; });
        const auto stop = std::lower_bound(begin, all.end(), to,
                                           [](std::uint32_t p, std::uint64_t v) { return p < v; });
        if (begin != stop) {
            cursors.emplace_back(begin, stop);
            bits.push_back(1u << i);
            total += static_cast<std::size_t>(stop - begin);
        }
    }
    part.low.reserve(total);
    part.lists.reserve(total);
    std::uint32_t bucket = first; // the buckets before this one have their start set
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
        const std::uint32_t own = static_cast<std::uint32_t>(smallest >> lowBits);
        while (bucket <= own) {
            starts[bucket++ - first] = static_cast<std::uint32_t>(part.low.size());
        }
        part.low.push_back(static_cast<std::uint16_t>(smallest));
        part.lists.push_back(static_cast<std::uint8_t>(held));
    }
    while (bucket < end) {
        starts[bucket++ - first] = static_cast<std::uint32_t>(part.low.size());
    }
}

} // namespace

PrefixIndex::PrefixIndex(std::span<const PrefixSet* const> lists, int threads) {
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
    constexpr std::uint32_t kBuckets = std::uint32_t{1} << (32 - kLowBits);
    // Small lists are not worth a thread; prefixes are hashes, so ranges of equally
    // many buckets hold about equally many prefixes.
    constexpr std::size_t kPrefixesAThread = 100000;
    const std::size_t parts = std::clamp<std::size_t>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                              total / kPrefixesAThread),
        1, 64);
    m_bucketStarts.assign(std::size_t{kBuckets} + 1, 0);
    std::vector<Part> built(parts);
    std::vector<std::uint32_t> firsts(parts + 1);
    for (std::size_t p = 0; p <= parts; ++p) {
        firsts[p] = static_cast<std::uint32_t>(std::uint64_t{kBuckets} * p / parts);
    }
    const auto merge = [&](std::size_t p) {
        MergeBuckets(lists, firsts[p], firsts[p + 1], kLowBits, m_bucketStarts.data() + firsts[p],
                     built[p]);
    };
    if (parts == 1) {
        merge(0);
    } else {
        // Each thread writes only its own part and its own buckets' starts; the joins
        // order those writes before the parts are put together.
        std::vector<std::thread> pool;
        for (std::size_t p = 1; p < parts; ++p) {
            pool.emplace_back(merge, p);
        }
        merge(0);
        for (std::thread& thread : pool) {
            thread.join();
        }
    }
    std::size_t distinct = 0;
    for (const Part& part : built) {
        distinct += part.low.size();
    }
    m_low.reserve(distinct);
    m_lists.reserve(distinct);
    for (std::size_t p = 0; p < parts; ++p) {
        const auto offset = static_cast<std::uint32_t>(m_low.size());
        for (std::uint32_t b = firsts[p]; b < firsts[p + 1]; ++b) {
            m_bucketStarts[b] += offset;
        }
        m_low.insert(m_low.end(), built[p].low.begin(), built[p].low.end());
        m_lists.insert(m_lists.end(), built[p].lists.begin(), built[p].lists.end());
    }
    m_bucketStarts[kBuckets] = static_cast<std::uint32_t>(m_low.size());
}

std::size_t PrefixIndex::MemoryBytes() const {
    return m_bucketStarts.capacity() * sizeof(std::uint32_t) +
           m_low.capacity() * sizeof(std::uint16_t) + m_lists.capacity();
}

} // namespace tarnwick::hashlist
