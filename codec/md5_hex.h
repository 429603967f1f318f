#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// MD5 (RFC 1321) of `count` bytes, every byte included, as 32 lower-case hex digits.
// Keeps no state between calls; safe on any thread.
std::string Md5Hex(const void* input, std::uint32_t count);

} // namespace tarnwick
