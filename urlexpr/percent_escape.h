// Percent escapes as the canonical URL form reads and writes them.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// `text` with every "%XX" (two hex digits, either case) decoded, again and again,
// until no such escape is left: "%2525" gives "%". Runs in time linear in the
// input however deep the escapes are nested.
// Text without a "%" comes back as it was, without a copy.
std::string UnescapeFully(std::string text);

// `text` with every byte up to 0x20, from 0x7F up, "#" and "%" written as "%XX" in
// capital hex; all other bytes as they are. Text with nothing to escape comes back
// as it was, without a copy.
std::string Escaped(std::string text);

} // namespace tarnwick
