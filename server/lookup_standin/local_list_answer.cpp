/*
 * Answers the three local-list queries along one path: ReadQuery splits and checks the shared
 * parameters, the endpoint checks its own, then a protobuf message and the matching JSON text are
 * built together. Encoded picks which of the two forms becomes the body. BuildHashList is the
 * common core of the two list endpoints, so a list gets the same answer whether it is asked for
 * alone or in a batch. Past the name check, a list is known by its index in
 * hashlist::kThreatLists. A refusal is returned at once, before any of the answer is built.
 */
#include "server/lookup_standin/local_list_answer.h"

#include "codec/base64_coder.h"
#include "hashlist/prefix_set.h"
#include "hashlist/rice_decoder.h"
#include "hashlist/safebrowsing_v5.pb.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tarnwick {
namespace {

namespace wire = hashlist::wire;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr std::int64_t kCacheSeconds = 300;

void Write(JsonWriter& w, std::string_view s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// JSON has no byte type, so hashes, versions, checksums and Rice data go out as Base64 text; the
// protobuf form carries the same bytes raw.
void WriteBase64(JsonWriter& w, const std::string& bytes) {
    CBase64Coder coder;
    Write(w, coder.Encode(bytes.data(), static_cast<std::int32_t>(bytes.size())));
}

// proto3 JSON writes a duration as seconds followed by "s", so 300 becomes "300s"; only the whole
// seconds are read here.
void WriteDuration(JsonWriter& w, const wire::Duration& duration) {
    Write(w, std::to_string(duration.seconds()) + "s");
}

// The parameters every v5 local-list query shares, and those named in `own`, in order.
struct Query {
    // Unset means there was no key parameter at all, which CheckApiKey answers differently from an
    // empty or wrong key.
    std::optional<std::string> key;
    bool proto = false;
    std::vector<QueryParameter> own;
};

// Reads the query and makes the checks every endpoint shares; an answer when it refuses.
std::optional<LookupAnswer> ReadQuery(std::string_view rawQuery, std::string_view acceptedKey,
                                      std::initializer_list<std::string_view> ownNames,
                                      Query& query) {
    std::optional<std::vector<QueryParameter>> parameters = ParseQuery(rawQuery);
    if (!parameters) {
        return BadEscapeAnswer();
    }
    // Collected now and checked after the key, so a request with both a bad key and a bad alt is
    // refused for its key.
    std::vector<std::string> alts;
    for (QueryParameter& parameter : *parameters) {
        if (parameter.name == "key") {
            // The first key counts; later ones are dropped.
            if (!query.key) {
                query.key = std::move(parameter.value);
            }
        } else if (parameter.name == "alt") {
            alts.push_back(std::move(parameter.value));
        } else if (std::find(ownNames.begin(), ownNames.end(), parameter.name) != ownNames.end()) {
            query.own.push_back(std::move(parameter));
        } else {
            // This comes ahead of the key check, so a request with an unknown parameter and no key
            // gets the 400 and not the 403.
            return UnknownParameterAnswer(parameter.name);
        }
    }
    if (auto refused = CheckApiKey(query.key ? &*query.key : nullptr, acceptedKey)) {
        return refused;
    }
    for (const std::string& alt : alts) {
        if (alt != "json" && alt != "proto") {
            return InvalidArgumentAnswer(
                "Invalid value for the alt parameter: only json and proto are supported.");
        }
        // Each alt is checked but the last one decides: alt=proto&alt=json gives JSON.
        query.proto = alt == "proto";
    }
    return std::nullopt;
}

// The position found here identifies the list from then on: it indexes kThreatLists and is handed
// to lists.versions, so both must keep the same order. The name has to match exactly, letter case
// included.
std::optional<std::size_t> ListIndex(std::string_view name) {
    for (std::size_t i = 0; i < hashlist::kThreatLists.size(); ++i) {
        if (hashlist::kThreatLists[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

LookupAnswer UnknownList(std::string_view name) {
    // The name comes from the request, so at most 200 bytes of it are repeated in the message.
    return InvalidArgumentAnswer("Invalid hash list name \"" + std::string(name.substr(0, 200)) +
                                 "\": expected se-4b, mw-4b, uws-4b, uwsa-4b or pha-4b.");
}

void SetRice(const hashlist::RiceEncoded& encoded, wire::RiceDeltaEncoded32Bit& out) {
    out.set_first_value(encoded.firstValue);
    out.set_rice_parameter(encoded.riceParameter);
    out.set_entries_count(static_cast<std::int32_t>(encoded.entriesCount));
    out.set_encoded_data(encoded.encodedData);
}

void SetRice(std::span<const std::uint32_t> values, wire::RiceDeltaEncoded32Bit& out) {
    // Never fails: the values are ascending and the parameter is in range.
    SetRice(*hashlist::EncodeRiceValues(values, RiceParameterFor(values)), out);
}

// One list's answer for a client that holds `held` (null: nothing usable).
wire::HashList BuildHashList(std::size_t list, const ListVersion* held, const LocalLists& lists) {
    const ListVersion& current = lists.versions.Current(list);
    wire::HashList out;
    out.set_name(std::string(hashlist::kThreatLists[list].name));
    out.set_version(current.version);
    // Without a usable version the client gets the whole list, whose encoding is kept with the
    // version and only copied here. An empty list leaves the additions field unset.
    if (held == nullptr) {
        out.set_partial_update(false);
        if (!current.prefixes->empty()) {
            SetRice(*current.whole, *out.mutable_additions_four_bytes());
        }
    } else {
        // The partial flag is taken from the change and not assumed. Empty additions or removals
        // leave their field unset, which is how Changes and WriteHashList recognise that there is
        // nothing to send.
        const ListChange change = ChangeBetween(held, current);
        out.set_partial_update(change.partial);
        if (!change.additions.empty()) {
            SetRice(change.additions, *out.mutable_additions_four_bytes());
        }
        if (!change.removals.empty()) {
            SetRice(change.removals, *out.mutable_compressed_removals());
        }
    }
    out.mutable_minimum_wait_duration()->set_seconds(lists.minimumWait.count());
    out.set_sha256_checksum(current.checksum);
    return out;
}

// Whether a list's answer changes anything for the client, for the access log.
bool Changes(const wire::HashList& list) {
    // A full answer counts as a change even when its list is empty, since it replaces what the
    // client holds. For a partial one, field presence is enough, because BuildHashList touches the
    // mutable accessors of these two fields only for data that is not empty.
    return !list.partial_update() || list.has_additions_four_bytes() ||
           list.has_compressed_removals();
}

// proto3 JSON: zero and empty fields are left out.
void WriteRice(JsonWriter& w, const char* name, const wire::RiceDeltaEncoded32Bit& rice) {
    w.Key(name);
    w.StartObject();
    if (rice.first_value() != 0) {
        w.Key("firstValue");
        w.Uint(rice.first_value());
    }
    w.Key("riceParameter");
    w.Int(rice.rice_parameter());
    if (rice.entries_count() != 0) {
        w.Key("entriesCount");
        w.Int(rice.entries_count());
    }
    if (!rice.encoded_data().empty()) {
        w.Key("encodedData");
        WriteBase64(w, rice.encoded_data());
    }
    w.EndObject();
}

void WriteHashList(JsonWriter& w, const wire::HashList& list) {
    w.StartObject();
    w.Key("name");
    Write(w, list.name());
    w.Key("version");
    WriteBase64(w, list.version());
    // False is the proto3 default and is left out, so a missing partialUpdate means a full list.
    if (list.partial_update()) {
        w.Key("partialUpdate");
        w.Bool(true);
    }
    if (list.has_compressed_removals()) {
        WriteRice(w, "compressedRemovals", list.compressed_removals());
    }
    if (list.has_additions_four_bytes()) {
        WriteRice(w, "additionsFourBytes", list.additions_four_bytes());
    }
    w.Key("minimumWaitDuration");
    WriteDuration(w, list.minimum_wait_duration());
    w.Key("sha256Checksum");
    WriteBase64(w, list.sha256_checksum());
    w.EndObject();
}

std::string JsonText(const rapidjson::StringBuffer& buffer) {
    return {buffer.GetString(), buffer.GetSize()};
}

// The JSON text is already finished when this runs; with proto set, the serialized message
// replaces it and the content type changes with it. The two counts travel beside the body and are
// not written into it.
LookupAnswer Encoded(const google::protobuf::MessageLite& message, std::string json, bool proto,
                     std::size_t entries, std::size_t matches) {
    LookupAnswer answer{200, std::move(json), entries, matches};
    if (proto) {
        answer.body = message.SerializeAsString();
        answer.contentType = kProtobufContentType;
    }
    return answer;
}

std::optional<std::string> DecodeVersion(const std::string& text) {
    return DecodeBase64Strict(text);
}

// The JSON answer writes a type's name as stored, but the protobuf form needs the enum value. A
// name outside these four becomes THREAT_TYPE_UNSPECIFIED, so its detail is still sent.
wire::ThreatType WireThreatType(std::string_view name) {
    if (name == "MALWARE") {
        return wire::MALWARE;
    }
    if (name == "SOCIAL_ENGINEERING") {
        return wire::SOCIAL_ENGINEERING;
    }
    if (name == "UNWANTED_SOFTWARE") {
        return wire::UNWANTED_SOFTWARE;
    }
    if (name == "POTENTIALLY_HARMFUL_APPLICATION") {
        return wire::POTENTIALLY_HARMFUL_APPLICATION;
    }
    return wire::THREAT_TYPE_UNSPECIFIED;
}

} // namespace

LookupAnswer AnswerHashList(std::string_view name, std::string_view rawQuery,
                            std::string_view acceptedKey, const LocalLists& lists) {
    Query query;
    // The shared checks run first, so a wrong key is reported even when the list name is unknown
    // too.
    if (auto refused = ReadQuery(rawQuery, acceptedKey, {"version"}, query)) {
        return *refused;
    }
    const std::optional<std::size_t> list = ListIndex(name);
    if (!list) {
        return UnknownList(name);
    }
    // ReadQuery lets nothing but version into own here, so its size is the number of versions
    // given.
    if (query.own.size() > 1) {
        return InvalidArgumentAnswer("At most one version may be given.");
    }
    // Null stands both for no version given and for one that Find does not know; an unknown
    // version is therefore no error and falls back to the whole list.
    const ListVersion* held = nullptr;
    if (!query.own.empty()) {
        const std::optional<std::string> version = DecodeVersion(query.own.front().value);
        if (!version) {
            return InvalidArgumentAnswer("Invalid value at 'version' (TYPE_BYTES): not Base64.");
        }
        held = lists.versions.Find(*list, *version);
    }
    const wire::HashList answer = BuildHashList(*list, held, lists);
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    WriteHashList(w, answer);
    return Encoded(answer, JsonText(buffer), query.proto, 1, Changes(answer) ? 1 : 0);
}

LookupAnswer AnswerBatchGet(std::string_view rawQuery, std::string_view acceptedKey,
                            const LocalLists& lists) {
    Query query;
    if (auto refused = ReadQuery(rawQuery, acceptedKey, {"names", "version"}, query)) {
        return *refused;
    }
    std::vector<std::size_t> names;
    std::vector<std::string> versions;
    // Names and versions may come interleaved. They are only gathered here, because a version can
    // be matched to its list only once all the names are known. The first bad parameter in request
    // order decides the error.
    for (const QueryParameter& parameter : query.own) {
        if (parameter.name == "version") {
            const std::optional<std::string> version = DecodeVersion(parameter.value);
            if (!version) {
                return InvalidArgumentAnswer(
                    "Invalid value at 'version' (TYPE_BYTES): not Base64.");
            }
            versions.push_back(*version);
            continue;
        }
        const std::optional<std::size_t> list = ListIndex(parameter.value);
        if (!list) {
            return UnknownList(parameter.value);
        }
        // With repeats refused, names can hold no more entries than kThreatLists, so a linear
        // search is enough.
        if (std::find(names.begin(), names.end(), *list) != names.end()) {
            return InvalidArgumentAnswer("Hash list " + parameter.value + " is named twice.");
        }
        names.push_back(*list);
    }
    if (names.empty()) {
        return InvalidArgumentAnswer("At least one names parameter is required.");
    }
    if (versions.size() > names.size()) {
        return InvalidArgumentAnswer("More versions than names were given.");
    }
    // Runs parallel to names: held[i] is the version the client has of list names[i], and null
    // there sends the whole list.
    std::vector<const ListVersion*> held(names.size(), nullptr);
    for (const std::string& version : versions) {
        // Each version is tried against every named list. If only the second of two lists
        // remembers it, held becomes {null, found}: the first list goes out whole, the second as a
        // change. The loop does not stop at a hit, so a version that two lists remember serves
        // both.
        for (std::size_t i = 0; i < names.size(); ++i) {
            const ListVersion* found = lists.versions.Find(names[i], version);
            if (found == nullptr) {
                continue;
            }
            // One version given twice ends here as well, since its first copy has already filled
            // the slot.
            if (held[i] != nullptr) {
                return InvalidArgumentAnswer("Two versions were given for hash list " +
                                             std::string(hashlist::kThreatLists[names[i]].name) +
                                             ".");
            }
            held[i] = found;
        }
    }

    wire::BatchGetHashListsResponse response;
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("hashLists");
    w.StartArray();
    std::size_t changed = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The entry is filled inside the response and the JSON is written from it in the same
        // pass, so both forms hold the same data in the same order.
        wire::HashList& list = *response.add_hash_lists();
        list = BuildHashList(names[i], held[i], lists);
        WriteHashList(w, list);
        changed += Changes(list) ? 1 : 0;
    }
    w.EndArray();
    w.EndObject();
    return Encoded(response, JsonText(buffer), query.proto, names.size(), changed);
}

LookupAnswer AnswerHashesSearch(std::string_view rawQuery, std::string_view acceptedKey,
                                const ListedHashes& hashes) {
    Query query;
    if (auto refused = ReadQuery(rawQuery, acceptedKey, {"hashPrefixes"}, query)) {
        return *refused;
    }
    if (query.own.empty()) {
        return InvalidArgumentAnswer("At least one hashPrefixes parameter is required.");
    }
    // The limit counts the prefixes as given, repeats included, and is checked before any of them
    // is decoded.
    if (query.own.size() > kMaxHashPrefixes) {
        return InvalidArgumentAnswer("Too many hashPrefixes: " + std::to_string(query.own.size()) +
                                     " given, at most " + std::to_string(kMaxHashPrefixes) +
                                     " are allowed.");
    }
    std::vector<std::uint32_t> prefixes;
    for (const QueryParameter& parameter : query.own) {
        const std::optional<std::string> bytes = DecodeBase64Strict(parameter.value);
        // Eight Base64 characters ending in "==" decode to the four bytes wanted here. Both tests
        // come before PrefixFromBytes, so it is handed exactly four bytes.
        if (!bytes || bytes->size() != 4) {
            return InvalidArgumentAnswer(
                "Invalid value at 'hash_prefixes': each must be the Base64 of exactly 4 bytes.");
        }
        const std::uint32_t prefix = hashlist::PrefixFromBytes(*bytes);
        // A repeated prefix is looked up once. Distinct prefixes select separate runs of hashes,
        // so no full hash appears twice in the answer.
        if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) {
            prefixes.push_back(prefix);
        }
    }

    wire::SearchHashesResponse response;
    response.mutable_cache_duration()->set_seconds(kCacheSeconds);
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    for (const std::uint32_t prefix : prefixes) {
        for (const FullHashListing& listing : hashes.WithPrefix(prefix)) {
            // The array is opened at the first hash found, so an answer without hits has no
            // "fullHashes" key. The message's own count is the flag: this test must come before
            // add_full_hashes raises it, and the EndArray after the loops relies on the same
            // count.
            if (response.full_hashes_size() == 0) {
                w.Key("fullHashes");
                w.StartArray();
            }
            wire::FullHash& entry = *response.add_full_hashes();
            entry.set_full_hash(listing.fullHash);
            w.StartObject();
            w.Key("fullHash");
            WriteBase64(w, listing.fullHash);
            w.Key("fullHashDetails");
            w.StartArray();
            for (const FullHashType& type : listing.details) {
                wire::FullHash::FullHashDetail& detail = *entry.add_full_hash_details();
                detail.set_threat_type(WireThreatType(type.threatType));
                w.StartObject();
                w.Key("threatType");
                Write(w, type.threatType);
                if (type.canary) {
                    detail.add_attributes(wire::CANARY);
                    w.Key("attributes");
                    w.StartArray();
                    w.String("CANARY");
                    w.EndArray();
                }
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        }
    }
    if (response.full_hashes_size() > 0) {
        w.EndArray();
    }
    w.Key("cacheDuration");
    WriteDuration(w, response.cache_duration());
    w.EndObject();
    // The first count is the prefixes as asked, repeats included; the second is the full hashes
    // sent.
    return Encoded(response, JsonText(buffer), query.proto, query.own.size(),
                   static_cast<std::size_t>(response.full_hashes_size()));
}

} // namespace tarnwick
