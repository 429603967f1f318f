// Percent escapes as the canonical URL form reads and writes them.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// `text` with every "%XX" (two hex digits, either case) decoded, again and again,
// until no such escape is left: "%2525" gives "%". Runs in time linear in the
// input however deep the escapes are nested.
std::string UnescapeFully(std::string_view text);

// Appends `text` with every byte up to 0x20, from 0x7F up, "#" and "%" written as
// "%XX" in capital hex; all other bytes as they are.
void AppendEscaped(std::string& out, std::string_view text);

} // namespace tarnwick
