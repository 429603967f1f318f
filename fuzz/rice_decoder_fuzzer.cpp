// Rice decoding of hash-list data. The input is the parameter (1 byte), the entry
// count (2 bytes, big-endian), the first value (4 bytes) and then the coded bytes.
// An accepted list has the count plus one values, starts at the first value, never
// descends, agrees with the deltas decoded alone, and encodes back to bytes that
// decode to the same list.
#include "fuzz_check.h"
#include "hashlist/rice_decoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::hashlist;
    if (size < 7) {
        return 0;
    }
    const int parameter = data[0];
    const std::uint32_t count = static_cast<std::uint32_t>(data[1] << 8 | data[2]);
    const std::uint32_t first = static_cast<std::uint32_t>(data[3]) << 24 |
                                static_cast<std::uint32_t>(data[4]) << 16 |
                                static_cast<std::uint32_t>(data[5]) << 8 | data[6];
    const std::string_view coded = tarnwick::fuzz::AsText(data + 7, size - 7);

    const auto values = DecodeRiceValues(first, parameter, count, coded);
    const auto deltas = DecodeRiceDeltas(parameter, count, coded);
    if (!values) {
        // Only a value passing 2^32 - 1 fails here while the deltas decode.
        if (deltas) {
            std::uint64_t sum = first;
            for (const std::uint32_t delta : *deltas) {
                sum += delta;
            }
            FUZZ_CHECK(sum > UINT32_MAX);
        }
        return 0;
    }
    FUZZ_CHECK(parameter >= 1 && parameter <= 32);
    FUZZ_CHECK(deltas.has_value() && deltas->size() == count);
    FUZZ_CHECK(values->size() == std::size_t{count} + 1);
    FUZZ_CHECK(values->front() == first);
    for (std::size_t i = 1; i < values->size(); ++i) {
        FUZZ_CHECK((*values)[i] - (*values)[i - 1] == (*deltas)[i - 1]);
    }
    const auto encoded = EncodeRiceValues(*values, parameter);
    FUZZ_CHECK(encoded.has_value());
    FUZZ_CHECK(encoded->encodedData.size() <= coded.size());
    FUZZ_CHECK(DecodeRiceValues(encoded->firstValue, encoded->riceParameter, encoded->entriesCount,
                                encoded->encodedData) == values);
    return 0;
}
