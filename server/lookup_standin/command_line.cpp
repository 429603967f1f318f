#include "server/lookup_standin/command_line.h"

#include "server/common/bounded_file.h"
#include "server/common/command_flags.h"

#include <charconv>
#include <limits>

namespace tarnwick {
namespace {

// Accepts the text only when the number uses all of it: "80x" stops at the x and is refused, as
// are "", " 80" and "+80", since from_chars skips neither blanks nor a plus sign. A number outside
// low to high is also refused but has by then been stored in value, so callers must go by the
// result and not by value.
template <typename Number>
bool ParseNumber(const std::string& text, Number low, Number high, Number& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= low &&
           value <= high;
}

// 64 KiB, the bound on the whole key file, although only its first line is used.
constexpr std::size_t kMaxKeyFile = 64 * 1024;

// The stand-in's own limits when no flag changes them: the core's, with a body large
// enough for any lookup request.
ServerLimits DefaultStandinLimits() {
    ServerLimits limits = StandinDefaultLimits();
    // Taken from a default StandinOptions rather than written out again, so the help shows the
    // same number that the options start with.
    limits.maxBodyBytes = StandinOptions{}.maxBodyBytes;
    return limits;
}

// contents is overwritten even when reading fails, so it means something only when the result is
// true.
bool ReadWholeFile(const std::string& path, std::size_t maxSize, std::string& contents) {
    LoadedText loaded = ReadBoundedFile(path, maxSize, "");
    contents = std::move(loaded.value);
    return loaded.error.empty();
}

} // namespace

// The descriptions are aligned by hand at column 23, the same number passed to ServerLimitsHelp
// below, so that both parts line up. The limit flags take their ranges and defaults from code; the
// other numbers here are plain text and must be changed together with the checks in
// ParseStandinCommandLine and the defaults in StandinOptions.
std::string StandinUsage() {
    return "Usage: lookup-standin --cert FILE --key FILE --api-key-file FILE [options]\n"
           "\n"
           "A loopback stand-in for the Safe Browsing API over HTTPS, answering in\n"
           "Google's form:\n"
           "  POST /v4/threatMatches:find?key=K          (JSON request body)\n"
           "  GET  /v5/urls:search?urls=U1&urls=U2&key=K[&alt=json]\n"
           "       1 to 50 urls; values are percent-decoded (%XX only, '+' stays '+');\n"
           "       answers {} or {\"threats\":[{\"url\":U,\"threatTypes\":[...]}],\n"
           "       \"cacheDuration\":\"300s\"}, one element per distinct listed URL.\n"
           "  GET  /v5/hashList/NAME?key=K[&version=V][&alt=json|proto]\n"
           "  GET  /v5/hashLists:batchGet?names=N1&names=N2&version=V1&...&key=K[&alt=...]\n"
           "       the 4-byte hash lists se-4b, mw-4b, uws-4b, uwsa-4b and pha-4b: the\n"
           "       SHA-256 prefixes of each listed entry's expression (host/path[?query]\n"
           "       of its canonical URL) under the list of its threat type. Without a\n"
           "       version, or with one the stand-in does not remember, the whole list;\n"
           "       with one of the last 8 versions of a list, a partial update (removal\n"
           "       indices and additions, Rice-coded); always the list's checksum.\n"
           "       Versions are percent-encoded standard Base64, at most one a list, in\n"
           "       any order. alt=proto answers application/x-protobuf.\n"
           "  GET  /v5/hashes:search?hashPrefixes=P1&hashPrefixes=P2&...&key=K[&alt=...]\n"
           "       1 to 1000 prefixes, each the Base64 of 4 bytes; answers every listed\n"
           "       full hash with an asked prefix and its threat types, and\n"
           "       \"cacheDuration\":\"300s\".\n"
           "Prints \"listening on https://ADDR:PORT\" when ready, one access-log line per\n"
           "request on stderr, and stops cleanly on SIGTERM or SIGINT.\n"
           "\n"
           "  --host ADDR          address to listen on (default 127.0.0.1)\n"
           "  --port N             port to listen on; 0 picks a free one (default 0)\n"
           "  --cert FILE          PEM server certificate (required)\n"
           "  --key FILE           PEM private key of the certificate (required)\n"
           "  --api-key-file FILE  file whose first line is the one accepted API key\n"
           "                       (required; the key is never printed or logged)\n"
           "  --threats FILE       extra threats, one \"THREAT_TYPE url\" a line; blank\n"
           "                       lines and lines starting with # are skipped. Types:\n"
           "                       MALWARE, SOCIAL_ENGINEERING, UNWANTED_SOFTWARE,\n"
           "                       POTENTIALLY_HARMFUL_APPLICATION; TYPE:CANARY marks the\n"
           "                       entry CANARY in hashes:search answers. An entry is a\n"
           "                       URL or an expression such as evil.example/ (no scheme\n"
           "                       means http). URLs match byte for byte in lookups unless\n"
           "                       --v5-expression-entries; entries that are not URLs stay\n"
           "                       out of the hash lists. Google's test pages are always\n"
           "                       listed. The file is read again when its modification\n"
           "                       time or size changes (looked at at most once a second,\n"
           "                       on API requests); each hash list whose prefixes changed\n"
           "                       then gets a new version.\n"
           "  --list-wait SECONDS  the hash lists' minimumWaitDuration (default 1800)\n"
           "  --v5-expression-entries\n"
           "                       urls:search matches a URL's expressions (its canonical\n"
           "                       host/path combinations) against the listed entries'\n"
           "                       expressions, and names the expression that matched\n"
           "                       (e.g. evil.example/ for http://a.evil.example/x.html)\n"
           "                       instead of the URL as sent\n"
           "  --latency-ms N       delay every lookup answer by N milliseconds (default 0)\n"
           "  --log-times          end each request's log line with at=MS, the milliseconds\n"
           "                       since the stand-in started (to check a client's rate)\n"
           "  --fault KIND@WHEN    inject a fault; repeatable, the first that applies wins.\n"
           "                       Applies to every API request alike. KIND:\n"
           "                         status=CODE   answer CODE (400-599) in Google's error\n"
           "                                       shape; 201-399 with \"{}\" (a 3xx with a\n"
           "                                       Location)\n"
           "                         status=CODE,retry-after=N\n"
           "                                       the same with \"Retry-After: N\" (0-86400)\n"
           "                         retry-after=N short for status=429,retry-after=N\n"
           "                         stall         never answer; the connection is closed on\n"
           "                                       stop or after --stall-limit-ms\n"
           "                         cut           announce the whole answer, send half, close\n"
           "                         badjson       answer 200 with invalid JSON (an invalid\n"
           "                                       message for alt=proto)\n"
           "                         html          answer 200 with a text/html sign-in page\n"
           "                         error-object  answer 200 with {\"error\":{\"code\":500,...}}\n"
           "                         matches-object  answer 200 with the list as an object:\n"
           "                                       {\"matches\":{...}} (v4), {\"threats\":{...}}\n"
           "                                       (urls:search), {\"hashLists\":{...}},\n"
           "                                       {\"fullHashes\":{...}}; for alt=proto one\n"
           "                                       list element whose first field has the\n"
           "                                       wrong wire type\n"
           "                         downgrade-redirect  answer 307 to the same target on\n"
           "                                       http://HOST:PORT (no TLS)\n"
           "                         slow-drip[=MS]  send the answer's head, then its body one\n"
           "                                       byte every MS milliseconds (default 200)\n"
           "                       These rewrite a real v5 local-list answer, in JSON or\n"
           "                       protobuf, and leave every other answer as it is:\n"
           "                         detail-type=T  each full hash's details get threat\n"
           "                                       type T, a name (THREAT_TYPE_UNSPECIFIED,\n"
           "                                       NEW_THREAT) or a number (JSON: sent as a\n"
           "                                       number; protobuf: a name the enum lacks\n"
           "                                       is sent as 999)\n"
           "                         detail-attribute=A  each detail gets attribute A too\n"
           "                                       (CANARY, FRAME_ONLY, NEW_ATTRIBUTE, 7)\n"
           "                         no-details    each full hash has \"fullHashDetails\":[]\n"
           "                         short-hash    each full hash is one byte short (31)\n"
           "                         no-checksum   each hash list (hashList, batchGet) lacks\n"
           "                                       its sha256Checksum\n"
           "                       WHEN: API request numbers counted from 1 (\"2\" or\n"
           "                       \"2,4\"), or rate=R with R from 0 to 1. All the paths\n"
           "                       above share one count.\n"
           "                       Examples: status=503@2  stall@rate=0.1  cut@2,4\n"
           "                                 retry-after=30@1  slow-drip=50@rate=0.5\n"
           "  --seed N             seed of the fault rates, for repeatable runs (default 1)\n"
           "  --stall-limit-ms N   longest stall in milliseconds (default 300000)\n"
           "  --threads N          event loops serving the connections (default 2)\n"
           "  --keep-alive         keep a connection open after its answer for the client's\n"
           "                       next request (HTTP/1.1; default: close after each answer)\n"
           "\n"
           "Limits on clients, the same as tarnwick-service's:\n" +
           ServerLimitsHelp(DefaultStandinLimits(), 23) +
           "\n"
           "  --help               show this text\n";
}

// The first error ends the loop and is the one reported; options set before it stay set, so the
// caller has to look at error before using them. --help does not end the loop: a wrong argument
// after it still sets error, and the result can carry both.
StandinCommandLine ParseStandinCommandLine(const std::vector<std::string>& args) {
    StandinCommandLine cl;
    StandinOptions& o = cl.options;
    for (size_t i = 0; i < args.size() && cl.error.empty(); ++i) {
        std::string flag = args[i];
        if (flag == "--help" || flag == "-h") {
            cl.help = true;
            continue;
        }
        // Flags without a value are compared whole, before anything is split at "=".
        // "--keep-alive=1" therefore does not match here and ends as an unknown argument further
        // down.
        if (flag == "--v5-expression-entries") {
            o.urlMatching = UrlMatching::Expressions;
            continue;
        }
        if (flag == "--log-times") {
            o.logTimes = true;
            continue;
        }
        if (flag == "--keep-alive") {
            o.keepAlive = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        // A value comes either inside the argument, as in "--port=8443", or as the next argument,
        // which is taken whatever it starts with. The next argument is only looked at here; the
        // index moves on once the flag has proved to be known.
        if (FlagArgument split = SplitFlagArgument(flag); split.inlineValue) {
            value = *split.inlineValue;
            flag = split.name;
            hasValue = true;
        } else if (i + 1 < args.size()) {
            value = args[i + 1];
            hasValue = true;
        }
        // Tested before the missing value, so that a misspelt flag at the very end is reported as
        // unknown rather than as needing a value. A new flag with a value needs an entry here as
        // well as a branch below; with the entry alone it would be accepted and do nothing.
        const bool known = flag == "--host" || flag == "--port" || flag == "--cert" ||
                           flag == "--key" || flag == "--api-key-file" || flag == "--threats" ||
                           flag == "--latency-ms" || flag == "--fault" || flag == "--seed" ||
                           flag == "--stall-limit-ms" || flag == "--threads" ||
                           flag == "--list-wait" || IsServerLimitFlag(flag);
        if (!known) {
            cl.error = "unknown argument \"" + args[i] + "\"";
            break;
        }
        if (!hasValue) {
            cl.error = flag + " needs a value";
            break;
        }
        // Steps over the value when it was a separate argument. The test looks at the flag's own
        // argument, not at the value: for "--fault" followed by "status=503@2" there is no "=" in
        // "--fault", so the value is skipped, while "--fault=status=503@2" is one argument and
        // nothing more is consumed.
        if (args[i].find('=') == std::string::npos) {
            ++i;
        }

        // The numeric branches below store number even after a failed check. That has no effect on
        // a run as long as the caller respects error, which also ends the loop. Starting at 0
        // gives the store a defined value when from_chars finds no number at all.
        long long number = 0;
        if (IsServerLimitFlag(flag)) {
            cl.error = ApplyServerLimitFlag(flag, value, o.limits);
            if (flag == "--max-body-bytes") {
                o.maxBodyBytes = o.limits.maxBodyBytes;
            }
        } else if (flag == "--host") {
            o.host = value;
        } else if (flag == "--port") {
            if (!ParseNumber(value, 0LL, 65535LL, number)) {
                cl.error = "--port must be a number from 0 to 65535";
            }
            o.port = static_cast<int>(number);
        } else if (flag == "--cert") {
            o.certFile = value;
        } else if (flag == "--key") {
            o.keyFile = value;
        } else if (flag == "--api-key-file") {
            cl.apiKeyFile = value;
        } else if (flag == "--threats") {
            // Kept in both places: LoadStandinFiles reads from cl.threatsFile at the start, and
            // the options carry the path along for the server.
            cl.threatsFile = value;
            o.threatsFile = value;
        } else if (flag == "--list-wait") {
            if (!ParseNumber(value, 0LL, 86400LL, number)) {
                cl.error = "--list-wait must be a number of seconds from 0 to 86400";
            }
            o.listWait = std::chrono::seconds(number);
        } else if (flag == "--latency-ms" || flag == "--stall-limit-ms") {
            // Both flags share one range, 0 to one hour in milliseconds (3600 * 1000); only the
            // field written differs.
            if (!ParseNumber(value, 0LL, 3600000LL, number)) {
                cl.error = flag + " must be a number of milliseconds from 0 to 3600000";
            }
            (flag == "--latency-ms" ? o.latency : o.stallLimit) = std::chrono::milliseconds(number);
        } else if (flag == "--fault") {
            // Rules are kept in the order given, which matters because the first one that applies
            // to a request wins.
            FaultRuleParse parsed = ParseFaultRule(value);
            if (parsed.rule) {
                o.faults.push_back(std::move(*parsed.rule));
            } else {
                cl.error = parsed.error;
            }
        } else if (flag == "--seed") {
            // Parsed straight into the option, since the full unsigned 64-bit range does not fit
            // the long long used by the other flags. "-1" is refused: from_chars takes no minus
            // sign for an unsigned type.
            if (!ParseNumber(value, uint64_t{0}, std::numeric_limits<uint64_t>::max(),
                             o.faultSeed)) {
                cl.error = "--seed must be a whole number";
            }
        } else if (flag == "--threads") {
            if (!ParseNumber(value, 1LL, 256LL, number)) {
                cl.error = "--threads must be a number from 1 to 256";
            }
            o.threads = static_cast<int>(number);
        }
    }
    // Checked after the loop because the required flags may come in any order. An earlier error
    // keeps its own message, and --help alone must work without the three files.
    if (cl.error.empty() && !cl.help) {
        if (o.certFile.empty() || o.keyFile.empty() || cl.apiKeyFile.empty()) {
            cl.error = "--cert, --key and --api-key-file are required";
        }
    }
    return cl;
}

// Call this after a parse that left no error and did not ask for help, as it relies on apiKeyFile
// being set. An empty result means success. Otherwise each message ends in a line break, unlike
// the error text of ParseStandinCommandLine, because several can be joined into one result.
std::string LoadStandinFiles(StandinCommandLine& cl) {
    std::string keyText;
    if (!ReadWholeFile(cl.apiKeyFile, kMaxKeyFile, keyText)) {
        return "cannot read the API key file \"" + cl.apiKeyFile + "\"\n";
    }
    // Without a line break find returns npos, and substr then takes the whole text, so a one-line
    // file needs no final newline. For " abc \r\nnote" this gives " abc \r", the loop below cuts
    // it to " abc", and the erase leaves "abc".
    std::string key = keyText.substr(0, keyText.find('\n'));
    // The carriage return is included so that a file with CRLF line ends gives the same key as one
    // with LF. Blanks inside the key are kept, as only the two ends are trimmed.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!key.empty() && blank(key.back())) {
        key.pop_back();
    }
    size_t start = 0;
    while (start < key.size() && blank(key[start])) {
        ++start;
    }
    key.erase(0, start);
    // Only the first line counts: a file that begins with an empty line is refused even if a key
    // follows. The message names the file and not its contents.
    if (key.empty()) {
        return "the API key file \"" + cl.apiKeyFile + "\" has no key on its first line\n";
    }
    cl.options.apiKey = key;

    // The threats file is optional; without one options.threats stays as it was, and the key alone
    // is enough for success.
    if (cl.threatsFile.empty()) {
        return {};
    }
    std::string threatsText;
    if (!ReadWholeFile(cl.threatsFile, kMaxThreatsFileBytes, threatsText)) {
        return "cannot read the threats file \"" + cl.threatsFile + "\"\n";
    }
    ThreatListParse parsed = ParseThreatList(threatsText);
    std::string problems;
    // Each parse error gets the file's name in front and a line of its own, so that all of them
    // can be shown at once instead of one per run.
    for (const std::string& error : parsed.errors) {
        problems += cl.threatsFile + ": " + error + "\n";
    }
    // The entries that were parsed are stored even when there were errors. Whether to go on with
    // them is up to the caller, who sees the problems in the result.
    cl.options.threats = std::move(parsed.threats);
    return problems;
}

} // namespace tarnwick
