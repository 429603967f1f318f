// lookup-standin's answer to a v5 urls:search query string, and its percent-decoding.
// The answer must be JSON the program reads as it was meant: an error judges nothing,
// and each reported URL gets exactly the threat types the list holds for it.
#include "check/verdicts.h"
#include "fuzz_check.h"
#include "server/lookup_standin/lookup_answer.h"
#include "server/lookup_standin/threat_list.h"

#include <algorithm>
#include <cstdint>
#include <rapidjson/document.h>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;

constexpr std::string_view kKey = "fuzz-key";

const ThreatIndex& Index() {
    static const ThreatIndex index = [] {
        std::vector<Threat> threats = GoogleTestPages();
        threats.push_back({"MALWARE", "http://malware.fuzz.example/"});
        threats.push_back({"SOCIAL_ENGINEERING", "http://malware.fuzz.example/"});
        threats.push_back({"UNWANTED_SOFTWARE", "http://fuzz.example/a b&c=d%"});
        return ThreatIndex(threats);
    }();
    return index;
}

std::string PercentEncodeAll(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

void CheckPercentDecode(const std::string& text) {
    const std::optional<std::string> decoded = PercentDecode(text);
    if (!decoded) {
        FUZZ_CHECK(fuzz::Contains(text, "%"));
        return;
    }
    // Every '%' starts an escape of three bytes that becomes one.
    const auto escapes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '%'));
    FUZZ_CHECK(decoded->size() == text.size() - 2 * escapes);
    FUZZ_CHECK(PercentDecode(PercentEncodeAll(*decoded)) == decoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string query(fuzz::AsText(data, size));
    CheckPercentDecode(query);

    const LookupAnswer answer = AnswerUrlsSearch(query, kKey, Index());
    rapidjson::Document reply;
    reply.Parse<rapidjson::kParseIterativeFlag>(answer.body.c_str(), answer.body.size());
    FUZZ_CHECK(!reply.HasParseError() && reply.IsObject());
    const std::optional<LookupMatches> read = LookupMatches::ParseV5(answer.body);

    if (answer.status != 200) {
        FUZZ_CHECK(answer.status == 400 || answer.status == 403);
        FUZZ_CHECK(reply.HasMember("error") && reply["error"]["code"] == answer.status);
        FUZZ_CHECK(!read.has_value());
        return 0;
    }
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(answer.entries >= 1 && answer.entries <= kMaxSearchUrls);
    FUZZ_CHECK(answer.matches <= answer.entries);
    if (answer.matches == 0) {
        FUZZ_CHECK(answer.body == "{}");
        return 0;
    }
    const rapidjson::Value& threats = reply["threats"];
    FUZZ_CHECK(threats.IsArray() && threats.Size() == answer.matches);
    std::vector<std::string> named;
    for (const rapidjson::Value& threat : threats.GetArray()) {
        named.emplace_back(threat["url"].GetString(), threat["url"].GetStringLength());
    }
    // Judged as a batch of the URLs the answer names: each is a row it marks.
    const BatchVerdicts verdicts = JudgeUrls(*read, named);
    FUZZ_CHECK(verdicts.failure.empty() && verdicts.red == static_cast<int>(named.size()));
    std::size_t row = 0;
    for (const rapidjson::Value& threat : threats.GetArray()) {
        const std::string url(threat["url"].GetString(), threat["url"].GetStringLength());
        const std::vector<std::string>* listed = Index().TypesOf(url);
        FUZZ_CHECK(listed != nullptr);
        FUZZ_CHECK(fuzz::Contains(*PercentDecode(query), url));
        // Every type the stand-in lists for the URL is in its verdict.
        const std::vector<std::string>& files = verdicts.files[row++];
        for (const std::string& type : *listed) {
            FUZZ_CHECK(std::find(files.begin(), files.end(), type) != files.end());
        }
    }
    return 0;
}
