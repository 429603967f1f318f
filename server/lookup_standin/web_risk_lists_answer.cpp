/*
 * Builds the answers to Web Risk's list update and full-hash search from the listed hashes. For
 * updates, the hashes are first cut to sorted four-byte prefixes per list; the client's version
 * token then selects the version it holds, and the change from there to the current one is written
 * raw or Rice coded. The hash search finds candidates by their first four bytes, then narrows them
 * by the whole prefix and the types asked for. Both check the whole request before they write any
 * JSON.
 */
#include "server/lookup_standin/web_risk_lists_answer.h"

#include "codec/base64_coder.h"
#include "hashlist/prefix_set.h"
#include "hashlist/rice_decoder.h"
#include "hashlist/threat_lists.h"
#include "server/lookup_standin/local_list_answer.h"
#include "server/lookup_standin/web_risk_answer.h"

#include <algorithm>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tarnwick {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Used for the hashes found and for the negative answer alike.
constexpr long long kExpireSeconds = 300;

// The index serves both as the slot in ListPrefixes and as the list number in ListVersions, so the
// two must keep the order of kWebRiskLists.
std::optional<std::size_t> WebRiskListIndex(std::string_view type) {
    for (std::size_t i = 0; i < hashlist::kWebRiskLists.size(); ++i) {
        if (hashlist::kWebRiskLists[i].threatType == type) {
            return i;
        }
    }
    return std::nullopt;
}

// URL-safe Base64 differs from the standard alphabet in two characters, so mapping '-' to '+' and
// '_' to '/' lets one decoder read both. Standard input passes through unchanged.
std::optional<std::string> DecodeAnyBase64(std::string text) {
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    return DecodeBase64Strict(text);
}

// The length is passed along because the bytes are binary and may hold zeros, at which a C string
// would end.
void WriteBytes(JsonWriter& w, std::string_view bytes) {
    CBase64Coder coder;
    const std::string text = coder.Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

void WriteText(JsonWriter& w, std::string_view text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Fields at zero are left out, as proto3 JSON does with defaults, and a reader takes a missing
// firstValue as 0. Without coded entries the parameter, count and data are dropped together,
// leaving at most firstValue.
void WriteRice(JsonWriter& w, const char* name, const hashlist::RiceEncoded& rice) {
    w.Key(name);
    w.StartObject();
    if (rice.firstValue != 0) {
        w.Key("firstValue");
        // int64 in proto3 JSON is a string.
        WriteText(w, std::to_string(rice.firstValue));
    }
    if (rice.entriesCount != 0) {
        w.Key("riceParameter");
        w.Int(rice.riceParameter);
        w.Key("entryCount");
        w.Uint(rice.entriesCount);
        w.Key("encodedData");
        WriteBytes(w, rice.encodedData);
    }
    w.EndObject();
}

} // namespace

ListPrefixes WebRiskPrefixes(const ListedHashes& hashes) {
    ListPrefixes lists;
    for (const FullHashListing& listing : hashes.fullHashes) {
        for (const FullHashType& type : listing.details) {
            // A hash listed under several types goes into each matching slot; a type without a Web
            // Risk list is passed over.
            if (const auto i = WebRiskListIndex(type.threatType)) {
                lists[*i].push_back(hashlist::PrefixFromBytes(listing.fullHash));
            }
        }
    }
    for (std::vector<std::uint32_t>& list : lists) {
        // unique drops only neighbouring duplicates, so the sort must come first: {7, 3, 7}
        // becomes {3, 7, 7} and then {3, 7}. Different full hashes that share their first four
        // bytes end as one prefix.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return lists;
}

LookupAnswer AnswerComputeDiff(std::string_view rawQuery, std::string_view acceptedKey,
                               const ListVersions& versions, std::chrono::seconds wait,
                               long long nowSeconds) {
    std::optional<std::vector<QueryParameter>> parameters = ParseQuery(rawQuery);
    if (!parameters) {
        return BadEscapeAnswer();
    }
    std::vector<std::string> types;
    std::optional<std::string> token;
    std::optional<std::string> key;
    bool rice = false;
    for (QueryParameter& parameter : *parameters) {
        if (parameter.name == "threatType") {
            types.push_back(std::move(parameter.value));
        } else if (parameter.name == "versionToken" && !token) {
            token = std::move(parameter.value);
        } else if (parameter.name == "constraints.supportedCompressions") {
            // One RICE anywhere among the repeated values selects Rice coding. RAW is accepted but
            // changes nothing, since raw is what a request without this parameter gets.
            if (parameter.value == "RICE") {
                rice = true;
            } else if (parameter.value != "RAW") {
                return InvalidArgumentAnswer(
                    "Invalid value at 'constraints.supported_compressions'");
            }
        } else if (parameter.name == "constraints.maxDiffEntries" ||
                   parameter.name == "constraints.maxDatabaseEntries") {
            // Named here so that clients which send these limits are not refused for an unknown
            // parameter.
            continue;
        } else if (parameter.name == "key") {
            if (!key) {
                key = std::move(parameter.value);
            }
        } else {
            return UnknownParameterAnswer(parameter.name);
        }
    }
    // Checked after the loop because the key may come last; a bad parameter is therefore reported
    // before a bad key.
    if (auto refused = CheckApiKey(key ? &*key : nullptr, acceptedKey)) {
        return *refused;
    }
    // The size is tested first, since front() needs an element.
    if (types.size() != 1 || !WebRiskListIndex(types.front())) {
        return InvalidArgumentAnswer("Exactly one valid threat_type is required.");
    }
    const std::size_t list = *WebRiskListIndex(types.front());
    // Stays null when no token was sent, which asks ChangeBetween for a change from nothing.
    const ListVersion* held = nullptr;
    if (token) {
        const std::optional<std::string> bytes = DecodeAnyBase64(*token);
        // Only a token that is not Base64 is an error. One that decodes but names no remembered
        // version leads to a RESET, so a client with an old token can recover.
        if (!bytes) {
            return InvalidArgumentAnswer("Invalid value at 'version_token'");
        }
        held = versions.Find(list, *bytes);
    }
    const ListVersion& current = versions.Current(list);
    const ListChange change = ChangeBetween(held, current);

    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("responseType");
    WriteText(w, change.partial ? "DIFF" : "RESET");
    // Empty parts are left out altogether. With neither additions nor removals, the answer still
    // carries the token, checksum and next update time.
    if (!change.additions.empty()) {
        w.Key("additions");
        w.StartObject();
        if (rice) {
            const auto encoded =
                hashlist::EncodeRicePrefixes(change.additions, RiceParameterFor(change.additions),
                                             hashlist::RiceOrder::LittleEndian);
            WriteRice(w, "riceHashes", *encoded);
        } else {
            // All prefixes share one size, so one rawHashes entry holds them end to end: three
            // prefixes make 12 bytes, or 16 Base64 characters.
            std::string bytes;
            for (const std::uint32_t prefix : change.additions) {
                bytes += hashlist::PrefixBytes(prefix);
            }
            w.Key("rawHashes");
            w.StartArray();
            w.StartObject();
            w.Key("prefixSize");
            w.Int(4);
            w.Key("rawHashes");
            WriteBytes(w, bytes);
            w.EndObject();
            w.EndArray();
        }
        w.EndObject();
    }
    if (!change.removals.empty()) {
        w.Key("removals");
        w.StartObject();
        if (rice) {
            // Removals are positions in a list, not hash bytes, so they are coded as plain numbers
            // with no byte order to choose.
            const auto encoded =
                hashlist::EncodeRiceValues(change.removals, RiceParameterFor(change.removals));
            WriteRice(w, "riceIndices", *encoded);
        } else {
            w.Key("rawIndices");
            w.StartObject();
            w.Key("indices");
            w.StartArray();
            for (const std::uint32_t index : change.removals) {
                w.Uint(index);
            }
            w.EndArray();
            w.EndObject();
        }
        w.EndObject();
    }
    w.Key("newVersionToken");
    // The client sends this text back as versionToken, where DecodeAnyBase64 restores the bytes
    // that Find looks up.
    WriteBytes(w, current.version);
    w.Key("checksum");
    w.StartObject();
    w.Key("sha256");
    WriteBytes(w, current.checksum);
    w.EndObject();
    w.Key("recommendedNextDiff");
    // With a wait of 1800 s, a request at 12:00:00 is told to come back at 12:30:00.
    WriteText(w, Rfc3339Utc(nowSeconds + wait.count()));
    w.EndObject();
    return LookupAnswer{200, std::string(buffer.GetString(), buffer.GetSize()), 1,
                        change.additions.size() + change.removals.size()};
}

LookupAnswer AnswerWebRiskHashesSearch(std::string_view rawQuery, std::string_view acceptedKey,
                                       const ListedHashes& hashes, long long nowSeconds) {
    // The callback runs while the query is read, so an unknown threat type is refused before the
    // key is checked.
    auto read = ReadWebRiskSearchQuery(rawQuery, "hashPrefix", acceptedKey,
                                       [](const std::string& type) -> std::optional<LookupAnswer> {
                                           if (!WebRiskListIndex(type)) {
                                               return InvalidArgumentAnswer(
                                                   "Invalid value at 'threat_types'");
                                           }
                                           return std::nullopt;
                                       });
    if (LookupAnswer* refused = std::get_if<LookupAnswer>(&read)) {
        return *refused;
    }
    const std::vector<std::string>& prefixes = std::get<WebRiskSearchQuery>(read).values;
    const std::vector<std::string>& asked = std::get<WebRiskSearchQuery>(read).threatTypes;
    if (asked.empty()) {
        return InvalidArgumentAnswer("At least one threat_type is required.");
    }
    // No prefix, or more than one, gives nullopt and so gets the same refusal as bad Base64.
    const std::optional<std::string> prefix =
        prefixes.size() == 1 ? DecodeAnyBase64(prefixes.front()) : std::nullopt;
    // The lookup below needs four whole bytes, and a SHA-256 hash has no more than 32.
    if (!prefix || prefix->size() < 4 || prefix->size() > 32) {
        return InvalidArgumentAnswer("hash_prefix must be one prefix of 4 to 32 bytes.");
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    std::size_t matches = 0;
    // The lookup compares only the first four bytes. For a six-byte prefix it can also return
    // hashes that differ in the fifth or sixth, which the starts_with test drops.
    for (const FullHashListing& listing :
         hashes.WithPrefix(hashlist::PrefixFromBytes(prefix->substr(0, 4)))) {
        if (!listing.fullHash.starts_with(*prefix)) {
            continue;
        }
        std::vector<std::string_view> types;
        for (const FullHashType& type : listing.details) {
            if (std::find(asked.begin(), asked.end(), type.threatType) != asked.end()) {
                types.push_back(type.threatType);
            }
        }
        // Decided before anything is written for this hash, so a hash listed only under other
        // types leaves no entry with empty threatTypes.
        if (types.empty()) {
            continue;
        }
        // The array is opened at the first match and closed after the loop under the same count,
        // so an answer without matches has no "threats" key.
        if (matches++ == 0) {
            w.Key("threats");
            w.StartArray();
        }
        w.StartObject();
        w.Key("threatTypes");
        w.StartArray();
        for (const std::string_view type : types) {
            WriteText(w, type);
        }
        w.EndArray();
        w.Key("hash");
        WriteBytes(w, listing.fullHash);
        w.Key("expireTime");
        WriteText(w, Rfc3339Utc(nowSeconds + kExpireSeconds));
        w.EndObject();
    }
    if (matches > 0) {
        w.EndArray();
    }
    // Written with or without matches, so the client also learns how long it may remember that
    // other hashes under this prefix are unlisted.
    w.Key("negativeExpireTime");
    WriteText(w, Rfc3339Utc(nowSeconds + kExpireSeconds));
    w.EndObject();
    return LookupAnswer{200, std::string(buffer.GetString(), buffer.GetSize()), 1, matches};
}

} // namespace tarnwick
