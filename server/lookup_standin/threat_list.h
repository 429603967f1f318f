// The stand-in's threat list: which URLs it reports, and as what.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The largest threats file the stand-in reads.
inline constexpr std::size_t kMaxThreatsFileBytes = 256 * 1024 * 1024;

struct Threat {
    std::string type; // a threat type name, e.g. "MALWARE"
    std::string url;  // matched byte for byte against the request's entries
    // Marked "TYPE:CANARY" in the file: the full-hash search reports it with the CANARY
    // attribute (not for enforcement); every other answer treats it as listed.
    bool canary = false;
};

// True for the threat types a list entry may carry: MALWARE, SOCIAL_ENGINEERING,
// UNWANTED_SOFTWARE, POTENTIALLY_HARMFUL_APPLICATION and Web Risk's
// SOCIAL_ENGINEERING_EXTENDED_COVERAGE.
bool IsListedThreatType(std::string_view name);

// Google's public test pages, which the real service always reports.
const std::vector<Threat>& GoogleTestPages();

struct ThreatListParse {
    std::vector<Threat> threats;
    std::vector<std::string> errors; // "line N: what is wrong", one per bad line
};

// Reads a threat file: one "THREAT_TYPE url" a line, separated by blanks or tabs, where the
// type may carry the suffix ":CANARY"; blank
// lines and lines whose first non-blank character is '#' are skipped. A line with an
// unknown threat type, no URL or more than two fields is reported, not skipped silently.
ThreatListParse ParseThreatList(std::string_view text);

} // namespace tarnwick
