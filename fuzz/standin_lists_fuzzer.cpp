// lookup-standin's answers to the v5 local-list queries (hashList/{name},
// hashLists:batchGet, hashes:search) and its query splitting. The input is a selector, a
// NUL, then the raw query. A refusal is an error in Google's shape; an answer reads back
// with the program's own parsers in the encoding asked, and applying each list's update to
// the version the client named gives exactly the stand-in's current list.
#include "fuzz_check.h"
#include "hashlist/hash_list_answer.h"
#include "hashlist/list_update.h"
#include "server/lookup_standin/local_list_answer.h"

#include <algorithm>
#include <cstdint>
#include <rapidjson/document.h>
#include <string>

namespace {

using namespace tarnwick;

constexpr std::string_view kKey = "fuzz-key";

// Two states of a small threat list, so that the first state's versions are older ones
// that get partial updates. The versions are fixed: run id 7, counters 1 to 5 for the
// first state and 6 and up for the lists the second state changed (mw-4b, pha-4b).
struct Fixture {
    ListedHashes hashes;
    ListVersions versions;
};

const Fixture& State() {
    static const Fixture fixture = [] {
        const std::vector<Threat> before = {{"MALWARE", "evil.example/"},
                                            {"MALWARE", "gone.example/x"},
                                            {"SOCIAL_ENGINEERING", "evil.example/"}};
        const std::vector<Threat> after = {{"MALWARE", "evil.example/"},
                                           {"MALWARE", "new.example/", true},
                                           {"SOCIAL_ENGINEERING", "evil.example/"},
                                           {"POTENTIALLY_HARMFUL_APPLICATION", "app.example/"}};
        const ListVersions first(BuildListedHashes(before).prefixes, 7);
        ListedHashes now = BuildListedHashes(after);
        ListVersions versions = first.Next(now.prefixes);
        return Fixture{std::move(now), std::move(versions)};
    }();
    return fixture;
}

std::string PercentEncodeAll(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// Splitting a query and joining its parts back, fully escaped, gives the same parts.
void CheckParseQuery(std::string_view query) {
    const std::optional<std::vector<QueryParameter>> parameters = ParseQuery(query);
    if (!parameters) {
        FUZZ_CHECK(fuzz::Contains(query, "%"));
        return;
    }
    std::string joined;
    for (const QueryParameter& p : *parameters) {
        joined += PercentEncodeAll(p.name) + "=" + PercentEncodeAll(p.value) + "&";
    }
    const std::optional<std::vector<QueryParameter>> again = ParseQuery(joined);
    FUZZ_CHECK(again && again->size() == parameters->size());
    for (std::size_t i = 0; i < again->size(); ++i) {
        FUZZ_CHECK((*again)[i].name == (*parameters)[i].name);
        FUZZ_CHECK((*again)[i].value == (*parameters)[i].value);
    }
}

std::size_t ListIndex(std::string_view name) {
    for (std::size_t i = 0; i < hashlist::kThreatLists.size(); ++i) {
        if (hashlist::kThreatLists[i].name == name) {
            return i;
        }
    }
    FUZZ_CHECK(false);
    return 0;
}

// Each list must lead from some remembered version (or nothing, for a full list) to the
// current list, checksum included.
void CheckLists(const hashlist::HashListsParse& parsed) {
    FUZZ_CHECK(parsed.ok());
    const Fixture& state = State();
    for (const hashlist::HashListAnswer& list : parsed.lists) {
        const std::size_t index = ListIndex(list.name);
        const ListVersion& current = state.versions.Current(index);
        FUZZ_CHECK(list.update.version == current.version);
        FUZZ_CHECK(list.update.sha256Checksum == current.checksum);
        std::vector<const ListVersion*> starts;
        if (!list.update.partial) {
            starts.push_back(nullptr);
        } else {
            // The stand-in remembers at most two versions of each list here.
            for (std::uint32_t counter = 1; counter <= 7; ++counter) {
                const std::string version =
                    hashlist::PrefixBytes(7) + hashlist::PrefixBytes(counter);
                if (const ListVersion* held = state.versions.Find(index, version)) {
                    starts.push_back(held);
                }
            }
        }
        bool reached = false;
        for (const ListVersion* held : starts) {
            hashlist::PrefixSet old;
            if (held != nullptr) {
                old = *hashlist::PrefixSet::FromSorted(*held->prefixes);
            }
            const hashlist::UpdateResult result = hashlist::ApplyUpdate(old, list.update);
            reached |= result.ok() &&
                       std::equal(result.list.prefixes().begin(), result.list.prefixes().end(),
                                  current.prefixes->begin(), current.prefixes->end());
        }
        FUZZ_CHECK(reached);
    }
}

void CheckSearch(const hashlist::SearchParse& parsed) {
    FUZZ_CHECK(parsed.ok());
    for (const hashlist::FullHashEntry& entry : parsed.answer.fullHashes) {
        const auto listed = State().hashes.WithPrefix(hashlist::PrefixFromBytes(entry.fullHash));
        FUZZ_CHECK(std::any_of(listed.begin(), listed.end(), [&](const FullHashListing& l) {
            return l.fullHash == entry.fullHash && l.details.size() == entry.details.size();
        }));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> fields = fuzz::SplitFields(fuzz::AsText(data, size), 2);
    const std::string& selector = fields[0];
    const std::string& query = fields[1];
    CheckParseQuery(query);

    const LocalLists lists{State().hashes, State().versions, std::chrono::seconds(1800)};
    LookupAnswer answer;
    enum { Batch, Single, Search } kind;
    if (selector.starts_with("hashList/")) {
        kind = Single;
        answer = AnswerHashList(std::string_view(selector).substr(9), query, kKey, lists);
    } else if (selector == "hashes:search") {
        kind = Search;
        answer = AnswerHashesSearch(query, kKey, State().hashes);
    } else {
        kind = Batch;
        answer = AnswerBatchGet(query, kKey, lists);
    }

    const bool proto = answer.contentType == kProtobufContentType;
    if (answer.status != 200 || !proto) {
        rapidjson::Document reply;
        reply.Parse<rapidjson::kParseIterativeFlag>(answer.body.c_str(), answer.body.size());
        FUZZ_CHECK(!reply.HasParseError() && reply.IsObject());
        if (answer.status != 200) {
            FUZZ_CHECK(answer.status == 400 || answer.status == 403);
            FUZZ_CHECK(reply.HasMember("error") && reply["error"]["code"] == answer.status);
            return 0;
        }
    }
    switch (kind) {
    case Batch: {
        const hashlist::HashListsParse parsed = proto ? hashlist::ParseBatchGetProto(answer.body)
                                                      : hashlist::ParseBatchGetJson(answer.body);
        CheckLists(parsed);
        FUZZ_CHECK(parsed.lists.size() == answer.entries);
        break;
    }
    case Single: {
        const hashlist::HashListsParse parsed = proto ? hashlist::ParseHashListProto(answer.body)
                                                      : hashlist::ParseHashListJson(answer.body);
        CheckLists(parsed);
        FUZZ_CHECK(parsed.lists.size() == 1);
        break;
    }
    case Search: {
        const hashlist::SearchParse parsed = proto ? hashlist::ParseSearchProto(answer.body)
                                                   : hashlist::ParseSearchJson(answer.body);
        CheckSearch(parsed);
        FUZZ_CHECK(parsed.answer.fullHashes.size() == answer.matches);
        FUZZ_CHECK(answer.entries >= 1 && answer.entries <= kMaxHashPrefixes);
        break;
    }
    }
    return 0;
}
