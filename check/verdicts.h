// Judging a batch from the Safe Browsing answer: each row gets "good", the
// reported threat type, "Unknown Threat" or "check failed".
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

class CBrindlemarkDlg;

inline constexpr char kVerdictGood[] = "good";
inline constexpr char kVerdictUnknownThreat[] = "Unknown Threat";
inline constexpr char kVerdictCheckFailed[] = "check failed";

// A parsed answer: the (URL, threat type) pairs of its "matches", in order.
// Anything that is not a JSON object with a "matches" array has none.
class LookupMatches {
public:
    explicit LookupMatches(const std::string& answer);

    // The verdict for a row's URL: the threat type of the first match whose URL
    // equals it without regard to ASCII case ("Unknown Threat" when that type
    // is empty), otherwise "good". `red` tells whether it was a threat.
    std::string VerdictFor(const std::string& url, bool& red) const;

private:
    struct Match {
        std::string url;
        std::string threatType;
    };
    std::vector<Match> m_matches;
};

// A-Z equals a-z; every other byte must be equal.
bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b);

// Sets every row's verdict, appends each judged URL to its verdict's result
// file and returns how many rows were threats. An empty answer means the
// lookup failed: every row reads "check failed" and nothing is written.
int ApplyVerdicts(CBrindlemarkDlg& dlg, const std::vector<int>& batch, const std::string& answer);

} // namespace tarnwick
