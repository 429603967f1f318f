// The words that the program and tarnwick-service both speak: the service's
// address path, its one action, the names of the answer's lines and the
// markers around its parts, and the placeholder in the lookup request format.
// Both ends include this file, so neither can change a word alone.
#pragma once

namespace tarnwick {

inline constexpr char kServicePath[] = "/Tarnwick/main.php";

// The action that fetches the lookup key and the request format.
inline constexpr char kActionGetRequestFormat[] = "get_request_format";

// Lines of a request body: "user=<identity>" (optional) and "action=<action>".
inline constexpr char kUserField[] = "user";
inline constexpr char kActionField[] = "action";

// Lines of the get_request_format answer, and the markers of its request format.
inline constexpr char kKeyField[] = "key";
inline constexpr char kThreadsField[] = "threads";
inline constexpr char kApiField[] = "api";
inline constexpr char kFormatBegin[] = "[format]";
inline constexpr char kFormatEnd[] = "[/format]";

// The lookup APIs that "api=" may name; anything else means v4.
inline constexpr char kLookupApiV4[] = "v4";
inline constexpr char kLookupApiV5[] = "v5";
// v5 Local List Mode: hash lists kept on the user's machine, hashes:search for hits.
inline constexpr char kLookupApiV5Local[] = "v5-local";
// Google's commercial Web Risk API: uris.search, one URI a call.
inline constexpr char kLookupApiWebRisk[] = "webrisk";
// Web Risk's lists kept on the user's machine (computeDiff), hits confirmed with
// hashes.search.
inline constexpr char kLookupApiWebRiskLocal[] = "webrisk-local";

// Optional Web Risk lines of the answer: the calls a minute the maker's project may
// make ("calls_per_minute=N") and "extended_coverage=1" to ask for
// SOCIAL_ENGINEERING_EXTENDED_COVERAGE too.
inline constexpr char kCallsPerMinuteField[] = "calls_per_minute";
inline constexpr char kExtendedCoverageField[] = "extended_coverage";
// Optional lines for the bill before a Web Risk run: the uris.search calls the maker's
// project made so far this month ("calls_this_month=N", N from 0) and the most calls of
// the paid methods a run may make without asking ("max_calls=N", N from 1).
inline constexpr char kCallsThisMonthField[] = "calls_this_month";
inline constexpr char kMaxCallsField[] = "max_calls";
// The largest count either line may give: 15 digits, far past any month's calls.
inline constexpr long long kMaxCallCount = 999999999999999LL;

// How many workers "threads=" may ask for; outside this range the program runs one.
inline constexpr int kMinCheckThreads = 1;
inline constexpr int kMaxCheckThreads = 16;

// Where the URL entries of a batch go in the request format.
inline constexpr char kUrlListPlaceholder[] = "#url_list#";

} // namespace tarnwick
