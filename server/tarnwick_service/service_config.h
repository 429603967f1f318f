// Command-line flags of tarnwick-service and the checks on the files they name.
#pragma once

#include "server/common/bounded_file.h"
#include "server/common/server_limits.h"
#include "server/tarnwick_service/service_request.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

inline constexpr int kDefaultServicePort = 47443;
inline constexpr std::size_t kMaxServiceBody = 64 * 1024;

// The service's server limits when no flag changes them.
inline ServerLimits DefaultServiceLimits() {
    ServerLimits limits;
    limits.maxBodyBytes = kMaxServiceBody;
    return limits;
}

struct ServiceOptions {
    std::string listenAddress = "127.0.0.1";
    int port = kDefaultServicePort;
    std::string certFile;
    std::string privateKeyFile;
    std::string lookupKeyFile;
    std::string formatFile; // empty: the built-in default format
    std::array<int, 10> positions{};
    ServerLimits limits = DefaultServiceLimits();
    int checkThreads = kDefaultCheckThreads; // handed to the program with the format
    std::string lookupApi = kLookupApiV4;    // likewise
    WebRiskAnswerLines webRisk{};            // likewise: rate, coverage, month's count, cap
};

struct ParsedFlags {
    ServiceOptions options;
    bool help = false;
    std::string error; // not empty when the command line cannot be used
};

// Reads "--name value" and "--name=value" flags (argv[0] is the program).
// Error texts name a flag but never repeat a value from the command line.
ParsedFlags ParseServiceFlags(const std::vector<std::string>& args);

std::string ServiceHelpText();

// "a,b,...": exactly ten whole numbers from 0 to 31, blanks around them allowed.
std::optional<std::array<int, 10>> ParseSignaturePositions(const std::string& text);

// The lookup key: the file's text without its trailing line break. The key goes into
// the lookup URL unencoded, so only URL-unreserved characters (A-Z a-z 0-9 - . _ ~)
// are accepted. Error texts never contain the key.
LoadedText LoadLookupKey(const std::string& path);

// Checks a request format: it holds "#url_list#", none of the answer's closing
// markers, and with URL entries in place of the placeholder it is a JSON object.
std::string CheckRequestFormat(const std::string& format);

// The format file's text (or the built-in default for an empty path), checked.
LoadedText LoadRequestFormat(const std::string& path);

// The format that ships with the service, built into it.
const std::string& DefaultRequestFormat();

} // namespace tarnwick
