// lookup-standin's threat list file: every line is a threat, a reported error or skipped,
// and what is kept is a known type with one URL free of blanks, which the index then
// finds byte for byte.
#include "fuzz_check.h"
#include "server/lookup_standin/lookup_answer.h"
#include "server/lookup_standin/threat_list.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// Lines with something besides blanks that does not start with '#': each must give
// a threat or an error, never nothing.
std::size_t LinesThatCount(std::string_view text) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] != '#') {
            ++count;
        }
        start = end + 1;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string_view text = fuzz::AsText(data, size);
    const ThreatListParse parsed = ParseThreatList(text);

    const auto newlines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    FUZZ_CHECK(parsed.threats.size() + parsed.errors.size() == LinesThatCount(text));
    for (const std::string& error : parsed.errors) {
        FUZZ_CHECK(error.starts_with("line "));
        const std::size_t number = std::stoul(error.substr(5));
        FUZZ_CHECK(number >= 1 && number <= newlines + 1);
    }
    for (const Threat& threat : parsed.threats) {
        FUZZ_CHECK(IsListedThreatType(threat.type));
        FUZZ_CHECK(!threat.url.empty() && threat.url.find_first_of(" \t\r\n") == std::string::npos);
        FUZZ_CHECK(fuzz::Contains(text, threat.url));
    }

    const ThreatIndex index(parsed.threats);
    for (const Threat& threat : parsed.threats) {
        const std::vector<std::string>* types = index.TypesOf(threat.url);
        FUZZ_CHECK(types != nullptr);
        FUZZ_CHECK(std::count(types->begin(), types->end(), threat.type) == 1);
    }
    return 0;
}
