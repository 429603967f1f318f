// The JSON form of the v5 answers (proto3 JSON: camelCase names, bytes as standard
// Base64, durations as "<seconds>s", enums as names or numbers, zero and false fields
// left out).
#include "codec/base64_coder.h"
#include "hashlist/answer_fields.h"
#include "hashlist/safebrowsing_v5.pb.h"

#include <rapidjson/document.h>

namespace tarnwick::hashlist {
namespace {

using detail::RawDetail;
using detail::RawFullHash;
using detail::RawHashList;
using detail::RawRice;

// Thrown inside this file only, caught by the public functions, so that the readers
// below can stop at the first wrong field without threading an error through each.
struct BadField {
    // Becomes the `error` of the parse result. It must not be empty, because ok() takes an empty
    // error for success.
    std::string reason;
};

std::string_view Text(const rapidjson::Value& value) {
    return {value.GetString(), value.GetStringLength()};
}

// The member `name` of an object; nullptr when absent or null (proto3 JSON's way of
// saying "default").
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
    // FindMember requires an object, so callers run a value through Object() or ParseObject()
    // before they ask for its members.
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd() || it->value.IsNull()) {
        return nullptr;
    }
    return &it->value;
}

// Hands back the same reference, so a check can be wrapped around a value where it is used. `what`
// only serves the error text.
const rapidjson::Value& Object(const rapidjson::Value& value, const char* what) {
    if (!value.IsObject()) {
        throw BadField{std::string(what) + " is not an object"};
    }
    return value;
}

rapidjson::Value::ConstArray Array(const rapidjson::Value& value, const char* what) {
    if (!value.IsArray()) {
        throw BadField{std::string(what) + " is not an array"};
    }
    return value.GetArray();
}

// Absent and empty give the same result here; Bytes() is the reader that keeps them apart.
std::string String(const rapidjson::Value& object, const char* name) {
    const rapidjson::Value* value = Member(object, name);
    if (value == nullptr) {
        return {};
    }
    if (!value->IsString()) {
        throw BadField{std::string(name) + " is not a string"};
    }
    return std::string(Text(*value));
}

// Absence is returned as nullopt so that each caller decides what it means: version and
// encodedData fall back to "", while the checksum stays absent.
std::optional<std::string> Bytes(const rapidjson::Value& object, const char* name) {
    const rapidjson::Value* value = Member(object, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->IsString()) {
        throw BadField{std::string(name) + " is not a string"};
    }
    std::optional<std::string> bytes = DecodeBase64Strict(Text(*value));
    if (!bytes) {
        throw BadField{std::string(name) + " is not Base64"};
    }
    return bytes;
}

// A proto3 JSON integer: a number, or its decimal digits as a string, in [min, max].
std::int64_t Integer(const rapidjson::Value& object, const char* name, std::int64_t min,
                     std::int64_t max) {
    const rapidjson::Value* value = Member(object, name);
    // This default skips the range check below, so any range passed in should contain 0, as those
    // used by Rice() do.
    if (value == nullptr) {
        return 0;
    }
    std::int64_t number = 0;
    // RapidJSON holds a number written with a fraction or an exponent as a double, so 1.0 and 1e3
    // fail this test and end in the refusal below.
    if (value->IsInt64()) {
        number = value->GetInt64();
    } else if (value->IsString()) {
        const std::string_view digits = Text(*value);
        const bool negative = !digits.empty() && digits.front() == '-';
        const std::string_view magnitude = digits.substr(negative ? 1 : 0);
        // Eleven digits cover any 32-bit value and keep the sum far from the 64-bit limit. This
        // also catches a lone "-", whose magnitude is empty. Leading zeros count towards the
        // length.
        if (magnitude.empty() || magnitude.size() > 11) {
            throw BadField{std::string(name) + " is not an integer"};
        }
        for (const char c : magnitude) {
            if (c < '0' || c > '9') {
                throw BadField{std::string(name) + " is not an integer"};
            }
            number = number * 10 + (c - '0');
        }
        // The sign is applied last: "-5" is read as 5 and then negated.
        number = negative ? -number : number;
    } else {
        throw BadField{std::string(name) + " is not an integer"};
    }
    // Applies to both spellings. The string "4294967296" has few enough digits to get this far,
    // and is refused here when max is UINT32_MAX.
    if (number < min || number > max) {
        throw BadField{std::string(name) + " is out of range"};
    }
    return number;
}

bool Boolean(const rapidjson::Value& object, const char* name) {
    const rapidjson::Value* value = Member(object, name);
    if (value == nullptr) {
        return false;
    }
    // Strict about the type: the string "true" or the number 1 is refused, not converted.
    if (!value->IsBool()) {
        throw BadField{std::string(name) + " is not true or false"};
    }
    return value->GetBool();
}

// A malformed duration throws, so nullopt tells the caller one thing only: the member was absent
// or null.
std::optional<std::chrono::milliseconds> Duration(const rapidjson::Value& object,
                                                  const char* name) {
    const rapidjson::Value* value = Member(object, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::optional<std::chrono::milliseconds> duration;
    // A value that is not a string leaves `duration` empty and so shares the refusal of a badly
    // written one.
    if (value->IsString()) {
        duration = ParseJsonDuration(Text(*value));
    }
    if (!duration) {
        throw BadField{std::string(name) + " is not a duration"};
    }
    return duration;
}

// An empty object {} still gives a RawRice with zeros in it, which later decodes to the single
// value 0; only an absent or null member gives nullopt.
std::optional<RawRice> Rice(const rapidjson::Value& list, const char* name) {
    const rapidjson::Value* value = Member(list, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    const rapidjson::Value& rice = Object(*value, name);
    RawRice raw;
    // The range passed here is what makes the cast to 32 bits lossless.
    raw.firstValue = static_cast<std::uint32_t>(Integer(rice, "firstValue", 0, UINT32_MAX));
    // Only the width of the wire type is enforced for these two. The tighter limits sit in
    // DecodeRice, so that both encodings are held to the same rule.
    raw.riceParameter = Integer(rice, "riceParameter", INT32_MIN, INT32_MAX);
    raw.entriesCount = Integer(rice, "entriesCount", INT32_MIN, INT32_MAX);
    raw.encodedData = Bytes(rice, "encodedData").value_or("");
    return raw;
}

RawHashList HashList(const rapidjson::Value& value) {
    const rapidjson::Value& list = Object(value, "a hash list");
    RawHashList raw;
    raw.name = String(list, "name");
    raw.version = Bytes(list, "version").value_or("");
    raw.partial = Boolean(list, "partialUpdate");
    raw.additions = Rice(list, "additionsFourBytes");
    raw.removals = Rice(list, "compressedRemovals");
    raw.sha256Checksum = Bytes(list, "sha256Checksum");
    raw.minimumWait = Duration(list, "minimumWaitDuration");
    // Only the presence of these members is noted, not their content; BuildHashLists turns the
    // flag into a refusal. A null member counts as absent.
    raw.widerAdditions = Member(list, "additionsEightBytes") != nullptr ||
                         Member(list, "additionsSixteenBytes") != nullptr ||
                         Member(list, "additionsThirtyTwoBytes") != nullptr;
    return raw;
}

// proto3 JSON gives an enum as its name or as its number. The number of a value this
// program knows is read as its name; any other number, like an unknown name, becomes a
// name that matches nothing the program knows.
std::string EnumName(const rapidjson::Value& value, const char* what, std::string (*nameOf)(int)) {
    // A name is passed on unchecked. FullHash compares attribute names itself, and
    // BuildSearchAnswer settles the threat types.
    if (value.IsString()) {
        return std::string(Text(value));
    }
    // IsInt holds for 32-bit integers only, so a number such as 3000000000 refuses the answer
    // instead of counting as an unknown value.
    if (value.IsInt()) {
        return nameOf(value.GetInt());
    }
    throw BadField{std::string(what) + " is not a name or a number"};
}

std::string ThreatTypeName(int number) {
    return wire::ThreatType_IsValid(number) ? wire::ThreatType_Name(number) : std::string();
}

// The "" for an unknown number matches neither attribute that FullHash compares with, which is how
// such a number ends up setting unknownAttribute.
std::string AttributeName(int number) {
    return wire::ThreatAttribute_IsValid(number) ? wire::ThreatAttribute_Name(number)
                                                 : std::string();
}

RawFullHash FullHash(const rapidjson::Value& value) {
    const rapidjson::Value& entry = Object(value, "a full hash");
    RawFullHash raw;
    // A missing hash becomes "" here and is refused later by BuildSearchAnswer as 0 bytes long.
    raw.fullHash = Bytes(entry, "fullHash").value_or("");
    if (const rapidjson::Value* details = Member(entry, "fullHashDetails")) {
        for (const rapidjson::Value& element : Array(*details, "fullHashDetails")) {
            const rapidjson::Value& detail = Object(element, "a full hash detail");
            RawDetail parsed;
            if (const rapidjson::Value* type = Member(detail, "threatType")) {
                parsed.threatType = EnumName(*type, "threatType", ThreatTypeName);
            }
            if (const rapidjson::Value* attributes = Member(detail, "attributes")) {
                for (const rapidjson::Value& attribute : Array(*attributes, "attributes")) {
                    const std::string name = EnumName(attribute, "an attribute", AttributeName);
                    // The flags gather over the whole array. ["CANARY","OTHER"] sets canary and
                    // unknownAttribute, so CanaryOnly() is false and the entry is not passed off
                    // as a mere test.
                    parsed.canary |= name == "CANARY";
                    parsed.frameOnly |= name == "FRAME_ONLY";
                    parsed.unknownAttribute |= name != "CANARY" && name != "FRAME_ONLY";
                }
            }
            // A detail without a type or attributes is added too, since the hash matched whatever
            // its details say.
            raw.details.push_back(std::move(parsed));
        }
    }
    return raw;
}

// The body as one JSON object; throws when it is not one.
void ParseObject(std::string_view body, rapidjson::Document& document) {
    // Iterative parsing keeps a deeply nested answer off the stack; a NUL byte would
    // end RapidJSON's reading early.
    if (body.find('\0') != std::string_view::npos) {
        throw BadField{"the answer is not JSON"};
    }
    // The length is needed because a string_view need not end in a NUL. Anything but whitespace
    // after the first JSON value counts as a parse error.
    document.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    if (document.HasParseError()) {
        throw BadField{"the answer is not JSON"};
    }
    // Called for its throw alone; from here on Member() may be used on the document.
    Object(document, "the answer");
}

} // namespace

// The readers copy what they need into `raw`, so nothing in the result refers to the document,
// which goes away on return.
HashListsParse ParseBatchGetJson(std::string_view body) {
    try {
        rapidjson::Document document;
        ParseObject(body, document);
        std::vector<RawHashList> raw;
        if (const rapidjson::Value* lists = Member(document, "hashLists")) {
            for (const rapidjson::Value& list : Array(*lists, "hashLists")) {
                raw.push_back(HashList(list));
            }
        }
        return detail::BuildHashLists(std::move(raw));
    } catch (const BadField& bad) {
        return HashListsParse{{}, bad.reason};
    }
}

HashListsParse ParseHashListJson(std::string_view body) {
    try {
        rapidjson::Document document;
        ParseObject(body, document);
        std::vector<RawHashList> raw;
        // One list travels as a vector of one, so it meets the same checks as a batch. Unlike the
        // batch form, this always yields a list or an error.
        raw.push_back(HashList(document));
        return detail::BuildHashLists(std::move(raw));
    } catch (const BadField& bad) {
        return HashListsParse{{}, bad.reason};
    }
}

SearchParse ParseSearchJson(std::string_view body) {
    try {
        rapidjson::Document document;
        ParseObject(body, document);
        std::vector<RawFullHash> raw;
        if (const rapidjson::Value* hashes = Member(document, "fullHashes")) {
            for (const rapidjson::Value& entry : Array(*hashes, "fullHashes")) {
                raw.push_back(FullHash(entry));
            }
        }
        // Read after the hashes, so a wrong field in a hash is reported first. A malformed
        // duration throws out of this call, which leaves the test below to deal with absence
        // alone.
        const std::optional<std::chrono::milliseconds> cache = Duration(document, "cacheDuration");
        if (!cache) {
            return SearchParse{{}, "cacheDuration is missing"};
        }
        return detail::BuildSearchAnswer(std::move(raw), *cache);
    } catch (const BadField& bad) {
        return SearchParse{{}, bad.reason};
    }
}

} // namespace tarnwick::hashlist
