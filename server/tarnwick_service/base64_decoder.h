#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Strict decoding of standard padded Base64 (RFC 4648 section 4): the length is a
// multiple of four, every character is from the standard alphabet, "=" appears only
// as one or two final padding characters, and the bits that padding leaves over are
// zero. Anything else, including white space and line breaks, gives no result, so
// every accepted text has exactly one encoding.
std::optional<std::string> DecodeBase64Strict(std::string_view text);

} // namespace tarnwick
