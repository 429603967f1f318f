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

// The canonical form of a host, user, password and port already removed: a
// bracketed literal is only lower-cased; any other host has its labels
// lower-cased, labels with bytes above 0x7F turned into punycode where they are
// a valid internationalised name (kept as bytes otherwise), leading and
// trailing dots removed and runs of dots made one, and an IPv4 address in any
// form written as dotted decimal. Empty when nothing is left.
std::string CanonicalHost(std::string_view host);

// The address of a host that reads as IPv4 the way resolvers accept it: one to
// four dot-separated numbers, each decimal, octal (leading "0") or hex
// ("0x"), the last filling the bytes that remain. nullopt otherwise.
std::optional<std::uint32_t> ParseIpv4(std::string_view host);

// True for a canonical host that is an address (dotted IPv4 or bracketed IPv6)
// rather than a name.
bool IsAddressHost(std::string_view canonicalHost);

} // namespace tarnwick
