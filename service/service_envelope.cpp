/*
 * Packs requests for the service and unpacks its replies, working on strings alone. On the way
 * out, ServiceBodyText writes the lines, and BuildServicePayload pads them, encodes them as Base64
 * and puts the signature prefix in front. On the way back, ActionAnswer cuts out the action's
 * block, from which FieldValue and ReadLookupPlan read "name=value" entries. An empty string
 * stands for "not there" or "could not be made".
 */
#include "service/service_envelope.h"

#include "codec/base64_coder.h"
#include "codec/signature.h"

#include <cstdint>
#include <limits>
#include <optional>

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
    // Adds 1 to 3 spaces, never none: 4 bytes become 6, and 6 become 9. A length that divides by
    // three gives Base64 without "=" at its end.
    return bodyText + std::string(3 - bodyText.size() % 3, ' ');
}

std::string BuildServicePayload(const std::string& bodyText, const std::array<int, 10>& positions) {
    if (bodyText.empty()) {
        return {};
    }
    const std::string padded = PadServiceText(bodyText);
    // Encode takes a 32-bit length, so a longer text is refused before the cast could cut it
    // short.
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
    // Each search starts where the last match ended, so the markers must come in this order; an
    // empty `middle` leaves that step out.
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
    // Takes the first match wherever it stands, also in mid-line; a value without a line end runs
    // to the end of the text.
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

LookupPlan ReadLookupPlan(const std::string& okBlock) {
    // The lines of the block without the request format, which may hold any text.
    std::string lines = okBlock;
    const std::size_t format = lines.find("[format]");
    if (format != std::string::npos) {
        const std::size_t end = lines.find("[/format]", format);
        // 9 is the length of "[/format]". Without that marker, the text is dropped from "[format]"
        // to its end.
        lines.erase(format, end == std::string::npos ? std::string::npos : end + 9 - format);
    }
    // A name counts only at the start of a line.
    const auto value = [&lines](const std::string& name) -> std::optional<std::string> {
        const std::string key = name + "=";
        for (std::size_t at = lines.find(key); at != std::string::npos;
             at = lines.find(key, at + 1)) {
            if (at == 0 || lines[at - 1] == '\n') {
                const std::size_t start = at + key.size();
                return lines.substr(start, lines.find("\r\n", start) - start);
            }
        }
        return std::nullopt;
    };
    LookupPlan plan;
    if (const auto threads = value("threads")) {
        if (!threads->empty() && threads->size() <= 2 &&
            threads->find_first_not_of("0123456789") == std::string::npos) {
            // Two digits at most, so stoi cannot overflow. "16" gives 16 and "17" or "0" gives 1,
            // while "100" or "x" fails the test above and leaves the plan's default.
            const int n = std::stoi(*threads);
            plan.checkThreads = n >= 1 && n <= 16 ? n : 1;
        }
    }
    if (const auto api = value("api")) {
        if (*api == "v5") {
            plan.useV5 = true;
        } else if (*api != "v4") {
            // Kept only for a note: short, and without bytes that could forge a log line.
            plan.unknownApi = api->empty() ? std::string("(empty)") : api->substr(0, 40);
            for (char& c : plan.unknownApi) {
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
                    c = '?';
                }
            }
        }
    }
    return plan;
}

} // namespace tarnwick
