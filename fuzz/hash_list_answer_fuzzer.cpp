// The v5 answers of the local mode in both encodings. The first byte picks the reader
// (batch, single list or search; JSON or protobuf), the rest is the answer. Every
// answer is either refused with a reason or read into lists and full hashes that keep
// the readers' promises; an accepted list update applies to an empty list without
// harm.
#include "fuzz_check.h"
#include "hashlist/hash_list_answer.h"
#include "hashlist/threat_lists.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace {

using namespace tarnwick::hashlist;

void CheckLists(const HashListsParse& parse) {
    FUZZ_CHECK(parse.ok() || parse.lists.empty());
    std::set<std::string> names;
    for (const HashListAnswer& list : parse.lists) {
        FUZZ_CHECK(FindThreatList(list.name) != nullptr);
        FUZZ_CHECK(names.insert(list.name).second);
        const HashListUpdate& update = list.update;
        FUZZ_CHECK(!update.sha256Checksum || update.sha256Checksum->size() == 32);
        FUZZ_CHECK(std::is_sorted(update.additions.begin(), update.additions.end()));
        FUZZ_CHECK(std::is_sorted(update.removalIndices.begin(), update.removalIndices.end()));
        FUZZ_CHECK(update.minimumWait.count() >= 0);
        const UpdateResult result = ApplyUpdate(PrefixSet(), update);
        FUZZ_CHECK(result.ok() || result.list.empty());
        // A list that changes is never taken without its checksum.
        FUZZ_CHECK(!result.ok() || update.sha256Checksum ||
                   (update.partial && update.additions.empty() && update.removalIndices.empty()));
        FUZZ_CHECK(result.ok() == DescribeUpdateError(result.error).empty());
    }
}

void CheckSearch(const SearchParse& parse) {
    if (!parse.ok()) {
        FUZZ_CHECK(parse.answer.fullHashes.empty());
        return;
    }
    FUZZ_CHECK(parse.answer.cacheDuration.count() >= 0);
    for (const FullHashEntry& entry : parse.answer.fullHashes) {
        FUZZ_CHECK(entry.fullHash.size() == 32);
        for (const FullHashDetail& detail : entry.details) {
            // A type is either one the program names or "" for an unknown threat.
            FUZZ_CHECK(detail.threatType.empty() || IsKnownThreatType(detail.threatType));
            FUZZ_CHECK(!detail.CanaryOnly() || detail.Understood());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view body = tarnwick::fuzz::AsText(data + 1, size - 1);
    switch (data[0] % 6) {
    case 0:
        CheckLists(ParseBatchGetJson(body));
        break;
    case 1:
        CheckLists(ParseHashListJson(body));
        break;
    case 2:
        CheckLists(ParseBatchGetProto(body));
        break;
    case 3:
        CheckLists(ParseHashListProto(body));
        break;
    case 4:
        CheckSearch(ParseSearchJson(body));
        break;
    default:
        CheckSearch(ParseSearchProto(body));
        break;
    }
    return 0;
}
