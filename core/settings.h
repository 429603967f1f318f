// The program's settings. The build's values are the defaults; the user's settings
// file and the command line change them (core/user_settings.h). The window takes
// them as a value so that tests can point it at servers on ephemeral ports.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tarnwick/build_settings.h>
#include <vector>

namespace tarnwick {

// The Safe Browsing method that lookups use, as the maker's service chooses. WebRisk is
// Google's commercial Web Risk API (uris.search, one URI a call); WebRiskLocal is Web
// Risk's lists kept on this machine (computeDiff), hits confirmed with hashes.search.
enum class SafeBrowsingApi { V4, V5, V5Local, WebRisk, WebRiskLocal };

// The API's name as settings, the maker's answer and the run header write it.
constexpr const char* ApiName(SafeBrowsingApi api) {
    switch (api) {
    case SafeBrowsingApi::V5:
        return "v5";
    case SafeBrowsingApi::V5Local:
        return "v5-local";
    case SafeBrowsingApi::WebRisk:
        return "webrisk";
    case SafeBrowsingApi::WebRiskLocal:
        return "webrisk-local";
    case SafeBrowsingApi::V4:
        break;
    }
    return "v4";
}

// Web Risk's quota for uris.search, per project and minute, when nothing else sizes it.
inline constexpr int kWebRiskDefaultCallsPerMinute = 6000;
// The largest per-minute rate a setting or the maker may give.
inline constexpr int kWebRiskMaxCallsPerMinute = 1000000;
// The largest month's count or cap a setting may give (15 digits).
inline constexpr std::int64_t kWebRiskMaxCallCount = 999999999999999LL;

// Where the lookup set-up comes from: the maker's service hands out the request
// format, key, API and parallel requests; with the user's own key the program
// builds the standard request itself.
enum class LookupSource { Maker, OwnKey };

// Google's Safe Browsing host, used when the build names none.
inline constexpr char kGoogleSafeBrowsingHost[] = "safebrowsing.googleapis.com";

// Patience of the check engine with the lookup service. Tests shorten them.
struct CheckSettings {
    std::chrono::milliseconds deadline{120000};      // one lookup call, from send to last byte
    int maxAttempts = 4;                             // per batch, the first one included
    std::chrono::milliseconds firstRetryDelay{1000}; // doubled for each later attempt
    std::chrono::milliseconds maxRetryDelay{60000};
    std::chrono::milliseconds maxRetryAfter{120000}; // the most a Retry-After can ask for
    int maxFailedBatchesInARow = 3; // then the service is taken to be down and the run stops
    std::size_t maxAnswerBytes = 16u << 20; // a larger answer to one batch fails it
};

// Bounds on reading a URL list, so that endless or giant input (/dev/zero, a pipe that
// never ends) ends with a message instead of taking all memory.
struct ListReadSettings {
    // A list with more lines than this is refused whole; blank lines count too, so a
    // list of this many lines always fits in the rows. TARNWICK_MAX_ROWS sets it.
    std::size_t maxLines = 50'000'000;
    // Bytes of one line kept as it is read; the rest of a longer line is dropped, and
    // the line, being over the 8 KiB a URL may have, is skipped and counted as such.
    std::size_t maxLineBytes = 1u << 20;
};

struct Settings {
    std::string safeBrowsingHost = built_in::kSafeBrowsingHost[0] != '\0'
                                       ? built_in::kSafeBrowsingHost
                                       : kGoogleSafeBrowsingHost;
    std::string serviceHost = built_in::kServiceHost; // "" when the build names no maker's host
    std::string website = built_in::kWebsite;
    std::string caFile = built_in::kCaFile;        // extra CAs trusted for the lookup service
    std::string serviceCaFile = built_in::kCaFile; // and for the maker's service
    // Unset: own-key when a key is in the keychain, a key file is named or the build
    // names no maker's host,
    // otherwise the maker's service (EffectiveLookupSource).
    std::optional<LookupSource> lookupSource;
    // Unset: v4 with the user's own key, the maker's choice otherwise.
    std::optional<SafeBrowsingApi> api;
    // Parallel requests, 1-16; 0: the maker's choice, or 4 with the user's own key.
    int threads = 0;
    // Web Risk calls a minute, 1 to kWebRiskMaxCallsPerMinute; 0: the maker's choice, or
    // kWebRiskDefaultCallsPerMinute.
    int webRiskCallsPerMinute = 0;
    // Whether Web Risk lookups also ask for SOCIAL_ENGINEERING_EXTENDED_COVERAGE; unset:
    // the maker's choice, or no with the user's own key.
    std::optional<bool> webRiskExtendedCoverage;
    // The uris.search calls the user's project made so far this month, for the bill
    // shown before a Web Risk run; unset: the maker's count, or not known.
    std::optional<std::int64_t> webRiskCallsThisMonth;
    // The most paid Web Risk calls a run makes without asking; 0: the maker's cap, or none.
    std::int64_t webRiskMaxCalls = 0;
    // The file the user's lookup key is read from ("" for none) and the key itself,
    // read at start-up. The key is a secret: nothing prints, logs or saves it.
    std::string apiKeyFile;
    std::string apiKey;
    // The key came from the system's keychain (which then chooses own-key as well).
    bool apiKeyFromKeychain = false;
    // The proxy of every request: "" follows the system (libcurl's http_proxy,
    // https_proxy, all_proxy and no_proxy variables), "none" goes direct whatever
    // they say, otherwise an http://, https:// or socks5h:// address.
    std::string proxy;
    // The proxy's "user:password", a secret like the key: from the keychain or from
    // this file (mode-checked like the key file); "" for none.
    std::string proxyCredentialsFile;
    std::string proxyCredentials;
    std::array<int, 10> signaturePositions = built_in::kSignaturePositions;
    // Folder under which result folders are made; empty means the program's own
    // folder (with the per-user data folder as the fallback when it is not writable).
    std::string resultBaseFolder;
    // Where the local mode keeps its hash lists; "" is the user's cache folder.
    std::string listCacheFolder;
    // The user identity told to the maker's service; nothing sets it today, and
    // while it is empty the service requests carry no user line.
    std::string userIdentity;
    CheckSettings check;
    // A run that ends "Finished" with every row judged keeps its saved progress too,
    // for the caller to remove once what it does after the run (an export) is done.
    // Without it that file goes as the run ends; with rows that failed it stays always.
    bool keepFinishedRun = false;
    ListReadSettings listRead;
    // Waits before each new attempt to prepare after a failed one; the last one
    // repeats for as long as the window is open. Empty: no new attempt.
    std::vector<std::chrono::milliseconds> preparationRetryDelays{
        std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::seconds(60),
        std::chrono::minutes(5)};
    // How the preparation thread waits; false ends its attempts. Empty: the window's
    // own wait, which a click on the state pane cuts short. Tests put a fake clock here.
    std::function<bool(std::chrono::milliseconds)> preparationWait;
};

// The lookup source in force for `settings`.
inline LookupSource EffectiveLookupSource(const Settings& settings) {
    if (settings.lookupSource) {
        return *settings.lookupSource;
    }
    return settings.apiKeyFromKeychain || !settings.apiKeyFile.empty() ||
                   settings.serviceHost.empty()
               ? LookupSource::OwnKey
               : LookupSource::Maker;
}

} // namespace tarnwick
