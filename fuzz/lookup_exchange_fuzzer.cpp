// A URL list's round trip through a lookup: the lines of a URL file become the rows of a
// batch, the program builds its v4 request body from the service's default request
// format (and its v5 query), lookup-standin answers it, and the program judges the rows
// from that answer. Whatever the URLs hold, the request must be one the API accepts, every
// entry of the answer must name a row of the batch, and a listed URL must come back as a
// threat.
#include "check/lookup_request.h"
#include "check/run_control.h"
#include "check/verdicts.h"
#include "fuzz_check.h"
#include "server/lookup_standin/lookup_answer.h"
#include "server/lookup_standin/threat_list.h"
#include "server/tarnwick_service/service_config.h"
#include "urllist/url_file_loader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;

constexpr char kKey[] = "fuzz-key";

const ThreatIndex& Index() {
    static const ThreatIndex index = [] {
        std::vector<Threat> threats = GoogleTestPages();
        threats.push_back({"MALWARE", "http://malware.fuzz.example/"});
        threats.push_back({"UNWANTED_SOFTWARE", "http://fuzz.example/\"quoted\"\\path"});
        threats.push_back({"SOCIAL_ENGINEERING", "https://xn--bcher-kva.fuzz.example/\x01"});
        return ThreatIndex(threats);
    }();
    return index;
}

void CheckVerdicts(const LookupMatches& matches, const std::vector<std::string>& rows) {
    const BatchVerdicts verdicts = JudgeUrls(matches, rows);
    FUZZ_CHECK(verdicts.failure.empty());
    FUZZ_CHECK(verdicts.statuses.size() == rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (Index().TypesOf(rows[i]) != nullptr) {
            FUZZ_CHECK(verdicts.statuses[i] != kVerdictGood);
        }
    }
}

void CheckV4(const std::vector<std::string>& rows) {
    const std::string body = ExpandLookupBody(DefaultRequestFormat(), rows);
    const LookupAnswer answer = AnswerThreatMatches(body, Index());
    FUZZ_CHECK(answer.status == 200);
    FUZZ_CHECK(answer.entries == rows.size());
    const std::optional<LookupMatches> matches = LookupMatches::Parse(answer.body);
    FUZZ_CHECK(matches.has_value());
    CheckVerdicts(*matches, rows);
}

void CheckV5(const std::vector<std::string>& rows) {
    const std::string path = V5SearchPath(rows, kKey);
    const std::size_t query = path.find('?');
    FUZZ_CHECK(path.starts_with("/v5/urls:search?") && query != std::string::npos);
    const LookupAnswer answer = AnswerUrlsSearch(path.substr(query + 1), kKey, Index());
    FUZZ_CHECK(answer.status == 200);
    FUZZ_CHECK(answer.entries == rows.size());
    const std::optional<LookupMatches> matches = LookupMatches::ParseV5(answer.body);
    FUZZ_CHECK(matches.has_value());
    CheckVerdicts(*matches, rows);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> rows;
    ForEachUrlInText(fuzz::AsText(data, size), UrlListLayout::Lines,
                     [&rows](std::string_view url, int) {
                         if (rows.size() < static_cast<std::size_t>(kBatchSize)) {
                             rows.emplace_back(url);
                         }
                     });
    CheckV4(rows);
    if (!rows.empty()) {
        rows.resize(std::min<std::size_t>(rows.size(), kV5MaxUrls));
        CheckV5(rows);
    }
    return 0;
}
