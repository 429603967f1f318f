// lookup-standin's answer to a v4 threatMatches:find body. Whatever the body, the answer
// must be JSON the program can read: a 400 error that judges nothing, or matches that
// the program turns into threat verdicts for URLs the request really carried.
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

// Built on the first call and shared by all later inputs. One URL stands under two types, so a
// single sent entry can be listed under more than one.
const ThreatIndex& Index() {
    static const ThreatIndex index = [] {
        std::vector<Threat> threats = GoogleTestPages();
        threats.push_back({"MALWARE", "http://malware.fuzz.example/"});
        threats.push_back({"SOCIAL_ENGINEERING", "http://malware.fuzz.example/"});
        threats.push_back({"UNWANTED_SOFTWARE", "http://Mixed.Case.fuzz.example/a?b=c"});
        return ThreatIndex(threats);
    }();
    return index;
}

// The length is passed along, so a name with a NUL inside, such as "url\0x", is compared whole and
// does not pass for "url".
bool NameIs(const rapidjson::Value& name, const char* camel, const char* snake) {
    const std::string_view text(name.GetString(), name.GetStringLength());
    return text == camel || text == snake;
}

// The "url" strings of the request's threat entries, read without the stand-in's reader.
// Every member is visited, since JSON lets a name occur twice.
std::vector<std::string> RequestUrls(const std::string& body) {
    std::vector<std::string> urls;
    rapidjson::Document request;
    // The iterative parser keeps nesting off the call stack, so a body of many thousand opening
    // brackets cannot overflow it.
    request.Parse<rapidjson::kParseIterativeFlag>(body.c_str(), body.size());
    if (request.HasParseError() || !request.IsObject()) {
        return urls;
    }
    const rapidjson::Value& root = request;
    for (const auto& info : root.GetObject()) {
        // A member of the wrong kind is skipped rather than ending the walk, since a later member
        // of the same name may still hold entries.
        if (!NameIs(info.name, "threatInfo", "threat_info") || !info.value.IsObject()) {
            continue;
        }
        for (const auto& entries : info.value.GetObject()) {
            if (!NameIs(entries.name, "threatEntries", "threat_entries") ||
                !entries.value.IsArray()) {
                continue;
            }
            for (const rapidjson::Value& entry : entries.value.GetArray()) {
                if (!entry.IsObject()) {
                    continue;
                }
                for (const auto& field : entry.GetObject()) {
                    if (NameIs(field.name, "url", "url") && field.value.IsString()) {
                        // Duplicates stay and order is kept, so an index into the result serves as
                        // a row number when the batch is judged.
                        urls.emplace_back(field.value.GetString(), field.value.GetStringLength());
                    }
                }
            }
        }
    }
    return urls;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz::AsText(data, size));
    const LookupAnswer answer = AnswerThreatMatches(body, Index());

    rapidjson::Document reply;
    reply.Parse<rapidjson::kParseIterativeFlag>(answer.body.c_str(), answer.body.size());
    FUZZ_CHECK(!reply.HasParseError() && reply.IsObject());
    const std::optional<LookupMatches> read = LookupMatches::Parse(answer.body);

    if (answer.status != 200) {
        FUZZ_CHECK(answer.status == 400);
        // HasMember comes first because RapidJSON's operator[] asserts on a name that is absent.
        FUZZ_CHECK(reply.HasMember("error") && reply["error"]["code"] == 400);
        FUZZ_CHECK(!read.has_value());
        return 0;
    }
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(answer.entries <= kMaxThreatEntries);
    // With no matches the body must be exactly "{}", with no empty "matches" array; past this
    // return the member has to exist.
    if (answer.matches == 0) {
        FUZZ_CHECK(answer.body == "{}");
        return 0;
    }
    const rapidjson::Value& matches = reply["matches"];
    FUZZ_CHECK(matches.IsArray() && matches.Size() == answer.matches);
    const std::vector<std::string> sent = RequestUrls(body);
    // Judged as the program judges the batch: every entry names a row sent.
    const BatchVerdicts verdicts = JudgeUrls(*read, sent);
    FUZZ_CHECK(verdicts.failure.empty());
    for (const rapidjson::Value& match : matches.GetArray()) {
        const std::string url(match["threat"]["url"].GetString(),
                              match["threat"]["url"].GetStringLength());
        const std::string type = match["threatType"].GetString();
        FUZZ_CHECK(std::find(sent.begin(), sent.end(), url) != sent.end());
        const std::vector<std::string>* listed = Index().TypesOf(url);
        FUZZ_CHECK(listed == nullptr ||
                   std::find(listed->begin(), listed->end(), type) != listed->end());
        // A URL that the index does not hold may be matched only if it contains this test-page
        // path.
        FUZZ_CHECK(listed != nullptr ||
                   url.find("testsafebrowsing.appspot.com/apiv4/") != std::string::npos);
        // The check above proved that the URL is in `sent`, so the index is within range. A URL
        // sent twice is judged at its first row: for a, b, a, a match on a looks at row 0.
        const auto row = std::find(sent.begin(), sent.end(), url) - sent.begin();
        FUZZ_CHECK(verdicts.statuses[static_cast<std::size_t>(row)] != kVerdictGood);
    }
    return 0;
}
