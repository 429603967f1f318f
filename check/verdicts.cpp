#include "check/verdicts.h"

#include "app/window/brindlemark_dlg.h"
#include "check/result_files.h"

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

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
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

// The status a row shows for a match's threat type. A type that could be taken for
// one of the program's own statuses would hide a threat, so it reads "Unknown Threat".
std::string ThreatStatus(const rapidjson::Value* type) {
    if (type == nullptr || !type->IsString() || type->GetStringLength() == 0) {
        return kVerdictUnknownThreat;
    }
    std::string text(type->GetString(), type->GetStringLength());
    for (const char* own : {kVerdictGood, kVerdictCheckFailed, kVerdictChecking}) {
        if (EqualsIgnoreAsciiCase(text, own)) {
            return kVerdictUnknownThreat;
        }
    }
    return text;
}

} // namespace

bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::optional<LookupMatches> LookupMatches::Parse(const std::string& answer) {
    rapidjson::Document document;
    if (!ParseAnswerObject(answer, document)) {
        return std::nullopt;
    }
    LookupMatches parsed;
    const rapidjson::Value* matches = Member(document, "matches");
    if (matches == nullptr) {
        return parsed;
    }
    if (!matches->IsArray()) {
        return std::nullopt;
    }
    parsed.m_typesByUrl.reserve(matches->Size());
    for (const rapidjson::Value& element : matches->GetArray()) {
        const rapidjson::Value* threat = Member(element, "threat");
        const rapidjson::Value* url = threat != nullptr ? Member(*threat, "url") : nullptr;
        if (url == nullptr || !url->IsString()) {
            return std::nullopt;
        }
        // The first match of a URL wins.
        parsed.m_typesByUrl.try_emplace(
            LowerAscii(std::string(url->GetString(), url->GetStringLength())),
            std::vector<std::string>{ThreatStatus(Member(element, "threatType"))});
    }
    return parsed;
}

std::optional<LookupMatches> LookupMatches::ParseV5(const std::string& answer) {
    rapidjson::Document document;
    if (!ParseAnswerObject(answer, document)) {
        return std::nullopt;
    }
    LookupMatches parsed;
    const rapidjson::Value* threats = Member(document, "threats");
    if (threats == nullptr) {
        return parsed;
    }
    if (!threats->IsArray()) {
        return std::nullopt;
    }
    for (const rapidjson::Value& element : threats->GetArray()) {
        const rapidjson::Value* url = Member(element, "url");
        const rapidjson::Value* types = Member(element, "threatTypes");
        if (url == nullptr || !url->IsString() || (types != nullptr && !types->IsArray())) {
            return std::nullopt;
        }
        std::vector<std::string>& known =
            parsed.m_typesByUrl[LowerAscii(std::string(url->GetString(), url->GetStringLength()))];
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
    const auto match = m_typesByUrl.find(LowerAscii(url));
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

std::optional<int> ApplyVerdicts(CBrindlemarkDlg& dlg, const RowStore::Batch& batch,
                                 const std::optional<LookupMatches>& matches,
                                 const std::string& failure) {
    if (!matches) {
        const std::vector<std::string> statuses(batch.rows.size(), kVerdictCheckFailed);
        if (!dlg.CommitRowStatuses(batch.generation, batch.rows, statuses,
                                   std::make_shared<const std::string>(failure))) {
            return std::nullopt;
        }
        return 0;
    }
    const BatchVerdicts verdicts = JudgeUrls(*matches, batch.urls);
    if (!dlg.CommitRowStatuses(batch.generation, batch.rows, verdicts.statuses, nullptr)) {
        return std::nullopt;
    }
    std::vector<ResultLine> lines;
    lines.reserve(batch.urls.size());
    for (size_t i = 0; i < batch.urls.size(); ++i) {
        for (const std::string& file : verdicts.files[i]) {
            lines.push_back({file, batch.urls[i]});
        }
    }
    const WriteFailures unwritten = AppendResults(dlg.m_strResultFolder, dlg.m_csResultFile, lines);
    if (unwritten.lines > 0) {
        dlg.m_runTally.AddUnwrittenLines(unwritten.lines, unwritten.reason);
    }
    return verdicts.red;
}

} // namespace tarnwick
