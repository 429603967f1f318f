#include "check/verdicts.h"

#include "app/window/brindlemark_dlg.h"
#include "check/result_files.h"

#include <rapidjson/document.h>

namespace tarnwick {
namespace {

std::string StringOf(const rapidjson::Value* value) {
    if (value == nullptr || !value->IsString()) {
        return {};
    }
    return std::string(value->GetString(), value->GetStringLength());
}

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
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

LookupMatches::LookupMatches(const std::string& answer) {
    rapidjson::Document document;
    // Iterative parsing: a deeply nested answer must not exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag>(answer.c_str());
    if (document.HasParseError() || !document.IsObject()) {
        return;
    }
    const rapidjson::Value* matches = Member(document, "matches");
    if (matches == nullptr || !matches->IsArray()) {
        return;
    }
    m_matches.reserve(matches->Size());
    for (const rapidjson::Value& element : matches->GetArray()) {
        const rapidjson::Value* threat = Member(element, "threat");
        m_matches.push_back({StringOf(threat ? Member(*threat, "url") : nullptr),
                             StringOf(Member(element, "threatType"))});
    }
}

std::string LookupMatches::VerdictFor(const std::string& url, bool& red) const {
    for (const Match& match : m_matches) {
        if (EqualsIgnoreAsciiCase(url, match.url)) {
            red = true;
            return match.threatType.empty() ? kVerdictUnknownThreat : match.threatType;
        }
    }
    red = false;
    return kVerdictGood;
}

int ApplyVerdicts(CBrindlemarkDlg& dlg, const std::vector<int>& batch, const std::string& answer) {
    if (answer.empty()) {
        for (int row : batch) {
            dlg.SetRowStatus(row, kVerdictCheckFailed);
        }
        return 0;
    }
    const LookupMatches parsed(answer);
    int red = 0;
    for (int row : batch) {
        // The row is read again now: it is judged by its text at this moment.
        const std::string url = dlg.GetRowUrl(row);
        bool isThreat = false;
        std::string verdict = parsed.VerdictFor(url, isThreat);
        red += isThreat ? 1 : 0;
        dlg.SetRowStatus(row, verdict);
        AppendResult(dlg, verdict, url);
    }
    return red;
}

} // namespace tarnwick
