// What both encodings share: turning the raw fields into checked, decoded updates,
// checking the full hashes, and the duration text of the JSON form.
#include "hashlist/answer_fields.h"
#include "hashlist/rice_decoder.h"
#include "hashlist/threat_lists.h"

#include <set>

namespace tarnwick::hashlist {
namespace detail {
namespace {

// Both the list checksum and the full hashes are measured against this; it counts decoded bytes,
// so the JSON form has already undone its Base64 by then.
constexpr std::size_t kSha256Size = 32;

// The values of a Rice object; a present object always holds firstValue, then
// entriesCount deltas.
std::optional<std::vector<std::uint32_t>> DecodeRice(const RawRice& rice) {
    // The count is held in 64 bits so that a negative one survives until this test. It has to come
    // before the cast to uint32_t below, where -1 would turn into 4294967295 entries.
    if (rice.entriesCount < 0 || rice.entriesCount > INT32_MAX) {
        return std::nullopt;
    }
    // With no deltas there is nothing to decode, so the parameter may stay at its default of 0 and
    // the encoded bytes are not looked at. firstValue 7 with entriesCount 0 gives {7}.
    if (rice.entriesCount == 0) {
        return std::vector<std::uint32_t>{rice.firstValue};
    }
    // Tested only once deltas are known to exist; moved above the zero-count return, it would
    // refuse objects that hold a single value.
    if (rice.riceParameter < 1 || rice.riceParameter > 32) {
        return std::nullopt;
    }
    return DecodeRiceValues(rice.firstValue, static_cast<int>(rice.riceParameter),
                            static_cast<std::uint32_t>(rice.entriesCount), rice.encodedData);
}

// Starts from an empty list vector, so lists that were already accepted are dropped and a caller
// cannot apply half of an answer.
HashListsParse Refused(std::string reason) {
    return HashListsParse{{}, std::move(reason)};
}

} // namespace

HashListsParse BuildHashLists(std::vector<RawHashList> raw) {
    HashListsParse parse;
    std::set<std::string> seen;
    for (RawHashList& list : raw) {
        if (FindThreatList(list.name) == nullptr) {
            return Refused("unknown hash list \"" + list.name + "\"");
        }
        // insert reports false in `second` when the name is already in the set, so the second
        // occurrence is the one refused.
        if (!seen.insert(list.name).second) {
            return Refused("hash list " + list.name + " given twice");
        }
        // Refused rather than skipped, because otherwise the update would look like one that
        // simply brought no additions.
        if (list.widerAdditions) {
            return Refused("hash list " + list.name + " has additions wider than 4 bytes");
        }
        // An absent checksum passes; only one that was given is measured.
        if (list.sha256Checksum && list.sha256Checksum->size() != kSha256Size) {
            return Refused("hash list " + list.name + " has a checksum that is not 32 bytes");
        }
        HashListAnswer answer;
        // Copied, not moved, because the Rice refusals further down still put list.name in their
        // text.
        answer.name = list.name;
        HashListUpdate& update = answer.update;
        update.partial = list.partial;
        update.version = std::move(list.version);
        update.sha256Checksum = std::move(list.sha256Checksum);
        // The flag keeps "no wait given" apart from a wait of zero, since minimumWait is 0 in both
        // cases.
        update.hasMinimumWait = list.minimumWait.has_value();
        update.minimumWait = list.minimumWait.value_or(std::chrono::milliseconds(0));
        // Presence matters here: an absent object leaves the update's additions as they are, while
        // a present one whose fields are all zero adds the single value 0.
        if (list.additions) {
            std::optional<std::vector<std::uint32_t>> values = DecodeRice(*list.additions);
            if (!values) {
                return Refused("hash list " + list.name + " has bad Rice data in its additions");
            }
            update.additions = std::move(*values);
        }
        if (list.removals) {
            // Removals use the same coding as additions, but the decoded numbers are positions
            // rather than hash prefixes.
            std::optional<std::vector<std::uint32_t>> values = DecodeRice(*list.removals);
            if (!values) {
                return Refused("hash list " + list.name + " has bad Rice data in its removals");
            }
            update.removalIndices = std::move(*values);
        }
        parse.lists.push_back(std::move(answer));
    }
    return parse;
}

// Expects `cache` to have been validated by the reader. One bad hash refuses the whole answer, and
// the returned SearchParse is a fresh one, without the earlier entries or the cache duration.
SearchParse BuildSearchAnswer(std::vector<RawFullHash> raw, std::chrono::milliseconds cache) {
    SearchParse parse;
    parse.answer.cacheDuration = cache;
    for (RawFullHash& entry : raw) {
        if (entry.fullHash.size() != kSha256Size) {
            return SearchParse{
                {}, "a full hash is " + std::to_string(entry.fullHash.size()) + " bytes, not 32"};
        }
        FullHashEntry kept;
        kept.fullHash = std::move(entry.fullHash);
        for (RawDetail& detail : entry.details) {
            // A type the program does not know still names a match: it is kept as "",
            // which the row shows as an unknown threat.
            std::string type =
                IsKnownThreatType(detail.threatType) ? std::move(detail.threatType) : "";
            // The order must follow FullHashDetail. RawDetail puts unknownAttribute first, and as
            // the three flags are all bool, a swap would compile unnoticed.
            kept.details.push_back(
                {std::move(type), detail.canary, detail.frameOnly, detail.unknownAttribute});
        }
        parse.answer.fullHashes.push_back(std::move(kept));
    }
    return parse;
}

std::optional<std::chrono::milliseconds> DurationFromParts(std::int64_t seconds,
                                                           std::int64_t nanos) {
    // Checking this bound first also keeps the multiplication below within 64 bits: the largest
    // result is about 3.2e14.
    constexpr std::int64_t kMaxSeconds = 315'576'000'000;
    if (seconds < 0 || seconds > kMaxSeconds || nanos < 0 || nanos > 999'999'999) {
        return std::nullopt;
    }
    // Adding 999,999 before the division rounds up: 1 s and 500,000,001 ns give 1000 + 501 = 1501
    // ms, and a single nanosecond gives 1 ms.
    return std::chrono::milliseconds(seconds * 1000 + (nanos + 999'999) / 1'000'000);
}

} // namespace detail

std::optional<std::chrono::milliseconds> ParseJsonDuration(std::string_view text) {
    if (text.size() < 2 || text.back() != 's') {
        return std::nullopt;
    }
    text.remove_suffix(1);
    const std::size_t dot = text.find('.');
    // Without a dot, `dot` is npos and substr takes the whole text.
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // Twelve digits are enough for the largest duration allowed and cannot overflow the sum below.
    // An empty part is refused on either side of a dot, so ".5s" and "1.s" both fail.
    if (whole.empty() || whole.size() > 12 ||
        (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 9))) {
        return std::nullopt;
    }
    std::int64_t seconds = 0;
    for (const char c : whole) {
        // Accepting digits only is also what refuses a minus sign, and with it negative durations.
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        seconds = seconds * 10 + (c - '0');
    }
    std::int64_t nanos = 0;
    // Runs over nine places whatever the fraction's length, filling with zeros on the right: the
    // "5" of "1.5s" becomes 500,000,000 ns, and a missing fraction becomes 0.
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        nanos = nanos * 10 + (c - '0');
    }
    return detail::DurationFromParts(seconds, nanos);
}

} // namespace tarnwick::hashlist
