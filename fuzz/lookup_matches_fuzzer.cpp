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

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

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

void CheckVerdicts(const LookupMatches& matches, const std::vector<std::string>& listed,
                   const std::string& unlisted) {
    for (const std::string& url : listed) {
        bool red = false;
        const std::string status = matches.VerdictFor(url, red);
        FUZZ_CHECK(red);
        FUZZ_CHECK(!status.empty());
        for (const char* own : {kVerdictGood, kVerdictCheckFailed, kVerdictChecking}) {
            FUZZ_CHECK(!EqualsNoCase(status, own));
        }
        for (const std::string& type : matches.TypesFor(url)) {
            FUZZ_CHECK(!type.empty() && fuzz::Contains(status, type));
        }
        bool upperRed = false;
        FUZZ_CHECK(matches.VerdictFor(UpperAscii(url), upperRed) == status && upperRed);
    }

    std::vector<std::string> batch = listed;
    batch.push_back(unlisted);
    const BatchVerdicts verdicts = JudgeUrls(matches, batch);
    FUZZ_CHECK(verdicts.statuses.size() == batch.size() && verdicts.files.size() == batch.size());
    const bool unlistedIsListed = !matches.TypesFor(unlisted).empty();
    FUZZ_CHECK(verdicts.red == static_cast<int>(listed.size()) + (unlistedIsListed ? 1 : 0));
    if (!unlistedIsListed) {
        FUZZ_CHECK(verdicts.statuses.back() == kVerdictGood);
        FUZZ_CHECK(verdicts.files.back() == std::vector<std::string>{kVerdictGood});
    }
    for (std::size_t i = 0; i + 1 < batch.size(); ++i) {
        FUZZ_CHECK(verdicts.files[i] == matches.TypesFor(batch[i]));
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
        CheckVerdicts(*matches, ListedUrls(document, v5), "http://unlisted.fuzz.example/");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer(fuzz::AsText(data, size));
    CheckReading(answer, false);
    CheckReading(answer, true);
    return 0;
}
