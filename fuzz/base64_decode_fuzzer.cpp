// Strict Base64 decoding as tarnwick-service does it, against the program's encoder:
// an accepted text is the one encoding of what it decodes to, and whatever the program
// encodes the service decodes back unchanged.
#include "codec/base64_coder.h"
#include "fuzz_check.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

std::string Encode(std::string_view bytes) {
    tarnwick::CBase64Coder coder;
    return coder.Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) {
        return 0;
    }
    const std::string_view input = fuzz::AsText(data, size);

    if (const std::optional<std::string> decoded = DecodeBase64Strict(input)) {
        FUZZ_CHECK(decoded->size() <= input.size() / 4 * 3);
        FUZZ_CHECK(Encode(*decoded) == input);
    }

    const std::string encoded = Encode(input);
    FUZZ_CHECK(encoded.size() == (input.size() + 2) / 3 * 4);
    const std::optional<std::string> back = DecodeBase64Strict(encoded);
    FUZZ_CHECK(back.has_value() && *back == input);
    return 0;
}
