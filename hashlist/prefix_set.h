// The in-memory form of one hash list: its 4-byte prefixes as big-endian numbers in
// one sorted array, 4 bytes a prefix, searched in place, with a small index of where
// each range of leading bits starts (a quarter of a byte a prefix). Immutable once
// built, so readers on any thread may share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::hashlist {

// The number a prefix's four bytes stand for (first byte highest); 0 when `bytes` is
// shorter than four.
std::uint32_t PrefixFromBytes(std::string_view bytes);
// The four bytes of a prefix, highest first.
std::string PrefixBytes(std::uint32_t prefix);
// Appends the four bytes of each prefix, highest first, to `out`.
void AppendPrefixBytes(std::span<const std::uint32_t> prefixes, std::string& out);

class PrefixSet {
public:
    PrefixSet() = default;

    // A set over strictly ascending prefixes; nullopt when two are out of order or equal.
    static std::optional<PrefixSet> FromSorted(std::vector<std::uint32_t> prefixes);

    bool Contains(std::uint32_t prefix) const;
    // SHA-256 of every prefix's four bytes in ascending order, concatenated: the v5
    // list checksum (the empty list gives the digest of no bytes).
    std::string Checksum() const;

    std::size_t size() const { return m_prefixes.size(); }
    bool empty() const { return m_prefixes.empty(); }
    std::span<const std::uint32_t> prefixes() const { return m_prefixes; }
    // Heap bytes held for the prefixes and their index.
    std::size_t MemoryBytes() const;

private:
    explicit PrefixSet(std::vector<std::uint32_t> prefixes);

    std::vector<std::uint32_t> m_prefixes;
    // A lookup of a run hashes fifteen million expressions against every list; a plain
    // binary search over a million prefixes missed the cache about ten times for each.
    // Prefixes are SHA-256 bits, so evenly spread: the top bits name a bucket of about
    // sixteen prefixes, and m_bucketStarts[b] is where bucket b starts (one entry more
    // than there are buckets). Lists that are not evenly spread stay correct, only
    // slower.
    unsigned m_bucketShift = 32;
    std::vector<std::uint32_t> m_bucketStarts;
};

} // namespace tarnwick::hashlist
