// What every fuzz target shares: a check that stops the run when a result is wrong, so
// that libFuzzer keeps the input as a crash, and splitting one input into fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Unlike assert, stays on in optimised builds; prints the condition before aborting.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__,             \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace tarnwick::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every NUL byte into at most `count` fields; the last field keeps
// the rest, NULs included, and missing fields are empty. Seed files stay readable,
// and the fuzzer moves bytes between fields by moving a NUL.
inline std::vector<std::string> SplitFields(std::string_view text, std::size_t count) {
    std::vector<std::string> fields;
    while (fields.size() + 1 < count) {
        const std::size_t nul = text.find('\0');
        if (nul == std::string_view::npos) {
            break;
        }
        fields.emplace_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    fields.emplace_back(text);
    fields.resize(count);
    return fields;
}

inline bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace tarnwick::fuzz
