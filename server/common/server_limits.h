// The limits that keep a companion program's HTTPS server answering when clients are
// slow, idle or hostile, and the command-line flags that set them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

struct ServerLimits {
    // From accept until the TLS handshake is done; then the connection is closed.
    std::chrono::milliseconds handshakeTimeout{10000};
    // From accept (on a kept-open connection, from the end of its last answer) until the
    // whole request, body included, has been read.
    std::chrono::milliseconds requestTimeout{15000};
    // The request line and header lines together; beyond either limit the answer is 431.
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxHeaderLines = 100;
    // Larger request bodies are answered 413.
    std::size_t maxBodyBytes = 64 * 1024;
    // Open connections in all, from one source address and from one network (a /24 of
    // IPv4, a /64 of IPv6). A new connection that would go beyond one of them takes the
    // place of the oldest connection of the smallest full group that has not sent a whole
    // request yet; when there is none, the new one is closed as soon as it is accepted.
    std::size_t maxConnections = 4096;
    std::size_t maxConnectionsPerAddress = 64;
    // Four busy addresses' worth: enough for a site behind a few NAT addresses, and a
    // sixteenth of the total, so one network cannot crowd out the others.
    std::size_t maxConnectionsPerNetwork = 256;
};

// Whether `name` ("--max-header-lines") is one of the limit flags.
bool IsServerLimitFlag(std::string_view name);

// Sets the limit that the flag names from its value. Returns what is wrong, naming the
// flag and the accepted range, or an empty text.
std::string ApplyServerLimitFlag(std::string_view name, std::string_view value,
                                 ServerLimits& limits);

// The --help lines of the limit flags with the given defaults: flags indented by two
// blanks, their descriptions starting at descriptionColumn.
std::string ServerLimitsHelp(const ServerLimits& defaults, std::size_t descriptionColumn);

} // namespace tarnwick
