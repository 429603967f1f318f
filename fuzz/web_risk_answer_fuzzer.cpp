// The Web Risk local mode's answers: threatLists:computeDiff and hashes:search in the
// REST API's JSON. The first byte picks the reader, the rest is the answer. A refused
// answer carries a reason and nothing else; an accepted one keeps the readers' promises
// (additions and removal indices strictly ascending, a checksum and every threat's hash
// 32 bytes) and reads back the same when written again, raw and Rice coded, so that no
// field is read differently from what the answer said.
#include "codec/base64_coder.h"
#include "fuzz_check.h"
#include "hashlist/list_update.h"
#include "hashlist/prefix_set.h"
#include "hashlist/rice_decoder.h"
#include "hashlist/web_risk_answer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace {

using namespace tarnwick;
using namespace tarnwick::hashlist;
using Time = std::chrono::system_clock::time_point;

std::string Base64(std::string_view bytes) {
    CBase64Coder coder;
    return std::string("\"") + coder.Encode(bytes.data(), static_cast<std::int32_t>(bytes.size())) +
           "\"";
}

// The time as RFC 3339 with nine fraction digits, or "" when it has no four-digit year.
std::string Timestamp(Time time) {
    // The reader holds a time past the clock's range at its ends; these read back as them.
    if (time == Time::max()) {
        return "\"9999-12-31T23:59:59Z\"";
    }
    if (time == Time::min()) {
        return "\"0001-01-01T00:00:00Z\"";
    }
    const auto days = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{days};
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) {
        return {};
    }
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(time - days).count();
    char text[64];
    std::snprintf(text, sizeof text, "\"%04d-%02u-%02uT%02lld:%02lld:%02lld.%09lldZ\"", year,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  rest / 3'600'000'000'000LL, rest / 60'000'000'000LL % 60,
                  rest / 1'000'000'000LL % 60, rest % 1'000'000'000LL);
    return text;
}

std::string Integers(std::span<const std::uint32_t> values) {
    std::string out = "[";
    for (const std::uint32_t value : values) {
        out += (out.size() > 1 ? "," : "") + std::to_string(value);
    }
    return out + "]";
}

std::string Rice(const RiceEncoded& rice) {
    return "{\"firstValue\":" + std::to_string(rice.firstValue) +
           ",\"riceParameter\":" + std::to_string(rice.riceParameter) + ",\"entryCount\":\"" +
           std::to_string(rice.entriesCount) + "\",\"encodedData\":" + Base64(rice.encodedData) +
           "}";
}

// The diff written again, additions and removals raw or Rice coded; "" when its
// recommendedNextDiff cannot be written.
std::string WriteDiff(const ThreatListDiff& diff, bool rice) {
    const HashListUpdate& update = diff.update;
    std::string out =
        std::string("{\"responseType\":") + (update.partial ? "\"DIFF\"" : "\"RESET\"");
    // A large k keeps every unary quotient short whatever the gaps between values.
    constexpr int kParameter = 28;
    if (!update.additions.empty()) {
        if (rice) {
            const auto encoded =
                EncodeRicePrefixes(update.additions, kParameter, RiceOrder::LittleEndian);
            FUZZ_CHECK(encoded.has_value());
            out += ",\"additions\":{\"riceHashes\":" + Rice(*encoded) + "}";
        } else {
            std::string bytes;
            AppendPrefixBytes(update.additions, bytes);
            out +=
                ",\"additions\":{\"rawHashes\":[{\"prefixSize\":4,\"rawHashes\":" + Base64(bytes) +
                "}]}";
        }
    }
    if (!update.removalIndices.empty()) {
        if (rice) {
            const auto encoded = EncodeRiceValues(update.removalIndices, kParameter);
            FUZZ_CHECK(encoded.has_value());
            out += ",\"removals\":{\"riceIndices\":" + Rice(*encoded) + "}";
        } else {
            out += ",\"removals\":{\"rawIndices\":{\"indices\":" + Integers(update.removalIndices) +
                   "}}";
        }
    }
    if (!update.version.empty()) {
        out += ",\"newVersionToken\":" + Base64(update.version);
    }
    if (update.sha256Checksum) {
        out += ",\"checksum\":{\"sha256\":" + Base64(*update.sha256Checksum) + "}";
    }
    if (diff.recommendedNextDiff) {
        const std::string next = Timestamp(*diff.recommendedNextDiff);
        if (next.empty()) {
            return {};
        }
        out += ",\"recommendedNextDiff\":" + next;
    }
    return out + "}";
}

bool SameDiff(const ThreatListDiff& a, const ThreatListDiff& b) {
    return a.update.partial == b.update.partial && a.update.additions == b.update.additions &&
           a.update.removalIndices == b.update.removalIndices &&
           a.update.version == b.update.version &&
           a.update.sha256Checksum == b.update.sha256Checksum &&
           a.recommendedNextDiff == b.recommendedNextDiff;
}

void CheckDiff(std::string_view body) {
    const ThreatListDiffParse parsed = ParseComputeDiffJson(body);
    const HashListUpdate& update = parsed.diff.update;
    if (!parsed.ok()) {
        FUZZ_CHECK(update.additions.empty() && update.removalIndices.empty() &&
                   update.version.empty() && !update.sha256Checksum &&
                   !parsed.diff.recommendedNextDiff);
        return;
    }
    FUZZ_CHECK(std::adjacent_find(update.additions.begin(), update.additions.end(),
                                  std::greater_equal<>()) == update.additions.end());
    FUZZ_CHECK(std::adjacent_find(update.removalIndices.begin(), update.removalIndices.end(),
                                  std::greater_equal<>()) == update.removalIndices.end());
    FUZZ_CHECK(update.removalIndices.empty() || update.removalIndices.back() <= INT32_MAX);
    FUZZ_CHECK(!update.sha256Checksum || update.sha256Checksum->size() == 32);

    // Applied to an empty list, a diff that changes the list is taken only with its checksum.
    const UpdateResult result = ApplyUpdate(PrefixSet(), update);
    FUZZ_CHECK(result.ok() || result.list.empty());
    FUZZ_CHECK(!result.ok() || update.sha256Checksum ||
               (update.partial && update.additions.empty() && update.removalIndices.empty()));
    FUZZ_CHECK(!result.ok() || result.list.size() == update.additions.size());

    for (const bool rice : {false, true}) {
        const std::string again = WriteDiff(parsed.diff, rice);
        if (again.empty()) {
            return;
        }
        const ThreatListDiffParse reread = ParseComputeDiffJson(again);
        FUZZ_CHECK(reread.ok());
        FUZZ_CHECK(SameDiff(parsed.diff, reread.diff));
    }
}

std::string WriteHashes(const WebRiskHashAnswer& answer) {
    std::string out = "{\"threats\":[";
    for (const WebRiskThreatHash& threat : answer.threats) {
        out += out.back() == '[' ? "{" : ",{";
        out += "\"hash\":" + Base64(threat.hash) + ",\"threatTypes\":[";
        for (std::size_t i = 0; i < threat.threatTypes.size(); ++i) {
            // A type the reader could not name is written as the unspecified one, which
            // reads back as "" too. Names are letters and underscores in every answer
            // this writes again; any other name is skipped by the caller.
            const std::string& type = threat.threatTypes[i];
            out += (i ? ",\"" : "\"") + (type.empty() ? "THREAT_TYPE_UNSPECIFIED" : type) + "\"";
        }
        out += "]";
        if (threat.expireTime) {
            const std::string expire = Timestamp(*threat.expireTime);
            if (expire.empty()) {
                return {};
            }
            out += ",\"expireTime\":" + expire;
        }
        out += "}";
    }
    out += "]";
    if (answer.negativeExpireTime) {
        const std::string negative = Timestamp(*answer.negativeExpireTime);
        if (negative.empty()) {
            return {};
        }
        out += ",\"negativeExpireTime\":" + negative;
    }
    return out + "}";
}

bool PlainName(const std::string& type) {
    return std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

void CheckHashes(std::string_view body) {
    const WebRiskHashParse parsed = ParseWebRiskHashesJson(body);
    if (!parsed.ok()) {
        FUZZ_CHECK(parsed.answer.threats.empty() && !parsed.answer.negativeExpireTime);
        return;
    }
    bool plain = true;
    for (const WebRiskThreatHash& threat : parsed.answer.threats) {
        // A hash of any other length could neither confirm nor clear a prefix.
        FUZZ_CHECK(threat.hash.size() == 32);
        FUZZ_CHECK(
            std::none_of(threat.threatTypes.begin(), threat.threatTypes.end(),
                         [](const std::string& t) { return t == "THREAT_TYPE_UNSPECIFIED"; }));
        plain =
            plain && std::all_of(threat.threatTypes.begin(), threat.threatTypes.end(), PlainName);
    }
    if (!plain) {
        return;
    }
    const std::string again = WriteHashes(parsed.answer);
    if (again.empty()) {
        return;
    }
    const WebRiskHashParse reread = ParseWebRiskHashesJson(again);
    FUZZ_CHECK(reread.ok());
    FUZZ_CHECK(reread.answer.negativeExpireTime == parsed.answer.negativeExpireTime);
    FUZZ_CHECK(reread.answer.threats.size() == parsed.answer.threats.size());
    for (std::size_t i = 0; i < parsed.answer.threats.size(); ++i) {
        const WebRiskThreatHash& a = parsed.answer.threats[i];
        const WebRiskThreatHash& b = reread.answer.threats[i];
        FUZZ_CHECK(a.hash == b.hash && a.threatTypes == b.threatTypes &&
                   a.expireTime == b.expireTime);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view body = fuzz::AsText(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        CheckDiff(body);
    } else {
        CheckHashes(body);
    }
    return 0;
}
