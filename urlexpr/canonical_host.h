// The host part of the canonical URL form: dots, IPv4 numbers, letter case and
// internationalised names. Works on unescaped bytes; escaping is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The host up to and including its first "]" when it starts with "[": an IPv6
// literal as a URL writes it, whatever is inside. Empty for any other host.
std::string_view BracketedLiteral(std::string_view host);

// The canonical form of a host, user, password and port already removed. A
// bracketed IPv6 literal is written as RFC 5952 does ("[2001:db8::1]"), or as
// dotted IPv4 when it is IPv4-mapped (::ffff:0:0/96) or in the NAT64
// well-known prefix (64:ff9b::/96). Any other host has its labels lower-cased,
// labels with bytes above 0x7F turned into their ASCII form (HostNameToAscii in
// idna.h) where they have one made of letters, digits, "-" and "." (kept as
// bytes otherwise), leading and trailing dots removed and runs of dots made
// one, and an IPv4 address in any form written as dotted decimal. Empty when
// nothing is left or the host is no URL host: a literal that is no IPv6
// address, one with a zone ("[fe80::1%eth0]"), or a name that starts with "[".
std::string CanonicalHost(std::string_view host);

// The address of a host that reads as IPv4 the way resolvers accept it: one to
// four dot-separated numbers, each decimal, octal (leading "0") or hex
// ("0x"), the last filling the bytes that remain. nullopt otherwise.
std::optional<std::uint32_t> ParseIpv4(std::string_view host);

// True for a canonical host that is an address (dotted IPv4 or bracketed IPv6)
// rather than a name.
bool IsAddressHost(std::string_view canonicalHost);

} // namespace tarnwick
