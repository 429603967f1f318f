/*
 * Edits a finished answer by parsing its body, changing the tree or message, and serialising it
 * again, which is how the result stays well formed. RewriteAnswer is the way in: it hands the two
 * Web Risk APIs to RewriteWebRisk, and for the others checks that rule and API belong together and
 * picks the JSON or the protobuf path by content type. A body that does not parse comes back as it
 * was. The functions work on their arguments alone and share no changing state.
 */
#include "server/lookup_standin/answer_faults.h"

#include "codec/base64_coder.h"
#include "hashlist/safebrowsing_v5.pb.h"
#include "hashlist/threat_lists.h"
#include "server/lookup_standin/lookup_answer.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tarnwick {
namespace {

namespace wire = hashlist::wire;

// A number that no version of Google's enums uses, for a name the wire enum lacks.
constexpr int kUnknownEnumNumber = 999;

// Nine digits at most, so that std::stoi cannot overflow an int: 999999999 fits, while a ten-digit
// text is treated as a name. A sign also makes it a name.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// Drops the last byte of the decoded value, not a character of the text. In padded Base64, 32
// bytes and 31 bytes both take 44 characters, so only decoding shows the difference. Text that
// does not decode, or decodes to nothing, is returned unchanged.
std::string ShortenedBase64(std::string_view base64) {
    std::optional<std::string> bytes = DecodeBase64Strict(base64);
    if (!bytes || bytes->empty()) {
        return std::string(base64);
    }
    bytes->pop_back();
    CBase64Coder coder;
    return coder.Encode(bytes->data(), static_cast<std::int32_t>(bytes->size()));
}

// The rule's value in JSON: a number when it is all digits, else a name.
rapidjson::Value JsonEnum(const std::string& value, rapidjson::Document::AllocatorType& a) {
    if (AllDigits(value)) {
        return rapidjson::Value(std::stoi(value));
    }
    // Passing the allocator makes RapidJSON copy the characters into the document, so the new
    // value does not depend on the rule's string.
    return rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), a);
}

void RewriteSearchJson(const FaultRule& rule, rapidjson::Document& doc) {
    auto& a = doc.GetAllocator();
    const auto hashes = doc.FindMember("fullHashes");
    if (hashes == doc.MemberEnd() || !hashes->value.IsArray()) {
        return;
    }
    for (rapidjson::Value& entry : hashes->value.GetArray()) {
        if (rule.kind == FaultKind::ShortHash) {
            const auto hash = entry.FindMember("fullHash");
            if (hash != entry.MemberEnd() && hash->value.IsString()) {
                const std::string shorter = ShortenedBase64(
                    std::string_view(hash->value.GetString(), hash->value.GetStringLength()));
                // Copied through the allocator, since shorter is gone at the end of this block
                // while the document is written out later.
                hash->value.SetString(shorter.c_str(),
                                      static_cast<rapidjson::SizeType>(shorter.size()), a);
            }
            continue;
        }
        const auto details = entry.FindMember("fullHashDetails");
        if (details == entry.MemberEnd() || !details->value.IsArray()) {
            continue;
        }
        if (rule.kind == FaultKind::NoDetails) {
            // Empties the array but keeps the member, so the answer still has a "fullHashDetails"
            // key.
            details->value.SetArray();
            continue;
        }
        for (rapidjson::Value& detail : details->value.GetArray()) {
            if (rule.kind == FaultKind::DetailType) {
                // Removed first because AddMember does not look for an existing key; without this
                // the object would carry "threatType" twice.
                detail.RemoveMember("threatType");
                detail.AddMember("threatType", JsonEnum(rule.value, a), a);
            } else if (rule.kind == FaultKind::DetailAttribute) {
                // PushBack needs an array to add to, so a detail without attributes gets an empty
                // one first. Attributes already there are kept.
                if (!detail.HasMember("attributes")) {
                    detail.AddMember("attributes", rapidjson::Value(rapidjson::kArrayType), a);
                }
                detail["attributes"].PushBack(JsonEnum(rule.value, a), a);
            }
        }
    }
}

// Handles both list answers: a batch has "hashLists" with a checksum in each element, a single
// list has its checksum at the top level.
void RewriteListsJson(rapidjson::Document& doc) {
    const auto lists = doc.FindMember("hashLists");
    if (lists == doc.MemberEnd()) {
        doc.RemoveMember("sha256Checksum"); // a single hashList answer
        return;
    }
    if (lists->value.IsArray()) {
        for (rapidjson::Value& list : lists->value.GetArray()) {
            if (list.IsObject()) {
                list.RemoveMember("sha256Checksum");
            }
        }
    }
}

std::string RewriteJson(const FaultRule& rule, const std::string& body) {
    rapidjson::Document doc;
    doc.Parse(body.data(), body.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        return body;
    }
    if (rule.kind == FaultKind::NoChecksum) {
        RewriteListsJson(doc);
    } else {
        RewriteSearchJson(rule, doc);
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The rule's value as an enum number: its digits, a known name's number, or a number
// no version of the enum has.
int ThreatTypeNumber(const std::string& value) {
    wire::ThreatType type{};
    if (AllDigits(value)) {
        return std::stoi(value);
    }
    // The generated Parse function knows only the enum's own names. "7" has already returned 7
    // above; a name the enum lacks ends up as 999.
    return wire::ThreatType_Parse(value, &type) ? type : kUnknownEnumNumber;
}

int AttributeNumber(const std::string& value) {
    wire::ThreatAttribute attribute{};
    if (AllDigits(value)) {
        return std::stoi(value);
    }
    return wire::ThreatAttribute_Parse(value, &attribute) ? attribute : kUnknownEnumNumber;
}

std::string RewriteSearchProto(const FaultRule& rule, const std::string& body) {
    wire::SearchHashesResponse response;
    if (!response.ParseFromString(body)) {
        return body;
    }
    for (wire::FullHash& entry : *response.mutable_full_hashes()) {
        if (rule.kind == FaultKind::ShortHash && !entry.full_hash().empty()) {
            entry.mutable_full_hash()->pop_back();
        } else if (rule.kind == FaultKind::NoDetails) {
            entry.clear_full_hash_details();
        }
        // After NoDetails this loop has nothing to go over, and for ShortHash neither branch
        // matches, so one pass serves all four kinds.
        for (auto& detail : *entry.mutable_full_hash_details()) {
            if (rule.kind == FaultKind::DetailType) {
                detail.set_threat_type(static_cast<wire::ThreatType>(ThreatTypeNumber(rule.value)));
            } else if (rule.kind == FaultKind::DetailAttribute) {
                detail.add_attributes(
                    static_cast<wire::ThreatAttribute>(AttributeNumber(rule.value)));
            }
        }
    }
    return response.SerializeAsString();
}

// The content type is the same for a single list and a batch, and a successful parse does not
// settle which one it was, so the list's name decides. The single form has to be tried first.
std::string RewriteListsProto(const std::string& body) {
    // A single hashList answer names one of the lists in its first field; the first field
    // of a batch is a whole list, which reads as no list's name.
    wire::HashList single;
    if (single.ParseFromString(body) && hashlist::FindThreatList(single.name()) != nullptr) {
        single.clear_sha256_checksum();
        return single.SerializeAsString();
    }
    wire::BatchGetHashListsResponse batch;
    if (!batch.ParseFromString(body)) {
        return body;
    }
    for (wire::HashList& list : *batch.mutable_hash_lists()) {
        list.clear_sha256_checksum();
    }
    return batch.SerializeAsString();
}

} // namespace

// BadChecksum takes effect on ComputeDiff answers only; the other kinds also have a v5 rewrite.
bool IsAnswerRewrite(FaultKind kind) {
    return kind == FaultKind::DetailType || kind == FaultKind::DetailAttribute ||
           kind == FaultKind::NoDetails || kind == FaultKind::ShortHash ||
           kind == FaultKind::NoChecksum || kind == FaultKind::BadChecksum;
}

// Web Risk's answers: a computeDiff without its checksum or with a wrong one, and
// hashes:search threats of the rule's type.
StandinReply RewriteWebRisk(const FaultRule& rule, StandinReply real, LookupApi api) {
    rapidjson::Document doc;
    doc.Parse(real.body.data(), real.body.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        return real;
    }
    auto& a = doc.GetAllocator();
    if (api == LookupApi::ComputeDiff && rule.kind == FaultKind::NoChecksum) {
        doc.RemoveMember("checksum");
    } else if (api == LookupApi::ComputeDiff && rule.kind == FaultKind::BadChecksum) {
        // Taken out before the replacement goes in, again to avoid a duplicate key. The new object
        // has the usual shape with a fixed value that does not depend on the list's contents.
        doc.RemoveMember("checksum");
        rapidjson::Value checksum(rapidjson::kObjectType);
        checksum.AddMember("sha256", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", a);
        doc.AddMember("checksum", checksum, a);
    } else if (api == LookupApi::WebRiskHashSearch && rule.kind == FaultKind::DetailType) {
        const auto threats = doc.FindMember("threats");
        if (threats != doc.MemberEnd() && threats->value.IsArray()) {
            for (rapidjson::Value& threat : threats->value.GetArray()) {
                threat.RemoveMember("threatTypes");
                rapidjson::Value types(rapidjson::kArrayType);
                types.PushBack(JsonEnum(rule.value, a), a);
                threat.AddMember("threatTypes", types, a);
            }
        }
    } else {
        // A rule that does not fit the API leaves the body byte for byte as it was, without a pass
        // through the writer, which could change its spacing.
        return real;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    real.body.assign(buffer.GetString(), buffer.GetSize());
    return real;
}

StandinReply RewriteAnswer(const FaultRule& rule, StandinReply real, LookupApi api) {
    // Has to come before the target check below, which knows only the v5 APIs and would return
    // these answers unchanged.
    if (api == LookupApi::ComputeDiff || api == LookupApi::WebRiskHashSearch) {
        return real.status == 200 ? RewriteWebRisk(rule, std::move(real), api) : real;
    }
    // NoChecksum belongs to the hash lists and the remaining kinds to hashes:search. A NoChecksum
    // rule that meets a HashSearch answer therefore stops at the next test.
    const LookupApi target =
        rule.kind == FaultKind::NoChecksum ? LookupApi::HashList : LookupApi::HashSearch;
    if (api != target || real.status != 200) {
        return real;
    }
    const bool proto = real.contentType == kProtobufContentType;
    if (rule.kind == FaultKind::NoChecksum) {
        real.body = proto ? RewriteListsProto(real.body) : RewriteJson(rule, real.body);
    } else {
        real.body = proto ? RewriteSearchProto(rule, real.body) : RewriteJson(rule, real.body);
    }
    return real;
}

} // namespace tarnwick
