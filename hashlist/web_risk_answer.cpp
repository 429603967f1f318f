// The Web Risk answers in proto3 JSON: camelCase names, bytes as Base64, int64 as a
// string or a number, enums as names or numbers, timestamps as RFC 3339 in UTC.
#include "hashlist/web_risk_answer.h"

#include "codec/base64_coder.h"
#include "hashlist/prefix_set.h"
#include "hashlist/rice_decoder.h"
#include "hashlist/threat_lists.h"

#include <algorithm>
#include <initializer_list>
#include <rapidjson/document.h>
#include <unordered_set>

namespace tarnwick::hashlist {
namespace {

// Thrown inside this file only and caught by the public functions.
struct BadField {
    // Becomes the `error` of the parse result as it stands, so it has to make sense without
    // further context.
    std::string reason;
};

// The view points into the document's own memory and must not outlive it. The value must already
// be known to be a string. Passing the length keeps a text with an escaped NUL whole.
std::string_view Text(const rapidjson::Value& value) {
    return {value.GetString(), value.GetStringLength()};
}

// The object itself, after checking that every member is one of `allowed`, once.
const rapidjson::Value& Object(const rapidjson::Value& value, const char* what,
                               std::initializer_list<std::string_view> allowed) {
    if (!value.IsObject()) {
        throw BadField{std::string(what) + " is not an object"};
    }
    // RapidJSON keeps both copies of a repeated member and FindMember returns the first, so
    // without this set a second copy would be dropped unnoticed.
    std::unordered_set<std::string_view> seen;
    for (const auto& member : value.GetObject()) {
        const std::string_view name = Text(member.name);
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            // An unknown name can be of any length, so the message quotes its first 40 bytes at
            // most. The repeated name below needs no cut, as it already matched one of `allowed`.
            throw BadField{std::string(what) + " has an unknown member \"" +
                           std::string(name.substr(0, 40)) + "\""};
        }
        if (!seen.insert(name).second) {
            throw BadField{std::string(what) + " repeats \"" + std::string(name) + "\""};
        }
    }
    return value;
}

// A member, or nullptr when absent or null (proto3 JSON's default).
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() || it->value.IsNull() ? nullptr : &it->value;
}

// An absent member gives an empty string, so a caller that needs the field has to test the length
// itself, as the 32-byte checks on hashes and checksums do.
std::string Bytes(const rapidjson::Value* value, const char* what) {
    if (value == nullptr) {
        return {};
    }
    if (!value->IsString()) {
        throw BadField{std::string(what) + " is not a string"};
    }
    // A copy, because the second attempt rewrites the characters in place.
    std::string text(Text(*value));
    std::optional<std::string> bytes = DecodeBase64Strict(text);
    if (!bytes) {
        // proto3 JSON readers take the URL-safe alphabet too.
        std::replace(text.begin(), text.end(), '-', '+');
        std::replace(text.begin(), text.end(), '_', '/');
        bytes = DecodeBase64Strict(text);
    }
    if (!bytes) {
        throw BadField{std::string(what) + " is not Base64"};
    }
    return std::move(*bytes);
}

// A non-negative integer no larger than `limit`, as a JSON number or a decimal string.
std::uint64_t Integer(const rapidjson::Value* value, const char* what, std::uint64_t limit) {
    // An absent number counts as 0, the proto3 default. Callers for which 0 is not acceptable
    // refuse it afterwards.
    if (value == nullptr) {
        return 0;
    }
    std::uint64_t number = 0;
    // True for non-negative whole numbers only; a negative number, or one written with a fraction
    // or an exponent, ends in the last branch and is refused.
    if (value->IsUint64()) {
        number = value->GetUint64();
    } else if (value->IsString()) {
        const std::string_view text = Text(*value);
        // Nineteen digits reach at most 10^19 - 1, which is below 2^64, so the loop that follows
        // cannot overflow. A sign or a space is refused by the digit test.
        if (text.empty() || text.size() > 19 ||
            text.find_first_not_of("0123456789") != std::string_view::npos) {
            throw BadField{std::string(what) + " is not a whole number"};
        }
        for (const char digit : text) {
            number = number * 10 + static_cast<std::uint64_t>(digit - '0');
        }
    } else {
        throw BadField{std::string(what) + " is not a whole number"};
    }
    // Callers narrow the result to 32 bits or to int, and this bound is what makes those casts
    // lossless.
    if (number > limit) {
        throw BadField{std::string(what) + " is out of range"};
    }
    return number;
}

std::chrono::system_clock::time_point Timestamp(const rapidjson::Value& value, const char* what) {
    if (!value.IsString()) {
        throw BadField{std::string(what) + " is not a timestamp"};
    }
    const auto time = ParseJsonTimestamp(Text(value));
    if (!time) {
        throw BadField{std::string(what) + " is not a timestamp"};
    }
    return *time;
}

// Decodes one Rice-coded member for both of its uses. With `prefixes` set, the integers are
// little-endian hash prefixes and come back as sorted big-endian values; without it they are plain
// removal indices and stay as decoded.
std::vector<std::uint32_t> RiceValues(const rapidjson::Value& value, const char* what,
                                      bool prefixes) {
    const rapidjson::Value& rice =
        Object(value, what, {"firstValue", "riceParameter", "entryCount", "encodedData"});
    RiceEncoded encoded;
    encoded.firstValue =
        static_cast<std::uint32_t>(Integer(Member(rice, "firstValue"), "firstValue", UINT32_MAX));
    encoded.entriesCount =
        static_cast<std::uint32_t>(Integer(Member(rice, "entryCount"), "entryCount", INT32_MAX));
    // A value of 0 passes this bound, but the decoder refuses it when there are deltas to read.
    encoded.riceParameter =
        static_cast<int>(Integer(Member(rice, "riceParameter"), "riceParameter", 32));
    encoded.encodedData = Bytes(Member(rice, "encodedData"), "encodedData");
    // DecodeRiceDeltas checks the parameter before the count, so a 0 left here would refuse a
    // valid list of one value.
    if (encoded.entriesCount == 0) {
        // One value, in firstValue; the parameter may be missing then.
        encoded.riceParameter = std::max(encoded.riceParameter, 1);
    }
    std::optional<std::vector<std::uint32_t>> values =
        prefixes ? DecodeRicePrefixes(encoded, RiceOrder::LittleEndian)
                 : DecodeRiceValues(encoded.firstValue, encoded.riceParameter, encoded.entriesCount,
                                    encoded.encodedData);
    if (!values) {
        throw BadField{std::string(what) + " holds bad Rice data"};
    }
    return std::move(*values);
}

// Sorted, and refused when a value repeats: a list holds each prefix and each index once.
void SortDistinct(std::vector<std::uint32_t>& values, const char* what) {
    // Sorting puts equal values side by side, which is all adjacent_find looks at. The raw and the
    // Rice-coded values are already in one vector by now, so a value sent once in each form is
    // caught too.
    std::sort(values.begin(), values.end());
    if (std::adjacent_find(values.begin(), values.end()) != values.end()) {
        throw BadField{std::string(what) + " repeat a value"};
    }
}

// Raw and Rice-coded hashes may both be present; they are gathered in the same big-endian form and
// sorted together at the end.
std::vector<std::uint32_t> Additions(const rapidjson::Value& value) {
    const rapidjson::Value& additions = Object(value, "additions", {"rawHashes", "riceHashes"});
    std::vector<std::uint32_t> prefixes;
    if (const rapidjson::Value* raw = Member(additions, "rawHashes")) {
        if (!raw->IsArray()) {
            throw BadField{"rawHashes is not an array"};
        }
        for (const rapidjson::Value& set : raw->GetArray()) {
            const rapidjson::Value& hashes = Object(set, "rawHashes", {"prefixSize", "rawHashes"});
            // A missing prefixSize reads as 0 and is refused by the test for 4.
            const std::uint64_t size = Integer(Member(hashes, "prefixSize"), "prefixSize", 32);
            const std::string bytes = Bytes(Member(hashes, "rawHashes"), "rawHashes");
            if (size != 4) {
                // The lists are kept as 4-byte prefixes, which a longer one cannot join
                // without changing the list its checksum is over.
                throw BadField{"prefixSize " + std::to_string(size) + " is not 4"};
            }
            // Ten bytes would leave a tail of two, and PrefixFromBytes turns anything shorter than
            // four bytes into 0, adding a prefix that was not sent.
            if (bytes.size() % 4 != 0) {
                throw BadField{"rawHashes is not a whole number of prefixes"};
            }
            // The bytes 01 02 03 04 become 0x01020304, the same number the Rice branch yields for
            // that prefix.
            for (std::size_t at = 0; at < bytes.size(); at += 4) {
                prefixes.push_back(PrefixFromBytes(std::string_view(bytes).substr(at, 4)));
            }
        }
    }
    if (const rapidjson::Value* rice = Member(additions, "riceHashes")) {
        const std::vector<std::uint32_t> decoded = RiceValues(*rice, "riceHashes", true);
        prefixes.insert(prefixes.end(), decoded.begin(), decoded.end());
    }
    SortDistinct(prefixes, "additions");
    return prefixes;
}

// Gathers the positions to delete, raw and Rice-coded together, ascending and distinct. The list
// they point into is not at hand here, so whether an index lies inside it is not checked.
std::vector<std::uint32_t> Removals(const rapidjson::Value& value) {
    const rapidjson::Value& removals = Object(value, "removals", {"rawIndices", "riceIndices"});
    std::vector<std::uint32_t> indices;
    if (const rapidjson::Value* raw = Member(removals, "rawIndices")) {
        const rapidjson::Value& list = Object(*raw, "rawIndices", {"indices"});
        if (const rapidjson::Value* numbers = Member(list, "indices")) {
            if (!numbers->IsArray()) {
                throw BadField{"indices is not an array"};
            }
            for (const rapidjson::Value& index : numbers->GetArray()) {
                // The element is passed directly and not through Member, so a null in the array is
                // refused instead of being read as index 0.
                indices.push_back(
                    static_cast<std::uint32_t>(Integer(&index, "a removal index", INT32_MAX)));
            }
        }
    }
    if (const rapidjson::Value* rice = Member(removals, "riceIndices")) {
        const std::vector<std::uint32_t> decoded = RiceValues(*rice, "riceIndices", false);
        indices.insert(indices.end(), decoded.begin(), decoded.end());
    }
    SortDistinct(indices, "removal indices");
    return indices;
}

bool Parse(rapidjson::Document& document, std::string_view body, std::string& error) {
    // RapidJSON takes a NUL for the end of its input, so whatever followed one would go unread and
    // the answer would still parse.
    if (body.find('\0') != std::string_view::npos) {
        error = "the answer holds a NUL byte";
        return false;
    }
    const std::string text(body);
    // The iterative parser keeps its nesting on the heap, so deeply nested input cannot exhaust
    // the call stack. Strings are copied into the document, which is why `text` may be destroyed
    // on return.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (document.HasParseError()) {
        error = "the answer is not JSON";
        return false;
    }
    return true;
}

} // namespace

// The shortest valid text has 20 characters: 19 for date and time, and the Z. Checking that first
// makes each fixed position read below exist. Offsets such as +01:00 are refused, since only an
// upper-case Z may end the text.
std::optional<std::chrono::system_clock::time_point> ParseJsonTimestamp(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z
    if (text.size() < 20 || text.back() != 'Z') {
        return std::nullopt;
    }
    // Reads exactly `count` digits; the caller makes sure they lie inside the text. At most nine
    // are asked for, and 999,999,999 still fits an int.
    const auto digits = [&text](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    // Second 60 is let through for leap seconds; the plain addition further down turns it into the
    // first second of the next minute.
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::chrono::nanoseconds fraction{0};
    const std::size_t rest = 19;
    if (text.size() > rest + 1) {
        // What remains after the seconds, less the point and the Z. The text has at least 21
        // characters here, so the subtraction cannot wrap, and a bare ".Z" gives 0 and is refused.
        const std::size_t count = text.size() - rest - 2;
        if (text[rest] != '.' || count < 1 || count > 9) {
            return std::nullopt;
        }
        const auto value = digits(rest + 1, count);
        if (!value) {
            return std::nullopt;
        }
        // Padded to nine digits to make nanoseconds: ".25" reads as 25 with a count of 2, is
        // multiplied by ten seven times and ends as 250,000,000.
        long long scaled = *value;
        for (std::size_t i = count; i < 9; ++i) {
            scaled *= 10;
        }
        fraction = std::chrono::nanoseconds(scaled);
    }
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // The range test above lets day 31 through for every month; this refuses it in the shorter
    // ones, and 29 February outside leap years.
    if (!date.ok()) {
        return std::nullopt;
    }
    using Clock = std::chrono::system_clock;
    // Kept in whole seconds until both ends have been compared, because converting a far year to
    // the clock's finer unit first could overflow.
    const std::chrono::sys_seconds time = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                                          std::chrono::minutes(*minute) +
                                          std::chrono::seconds(*second);
    // The clock's nanoseconds reach only the years 1678 to 2261; a time past either end
    // is held at that end rather than wrapped round to the other side, so a far expiry
    // stays far and a long-gone one stays gone.
    const auto latest = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max());
    const auto earliest = std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min());
    // Equality is held at the end too: the clock's range stops partway through the second
    // `latest`, so adding a large fraction to it could overflow.
    if (time >= latest) {
        return Clock::time_point::max();
    }
    if (time <= earliest) {
        return Clock::time_point::min();
    }
    return std::chrono::time_point_cast<Clock::duration>(time) +
           std::chrono::duration_cast<Clock::duration>(fraction);
}

// Fills either `diff` or `error`. The helpers report a bad field by throwing BadField, which is
// caught here and does not reach the caller.
ThreatListDiffParse ParseComputeDiffJson(std::string_view body) {
    ThreatListDiffParse parsed;
    rapidjson::Document document;
    if (!Parse(document, body, parsed.error)) {
        return parsed;
    }
    try {
        // A member outside this list refuses the whole answer, so a new field of the service has
        // to be added here before answers that carry it can be read.
        const rapidjson::Value& root =
            Object(document, "the answer",
                   {"responseType", "additions", "removals", "newVersionToken", "checksum",
                    "recommendedNextDiff"});
        // Built apart and moved into `parsed` as the last step, so a field that fails halfway
        // leaves no partly filled diff behind.
        ThreatListDiff diff;
        // Accepts the enum as a name or as a number, 1 for DIFF and 2 for RESET. A missing or null
        // type falls through to the refusal.
        const rapidjson::Value* type = Member(root, "responseType");
        if (type != nullptr && type->IsString() && Text(*type) == "DIFF") {
            diff.update.partial = true;
        } else if (type != nullptr && type->IsString() && Text(*type) == "RESET") {
            diff.update.partial = false;
        } else if (type != nullptr && type->IsInt() &&
                   (type->GetInt() == 1 || type->GetInt() == 2)) {
            diff.update.partial = type->GetInt() == 1;
        } else {
            // Neither a diff nor a reset: nothing says how to apply it.
            throw BadField{"responseType is neither DIFF nor RESET"};
        }
        if (const rapidjson::Value* additions = Member(root, "additions")) {
            diff.update.additions = Additions(*additions);
        }
        if (const rapidjson::Value* removals = Member(root, "removals")) {
            diff.update.removalIndices = Removals(*removals);
        }
        diff.update.version = Bytes(Member(root, "newVersionToken"), "newVersionToken");
        if (const rapidjson::Value* checksum = Member(root, "checksum")) {
            // A checksum object without sha256 decodes to an empty string and fails the length
            // test, whereas an answer with no checksum at all is accepted and leaves
            // sha256Checksum untouched.
            const std::string sha256 =
                Bytes(Member(Object(*checksum, "checksum", {"sha256"}), "sha256"), "sha256");
            if (sha256.size() != 32) {
                throw BadField{"the checksum is not 32 bytes"};
            }
            diff.update.sha256Checksum = sha256;
        }
        if (const rapidjson::Value* next = Member(root, "recommendedNextDiff")) {
            diff.recommendedNextDiff = Timestamp(*next, "recommendedNextDiff");
        }
        parsed.diff = std::move(diff);
    } catch (const BadField& bad) {
        parsed.error = bad.reason;
    }
    return parsed;
}

// Works like ParseComputeDiffJson: `answer` is handed over only once everything has been read, so
// one bad threat refuses the whole answer and not just its own entry.
WebRiskHashParse ParseWebRiskHashesJson(std::string_view body) {
    WebRiskHashParse parsed;
    rapidjson::Document document;
    if (!Parse(document, body, parsed.error)) {
        return parsed;
    }
    try {
        const rapidjson::Value& root =
            Object(document, "the answer", {"threats", "negativeExpireTime"});
        WebRiskHashAnswer answer;
        if (const rapidjson::Value* threats = Member(root, "threats")) {
            if (!threats->IsArray()) {
                throw BadField{"threats is not an array"};
            }
            for (const rapidjson::Value& entry : threats->GetArray()) {
                const rapidjson::Value& threat =
                    Object(entry, "a threat", {"threatTypes", "hash", "expireTime"});
                WebRiskThreatHash hash;
                // A missing hash decodes to an empty string, which the length test refuses.
                hash.hash = Bytes(Member(threat, "hash"), "hash");
                if (hash.hash.size() != 32) {
                    // The prefix it stands for cannot be settled either way.
                    throw BadField{"a threat's hash is not 32 bytes"};
                }
                if (const rapidjson::Value* types = Member(threat, "threatTypes")) {
                    if (!types->IsArray()) {
                        throw BadField{"threatTypes is not an array"};
                    }
                    for (const rapidjson::Value& name : types->GetArray()) {
                        // Each listed type leaves one entry. Names are kept as sent, even
                        // unfamiliar ones, except the unspecified one, which becomes an empty
                        // string. Numbers 1 to 4 are looked up in the table: 3 takes index 2,
                        // UNWANTED_SOFTWARE.
                        if (name.IsString()) {
                            const std::string_view text = Text(name);
                            hash.threatTypes.emplace_back(
                                text == "THREAT_TYPE_UNSPECIFIED" ? std::string_view() : text);
                        } else if (name.IsInt() && name.GetInt() >= 1 && name.GetInt() <= 4) {
                            // The enum's numbers follow kWebRiskLists' order.
                            hash.threatTypes.emplace_back(
                                kWebRiskLists[static_cast<std::size_t>(name.GetInt() - 1)]
                                    .threatType);
                        } else if (name.IsNumber()) {
                            // A number outside 1 to 4, or one with a fraction, is recorded as an
                            // empty type, so the threat stays in the answer although its kind has
                            // no name here.
                            hash.threatTypes.emplace_back();
                        } else {
                            throw BadField{"a threat type is neither a name nor a number"};
                        }
                    }
                }
                // Without an expireTime the field keeps its default and the threat is still
                // accepted; a malformed time refuses the answer.
                if (const rapidjson::Value* expire = Member(threat, "expireTime")) {
                    hash.expireTime = Timestamp(*expire, "expireTime");
                }
                answer.threats.push_back(std::move(hash));
            }
        }
        if (const rapidjson::Value* negative = Member(root, "negativeExpireTime")) {
            answer.negativeExpireTime = Timestamp(*negative, "negativeExpireTime");
        }
        parsed.answer = std::move(answer);
    } catch (const BadField& bad) {
        parsed.error = bad.reason;
    }
    return parsed;
}

} // namespace tarnwick::hashlist
