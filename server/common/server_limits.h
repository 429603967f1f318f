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
    // From accept until the whole request, body included, has been read.
    std::chrono::milliseconds requestTimeout{15000};
    // The request line and header lines together; beyond either limit the answer is 431.
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxHeaderLines = 100;
    // Larger request bodies are answered 413.
    std::size_t maxBodyBytes = 64 * 1024;
    // Open connections in all and from one source address; a connection beyond either
    // is closed as soon as it is accepted.
    std::size_t maxConnections = 4096;
    std::size_t maxConnectionsPerAddress = 64;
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
