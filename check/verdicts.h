// Judging a batch from the Safe Browsing answer: each row gets "good", the
// reported threat type, "Unknown Threat" or "check failed".
#pragma once

#include "core/row_store.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

class AppState;

inline constexpr char kVerdictGood[] = "good";
inline constexpr char kVerdictUnknownThreat[] = "Unknown Threat";
inline constexpr char kVerdictCheckFailed[] = "check failed";
inline constexpr char kVerdictChecking[] = "checking...";
inline constexpr char kInvalidAnswer[] = "not a valid lookup answer";

// A parsed answer: for each listed URL (ASCII case folded), its threat types.
class LookupMatches {
public:
    // The matches of a complete, valid v5 urls:search answer: a JSON object without
    // "error" whose "threats" is absent or an array of objects, each with a string
    // "url" and a "threatTypes" that is absent or an array. A URL's types are those of
    // all its entries, in order, each once; an entry without types, or a type that is
    // not a string or reads like one of the program's own statuses, is "Unknown
    // Threat". Anything else gives nullopt.
    static std::optional<LookupMatches> ParseV5(const std::string& answer);

    // The matches of a complete, valid answer: a JSON object without "error" whose
    // "matches" is absent, or an array whose every element is an object with a string
    // "threat"."url".
    // Anything else (not JSON, cut short, an error object, "matches" of another
    // shape) gives nullopt: such an answer judges nothing.
    static std::optional<LookupMatches> Parse(const std::string& answer);

    // The verdict for a sent URL: the threat type of the first match whose URL equals
    // it without regard to ASCII case, otherwise "good". A type that is missing, not a
    // string, empty, or one of the program's own statuses ("good", "check failed",
    // "checking...", in any case) reads "Unknown Threat". `red` tells whether it was
    // a threat.
    // Several types (from v5) are joined by ", ".
    std::string VerdictFor(const std::string& url, bool& red) const;

    // The threat types listed for a URL; empty when it is not listed.
    const std::vector<std::string>& TypesFor(const std::string& url) const;

private:
    LookupMatches() = default;
    // Key: the ASCII-lowercased URL.
    std::unordered_map<std::string, std::vector<std::string>> m_typesByUrl;
};

// The verdicts of a batch's URLs, in order, and how many were threats. A URL with
// several threat types has one status that names them all, and a result line in each
// type's file.
struct BatchVerdicts {
    std::vector<std::string> statuses;
    std::vector<std::vector<std::string>> files; // the verdicts whose files get the URL
    int red = 0;
};
BatchVerdicts JudgeUrls(const LookupMatches& matches, const std::vector<std::string>& urls);

// Judges the batch from a valid answer, or marks it "check failed" with `failure`
// when `matches` is empty. The rows get their statuses only if the list is still
// the one the batch was taken from; then each judged URL (as sent) goes to its
// verdict's result file. Returns how many rows were threats, or nullopt, changing
// nothing, when the list was replaced in the meantime. Called under m_csCounters,
// which a new list's loader also takes, so that a batch is judged either wholly
// before the list is replaced or not at all.
std::optional<int> ApplyVerdicts(AppState& state, const RowStore::Batch& batch,
                                 const std::optional<LookupMatches>& matches,
                                 const std::string& failure);

} // namespace tarnwick
