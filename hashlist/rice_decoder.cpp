/*
 * Packs ascending 32-bit numbers into a Golomb-Rice bit stream and unpacks them again. Decoding
 * runs in layers: DecodeRicePrefixes calls DecodeRiceValues, which calls DecodeRiceDeltas, which
 * takes a unary quotient and then a fixed-width remainder from a BitReader for each delta. A
 * nullopt from an inner layer is passed straight out, so a caller gets the whole list or nothing.
 * Encoding runs the other way: EncodeRicePrefixes maps and sorts the numbers, and EncodeRiceValues
 * writes the gaps between them.
 */
#include "hashlist/rice_decoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace tarnwick::hashlist {
namespace {

// Reads bits least-significant first, refilling a 64-bit window a byte at a time.
class BitReader {
public:
    explicit BitReader(std::string_view bytes) : m_bytes(bytes) {}

    // The number of 1-bits before the next 0-bit, which is consumed too; nullopt when
    // the bits run out or the run reaches `limit` (the quotient would overflow).
    std::optional<std::uint64_t> ReadUnary(std::uint64_t limit) {
        std::uint64_t ones = 0;
        for (;;) {
            if (m_count == 0 && !Refill()) {
                return std::nullopt;
            }
            // Bits above m_count are zero, so the run ends at m_count at the latest. A shorter run
            // met a real 0-bit; a run equal to m_count may go on in the next bytes, so its ones
            // are added up and the window is refilled.
            const int run = std::countr_one(m_window);
            if (run < m_count) {
                ones += static_cast<std::uint64_t>(run);
                Drop(run + 1);
                return ones < limit ? std::optional<std::uint64_t>(ones) : std::nullopt;
            }
            ones += static_cast<std::uint64_t>(m_count);
            m_window = 0;
            m_count = 0;
            if (ones >= limit) {
                return std::nullopt;
            }
        }
    }

    // The next `width` bits (1..32) as a number, first bit lowest.
    std::optional<std::uint64_t> ReadBits(int width) {
        while (m_count < width) {
            if (!Refill()) {
                return std::nullopt;
            }
        }
        const std::uint64_t value = m_window & ((std::uint64_t{1} << width) - 1);
        Drop(width);
        return value;
    }

private:
    // Appends whole bytes while at least one fits; false when none is left.
    bool Refill() {
        if (m_next == m_bytes.size()) {
            return false;
        }
        // The cap of 56 leaves room for one more byte in the window. Both readers call with fewer
        // than 32 bits held, so true means at least one byte came in and their loops advance.
        while (m_count <= 56 && m_next < m_bytes.size()) {
            m_window |= std::uint64_t{static_cast<unsigned char>(m_bytes[m_next++])} << m_count;
            m_count += 8;
        }
        return true;
    }

    void Drop(int bits) {
        // A run of 63 ones and its 0-bit drop 64 bits at once, and shifting a 64-bit value by 64
        // is undefined.
        m_window = bits == 64 ? 0 : m_window >> bits;
        m_count -= bits;
    }

    std::string_view m_bytes;
    std::size_t m_next = 0;
    std::uint64_t m_window = 0;
    int m_count = 0; // valid bits in m_window
};

bool ValidParameter(int riceParameter) {
    return riceParameter >= 1 && riceParameter <= 32;
}

} // namespace

std::optional<std::vector<std::uint32_t>> DecodeRiceDeltas(int riceParameter, std::uint32_t count,
                                                           std::string_view encodedBytes) {
    if (!ValidParameter(riceParameter)) {
        return std::nullopt;
    }
    // Every delta takes at least its remainder and the quotient's ending 0-bit.
    const std::uint64_t minimumBits =
        std::uint64_t{count} * static_cast<std::uint64_t>(riceParameter + 1);
    // With k = 2 and three deltas the minimum is 9 bits, so one byte is refused here and two go on
    // to be read. The test has to stay ahead of reserve, which would otherwise take memory for
    // whatever `count` says.
    if (minimumBits > std::uint64_t{encodedBytes.size()} * 8) {
        return std::nullopt;
    }
    // Quotients from here on would put the delta past 32 bits.
    const std::uint64_t quotientLimit = (std::uint64_t{1} << 32) >> riceParameter;
    std::vector<std::uint32_t> deltas;
    deltas.reserve(count);
    BitReader reader(encodedBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::optional<std::uint64_t> quotient = reader.ReadUnary(quotientLimit);
        if (!quotient) {
            return std::nullopt;
        }
        const std::optional<std::uint64_t> remainder = reader.ReadBits(riceParameter);
        if (!remainder) {
            return std::nullopt;
        }
        // With k = 2 the byte 0x17 reads as 1,1,1,0 and then 1,0: quotient 3, remainder 1, delta
        // (3 << 2) + 1 = 13.
        const std::uint64_t delta = (*quotient << riceParameter) + *remainder;
        if (delta > UINT32_MAX) {
            return std::nullopt;
        }
        deltas.push_back(static_cast<std::uint32_t>(delta));
    }
    return deltas;
}

std::optional<std::vector<std::uint32_t>> DecodeRiceValues(std::uint32_t firstValue,
                                                           int riceParameter,
                                                           std::uint32_t entriesCount,
                                                           std::string_view encodedBytes) {
    // The parameter is checked even when entriesCount is 0; a valid one then yields firstValue
    // alone.
    std::optional<std::vector<std::uint32_t>> values =
        DecodeRiceDeltas(riceParameter, entriesCount, encodedBytes);
    if (!values) {
        return std::nullopt;
    }
    // Turn the deltas into running sums in place, the first value in front.
    values->insert(values->begin(), firstValue);
    // Summed in 64 bits so that passing 2^32 - 1 shows instead of wrapping. First value 5 with
    // deltas 3, 0, 10 gives 5, 8, 8, 18; a zero delta repeats a value and is not refused here.
    std::uint64_t running = firstValue;
    for (std::size_t i = 1; i < values->size(); ++i) {
        running += (*values)[i];
        if (running > UINT32_MAX) {
            return std::nullopt;
        }
        (*values)[i] = static_cast<std::uint32_t>(running);
    }
    return values;
}

std::optional<RiceEncoded> EncodeRiceValues(std::span<const std::uint32_t> values,
                                            int riceParameter) {
    if (values.empty() || !ValidParameter(riceParameter)) {
        return std::nullopt;
    }
    RiceEncoded encoded;
    encoded.firstValue = values.front();
    encoded.riceParameter = riceParameter;
    encoded.entriesCount = static_cast<std::uint32_t>(values.size() - 1);

    std::uint64_t window = 0;
    int filled = 0;
    auto put = [&](std::uint64_t bits, int width) {
        // width <= 32 and filled < 8 on entry, so the window never overflows.
        window |= bits << filled;
        filled += width;
        while (filled >= 8) {
            encoded.encodedData.push_back(static_cast<char>(window & 0xFF));
            window >>= 8;
            filled -= 8;
        }
    };
    const std::uint64_t remainderMask = (std::uint64_t{1} << riceParameter) - 1;
    for (std::size_t i = 1; i < values.size(); ++i) {
        // Tested before the subtraction, which is unsigned and would wrap to a huge delta. Equal
        // neighbours pass as delta 0.
        if (values[i] < values[i - 1]) {
            return std::nullopt;
        }
        const std::uint64_t delta = values[i] - values[i - 1];
        // `put` takes at most 32 bits a call, so a long quotient goes out in pieces: 50 ones as
        // 24, 24 and 2.
        for (std::uint64_t q = delta >> riceParameter; q > 0;) {
            const int chunk = q > 24 ? 24 : static_cast<int>(q);
            put((std::uint64_t{1} << chunk) - 1, chunk);
            q -= static_cast<std::uint64_t>(chunk);
        }
        put(0, 1);
        put(delta & remainderMask, riceParameter);
    }
    // The last byte's unused high bits are zero, and the decoder ignores them.
    if (filled > 0) {
        encoded.encodedData.push_back(static_cast<char>(window & 0xFF));
    }
    return encoded;
}

std::optional<std::vector<std::uint32_t>> DecodeRicePrefixes(const RiceEncoded& encoded,
                                                             RiceOrder order) {
    std::optional<std::vector<std::uint32_t>> values = DecodeRiceValues(
        encoded.firstValue, encoded.riceParameter, encoded.entriesCount, encoded.encodedData);
    // Swapping bytes breaks the order: 0x00000002 and 0x01000000 ascend, but become 0x02000000 and
    // 0x00000001.
    if (values && order == RiceOrder::LittleEndian) {
        for (std::uint32_t& value : *values) {
            value = __builtin_bswap32(value);
        }
        std::sort(values->begin(), values->end());
    }
    return values;
}

std::optional<RiceEncoded> EncodeRicePrefixes(std::span<const std::uint32_t> prefixes,
                                              int riceParameter, RiceOrder order) {
    std::vector<std::uint32_t> values(prefixes.begin(), prefixes.end());
    if (order == RiceOrder::LittleEndian) {
        for (std::uint32_t& value : values) {
            value = __builtin_bswap32(value);
        }
    }
    // Needed in both orders, as the input may come unsorted and EncodeRiceValues refuses a
    // descending step.
    std::sort(values.begin(), values.end());
    return EncodeRiceValues(values, riceParameter);
}

} // namespace tarnwick::hashlist
