/*
 * Holds distinct 32-bit prefixes in ascending order, with a table of bucket starts that narrows
 * each search, and converts prefixes to and from big-endian bytes. FromSorted checks the order,
 * the constructor builds the table from the leading bits, and Contains searches one bucket using
 * the same shift. Checksum hashes the byte form that AppendPrefixBytes produces, so a change to
 * that layout changes every checksum.
 */
#include "hashlist/prefix_set.h"

#include "hashlist/sha256.h"

#include <algorithm>

namespace tarnwick::hashlist {

// Fewer than four bytes give 0, which is also a valid prefix, so the caller must check the length.
// Bytes after the fourth are ignored.
std::uint32_t PrefixFromBytes(std::string_view bytes) {
    if (bytes.size() < 4) {
        return 0;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string PrefixBytes(std::uint32_t prefix) {
    return {static_cast<char>(prefix >> 24), static_cast<char>(prefix >> 16),
            static_cast<char>(prefix >> 8), static_cast<char>(prefix)};
}

void AppendPrefixBytes(std::span<const std::uint32_t> prefixes, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + prefixes.size() * 4);
    // Taken after the resize, which may move the string's buffer.
    char* write = out.data() + start;
    for (const std::uint32_t prefix : prefixes) {
        *write++ = static_cast<char>(prefix >> 24);
        *write++ = static_cast<char>(prefix >> 16);
        *write++ = static_cast<char>(prefix >> 8);
        *write++ = static_cast<char>(prefix);
    }
}

// Equal neighbours are refused as well as falling ones; an empty list is accepted.
std::optional<PrefixSet> PrefixSet::FromSorted(std::vector<std::uint32_t> prefixes) {
    if (std::adjacent_find(prefixes.begin(), prefixes.end(), std::greater_equal<>()) !=
        prefixes.end()) {
        return std::nullopt;
    }
    return PrefixSet(std::move(prefixes));
}

PrefixSet::PrefixSet(std::vector<std::uint32_t> prefixes) : m_prefixes(std::move(prefixes)) {
    constexpr std::size_t kPerBucket = 16;
    constexpr unsigned kMaxBucketBits = 24;
    unsigned bits = 0;
    // Picks the most buckets that still average at least 16 prefixes, up to the cap. A million
    // prefixes give 15 bits: 32,768 buckets of about 30, while 16 bits would average only 15.
    // Fewer than 32 prefixes share one bucket.
    while (bits < kMaxBucketBits && (m_prefixes.size() >> (bits + 1)) >= kPerBucket) {
        ++bits;
    }
    // With one bucket the shift is 32, which is undefined on a 32-bit value, so prefixes are
    // widened to 64 bits before shifting.
    m_bucketShift = 32 - bits;
    const std::size_t buckets = std::size_t{1} << bits;
    m_bucketStarts.assign(buckets + 1, 0);
    // `index` only moves forward, so one pass fills the table. Each start is the number of
    // prefixes in lower buckets; empty buckets repeat it, and the extra last entry equals the
    // list's size.
    std::size_t index = 0;
    for (std::size_t bucket = 0; bucket <= buckets; ++bucket) {
        while (index < m_prefixes.size() &&
               (static_cast<std::uint64_t>(m_prefixes[index]) >> m_bucketShift) < bucket) {
            ++index;
        }
        m_bucketStarts[bucket] = static_cast<std::uint32_t>(index);
    }
}

bool PrefixSet::Contains(std::uint32_t prefix) const {
    if (m_prefixes.empty()) {
        return false;
    }
    const std::size_t bucket =
        static_cast<std::size_t>(static_cast<std::uint64_t>(prefix) >> m_bucketShift);
    const auto first = m_prefixes.begin() + m_bucketStarts[bucket];
    // The extra entry at the table's end makes bucket + 1 valid for the last bucket too.
    const auto last = m_prefixes.begin() + m_bucketStarts[bucket + 1];
    return std::binary_search(first, last, prefix);
}

std::size_t PrefixSet::MemoryBytes() const {
    return (m_prefixes.capacity() + m_bucketStarts.capacity()) * sizeof(std::uint32_t);
}

std::string PrefixSet::Checksum() const {
    Sha256 digest;
    // Fed in blocks so that a million prefixes need neither a million calls nor a
    // second copy of the list.
    constexpr std::size_t kBlock = 4096;
    std::string block;
    block.reserve(kBlock * 4);
    for (std::size_t start = 0; start < m_prefixes.size(); start += kBlock) {
        block.clear();
        // The last block may be shorter: 10,000 prefixes are fed as 4096, 4096 and 1808. The split
        // does not affect the digest.
        const std::size_t count = std::min(kBlock, m_prefixes.size() - start);
        AppendPrefixBytes(prefixes().subspan(start, count), block);
        digest.Update(block);
    }
    return digest.Finish();
}

} // namespace tarnwick::hashlist
