// Golomb-Rice coded delta lists, the compression of hash-list additions and removal
// indices (Safe Browsing v5, and v4's RiceDeltaEncoding as Web Risk serves it). Bits are
// read from the bytes in order, least-significant bit of each byte first. Each delta is
// a unary quotient q (1-bits ended by a 0-bit) followed by a k-bit remainder r,
// least-significant bit first: delta = (q << k) + r. The two formats share that bit
// stream and differ only in how a decoded 4-byte prefix's integer maps to its bytes
// (RiceOrder). Pure functions over bytes, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::hashlist {

// The deltas alone: `count` of them with parameter k in 1..32. nullopt when k is out
// of range, a delta does not fit in 32 bits, the bits run out before the last delta,
// or `count` is more than the bytes could hold (checked before any memory is taken).
// Bits left over after the last delta are padding and ignored.
std::optional<std::vector<std::uint32_t>> DecodeRiceDeltas(int riceParameter, std::uint32_t count,
                                                           std::string_view encodedBytes);

// The values of an encoded list: firstValue, then entriesCount more, each the one
// before plus the next delta; entriesCount + 1 values in all, never descending.
// nullopt on the refusals of DecodeRiceDeltas and when a value passes 2^32 - 1.
std::optional<std::vector<std::uint32_t>> DecodeRiceValues(std::uint32_t firstValue,
                                                           int riceParameter,
                                                           std::uint32_t entriesCount,
                                                           std::string_view encodedBytes);

// One encoded list as the wire carries it.
struct RiceEncoded {
    std::uint32_t firstValue = 0;
    int riceParameter = 0;
    std::uint32_t entriesCount = 0;
    std::string encodedData;
};

// The inverse of DecodeRiceValues for a non-empty, non-descending list and k in 1..32
// (nullopt otherwise). Serves the benchmark and the loopback stand-in.
std::optional<RiceEncoded> EncodeRiceValues(std::span<const std::uint32_t> values,
                                            int riceParameter);

// How a decoded integer stands for a 4-byte hash prefix. v5 reads it big-endian, so the
// integers' order is the prefixes' order; v4's RiceDeltaEncoding (Web Risk's too) reads
// it little-endian: the integers ascend, but the prefixes they stand for must be sorted
// again. Removal indices are plain integers in both.
enum class RiceOrder { BigEndian, LittleEndian };

// The prefixes of an encoded addition list, each as the big-endian value of its 4 bytes
// (the form PrefixSet keeps), ascending. nullopt on the refusals of DecodeRiceValues.
std::optional<std::vector<std::uint32_t>> DecodeRicePrefixes(const RiceEncoded& encoded,
                                                             RiceOrder order);

// The inverse for distinct prefixes (big-endian values, any order): the integers of
// `order`, sorted and encoded. nullopt as EncodeRiceValues.
std::optional<RiceEncoded> EncodeRicePrefixes(std::span<const std::uint32_t> prefixes,
                                              int riceParameter, RiceOrder order);

} // namespace tarnwick::hashlist
