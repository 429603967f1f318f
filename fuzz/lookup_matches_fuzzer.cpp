// The program's reading of a lookup answer (v4 threatMatches:find and v5 urls:search) and
// the verdicts it gives. The answer is also read here with RapidJSON directly: every URL
// the answer lists must come out as a threat under a status that cannot be mistaken for
// one of the program's own, and every other URL as "good".
#include "check/verdicts.h"
#include "codec/text_util.h"
#include "fuzz_check.h"

#include <cstdint>
#include <rapidjson/document.h>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// The URL strings of the answer's elements: "matches"[i]."threat"."url" for v4,
// "threats"[i]."url" for v5.
std::vector<std::string> ListedUrls(const rapidjson::Document& document, bool v5) {
    std::vector<std::string> urls;
    const rapidjson::Value* list = Member(document, v5 ? "threats" : "matches");
    if (list == nullptr || !list->IsArray()) {
        return urls;
    }
    for (const rapidjson::Value& element : list->GetArray()) {
        const rapidjson::Value* threat = v5 ? &element : Member(element, "threat");
        const rapidjson::Value* url = threat != nullptr ? Member(*threat, "url") : nullptr;
        if (url != nullptr && url->IsString()) {
            urls.emplace_back(url->GetString(), url->GetStringLength());
        }
    }
    return urls;
}

void CheckVerdicts(const LookupMatches& matches, const std::vector<std::string>& listed) {
    // Every entry names a row as sent, so nothing fails and every row is red.
    const BatchVerdicts verdicts = JudgeUrls(matches, listed);
    FUZZ_CHECK(verdicts.failure.empty());
    FUZZ_CHECK(verdicts.statuses.size() == listed.size() && verdicts.files.size() == listed.size());
    FUZZ_CHECK(verdicts.red == static_cast<int>(listed.size()));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string& status = verdicts.statuses[i];
        FUZZ_CHECK(!status.empty());
        for (const char* own : {kVerdictGood, kVerdictCheckFailed, kVerdictChecking}) {
            FUZZ_CHECK(!EqualsNoCase(status, own));
        }
        FUZZ_CHECK(!verdicts.files[i].empty());
        for (const std::string& type : verdicts.files[i]) {
            FUZZ_CHECK(!type.empty() && fuzz::Contains(status, type));
        }
    }
    // Judged with the hosts read as the rows were taken, as a run judges, the rows that
    // name a URL with a host get the same verdicts.
    RowStore::Batch batch;
    batch.urls = listed;
    batch.rows.resize(listed.size());
    BatchVerdicts unsent;
    UrlHosts hosts;
    TakeRowsNamingNoUrl(batch, unsent, &hosts);
    FUZZ_CHECK(hosts.size() == batch.urls.size());
    const BatchVerdicts withHosts = JudgeUrls(matches, batch.urls, &hosts);
    const BatchVerdicts without = JudgeUrls(matches, batch.urls);
    FUZZ_CHECK(withHosts.failure == without.failure && withHosts.statuses == without.statuses &&
               withHosts.files == without.files);
    // Entries that name no row sent fail the batch instead of being dropped.
    if (!matches.Entries().empty()) {
        FUZZ_CHECK(!JudgeUrls(matches, {}).failure.empty());
    }
}

void CheckReading(const std::string& answer, bool v5) {
    const std::optional<LookupMatches> matches =
        v5 ? LookupMatches::ParseV5(answer) : LookupMatches::Parse(answer);
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(answer.c_str(), answer.size());
    const bool isObject = !document.HasParseError() && document.IsObject();
    if (!isObject || document.HasMember("error") || answer.find('\0') != std::string::npos) {
        // Not an answer: it must judge nothing.
        FUZZ_CHECK(!matches.has_value());
        return;
    }
    if (matches) {
        CheckVerdicts(*matches, ListedUrls(document, v5));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer(fuzz::AsText(data, size));
    CheckReading(answer, false);
    CheckReading(answer, true);
    return 0;
}
