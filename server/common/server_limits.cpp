/*
 * Describes the limit flags in one table and works from it three times: to recognise a flag, to
 * check a value against the flag's range, and to print the help. The table does not say which
 * ServerLimits field a flag belongs to; that is settled by comparing names, in Current for reading
 * a field and in ApplyServerLimitFlag for writing it. The table and the two chains of comparisons
 * therefore have to change together.
 */
#include "server/common/server_limits.h"

#include "server/common/command_flags.h"

#include <vector>

namespace tarnwick {
namespace {

struct LimitFlag {
    const char* name;
    const char* valueName;
    long long low;
    long long high;
    const char* description;
};

constexpr long long kHour = 3600 * 1000;

// A new row needs its own branch in Current and in ApplyServerLimitFlag. Both end in a branch
// without a name test that stands for --max-connections-per-network, so a row without branches
// would show and set that limit instead.
const LimitFlag kFlags[] = {
    {"--handshake-timeout-ms", "N", 1, kHour,
     "milliseconds from accept until the TLS handshake must be done"},
    {"--request-timeout-ms", "N", 1, kHour,
     "milliseconds from accept until the whole request must be read"},
    {"--max-header-bytes", "N", 256, 1024 * 1024,
     "largest request line and header lines together (431 beyond)"},
    {"--max-header-lines", "N", 1, 10000, "most header lines in a request (431 beyond)"},
    {"--max-body-bytes", "N", 0, 1LL << 30, "largest request body (413 beyond)"},
    {"--max-connections", "N", 1, 1000000, "most open connections in all"},
    {"--max-connections-per-address", "N", 1, 1000000,
     "most open connections from one source address"},
    {"--max-connections-per-network", "N", 1, 1000000,
     "most open connections from one /24 (IPv4) or /64 (IPv6) network"},
};

const LimitFlag* Find(std::string_view name) {
    for (const LimitFlag& flag : kFlags) {
        if (name == flag.name) {
            return &flag;
        }
    }
    return nullptr;
}

long long Current(std::string_view name, const ServerLimits& l) {
    if (name == "--handshake-timeout-ms") {
        return l.handshakeTimeout.count();
    }
    if (name == "--request-timeout-ms") {
        return l.requestTimeout.count();
    }
    if (name == "--max-header-bytes") {
        return static_cast<long long>(l.maxHeaderBytes);
    }
    if (name == "--max-header-lines") {
        return static_cast<long long>(l.maxHeaderLines);
    }
    if (name == "--max-body-bytes") {
        return static_cast<long long>(l.maxBodyBytes);
    }
    if (name == "--max-connections") {
        return static_cast<long long>(l.maxConnections);
    }
    if (name == "--max-connections-per-address") {
        return static_cast<long long>(l.maxConnectionsPerAddress);
    }
    return static_cast<long long>(l.maxConnectionsPerNetwork);
}

} // namespace

bool IsServerLimitFlag(std::string_view name) {
    return Find(name) != nullptr;
}

std::string ApplyServerLimitFlag(std::string_view name, std::string_view value,
                                 ServerLimits& limits) {
    const LimitFlag* flag = Find(name);
    if (flag == nullptr) {
        return "unknown flag " + std::string(name);
    }
    long long number = 0;
    // A refused value returns from here, before a field is written, so limits keeps what it had.
    if (!ParseWholeNumber(value, flag->low, flag->high, number)) {
        return std::string(flag->name) + " needs a whole number from " + std::to_string(flag->low) +
               " to " + std::to_string(flag->high);
    }
    // Cannot wrap: no row of kFlags has a low bound under 0, and the largest high bound, 1 << 30,
    // fits even a 32-bit size_t.
    const auto size = static_cast<std::size_t>(number);
    if (name == "--handshake-timeout-ms") {
        limits.handshakeTimeout = std::chrono::milliseconds(number);
    } else if (name == "--request-timeout-ms") {
        limits.requestTimeout = std::chrono::milliseconds(number);
    } else if (name == "--max-header-bytes") {
        limits.maxHeaderBytes = size;
    } else if (name == "--max-header-lines") {
        limits.maxHeaderLines = size;
    } else if (name == "--max-body-bytes") {
        limits.maxBodyBytes = size;
    } else if (name == "--max-connections") {
        limits.maxConnections = size;
    } else if (name == "--max-connections-per-address") {
        limits.maxConnectionsPerAddress = size;
    } else {
        limits.maxConnectionsPerNetwork = size;
    }
    return {};
}

std::string ServerLimitsHelp(const ServerLimits& defaults, std::size_t descriptionColumn) {
    std::string text;
    for (const LimitFlag& flag : kFlags) {
        // Appended piece by piece: GCC 12 at -O2 takes `"\n" + std::string(...)` for an
        // overlapping copy and warns with -Wrestrict (GCC bug 105651).
        std::string line = "  ";
        line += flag.name;
        line += ' ';
        line += flag.valueName;
        // Leaves at least two blanks before the description, or else starts it on the next line.
        // With descriptionColumn 23, "  --max-body-bytes N" is 20 long and gets 3 blanks; "
        // --max-header-bytes N" is 22 long, 23 is not below 23, and the line breaks.
        if (line.size() + 1 < descriptionColumn) {
            line.append(descriptionColumn - line.size(), ' ');
        } else {
            line += '\n';
            line.append(descriptionColumn, ' ');
        }
        text += line + flag.description + "\n" + std::string(descriptionColumn, ' ') + "(default " +
                std::to_string(Current(flag.name, defaults)) + ")\n";
    }
    return text;
}

} // namespace tarnwick
