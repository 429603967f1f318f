/*
 * Answers threat lookups from an in-memory index, and supplies the query parsing, key check and
 * error bodies that the local-list answers use too. A find request passes through
 * AnswerFindRequest to AnswerThreatMatches, where RequestReader checks the JSON and each URL is
 * looked up by its exact text. AnswerUrlsSearch takes its URLs from the query string and looks
 * them up by exact text or by expression. ThreatIndex holds one map for each way of looking up.
 * Both kinds of answer open their JSON at the first hit, so a request that finds nothing gets a
 * plain "{}".
 */
#include "server/lookup_standin/lookup_answer.h"

#include "server/lookup_standin/listed_hashes.h"
#include "urlexpr/url_expressions.h"

#include <algorithm>
#include <array>
#include <optional>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tarnwick {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Put before a message or enum name in error texts, so "ThreatEntry" is reported with this whole
// prefix in front.
constexpr std::string_view kTypePrefix = "type.googleapis.com/google.safebrowsing.v4.";

// The names ReadEnumList accepts, compared exactly and with letter case. The unspecified values
// are accepted as well.
constexpr std::array<std::string_view, 5> kThreatTypes = {"THREAT_TYPE_UNSPECIFIED", "MALWARE",
                                                          "SOCIAL_ENGINEERING", "UNWANTED_SOFTWARE",
                                                          "POTENTIALLY_HARMFUL_APPLICATION"};
constexpr std::array<std::string_view, 9> kPlatformTypes = {"PLATFORM_TYPE_UNSPECIFIED",
                                                            "WINDOWS",
                                                            "LINUX",
                                                            "ANDROID",
                                                            "OSX",
                                                            "IOS",
                                                            "ANY_PLATFORM",
                                                            "ALL_PLATFORMS",
                                                            "CHROME"};
constexpr std::array<std::string_view, 3> kThreatEntryTypes = {"THREAT_ENTRY_TYPE_UNSPECIFIED",
                                                               "URL", "EXECUTABLE"};

// Compared with the raw request URL, so both schemes have to be listed, and another spelling of
// the same address does not match.
constexpr std::string_view kApiTestPrefixes[] = {"http://testsafebrowsing.appspot.com/apiv4/",
                                                 "https://testsafebrowsing.appspot.com/apiv4/"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The length comes from the value, so a string with a zero byte inside is kept whole. The value
// must be a string; callers test that first, except for member names, which JSON requires to be
// strings.
std::string_view View(const rapidjson::Value& v) {
    return {v.GetString(), v.GetStringLength()};
}

void Write(JsonWriter& w, std::string_view s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// A short rendering of a rejected value for an error message; containers are not walked,
// so a deeply nested value cannot exhaust the stack.
std::string Describe(const rapidjson::Value& v) {
    if (v.IsString()) {
        rapidjson::StringBuffer buffer;
        JsonWriter w(buffer);
        // The cut to 200 bytes is made before escaping, so the closing quote is still written; the
        // escaped text may come out longer than that.
        Write(w, View(v).substr(0, 200));
        return buffer.GetString();
    }
    if (v.IsObject()) {
        return "{...}";
    }
    if (v.IsArray()) {
        return "[...]";
    }
    // Objects, arrays and strings have returned above, so just numbers, true, false and null are
    // written here.
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    v.Accept(w);
    return buffer.GetString();
}

// The fields of the request, read and checked the way the real service's JSON mapping
// does: camelCase or snake_case names, null meaning absent, unknown names rejected.
struct Request {
    std::vector<std::string> threatTypes;      // without repeats, in request order
    std::vector<std::string> platformTypes;    // in request order
    // These point into the parsed document and own nothing, so the document must outlive the
    // request.
    std::vector<const rapidjson::Value*> urls; // one per entry; null when it has no "url"
};

// Each reading method returns an empty optional when its part is fine and the message otherwise,
// and callers pass the first message straight up. The order of members in the JSON therefore
// decides which of several errors is reported. On an error the request may be partly filled and is
// not to be used.
class RequestReader {
public:
    // Empty optional on success; the error message otherwise.
    std::optional<std::string> Read(const rapidjson::Value& root, Request& out) {
        if (!root.IsObject()) {
            return std::string("Invalid JSON payload received. Root element must be a message.");
        }
        for (const auto& m : root.GetObject()) {
            const std::string_view name = View(m.name);
            if (m.value.IsNull()) {
                continue;
            }
            if (name == "client") {
                if (auto e = ReadClient(m.value)) {
                    return e;
                }
            } else if (name == "threatInfo" || name == "threat_info") {
                if (auto e = ReadThreatInfo(m.value, out)) {
                    return e;
                }
            } else {
                return UnknownName(name, "");
            }
        }
        return std::nullopt;
    }

private:
    // An empty place leaves out the "at" part. For a member "x" inside client the text ends:
    // Unknown name "x" at 'client': Cannot find field.
    static std::string UnknownName(std::string_view name, std::string_view at) {
        std::string message = "Invalid JSON payload received. Unknown name \"";
        message.append(name).append("\"");
        if (!at.empty()) {
            message.append(" at '").append(at).append("'");
        }
        return message + ": Cannot find field.";
    }

    // The places passed in use the snake_case names, whichever spelling the request used.
    static std::string InvalidValue(const std::string& at, std::string_view type,
                                    const rapidjson::Value& v) {
        return "Invalid value at '" + at + "' (" + std::string(type) + "), " + Describe(v);
    }

    static std::string MessageType(std::string_view name) {
        return std::string(kTypePrefix) + std::string(name);
    }

    // The client is checked for shape and then dropped: no answer depends on its id or version,
    // and neither member is required.
    std::optional<std::string> ReadClient(const rapidjson::Value& client) {
        if (!client.IsObject()) {
            return InvalidValue("client", MessageType("ClientInfo"), client);
        }
        for (const auto& m : client.GetObject()) {
            const std::string_view name = View(m.name);
            if (name == "clientId" || name == "client_id") {
                if (!m.value.IsString() && !m.value.IsNull()) {
                    return InvalidValue("client.client_id", "TYPE_STRING", m.value);
                }
            } else if (name == "clientVersion" || name == "client_version") {
                if (!m.value.IsString() && !m.value.IsNull()) {
                    return InvalidValue("client.client_version", "TYPE_STRING", m.value);
                }
            } else {
                return UnknownName(name, "client");
            }
        }
        return std::nullopt;
    }

    // Checks a list of enum names and appends them to out. An error names the position, such as
    // threat_info.threat_types[1] for the second item. Since out is added to and not replaced,
    // lists given under both spellings of a field are joined.
    template <size_t N>
    static std::optional<std::string> ReadEnumList(const rapidjson::Value& list,
                                                   const std::string& at, std::string_view type,
                                                   const std::array<std::string_view, N>& names,
                                                   std::vector<std::string>& out, bool unique) {
        if (!list.IsArray()) {
            return InvalidValue(at, MessageType(type), list);
        }
        for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
            const rapidjson::Value& item = list[i];
            // The string test must come first, because View needs a string value.
            if (!item.IsString() || !Contains(names, View(item))) {
                return InvalidValue(at + "[" + std::to_string(i) + "]", MessageType(type), item);
            }
            // With unique set, an item is compared with all that out holds already, so MALWARE
            // given twice yields one match per URL and not two.
            if (!unique || !Contains(out, View(item))) {
                out.emplace_back(View(item));
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> ReadEntries(const rapidjson::Value& list, Request& out) {
        const std::string at = "threat_info.threat_entries";
        if (!list.IsArray()) {
            return InvalidValue(at, MessageType("ThreatEntry"), list);
        }
        out.urls.reserve(list.Size());
        for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
            const rapidjson::Value& entry = list[i];
            const std::string here = at + "[" + std::to_string(i) + "]";
            if (!entry.IsObject()) {
                return InvalidValue(here, MessageType("ThreatEntry"), entry);
            }
            // Stays null for an entry without a url. The null is stored all the same, so the entry
            // still counts toward the limit and in the total reported with the answer.
            const rapidjson::Value* url = nullptr;
            for (const auto& m : entry.GetObject()) {
                const std::string_view name = View(m.name);
                // A hash or digest is accepted and must be a string, but its value is not kept:
                // entries are matched by url alone.
                if (name != "url" && name != "hash" && name != "digest") {
                    return UnknownName(name, here);
                }
                if (m.value.IsNull()) {
                    continue;
                }
                if (!m.value.IsString()) {
                    return InvalidValue(here + "." + std::string(name),
                                        name == "url" ? "TYPE_STRING" : "TYPE_BYTES", m.value);
                }
                // If url is given more than once in an entry, the last one that is not null is
                // used.
                if (name == "url") {
                    url = &m.value;
                }
            }
            out.urls.push_back(url);
        }
        return std::nullopt;
    }

    std::optional<std::string> ReadThreatInfo(const rapidjson::Value& info, Request& out) {
        if (!info.IsObject()) {
            return InvalidValue("threat_info", MessageType("ThreatInfo"), info);
        }
        for (const auto& m : info.GetObject()) {
            const std::string_view name = View(m.name);
            std::optional<std::string> error;
            // Receives the threat entry types, which are checked against the known names but have
            // no effect on the answer.
            std::vector<std::string> ignored;
            if (m.value.IsNull()) {
                continue;
            }
            if (name == "threatTypes" || name == "threat_types") {
                error = ReadEnumList(m.value, "threat_info.threat_types", "ThreatType",
                                     kThreatTypes, out.threatTypes, true);
            } else if (name == "platformTypes" || name == "platform_types") {
                error = ReadEnumList(m.value, "threat_info.platform_types", "PlatformType",
                                     kPlatformTypes, out.platformTypes, false);
            } else if (name == "threatEntryTypes" || name == "threat_entry_types") {
                error = ReadEnumList(m.value, "threat_info.threat_entry_types", "ThreatEntryType",
                                     kThreatEntryTypes, ignored, false);
            } else if (name == "threatEntries" || name == "threat_entries") {
                error = ReadEntries(m.value, out);
            } else {
                error = UnknownName(name, "threat_info");
            }
            if (error) {
                return error;
            }
        }
        return std::nullopt;
    }
};

// The entry type is fixed because only URLs are ever looked up here. The platform is echoed from
// the request or the test URL, since the index records none.
void WriteMatch(JsonWriter& w, std::string_view threatType, std::string_view platformType,
                std::string_view url) {
    w.StartObject();
    w.Key("threatType");
    Write(w, threatType);
    w.Key("platformType");
    Write(w, platformType);
    w.Key("threatEntryType");
    w.String("URL");
    w.Key("threat");
    w.StartObject();
    w.Key("url");
    Write(w, url);
    w.EndObject();
    w.Key("cacheDuration");
    w.String("300s");
    w.EndObject();
}

// For Google's API test URLs ".../apiv4/PLATFORM/THREAT_TYPE/URL/": the platform and threat
// type they stand for, when the request asks for both.
std::optional<std::pair<std::string_view, std::string_view>> ApiTestMatch(std::string_view url,
                                                                          const Request& request) {
    for (std::string_view prefix : kApiTestPrefixes) {
        if (!url.starts_with(prefix)) {
            continue;
        }
        std::string_view rest = url.substr(prefix.size());
        const size_t slash1 = rest.find('/');
        // For "ANY_PLATFORM/MALWARE/URL/" the slashes are at 12 and 20, which gives the platform,
        // the type and the required "URL/" at the end. The test for missing slashes comes before
        // the substr in the same condition, which needs a valid position.
        const size_t slash2 = rest.find('/', slash1 == std::string_view::npos ? 0 : slash1 + 1);
        if (slash1 == std::string_view::npos || slash2 == std::string_view::npos ||
            rest.substr(slash2 + 1) != "URL/") {
            return std::nullopt;
        }
        const std::string_view platform = rest.substr(0, slash1);
        const std::string_view type = rest.substr(slash1 + 1, slash2 - slash1 - 1);
        // Both parts must be among those the request asked for. The views returned point into the
        // url, so they last only as long as its text is unchanged.
        if (Contains(request.platformTypes, platform) && Contains(request.threatTypes, type)) {
            return std::make_pair(platform, type);
        }
    }
    return std::nullopt;
}

// The two zeros are the entry and match counts: a refused request reports none of either.
LookupAnswer ErrorAnswer(std::string_view message) {
    return {400, GoogleErrorBody(400, message, "INVALID_ARGUMENT"), 0, 0};
}

void AddType(std::vector<std::string>& types, const std::string& type) {
    if (!Contains(types, type)) {
        types.push_back(type);
    }
}

// The pointer leads into the map itself and nothing is copied; null means the key is not there, so
// a lookup adds no empty entry as operator[] would.
const std::vector<std::string>*
Find(const std::unordered_map<std::string, std::vector<std::string>>& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

} // namespace

// Each threat is filed under its exact text and, if it can be read as a URL, under its expression.
// An unreadable entry can thus still be found by exact text. Entries that share an expression are
// merged, and their types keep the order in which they were first listed, without repeats.
ThreatIndex::ThreatIndex(const std::vector<Threat>& threats) {
    for (const Threat& threat : threats) {
        AddType(m_types[threat.url], threat.type);
        if (std::optional<std::string> expression = ListedExpression(threat.url)) {
            AddType(m_expressionTypes[*expression], threat.type);
        }
    }
}

const std::vector<std::string>* ThreatIndex::TypesOf(const std::string& url) const {
    return Find(m_types, url);
}

const std::vector<std::string>*
ThreatIndex::TypesOfExpression(const std::string& expression) const {
    return Find(m_expressionTypes, expression);
}

LookupAnswer BadEscapeAnswer() {
    return ErrorAnswer("Invalid query string: a '%' is not followed by two hexadecimal digits.");
}

LookupAnswer UnknownParameterAnswer(std::string_view name) {
    rapidjson::StringBuffer quoted;
    JsonWriter w(quoted);
    // The JSON writer adds the quotes and escapes the name, so quotes or control characters in it
    // cannot garble the message.
    Write(w, name.substr(0, 200));
    return ErrorAnswer("Invalid JSON payload received. Unknown name " +
                       std::string(quoted.GetString()) + ": Cannot bind query parameter.");
}

LookupAnswer InvalidArgumentAnswer(std::string_view message) {
    return ErrorAnswer(message);
}

// Splits at '&', then at the first '=', and decodes last, so an encoded "%26" or "%3D" stays part
// of a value. Order and repeats are kept for the callers to judge, and one bad escape fails the
// whole query.
std::optional<std::vector<QueryParameter>> ParseQuery(std::string_view rawQuery) {
    std::vector<QueryParameter> parameters;
    size_t pos = 0;
    // The last pair moves pos one past the size, which ends the loop. For "a=1&&b" pos goes 0, 4,
    // 5, 7: the empty pair is skipped, and b gets an empty value because it has no '='.
    while (pos <= rawQuery.size()) {
        size_t amp = rawQuery.find('&', pos);
        if (amp == std::string_view::npos) {
            amp = rawQuery.size();
        }
        const std::string_view pair = rawQuery.substr(pos, amp - pos);
        pos = amp + 1;
        if (pair.empty()) {
            continue;
        }
        // Splitting at the first '=' leaves later ones in the value, so Base64 padding survives
        // unescaped.
        const size_t eq = pair.find('=');
        std::optional<std::string> name = PercentDecode(pair.substr(0, eq));
        std::optional<std::string> value =
            PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name || !value) {
            return std::nullopt;
        }
        parameters.push_back({std::move(*name), std::move(*value)});
    }
    return parameters;
}

// The code appears both as a number in this body and as the HTTP status of the answer, so callers
// must pass the same one to both.
std::string GoogleErrorBody(int code, std::string_view message, std::string_view status) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("error");
    w.StartObject();
    w.Key("code");
    w.Int(code);
    w.Key("message");
    Write(w, message);
    w.Key("status");
    Write(w, status);
    w.EndObject();
    w.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

std::string GoogleErrorBodyForStatus(int code) {
    struct Known {
        int code;
        std::string_view status;
        std::string_view message;
    };
    static constexpr Known known[] = {
        {400, "INVALID_ARGUMENT", "Request contains an invalid argument."},
        {401, "UNAUTHENTICATED", "Request is missing required authentication credential."},
        {403, "PERMISSION_DENIED", "The caller does not have permission"},
        {404, "NOT_FOUND", "Requested entity was not found."},
        {409, "ABORTED", "The operation was aborted."},
        {429, "RESOURCE_EXHAUSTED", "Resource has been exhausted (e.g. check quota)."},
        {499, "CANCELLED", "The operation was cancelled."},
        {500, "INTERNAL", "Internal error encountered."},
        {501, "UNIMPLEMENTED", "Operation is not implemented, or supported, or enabled."},
        {503, "UNAVAILABLE", "The service is currently unavailable."},
        {504, "DEADLINE_EXCEEDED", "Deadline expired before operation could complete."},
    };
    for (const Known& k : known) {
        if (k.code == code) {
            return GoogleErrorBody(code, k.message, k.status);
        }
    }
    // Codes outside the table keep their number but get the status UNKNOWN, so there is a body for
    // every code.
    return GoogleErrorBody(code, "Unknown error.", "UNKNOWN");
}

// Parses and checks the whole body before any lookup, so the answer is either one error or
// complete matches. A body without threat entries is not an error and yields "{}".
LookupAnswer AnswerThreatMatches(std::string_view body, const ThreatIndex& threats) {
    rapidjson::Document doc;
    // Iterative parsing keeps a deeply nested body from exhausting the stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    if (doc.HasParseError()) {
        return ErrorAnswer("Invalid JSON payload received. " +
                           std::string(rapidjson::GetParseError_En(doc.GetParseError())) +
                           " (at byte " + std::to_string(doc.GetErrorOffset()) + ")");
    }
    Request request;
    if (auto error = RequestReader().Read(doc, request)) {
        return ErrorAnswer(*error);
    }
    // Counts all entries, those without a url included, once the request has been read without
    // error.
    if (request.urls.size() > kMaxThreatEntries) {
        return ErrorAnswer("Too many threat entries: " + std::to_string(request.urls.size()) +
                           " given, at most " + std::to_string(kMaxThreatEntries) +
                           " are allowed.");
    }

    // The index knows no platforms, so a match names the first one requested, or ANY_PLATFORM when
    // the request gives none.
    const std::string_view platform = request.platformTypes.empty()
                                          ? std::string_view("ANY_PLATFORM")
                                          : std::string_view(request.platformTypes.front());
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    size_t matches = 0;
    std::string url;
    for (const rapidjson::Value* entry : request.urls) {
        if (entry == nullptr) {
            continue;
        }
        url.assign(entry->GetString(), entry->GetStringLength());
        // Must run once before each WriteMatch: it counts the match and, on the first, opens the
        // object and array that the matches go into.
        const auto open = [&] {
            if (matches++ == 0) {
                w.StartObject();
                w.Key("matches");
                w.StartArray();
            }
        };
        // A listed URL is settled here even if none of its types was asked for; the test URLs are
        // tried only when the list does not hold the text.
        if (const std::vector<std::string>* listed = threats.TypesOf(url)) {
            // Follows the request's order of types. A URL listed under two requested types gives
            // two matches, and one asked for without any threat types gives none.
            for (const std::string& type : request.threatTypes) {
                if (Contains(*listed, type)) {
                    open();
                    WriteMatch(w, type, platform, url);
                }
            }
        } else if (auto test = ApiTestMatch(url, request)) {
            open();
            WriteMatch(w, test->second, test->first, url);
        }
    }
    // Without a match, open has not run and the buffer is empty, so there is nothing to close and
    // the body is given directly.
    if (matches == 0) {
        return {200, "{}", request.urls.size(), 0};
    }
    w.EndArray();
    w.EndObject();
    return {200, std::string(buffer.GetString(), buffer.GetSize()), request.urls.size(), matches};
}

// A null pointer means no key was sent and gives 403, while a key that differs, an empty one
// included, gives 400. An empty optional lets the request go on.
std::optional<LookupAnswer> CheckApiKey(const std::string* key, std::string_view accepted) {
    if (key == nullptr) {
        return LookupAnswer{
            403,
            GoogleErrorBody(
                403,
                "Method doesn't allow unregistered callers (callers without established "
                "identity). Please use API Key or other form of API consumer identity to call "
                "this API.",
                "PERMISSION_DENIED"),
            0, 0};
    }
    if (*key != accepted) {
        return LookupAnswer{400,
                            GoogleErrorBody(400, "API key not valid. Please pass a valid API key.",
                                            "INVALID_ARGUMENT"),
                            0, 0};
    }
    return std::nullopt;
}

// The key is checked before the body is looked at, so a refused caller learns nothing about errors
// in its JSON.
LookupAnswer AnswerFindRequest(const std::string* key, std::string_view body,
                               std::string_view acceptedKey, const ThreatIndex& threats) {
    if (auto refused = CheckApiKey(key, acceptedKey)) {
        return *refused;
    }
    return AnswerThreatMatches(body, threats);
}

// Turns each "%XY" into one byte and leaves all else as it is: a '+' stays a '+', which Base64
// values in a query need. The result is raw bytes and may contain zeros.
std::optional<std::string> PercentDecode(std::string_view text) {
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text. In "%41" the last index is 2 and passes, giving 4
        // * 16 + 1 = 65, the letter A; in "%4" it does not, and the text is refused.
        const int high = i + 2 < text.size() ? hex(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    return out;
}

LookupAnswer AnswerUrlsSearch(std::string_view rawQuery, std::string_view acceptedKey,
                              const ThreatIndex& threats, UrlMatching matching) {
    std::vector<std::string> urls;
    std::optional<std::string> key;
    std::vector<std::string> alts;
    std::optional<std::vector<QueryParameter>> parameters = ParseQuery(rawQuery);
    if (!parameters) {
        return BadEscapeAnswer();
    }
    // An unknown parameter is refused inside the loop, so it is reported ahead of a missing or
    // wrong key. The limits on the URLs are applied after the key check.
    for (QueryParameter& parameter : *parameters) {
        if (parameter.name == "urls") {
            urls.push_back(std::move(parameter.value));
        } else if (parameter.name == "key") {
            // The first key counts, as in the local-list queries.
            if (!key) {
                key = std::move(parameter.value);
            }
        } else if (parameter.name == "alt") {
            alts.push_back(std::move(parameter.value));
        } else {
            return UnknownParameterAnswer(parameter.name);
        }
    }
    if (auto refused = CheckApiKey(key ? &*key : nullptr, acceptedKey)) {
        return *refused;
    }
    for (const std::string& alt : alts) {
        if (alt != "json") {
            return ErrorAnswer("Invalid value for the alt parameter: only json is supported.");
        }
    }
    if (urls.empty()) {
        return ErrorAnswer("Invalid argument: at least one urls parameter is required.");
    }
    if (urls.size() > kMaxSearchUrls) {
        return ErrorAnswer("Too many urls: " + std::to_string(urls.size()) + " given, at most " +
                           std::to_string(kMaxSearchUrls) + " are allowed.");
    }

    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    std::vector<std::string> reported;
    // Writes one threat unless it is unlisted or already written. The reported names serve as the
    // duplicate check, as the sign that the array is open, and as the match count. Two URLs on one
    // listed host lead to the same expression, so that expression is written once.
    const auto report = [&](const std::string& named, const std::vector<std::string>* listed) {
        if (listed == nullptr || Contains(reported, named)) {
            return;
        }
        if (reported.empty()) {
            w.StartObject();
            w.Key("threats");
            w.StartArray();
        }
        reported.push_back(named);
        w.StartObject();
        w.Key("url");
        Write(w, named);
        w.Key("threatTypes");
        w.StartArray();
        for (const std::string& type : *listed) {
            Write(w, type);
        }
        w.EndArray();
        w.EndObject();
    };
    for (const std::string& url : urls) {
        // Exact mode names the URL as it was sent; the other mode names the listed expression that
        // it led to, so one URL can give several threats.
        if (matching == UrlMatching::Exact) {
            report(url, threats.TypesOf(url));
            continue;
        }
        // A URL that cannot be canonicalized is no error: it adds no threat but still counts among
        // the URLs asked.
        if (const std::optional<CanonicalUrl> canonical = CanonicalizeUrl(url)) {
            for (const std::string& expression : UrlExpressions(*canonical)) {
                report(expression, threats.TypesOfExpression(expression));
            }
        }
    }
    // Nothing was reported, so the writer was not started; the cache duration is left out as well.
    if (reported.empty()) {
        return {200, "{}", urls.size(), 0};
    }
    // Closes what the first report opened; the cache duration follows the array in the same
    // object.
    w.EndArray();
    w.Key("cacheDuration");
    w.String("300s");
    w.EndObject();
    return {200, std::string(buffer.GetString(), buffer.GetSize()), urls.size(), reported.size()};
}

} // namespace tarnwick
