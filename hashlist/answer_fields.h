// The fields of the v5 answers as both encodings deliver them, before the checks and
// the Rice decoding that hash_list_answer.cpp applies to either. Internal to the
// answer readers.
#pragma once

#include "hashlist/hash_list_answer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::hashlist::detail {

struct RawRice {
    std::uint32_t firstValue = 0;
    std::int64_t riceParameter = 0;
    std::int64_t entriesCount = 0;
    std::string encodedData;
};

struct RawHashList {
    std::string name;
    std::string version;
    bool partial = false;
    std::optional<RawRice> additions;
    std::optional<RawRice> removals;
    std::optional<std::string> sha256Checksum;
    std::optional<std::chrono::milliseconds> minimumWait;
    bool widerAdditions = false; // 8-, 16- or 32-byte additions, which no 4-byte list has
};

struct RawDetail {
    std::string threatType; // the type's name as given; "" when unspecified or unknown
    bool unknownAttribute = false;
    bool canary = false;
    bool frameOnly = false;
};

struct RawFullHash {
    std::string fullHash;
    std::vector<RawDetail> details;
};

// A duration from its seconds and nanoseconds, in milliseconds rounded up; nullopt
// when negative, past Google's limit of 10,000 years, or with nanos outside 0..999999999.
std::optional<std::chrono::milliseconds> DurationFromParts(std::int64_t seconds,
                                                           std::int64_t nanos);

// Checks the lists (known names, each once) and decodes their Rice data.
HashListsParse BuildHashLists(std::vector<RawHashList> raw);
// Checks the full hashes (each 32 bytes) and marks the threat types the program does
// not know; refuses the answer with a reason when a hash is of the wrong size.
SearchParse BuildSearchAnswer(std::vector<RawFullHash> raw, std::chrono::milliseconds cache);

} // namespace tarnwick::hashlist::detail
