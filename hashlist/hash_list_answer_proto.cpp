// The protobuf form of the v5 answers, read with the classes generated from
// safebrowsing_v5.proto.
#include "hashlist/answer_fields.h"
#include "hashlist/safebrowsing_v5.pb.h"

#include <climits>

namespace tarnwick::hashlist {
namespace {

using detail::RawDetail;
using detail::RawFullHash;
using detail::RawHashList;
using detail::RawRice;

// ParseFromArray takes its size as an int, so the length is tested before the cast can change it.
// An empty body is a valid proto3 message with every field at its default: a batch then has no
// lists, and a search fails for want of a cache duration.
template <typename Message> bool ParseMessage(std::string_view body, Message& message) {
    return body.size() <= INT_MAX &&
           message.ParseFromArray(body.data(), static_cast<int>(body.size()));
}

// The values follow the member order of RawRice. The parameter and the count have the same type
// there, so swapping them would compile. Their limits are left to DecodeRice.
RawRice Rice(const wire::RiceDeltaEncoded32Bit& rice) {
    return RawRice{rice.first_value(), rice.rice_parameter(), rice.entries_count(),
                   rice.encoded_data()};
}

// Sets `ok` to false when the list's wait is not a valid duration.
RawHashList HashList(const wire::HashList& list, bool& ok) {
    RawHashList raw;
    raw.name = list.name();
    raw.version = list.version();
    raw.partial = list.partial_update();
    // Presence is asked for explicitly, because an unset submessage reads as one full of defaults
    // and would decode to the value 0.
    if (list.has_additions_four_bytes()) {
        raw.additions = Rice(list.additions_four_bytes());
    }
    if (list.has_compressed_removals()) {
        raw.removals = Rice(list.compressed_removals());
    }
    // proto3 bytes have no presence: empty is "absent", as in JSON's left-out field.
    if (!list.sha256_checksum().empty()) {
        raw.sha256Checksum = list.sha256_checksum();
    }
    if (list.has_minimum_wait_duration()) {
        // A bad duration leaves minimumWait empty, just as an absent one does, so `ok` has to
        // carry the difference.
        raw.minimumWait = detail::DurationFromParts(list.minimum_wait_duration().seconds(),
                                                    list.minimum_wait_duration().nanos());
        // Combined with the earlier value so that a good list cannot clear the failure of one
        // before it.
        ok = ok && raw.minimumWait.has_value();
    }
    raw.widerAdditions = list.has_additions_eight_bytes() || list.has_additions_sixteen_bytes() ||
                         list.has_additions_thirty_two_bytes();
    return raw;
}

std::string ThreatTypeName(wire::ThreatType type) {
    // Unspecified and values unknown to this program map to "", an unknown threat.
    return wire::ThreatType_IsValid(type) && type != wire::THREAT_TYPE_UNSPECIFIED
               ? wire::ThreatType_Name(type)
               : std::string();
}

RawFullHash FullHash(const wire::FullHash& entry) {
    RawFullHash raw;
    raw.fullHash = entry.full_hash();
    for (const wire::FullHash::FullHashDetail& detail : entry.full_hash_details()) {
        RawDetail parsed;
        parsed.threatType = ThreatTypeName(detail.threat_type());
        // Read as int because proto3 enums are open: a number this program has no name for still
        // arrives, and sets unknownAttribute below.
        for (const int attribute : detail.attributes()) {
            parsed.canary |= attribute == wire::CANARY;
            parsed.frameOnly |= attribute == wire::FRAME_ONLY;
            parsed.unknownAttribute |= attribute != wire::CANARY && attribute != wire::FRAME_ONLY;
        }
        raw.details.push_back(std::move(parsed));
    }
    return raw;
}

// Takes the repeated field so that the batch and the single-list answer can share it. All lists
// are read before `ok` is looked at, so a bad wait in any of them is reported ahead of whatever
// BuildHashLists would find.
HashListsParse FromLists(const google::protobuf::RepeatedPtrField<wire::HashList>& lists) {
    std::vector<RawHashList> raw;
    bool ok = true;
    for (const wire::HashList& list : lists) {
        raw.push_back(HashList(list, ok));
    }
    if (!ok) {
        return HashListsParse{{}, "minimumWaitDuration is not a duration"};
    }
    return detail::BuildHashLists(std::move(raw));
}

} // namespace

HashListsParse ParseBatchGetProto(std::string_view body) {
    wire::BatchGetHashListsResponse message;
    if (!ParseMessage(body, message)) {
        return HashListsParse{{}, "the answer is not a BatchGetHashListsResponse"};
    }
    return FromLists(message.hash_lists());
}

HashListsParse ParseHashListProto(std::string_view body) {
    google::protobuf::RepeatedPtrField<wire::HashList> lists;
    // Add() creates the element inside `lists`, which owns it, and the body is parsed straight
    // into it.
    if (!ParseMessage(body, *lists.Add())) {
        return HashListsParse{{}, "the answer is not a HashList"};
    }
    return FromLists(lists);
}

SearchParse ParseSearchProto(std::string_view body) {
    wire::SearchHashesResponse message;
    if (!ParseMessage(body, message)) {
        return SearchParse{{}, "the answer is not a SearchHashesResponse"};
    }
    // Presence is what counts: a duration that was sent with zero in it passes and gives 0 ms,
    // while one left out is refused.
    if (!message.has_cache_duration()) {
        return SearchParse{{}, "cacheDuration is missing"};
    }
    // Checked before the hashes are converted, and with the same function that the JSON text ends
    // in, so limits and rounding agree between the encodings.
    const std::optional<std::chrono::milliseconds> cache = detail::DurationFromParts(
        message.cache_duration().seconds(), message.cache_duration().nanos());
    if (!cache) {
        return SearchParse{{}, "cacheDuration is not a duration"};
    }
    std::vector<RawFullHash> raw;
    for (const wire::FullHash& entry : message.full_hashes()) {
        raw.push_back(FullHash(entry));
    }
    return detail::BuildSearchAnswer(std::move(raw), *cache);
}

} // namespace tarnwick::hashlist
