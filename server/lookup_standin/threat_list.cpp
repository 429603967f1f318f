#include "server/lookup_standin/threat_list.h"

#include <array>

namespace tarnwick {
namespace {

// The last is Web Risk's alone: no v5 hash list holds it, uris.search reports it when asked.
constexpr std::array<std::string_view, 5> kListedThreatTypes = {
    "MALWARE", "SOCIAL_ENGINEERING", "UNWANTED_SOFTWARE", "POTENTIALLY_HARMFUL_APPLICATION",
    "SOCIAL_ENGINEERING_EXTENDED_COVERAGE"};

constexpr std::string_view kCanarySuffix = ":CANARY";

// '\r' counts as a blank, so a file with CRLF line ends parses like one with LF and no URL ends in
// a stray '\r'.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line into fields separated by runs of blanks.
std::vector<std::string_view> Fields(std::string_view line) {
    // The fields are views into the caller's line and are valid only as long as its text.
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) {
            ++i;
        }
        // Trailing blanks leave start at the line's end; without this check they would add an
        // empty field, and "MALWARE url " would count as three.
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

} // namespace

bool IsListedThreatType(std::string_view name) {
    for (std::string_view known : kListedThreatTypes) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

const std::vector<Threat>& GoogleTestPages() {
    static const std::vector<Threat> pages = {
        {"MALWARE", "http://testsafebrowsing.appspot.com/s/malware.html"},
        {"SOCIAL_ENGINEERING", "http://testsafebrowsing.appspot.com/s/phishing.html"},
        {"UNWANTED_SOFTWARE", "http://testsafebrowsing.appspot.com/s/unwanted.html"},
        {"POTENTIALLY_HARMFUL_APPLICATION", "http://testsafebrowsing.appspot.com/s/harmful.html"},
    };
    return pages;
}

ThreatListParse ParseThreatList(std::string_view text) {
    ThreatListParse result;
    size_t lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without '\n' ends at the text's end; pos then becomes size + 1, which ends
        // the loop.
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so that the number in an error
        // matches the file.
        ++lineNumber;

        const std::vector<std::string_view> fields = Fields(line);
        if (fields.empty() || fields.front().front() == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        std::string_view type = fields[0];
        const bool canary = type.ends_with(kCanarySuffix);
        // "MALWARE:CANARY" becomes "MALWARE" with canary set; errors still quote fields[0], the
        // type as written.
        if (canary) {
            type.remove_suffix(kCanarySuffix.size());
        }
        if (!IsListedThreatType(type)) {
            result.errors.push_back(where + "unknown threat type \"" + std::string(fields[0]) +
                                    "\" (expected MALWARE, SOCIAL_ENGINEERING, "
                                    "UNWANTED_SOFTWARE or POTENTIALLY_HARMFUL_APPLICATION, "
                                    "optionally with \":CANARY\")");
        } else if (fields.size() == 1) {
            result.errors.push_back(where + "no URL after the threat type");
        } else if (fields.size() > 2) {
            result.errors.push_back(where + "expected \"THREAT_TYPE url\"; a URL has no blanks");
        } else {
            result.threats.push_back({std::string(type), std::string(fields[1]), canary});
        }
    }
    return result;
}

} // namespace tarnwick
