/*
 * Answers a Web Risk URI search and supplies the query reader and timestamp format that the other
 * Web Risk answers share. The query is read and its key checked first, then the URI count and the
 * threat types, and only then is the index searched. The types found for the URI and its
 * expressions are gathered without duplicates and cut down to those the client asked for. A failed
 * check returns its error answer at once, so the order of the checks decides which error a request
 * with several faults gets.
 */
#include "server/lookup_standin/web_risk_answer.h"

#include "urlexpr/canonical_url.h"
#include "urlexpr/url_expressions.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace tarnwick {
namespace {

// POTENTIALLY_HARMFUL_APPLICATION is absent: a list entry may carry it, but asking for it here
// gets a 400, so it is not reported.
constexpr std::array<std::string_view, 4> kWebRiskTypes = {
    "MALWARE", "SOCIAL_ENGINEERING", "UNWANTED_SOFTWARE", "SOCIAL_ENGINEERING_EXTENDED_COVERAGE"};

// Null means nothing is listed and adds nothing. The order of first discovery is kept, and a type
// listed for both the URI and an expression appears once.
void AddListed(std::vector<std::string>& found, const std::vector<std::string>* listed) {
    if (listed == nullptr) {
        return;
    }
    for (const std::string& type : *listed) {
        if (std::find(found.begin(), found.end(), type) == found.end()) {
            found.push_back(type);
        }
    }
}

std::string JsonString(std::string_view text) {
    // Threat type names and timestamps: letters, digits, '_', '-', ':' only.
    return "\"" + std::string(text) + "\"";
}

} // namespace

std::string Rfc3339Utc(long long seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    // gmtime_r fills this local struct, where gmtime would use a buffer shared between threads. 0
    // seconds gives "1970-01-01T00:00:00Z".
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::variant<WebRiskSearchQuery, LookupAnswer> ReadWebRiskSearchQuery(
    std::string_view rawQuery, std::string_view valueName, std::string_view acceptedKey,
    const std::function<std::optional<LookupAnswer>(const std::string& type)>& refuseType) {
    std::optional<std::vector<QueryParameter>> parameters = ParseQuery(rawQuery);
    if (!parameters) {
        return BadEscapeAnswer();
    }
    WebRiskSearchQuery query;
    std::optional<std::string> key;
    // Errors inside this loop come in the order of the parameters and before the key check, since
    // the key may stand anywhere in the query.
    for (QueryParameter& parameter : *parameters) {
        if (parameter.name == valueName) {
            query.values.push_back(std::move(parameter.value));
        } else if (parameter.name == "threatTypes") {
            if (refuseType) {
                if (std::optional<LookupAnswer> refused = refuseType(parameter.value)) {
                    return *std::move(refused);
                }
            }
            query.threatTypes.push_back(std::move(parameter.value));
        } else if (parameter.name == "key") {
            // The first key counts; later ones are ignored.
            if (!key) {
                key = std::move(parameter.value);
            }
        } else {
            return UnknownParameterAnswer(parameter.name);
        }
    }
    if (auto refused = CheckApiKey(key ? &*key : nullptr, acceptedKey)) {
        return *refused;
    }
    return query;
}

LookupAnswer AnswerUrisSearch(std::string_view rawQuery, std::string_view acceptedKey,
                              const ThreatIndex& threats, long long nowSeconds) {
    // No refuseType is passed, so a wrong threat type is refused below, after the key check and
    // the URI count.
    auto read = ReadWebRiskSearchQuery(rawQuery, "uri", acceptedKey, nullptr);
    if (LookupAnswer* refused = std::get_if<LookupAnswer>(&read)) {
        return *refused;
    }
    const std::vector<std::string>& uris = std::get<WebRiskSearchQuery>(read).values;
    const std::vector<std::string>& asked = std::get<WebRiskSearchQuery>(read).threatTypes;
    if (uris.size() != 1) {
        return InvalidArgumentAnswer("Exactly one uri parameter is required, " +
                                     std::to_string(uris.size()) + " given.");
    }
    if (asked.empty()) {
        return InvalidArgumentAnswer("At least one threatTypes parameter is required.");
    }
    for (const std::string& type : asked) {
        if (std::find(kWebRiskTypes.begin(), kWebRiskTypes.end(), type) == kWebRiskTypes.end()) {
            // At most 60 characters of the sent value are echoed, which bounds the answer's size.
            return InvalidArgumentAnswer("Invalid value at 'threat_types': \"" +
                                         type.substr(0, 60) + "\"");
        }
    }
    std::vector<std::string> listed;
    // The URI is looked up as sent before it is canonicalized, so an exact entry matches even when
    // canonicalization fails.
    AddListed(listed, threats.TypesOf(uris.front()));
    if (const std::optional<CanonicalUrl> canonical = CanonicalizeUrl(uris.front())) {
        for (const std::string& expression : UrlExpressions(*canonical)) {
            AddListed(listed, threats.TypesOfExpression(expression));
        }
    }
    std::string types;
    // The output follows the order of discovery, not that of the request, and a type asked for
    // twice is still reported once.
    for (const std::string& type : listed) {
        if (std::find(asked.begin(), asked.end(), type) != asked.end()) {
            types += (types.empty() ? "" : ",") + JsonString(type);
        }
    }
    if (types.empty()) {
        return {200, "{}", 1, 0};
    }
    return {200,
            "{\"threat\":{\"threatTypes\":[" + types +
                "],\"expireTime\":" + JsonString(Rfc3339Utc(nowSeconds + 300)) + "}}",
            1, 1};
}

} // namespace tarnwick
