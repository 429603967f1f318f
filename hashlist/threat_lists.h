// The five 4-byte threat lists of the local mode and the threat type each one stands
// for, as one table that the update, the store and the full-hash search share.
#pragma once

#include <array>
#include <string_view>

namespace tarnwick::hashlist {

struct ThreatList {
    std::string_view name;       // the list's name in requests and answers
    std::string_view threatType; // the v5 threat type its hits report
};

inline constexpr std::array<ThreatList, 5> kThreatLists{{
    {"se-4b", "SOCIAL_ENGINEERING"},
    {"mw-4b", "MALWARE"},
    {"uws-4b", "UNWANTED_SOFTWARE"},
    {"uwsa-4b", "UNWANTED_SOFTWARE"},
    {"pha-4b", "POTENTIALLY_HARMFUL_APPLICATION"},
}};

// The table's entry for a list name; nullptr for a name that is not one of the five.
constexpr const ThreatList* FindThreatList(std::string_view name) {
    for (const ThreatList& list : kThreatLists) {
        if (list.name == name) {
            return &list;
        }
    }
    return nullptr;
}

// Whether a full-hash answer's threat type is one the program can name. The
// unspecified type and any type added after this table was written are not: a match
// that carries one is shown as an unknown threat.
constexpr bool IsKnownThreatType(std::string_view type) {
    for (const ThreatList& list : kThreatLists) {
        if (list.threatType == type) {
            return true;
        }
    }
    return false;
}

// The Web Risk lists the webrisk-local mode keeps: computeDiff serves one list a threat
// type. `storeName` names the list's file in the cache folder. The last one is asked
// only when extended coverage is turned on.
struct WebRiskList {
    std::string_view threatType;
    std::string_view storeName;
};

inline constexpr std::array<WebRiskList, 4> kWebRiskLists{{
    {"MALWARE", "webrisk-malware"},
    {"SOCIAL_ENGINEERING", "webrisk-social-engineering"},
    {"UNWANTED_SOFTWARE", "webrisk-unwanted-software"},
    {"SOCIAL_ENGINEERING_EXTENDED_COVERAGE", "webrisk-social-engineering-extended"},
}};

// Whether `name` is the store name of one of kWebRiskLists.
constexpr bool IsWebRiskStoreName(std::string_view name) {
    for (const WebRiskList& list : kWebRiskLists) {
        if (list.storeName == name) {
            return true;
        }
    }
    return false;
}

} // namespace tarnwick::hashlist
