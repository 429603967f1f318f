#include "check/verdicts.h"

#include "check/result_files.h"
#include "codec/text_util.h"
#include "core/app_state.h"

#include <algorithm>
#include <rapidjson/document.h>

namespace tarnwick {
namespace {

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Parses a whole answer: null unless it is one JSON object without "error" and without
// zero bytes (which RapidJSON would take for the end of the text).
bool ParseAnswerObject(const std::string& answer, rapidjson::Document& document) {
    if (answer.find('\0') != std::string::npos) {
        return false;
    }
    // Iterative parsing: a deeply nested answer must not exhaust the stack. Anything but
    // white space after the object is an error.
    document.Parse<rapidjson::kParseIterativeFlag>(answer.c_str(), answer.size());
    // An error object is not an answer, whatever the status it came with.
    return !document.HasParseError() && document.IsObject() && !document.HasMember("error");
}

// The list under `name` of a valid answer: a null pointer when the answer has no such
// list (nothing matched), nothing at all when the answer or the list is not valid.
std::optional<const rapidjson::Value*> AnswerList(const std::string& answer,
                                                  rapidjson::Document& document, const char* name) {
    if (!ParseAnswerObject(answer, document)) {
        return std::nullopt;
    }
    const rapidjson::Value* list = Member(document, name);
    if (list != nullptr && !list->IsArray()) {
        return std::nullopt;
    }
    return list;
}

std::string LowerUrl(const rapidjson::Value& url) {
    return ToLowerAscii(std::string_view(url.GetString(), url.GetStringLength()));
}

// The status a row shows for a match's threat type. A type that could be taken for
// one of the program's own statuses would hide a threat, so it reads "Unknown Threat".
std::string ThreatStatus(const rapidjson::Value* type) {
    if (type == nullptr || !type->IsString() || type->GetStringLength() == 0) {
        return kVerdictUnknownThreat;
    }
    std::string text(type->GetString(), type->GetStringLength());
    for (const char* own : {kVerdictGood, kVerdictCheckFailed, kVerdictChecking}) {
        if (EqualsNoCase(text, own)) {
            return kVerdictUnknownThreat;
        }
    }
    return text;
}

} // namespace

std::optional<LookupMatches> LookupMatches::Parse(const std::string& answer) {
    rapidjson::Document document;
    const auto matches = AnswerList(answer, document, "matches");
    if (!matches) {
        return std::nullopt;
    }
    LookupMatches parsed;
    if (*matches == nullptr) {
        return parsed;
    }
    parsed.m_typesByUrl.reserve((*matches)->Size());
    for (const rapidjson::Value& element : (*matches)->GetArray()) {
        const rapidjson::Value* threat = Member(element, "threat");
        const rapidjson::Value* url = threat != nullptr ? Member(*threat, "url") : nullptr;
        if (url == nullptr || !url->IsString()) {
            return std::nullopt;
        }
        // The first match of a URL wins.
        parsed.m_typesByUrl.try_emplace(
            LowerUrl(*url), std::vector<std::string>{ThreatStatus(Member(element, "threatType"))});
    }
    return parsed;
}

std::optional<LookupMatches> LookupMatches::ParseV5(const std::string& answer) {
    rapidjson::Document document;
    const auto threats = AnswerList(answer, document, "threats");
    if (!threats) {
        return std::nullopt;
    }
    LookupMatches parsed;
    if (*threats == nullptr) {
        return parsed;
    }
    for (const rapidjson::Value& element : (*threats)->GetArray()) {
        const rapidjson::Value* url = Member(element, "url");
        const rapidjson::Value* types = Member(element, "threatTypes");
        if (url == nullptr || !url->IsString() || (types != nullptr && !types->IsArray())) {
            return std::nullopt;
        }
        std::vector<std::string>& known = parsed.m_typesByUrl[LowerUrl(*url)];
        const auto add = [&known](std::string type) {
            if (std::find(known.begin(), known.end(), type) == known.end()) {
                known.push_back(std::move(type));
            }
        };
        if (types == nullptr || types->Empty()) {
            add(kVerdictUnknownThreat);
            continue;
        }
        for (const rapidjson::Value& type : types->GetArray()) {
            add(ThreatStatus(&type));
        }
    }
    return parsed;
}

std::string LookupMatches::VerdictFor(const std::string& url, bool& red) const {
    const std::vector<std::string>& types = TypesFor(url);
    red = !types.empty();
    if (!red) {
        return kVerdictGood;
    }
    std::string joined = types.front();
    for (size_t i = 1; i < types.size(); ++i) {
        joined += ", " + types[i];
    }
    return joined;
}

const std::vector<std::string>& LookupMatches::TypesFor(const std::string& url) const {
    static const std::vector<std::string> kNone;
    const auto match = m_typesByUrl.find(ToLowerAscii(url));
    return match != m_typesByUrl.end() ? match->second : kNone;
}

BatchVerdicts JudgeUrls(const LookupMatches& matches, const std::vector<std::string>& urls) {
    BatchVerdicts verdicts;
    verdicts.statuses.reserve(urls.size());
    verdicts.files.reserve(urls.size());
    for (const std::string& url : urls) {
        bool red = false;
        verdicts.statuses.push_back(matches.VerdictFor(url, red));
        verdicts.red += red ? 1 : 0;
        const std::vector<std::string>& types = matches.TypesFor(url);
        verdicts.files.push_back(red ? types : std::vector<std::string>{kVerdictGood});
    }
    return verdicts;
}

std::optional<int> ApplyVerdicts(AppState& state, const RowStore::Batch& batch,
                                 const std::optional<LookupMatches>& matches,
                                 const std::string& failure) {
    if (!matches) {
        const std::vector<std::string> statuses(batch.rows.size(), kVerdictCheckFailed);
        if (!state.CommitRowStatuses(batch.generation, batch.rows, statuses,
                                     std::make_shared<const std::string>(failure))) {
            return std::nullopt;
        }
        return 0;
    }
    const BatchVerdicts verdicts = JudgeUrls(*matches, batch.urls);
    if (!state.CommitRowStatuses(batch.generation, batch.rows, verdicts.statuses, nullptr)) {
        return std::nullopt;
    }
    std::vector<ResultLine> lines;
    lines.reserve(batch.urls.size());
    for (size_t i = 0; i < batch.urls.size(); ++i) {
        for (const std::string& file : verdicts.files[i]) {
            lines.push_back({file, batch.urls[i]});
        }
    }
    const WriteFailures unwritten =
        AppendResults(state.ResultFolder(), state.ResultFileLock(), lines);
    if (unwritten.lines > 0) {
        state.Tally().AddUnwrittenLines(unwritten.lines, unwritten.reason);
    }
    return verdicts.red;
}

} // namespace tarnwick
