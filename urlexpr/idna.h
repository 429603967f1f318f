// The ASCII form of an internationalised host name, as browsers compute it:
// UTS #46 non-transitional processing ("ß" and "ς" kept, not mapped to "ss" and
// "σ"), without the IDNA2008 rules that refuse symbols and emoji, so "☃.net"
// becomes "xn--n3h.net" as it does in the address bar. One function so that
// another platform can supply its own converter; idna_icu.cpp is ICU's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The ASCII form of a UTF-8 host name (one label or several; dots of other
// scripts such as "。" separate labels too), or nullopt when the name cannot be
// converted: a code point UTS #46 disallows, ill-formed UTF-8, a label that
// starts with a combining mark, a name that breaks the bidirectional or
// joiner rules, or a broken "xn--" label. Empty labels, over-long labels and
// hyphens in the third and fourth or the end positions are accepted, as
// browsers accept them. Safe on any thread.
std::optional<std::string> HostNameToAscii(std::string_view utf8Name);

} // namespace tarnwick
