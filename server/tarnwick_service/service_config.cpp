/*
 * Turns the command line into service options, then loads and checks the lookup key and the
 * request format that those options point to. Flags are parsed first, because the options carry
 * the paths that the two loaders take. Problems come back to the caller as error texts or an empty
 * optional and nothing is printed here, so a caller has to look at the error before it uses a
 * value. Both loaders read through a size limit and then test the content, and a text that fails
 * its test is not returned along with the error.
 */
#include "server/tarnwick_service/service_config.h"

#include "codec/text_util.h"
#include "protocol/lookup_body.h"
#include "server/common/command_flags.h"
#include "tarnwick/build_settings.h"
#include "tarnwick_service/default_request_format.h"

#include <cstdint>
#include <map>
#include <rapidjson/document.h>
#include <set>
#include <sstream>

namespace tarnwick {
namespace {

constexpr std::size_t kMaxKeyFileSize = 4096;
constexpr std::size_t kMaxFormatFileSize = 1024 * 1024;

// A call count from 0 to kMaxCallCount in plain digits, no sign and no blanks.
bool ParseCount(const std::string& text, std::int64_t& count) {
    // Fifteen digits reach at most 999999999999999, which fits in 64 bits, so std::stoll cannot
    // throw here. Leading zeros use up digits too, and count keeps its old value when the text is
    // refused.
    if (text.empty() || text.size() > 15 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    count = std::stoll(text);
    return true;
}

// A whole number from 0 to max written in plain digits, no sign and no blanks.
bool ParseNumberUpTo(const std::string& text, int max, int& number) {
    // The length test comes first to keep the sum below small: for a max of 65535 no more than
    // five digits get through, so value stays at 99999 or less. An int cannot overflow as long as
    // max has nine digits or fewer. Leading zeros count, so "00080" passes for that max and
    // "000080" does not.
    if (text.empty() || text.size() > std::to_string(max).size()) {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // A text of the right length can still be too large, such as 70000 for a max of 65535.
    if (value > max) {
        return false;
    }
    // Written only on success, so a caller's default survives a refused text.
    number = value;
    return true;
}

} // namespace

// Walks from comma to comma and keeps the numbers in the order given; a position may occur more
// than once. The text after the last comma is an item as well, so a trailing comma leaves an empty
// item and the whole list is refused.
std::optional<std::array<int, 10>> ParseSignaturePositions(const std::string& text) {
    std::array<int, 10> positions{};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = text.find(',', pos);
        const std::string item(
            TrimAscii(std::string_view(text).substr(
                          pos, comma == std::string::npos ? std::string::npos : comma - pos),
                      " \t"));
        // The count is tested before anything is stored, so an eleventh number is refused instead
        // of being written past the array. Two characters at most keep value below 100; "7" and
        // "07" are both 7, while "007" is refused.
        if (item.empty() || item.size() > 2 || count == positions.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (const char c : item) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        if (value > 31) {
            return std::nullopt;
        }
        positions[count++] = value;
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    // Catches lists that end too soon; the test in the loop catches those that are too long.
    if (count != positions.size()) {
        return std::nullopt;
    }
    return positions;
}

// Reads the arguments once from left to right and returns at the first problem. The options may
// then be half filled, so they count only when error is empty and help is false. An earlier
// mistake wins over a later --help: "--port x --help" reports the port.
ParsedFlags ParseServiceFlags(const std::vector<std::string>& args) {
    ParsedFlags parsed;
    // ServiceOptions starts with ten zeros as positions, so the built-in ones have to be set
    // before any flag can replace them.
    parsed.options.positions = built_in::kSignaturePositions;

    enum class Flag {
        Listen,
        Port,
        Cert,
        PrivateKey,
        LookupKeyFile,
        FormatFile,
        Positions,
        CheckThreads,
        LookupApi,
        CallsPerMinute,
        ExtendedCoverage,
        CallsThisMonth,
        MaxCalls
    };
    // Flags of the service itself. The server limit flags are left out because IsServerLimitFlag
    // and ApplyServerLimitFlag deal with them. A new flag needs an entry here, an enumerator, a
    // case in the switch and a line in the help text.
    const std::map<std::string, Flag> flags = {
        {"--listen", Flag::Listen},
        {"--port", Flag::Port},
        {"--cert", Flag::Cert},
        {"--private-key", Flag::PrivateKey},
        {"--lookup-key-file", Flag::LookupKeyFile},
        {"--format-file", Flag::FormatFile},
        {"--signature-positions", Flag::Positions},
        {"--check-threads", Flag::CheckThreads},
        {"--lookup-api", Flag::LookupApi},
        {"--calls-per-minute", Flag::CallsPerMinute},
        {"--extended-coverage", Flag::ExtendedCoverage},
        {"--calls-this-month", Flag::CallsThisMonth},
        {"--max-calls", Flag::MaxCalls},
    };
    std::set<std::string> seen;

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
        const FlagArgument split = SplitFlagArgument(arg);
        const std::string& name = split.name;
        const auto flag = flags.find(name);
        // For a limit flag the iterator is normally flags.end(), so flag->second must not be read
        // until the limit branch below has left the loop body with continue.
        const bool limitFlag = IsServerLimitFlag(name);
        if (flag == flags.end() && !limitFlag) {
            // An argument without leading dashes may be a stray value, so the message does not
            // repeat it.
            parsed.error = name.rfind("--", 0) == 0 ? "unknown flag " + name
                                                    : "unexpected argument (flags start with --)";
            return parsed;
        }
        // Both spellings share one name, so "--port 1 --port=2" is refused instead of letting the
        // last one win.
        if (!seen.insert(name).second) {
            parsed.error = name + " is given twice";
            return parsed;
        }
        std::string value;
        if (split.inlineValue) {
            value = *split.inlineValue;
        } else if (i + 1 < args.size()) {
            // Takes the next argument whatever it looks like and steps over it. In "--cert --port
            // 80" the certificate file becomes "--port", and "80" is then reported as an
            // unexpected argument.
            value = args[++i];
        } else {
            parsed.error = name + " needs a value";
            return parsed;
        }
        // Reached by "--cert=" or by an empty argument. Since no flag can set an empty text, an
        // empty option later means that its flag was not given.
        if (value.empty()) {
            parsed.error = name + " needs a value";
            return parsed;
        }

        ServiceOptions& o = parsed.options;
        if (limitFlag) {
            // The returned text goes straight into parsed.error; an empty one means the limit was
            // accepted.
            parsed.error = ApplyServerLimitFlag(name, value, o.limits);
            if (!parsed.error.empty()) {
                return parsed;
            }
            continue;
        }
        switch (flag->second) {
        case Flag::Listen:
            o.listenAddress = value;
            break;
        case Flag::Port:
            // Port 0 is allowed and asks for any free port, which is why the start-up message
            // prints the port that Bind returned and not this one.
            if (!ParseNumberUpTo(value, 65535, o.port)) {
                parsed.error = "--port needs a number from 0 to 65535";
                return parsed;
            }
            break;
        case Flag::Cert:
            o.certFile = value;
            break;
        case Flag::PrivateKey:
            o.privateKeyFile = value;
            break;
        case Flag::LookupKeyFile:
            o.lookupKeyFile = value;
            break;
        case Flag::FormatFile:
            o.formatFile = value;
            break;
        case Flag::Positions: {
            const auto positions = ParseSignaturePositions(value);
            if (!positions) {
                parsed.error = "--signature-positions needs ten comma-separated numbers from 0 "
                               "to 31";
                return parsed;
            }
            o.positions = *positions;
            break;
        }
        case Flag::CheckThreads: {
            int threads = 0;
            // ParseNumberUpTo checks only the upper end, so the lower one is tested here, on a
            // local variable that reaches the options only when both hold.
            if (!ParseNumberUpTo(value, kMaxCheckThreads, threads) || threads < kMinCheckThreads) {
                parsed.error = "--check-threads needs a number from " +
                               std::to_string(kMinCheckThreads) + " to " +
                               std::to_string(kMaxCheckThreads);
                return parsed;
            }
            o.checkThreads = threads;
            break;
        }
        case Flag::LookupApi:
            // The spelling has to match exactly, capitals included. After this test lookupApi is
            // one of these five names, so a new API has to be added to the condition, the message
            // and the help text.
            if (value != kLookupApiV4 && value != kLookupApiV5 && value != kLookupApiV5Local &&
                value != kLookupApiWebRisk && value != kLookupApiWebRiskLocal) {
                parsed.error = std::string("--lookup-api needs ") + kLookupApiV4 + ", " +
                               kLookupApiV5 + ", " + kLookupApiV5Local + ", " + kLookupApiWebRisk +
                               " or " + kLookupApiWebRiskLocal;
                return parsed;
            }
            o.lookupApi = value;
            break;
        case Flag::CallsPerMinute:
            // This parses straight into the option, so a 0 is already stored when the second test
            // refuses it. That does no harm as long as callers drop the options on an error.
            if (!ParseNumberUpTo(value, 1000000, o.webRisk.callsPerMinute) ||
                o.webRisk.callsPerMinute < 1) {
                parsed.error = "--calls-per-minute needs a number from 1 to 1000000";
                return parsed;
            }
            break;
        case Flag::ExtendedCoverage:
            if (value != "yes" && value != "no") {
                parsed.error = "--extended-coverage needs yes or no";
                return parsed;
            }
            o.webRisk.extendedCoverage = value == "yes";
            break;
        case Flag::CallsThisMonth:
        case Flag::MaxCalls: {
            // The two counts differ only in their lower bound and their target:
            // "--calls-this-month 0" is a valid start of a month, while "--max-calls 0" is
            // refused.
            const bool month = flag->second == Flag::CallsThisMonth;
            const std::int64_t least = month ? 0 : 1;
            std::int64_t count = 0;
            if (!ParseCount(value, count) || count < least) {
                parsed.error = name + " needs a number from " + std::to_string(least) + " to " +
                               std::to_string(kMaxCallCount);
                return parsed;
            }
            if (month) {
                o.webRisk.callsThisMonth = count;
            } else {
                o.webRisk.maxCalls = count;
            }
            break;
        }
        }
    }

    // Runs after the loop because flags may come in any order. With several files missing, the
    // first one in this list is reported. The format file is not listed, since an empty path
    // selects the built-in format.
    for (const auto& [value, flag] :
         {std::pair{&parsed.options.certFile, "--cert"},
          std::pair{&parsed.options.privateKeyFile, "--private-key"},
          std::pair{&parsed.options.lookupKeyFile, "--lookup-key-file"}}) {
        if (value->empty()) {
            parsed.error = std::string(flag) + " is required";
            return parsed;
        }
    }
    return parsed;
}

// The port, the signature positions and the server limits are printed from the values the parser
// starts with, so they follow a change by themselves. The other numbers, such as the range and
// default of --check-threads, are typed into the text and have to be edited along with their
// constants.
std::string ServiceHelpText() {
    std::ostringstream positions;
    for (std::size_t i = 0; i < built_in::kSignaturePositions.size(); ++i) {
        // Puts a comma before every number but the first, which is the form that
        // --signature-positions reads.
        positions << (i ? "," : "") << built_in::kSignaturePositions[i];
    }
    return "Usage: tarnwick-service --cert FILE --private-key FILE --lookup-key-file FILE "
           "[options]\n"
           "\n"
           "Hands the Tarnwick program its Safe Browsing request format and lookup key over "
           "HTTPS\n"
           "(POST /Tarnwick/main.php, signed requests only).\n"
           "\n"
           "  --listen ADDR              address to listen on (default 127.0.0.1)\n"
           "  --port N                   port to listen on, 0 for any free one (default " +
           std::to_string(kDefaultServicePort) +
           ")\n"
           "  --cert FILE                the server certificate chain, PEM\n"
           "  --private-key FILE         the certificate's private key, PEM\n"
           "  --lookup-key-file FILE     file holding the Safe Browsing API key; one line, "
           "only\n"
           "                             the characters A-Z a-z 0-9 - . _ ~ (a trailing "
           "line\n"
           "                             break is dropped). The key is never printed or "
           "logged.\n"
           "  --format-file FILE         the threatMatches:find request template, with "
           "#url_list#\n"
           "                             where the URL entries go (default: the built-in "
           "copy of\n"
           "                             request_format.json)\n"
           "  --signature-positions LIST ten comma-separated digest positions from 0 to 31,\n"
           "                             the same as the program's (default " +
           positions.str() +
           ")\n"
           "  --check-threads N          how many checks the program runs at once, 1 to 16\n"
           "                             (default 4)\n"
           "  --lookup-api v4|v5|v5-local|webrisk  which API the program uses: v4\n"
           "                             threatMatches:find, v5 urls:search, v5-local\n"
           "                             (hash lists kept on the user's machine; only\n"
           "                             hash prefixes of hits are sent), or webrisk\n"
           "                             (Google Web Risk's uris.search) (default v4)\n"
           "  --calls-per-minute N       Web Risk calls a minute the program may make,\n"
           "                             1 to 1000000 (default: the program's, 6000)\n"
           "  --extended-coverage yes|no also ask Web Risk for\n"
           "                             SOCIAL_ENGINEERING_EXTENDED_COVERAGE (default no)\n"
           "  --calls-this-month N       uris.search calls the project made so far this\n"
           "                             month, for the bill shown before a run\n"
           "  --max-calls N              the most paid Web Risk calls a run may make before\n"
           "                             the program asks (window) or refuses (--check)\n"
           "\n"
           "Limits on clients, so that slow, idle or hostile ones cannot take the service "
           "down:\n" +
           ServerLimitsHelp(DefaultServiceLimits(), 29) +
           "\n"
           "  --help                     show this text\n"
           "\n"
           "Prints \"listening on https://ADDR:PORT\" once it accepts requests, writes one "
           "access-log\n"
           "line per request to standard error, and stops on SIGTERM or SIGINT.\n";
}

LoadedText LoadLookupKey(const std::string& path) {
    LoadedText loaded = ReadBoundedFile(path, kMaxKeyFileSize, "lookup key");
    if (!loaded.error.empty()) {
        return loaded;
    }
    std::string& key = loaded.value;
    // Removes every line break at the end, so "abc\r\n\n" becomes "abc". A break or blank
    // elsewhere stays and is refused by the character test below.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) {
        key.pop_back();
    }
    // Also reached by a file that holds nothing but line breaks.
    if (key.empty()) {
        return {{}, "the lookup key file " + path + " is empty"};
    }
    for (const char c : key) {
        if (!IsUnreservedUrlByte(c)) {
            // Builds a new result, so the refused key does not travel on with the error; the
            // message names only the path.
            return {{},
                    "the lookup key in " + path +
                        " holds a character that cannot stand unencoded in a URL query (only "
                        "A-Z a-z 0-9 - . _ ~ are allowed, on a single line)"};
        }
    }
    return loaded;
}

// Returns an empty string when the format is usable. The plain text searches run before the sample
// is expanded and parsed, so their more exact messages come first.
std::string CheckRequestFormat(const std::string& format) {
    if (format.find(kUrlListPlaceholder) == std::string::npos) {
        return std::string("the request format has no ") + kUrlListPlaceholder + " placeholder";
    }
    // The format travels inside the answer text, where a closing marker of its own would look like
    // the end of the format or of the answer.
    const std::string answerEnd = std::string("[/") + kActionGetRequestFormat + "OK]";
    for (const std::string& marker : {std::string(kFormatEnd), answerEnd}) {
        if (format.find(marker) != std::string::npos) {
            return "the request format must not contain " + marker;
        }
    }
    // Two entries, expanded as the program expands them, so that a placeholder outside
    // an array shows up as invalid JSON.
    const std::string sample =
        ExpandLookupBody(format, {"http://example.com/a", "http://example.com/b"});
    rapidjson::Document document;
    // The iterative parser keeps its state on the heap instead of recursing, so a deeply nested
    // format file cannot exhaust the call stack.
    document.Parse<rapidjson::kParseIterativeFlag>(sample.c_str(), sample.size());
    // A single entry would let {"e": #url_list#} pass as valid JSON; the second one breaks it. The
    // object test then turns away formats such as [#url_list#], which parse but are arrays.
    if (document.HasParseError() || !document.IsObject()) {
        return "the request format is not a JSON object once #url_list# holds entries";
    }
    return {};
}

LoadedText LoadRequestFormat(const std::string& path) {
    LoadedText loaded;
    if (path.empty()) {
        loaded.value = DefaultRequestFormat();
    } else {
        loaded = ReadBoundedFile(path, kMaxFormatFileSize, "request format");
        if (!loaded.error.empty()) {
            return loaded;
        }
    }
    // The built-in format takes the same check as a file, so a bad default stops the start as
    // well.
    const std::string problem = CheckRequestFormat(loaded.value);
    if (!problem.empty()) {
        return {{}, (path.empty() ? std::string("built-in format: ") : path + ": ") + problem};
    }
    return loaded;
}

const std::string& DefaultRequestFormat() {
    // Built on the first call, with initialization that is thread-safe by the language rules; the
    // returned reference stays valid until static objects are destroyed at exit.
    static const std::string format = kDefaultRequestFormatText;
    return format;
}

} // namespace tarnwick
