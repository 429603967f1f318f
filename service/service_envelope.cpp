#include "service/service_envelope.h"

#include "codec/base64_coder.h"
#include "codec/signature.h"

#include <cstdint>
#include <limits>

namespace tarnwick {

std::string ServiceBodyText(const std::string& userIdentity, const std::string& action) {
    std::string body;
    if (!userIdentity.empty()) {
        body += "user=" + userIdentity + "\r\n";
    }
    if (!action.empty()) {
        body += "action=" + action + "\r\n";
    }
    return body;
}

std::string PadServiceText(const std::string& bodyText) {
    return bodyText + std::string(3 - bodyText.size() % 3, ' ');
}

std::string BuildServicePayload(const std::string& bodyText, const std::array<int, 10>& positions) {
    if (bodyText.empty()) {
        return {};
    }
    const std::string padded = PadServiceText(bodyText);
    if (padded.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return {};
    }
    CBase64Coder coder;
    const std::string encoded =
        coder.Encode(padded.data(), static_cast<std::int32_t>(padded.size()));
    const std::string prefix = SignaturePrefix(encoded, positions);
    if (prefix.empty()) {
        return {};
    }
    return prefix + encoded;
}

std::string TextBetween(const std::string& text, const std::string& begin,
                        const std::string& middle, const std::string& end) {
    std::size_t p = text.find(begin);
    if (p == std::string::npos) {
        return {};
    }
    p += begin.size();
    if (!middle.empty()) {
        const std::size_t m = text.find(middle, p);
        if (m == std::string::npos) {
            return {};
        }
        p = m + middle.size();
    }
    const std::size_t e = text.find(end, p);
    if (e == std::string::npos) {
        return {};
    }
    return text.substr(p, e - p);
}

std::string FieldValue(const std::string& text, const std::string& name) {
    const std::size_t n = text.find(name + "=");
    if (n == std::string::npos) {
        return {};
    }
    const std::size_t s = n + name.size() + 1;
    const std::size_t e = text.find("\r\n", s);
    return text.substr(s, e == std::string::npos ? std::string::npos : e - s);
}

std::string ActionAnswer(const std::string& response, const std::string& action) {
    return TextBetween(response, "[" + action + "OK]", "", "[/" + action + "OK]");
}

} // namespace tarnwick
