#include "service_request.h"

#include "base64_decoder.h"
#include "codec/signature.h"

namespace tarnwick {
namespace {

constexpr std::size_t kPrefixLength = 10;

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a forged prefix was right.
bool SameBytes(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

ServiceReply Refuse(int status, std::string text, std::string actionForLog = "-") {
    return ServiceReply{status, std::move(text), std::move(actionForLog)};
}

} // namespace

std::optional<std::map<std::string, std::string>> ParseServiceFields(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') {
        --end;
    }
    std::map<std::string, std::string> fields;
    std::size_t pos = 0;
    while (pos < end) {
        const std::size_t lineEnd = text.find("\r\n", pos);
        if (lineEnd == std::string::npos || lineEnd + 2 > end) {
            return std::nullopt;
        }
        const std::size_t eq = text.find('=', pos);
        if (eq == std::string::npos || eq == pos || eq > lineEnd) {
            return std::nullopt;
        }
        std::string name = text.substr(pos, eq - pos);
        std::string value = text.substr(eq + 1, lineEnd - eq - 1);
        if (!fields.emplace(std::move(name), std::move(value)).second) {
            return std::nullopt;
        }
        pos = lineEnd + 2;
    }
    return fields;
}

ServiceReply AnswerServicePayload(const std::string& payload, const ServiceContent& content) {
    if (payload.size() < kPrefixLength) {
        return Refuse(400, "request too short");
    }
    const std::string encoded = payload.substr(kPrefixLength);
    const std::string expected = SignaturePrefix(encoded, content.positions);
    if (expected.empty() || !SameBytes(payload.substr(0, kPrefixLength), expected)) {
        return Refuse(403, "signature does not match");
    }
    const std::optional<std::string> text = DecodeBase64Strict(encoded);
    if (!text) {
        return Refuse(400, "request is not Base64");
    }
    const auto fields = ParseServiceFields(*text);
    if (!fields) {
        return Refuse(400, "malformed request lines");
    }
    const auto action = fields->find("action");
    if (action == fields->end() || action->second.empty()) {
        return Refuse(400, "no action");
    }
    if (action->second != kGetRequestFormat) {
        return Refuse(400, "unknown action", "?");
    }
    const std::string marker = kGetRequestFormat;
    ServiceReply reply;
    reply.status = 200;
    reply.actionForLog = marker;
    reply.body = "[" + marker + "OK]" + "key=" + content.lookupKey + "\r\n" + kThreadsField + "=" +
                 std::to_string(content.checkThreads) + "\r\n" + kApiField + "=" +
                 content.lookupApi + "\r\n" + "[format]" + content.requestFormat + "[/format]" +
                 "[/" + marker + "OK]";
    return reply;
}

} // namespace tarnwick
