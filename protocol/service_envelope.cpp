/*
 * Builds and opens the signed Base64 messages exchanged with the service, and writes and reads the
 * text inside them. A request goes from ServiceBodyText through padding and encoding to a
 * signature prefix; OpenServicePayload checks that prefix before decoding, and ParseServiceFields
 * splits the result. Answers travel as marked blocks: FormatAnswerText writes one, ActionAnswer
 * cuts out its inside, and RequestFormatOf and ReadLookupPlan read from that. Both ends must use
 * the same positions, or the signatures differ.
 */
#include "protocol/service_envelope.h"

#include "codec/base64_coder.h"
#include "codec/signature.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace tarnwick {

// An empty argument leaves its line out, so two empty ones give an empty body, for which
// BuildServicePayload makes no payload.
std::string ServiceBodyText(const std::string& userIdentity, const std::string& action) {
    std::string body;
    if (!userIdentity.empty()) {
        body += std::string(kUserField) + "=" + userIdentity + "\r\n";
    }
    if (!action.empty()) {
        body += std::string(kActionField) + "=" + action + "\r\n";
    }
    return body;
}

std::string PadServiceText(const std::string& bodyText) {
    // Adds one to three blanks, so the length is a multiple of 3 and the Base64 needs no "=" at
    // its end. 10 bytes get 2 blanks and 9 bytes get 3, both making 12.
    return bodyText + std::string(3 - bodyText.size() % 3, ' ');
}

std::string BuildServicePayload(const std::string& bodyText, const std::array<int, 10>& positions) {
    if (bodyText.empty()) {
        return {};
    }
    const std::string padded = PadServiceText(bodyText);
    // The coder takes a 32-bit length, so a longer text is refused before the cast could change
    // it.
    if (padded.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return {};
    }
    CBase64Coder coder;
    const std::string encoded =
        coder.Encode(padded.data(), static_cast<std::int32_t>(padded.size()));
    // The signature covers the encoded text, not the plain one, so the receiver can check it
    // without decoding first.
    const std::string prefix = SignaturePrefix(encoded, positions);
    if (prefix.empty()) {
        return {};
    }
    return prefix + encoded;
}

// Each search starts where the previous match ended, so the markers must come in order. With "<",
// ":" and ">", the text "a<k:v>" gives "v". A missing marker gives "", the same as nothing between
// them.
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

// The value runs to the line's end, or to the text's end when no line break follows. An absent
// name and an empty value both give "".
std::string FieldValue(const std::string& text, const std::string& name) {
    const std::size_t n = text.find(name + "=");
    if (n == std::string::npos) {
        return {};
    }
    const std::size_t s = n + name.size() + 1;
    const std::size_t e = text.find("\r\n", s);
    return text.substr(s, e == std::string::npos ? std::string::npos : e - s);
}

// For the action "PING" this returns what stands between "[PINGOK]" and "[/PINGOK]"; an answer
// without both markers gives "".
std::string ActionAnswer(const std::string& response, const std::string& action) {
    return TextBetween(response, "[" + action + "OK]", "", "[/" + action + "OK]");
}

std::string RequestFormatOf(const std::string& okBlock) {
    return TextBetween(okBlock, kFormatBegin, "", kFormatEnd);
}

namespace {

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a forged prefix was right.
bool SameBytes(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Differing bits pile up in diff and are never cleared, so one unequal byte anywhere
        // leaves it nonzero.
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

} // namespace

OpenedPayload OpenServicePayload(const std::string& payload, const std::array<int, 10>& positions) {
    OpenedPayload opened;
    if (payload.size() < kSignatureLength) {
        opened.refusal = "request too short";
        return opened;
    }
    const std::string encoded = payload.substr(kSignatureLength);
    const std::string expected = SignaturePrefix(encoded, positions);
    // An empty expected prefix means none could be made, and is refused like a wrong one.
    if (expected.empty() || !SameBytes(payload.substr(0, kSignatureLength), expected)) {
        opened.status = 403;
        opened.refusal = "signature does not match";
        return opened;
    }
    // The decoded text still carries the sender's padding blanks; ParseServiceFields drops them.
    opened.text = DecodeBase64Strict(encoded);
    if (!opened.text) {
        opened.refusal = "request is not Base64";
    }
    return opened;
}

// Reads strict name=value lines, or gives nullopt for the whole text if one is malformed.
// "a=1\r\nb=2\r\n" plus two padding blanks is 12 bytes; end drops to 10, and pos goes 0, 5, 10.
// Empty or blank text gives an empty map, not nullopt.
std::optional<std::map<std::string, std::string>> ParseServiceFields(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') {
        --end;
    }
    std::map<std::string, std::string> fields;
    std::size_t pos = 0;
    while (pos < end) {
        const std::size_t lineEnd = text.find("\r\n", pos);
        // The last line needs its line break too.
        if (lineEnd == std::string::npos || lineEnd + 2 > end) {
            return std::nullopt;
        }
        const std::size_t eq = text.find('=', pos);
        // Refuses an empty name, and a line without "=" of its own, where the one found belongs to
        // a later line. Only the first "=" splits, so a value may contain more.
        if (eq == std::string::npos || eq == pos || eq > lineEnd) {
            return std::nullopt;
        }
        std::string name = text.substr(pos, eq - pos);
        std::string value = text.substr(eq + 1, lineEnd - eq - 1);
        // emplace does not overwrite, so a repeated name is noticed here and refuses the text.
        if (!fields.emplace(std::move(name), std::move(value)).second) {
            return std::nullopt;
        }
        pos = lineEnd + 2;
    }
    return fields;
}

// Writes the block that ReadLookupPlan reads, so the field names and line ends must stay in step.
// Values are inserted as they are: a line break inside one would start a new line for the reader.
std::string FormatAnswerText(const std::string& lookupKey, int checkThreads,
                             const std::string& lookupApi, const std::string& requestFormat,
                             const WebRiskAnswerLines& webRisk) {
    const std::string action = kActionGetRequestFormat;
    std::string lines;
    const auto line = [&lines](const char* name, const std::string& value) {
        lines += std::string(name) + "=" + value + "\r\n";
    };
    if (webRisk.callsPerMinute > 0) {
        line(kCallsPerMinuteField, std::to_string(webRisk.callsPerMinute));
    }
    if (webRisk.extendedCoverage) {
        line(kExtendedCoverageField, "1");
    }
    // Tested for presence, not size, so a count of 0 is still sent; for the two limits, 0 means no
    // line.
    if (webRisk.callsThisMonth) {
        line(kCallsThisMonthField, std::to_string(*webRisk.callsThisMonth));
    }
    if (webRisk.maxCalls > 0) {
        line(kMaxCallsField, std::to_string(webRisk.maxCalls));
    }
    return "[" + action + "OK]" + kKeyField + "=" + lookupKey + "\r\n" + kThreadsField + "=" +
           std::to_string(checkThreads) + "\r\n" + kApiField + "=" + lookupApi + "\r\n" + lines +
           kFormatBegin + requestFormat + kFormatEnd + "[/" + action + "OK]";
}

LookupPlan ReadLookupPlan(const std::string& okBlock) {
    // The lines of the block without the request format, which may hold any text.
    std::string lines = okBlock;
    const std::size_t format = lines.find(kFormatBegin);
    if (format != std::string::npos) {
        const std::size_t end = lines.find(kFormatEnd, format);
        // Without an end marker everything from the start marker on is dropped, so format text is
        // never read as settings.
        lines.erase(format, end == std::string::npos ? std::string::npos
                                                     : end + std::strlen(kFormatEnd) - format);
    }
    // A name counts only at the start of a line.
    const auto value = [&lines](const std::string& name) -> std::optional<std::string> {
        const std::string key = name + "=";
        for (std::size_t at = lines.find(key); at != std::string::npos;
             at = lines.find(key, at + 1)) {
            if (at == 0 || lines[at - 1] == '\n') {
                const std::size_t start = at + key.size();
                // When no line break follows, the count is still larger than what remains, and
                // substr stops at the end of the text.
                return lines.substr(start, lines.find("\r\n", start) - start);
            }
        }
        return std::nullopt;
    };
    LookupPlan plan;
    if (const auto threads = value(kThreadsField)) {
        // At most two digits, so stoi cannot overflow. Longer or non-numeric text leaves the
        // plan's default, while a number outside the range becomes kMinCheckThreads.
        if (!threads->empty() && threads->size() <= 2 &&
            threads->find_first_not_of("0123456789") == std::string::npos) {
            const int n = std::stoi(*threads);
            plan.checkThreads =
                n >= kMinCheckThreads && n <= kMaxCheckThreads ? n : kMinCheckThreads;
        }
    }
    if (const auto api = value(kApiField)) {
        if (*api == kLookupApiV4 || *api == kLookupApiV5 || *api == kLookupApiV5Local ||
            *api == kLookupApiWebRisk || *api == kLookupApiWebRiskLocal) {
            plan.api = *api;
        } else {
            // Kept only for a note: short, and without bytes that could forge a log line.
            plan.unknownApi = api->empty() ? std::string("(empty)") : api->substr(0, 40);
            for (char& c : plan.unknownApi) {
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
                    c = '?';
                }
            }
        }
    }
    if (const auto rate = value(kCallsPerMinuteField)) {
        // Seven digits are enough for 1000000 and fit an int; 0 or 1000001 passes this test but is
        // stored as 0.
        if (!rate->empty() && rate->size() <= 7 &&
            rate->find_first_not_of("0123456789") == std::string::npos) {
            const int n = std::stoi(*rate);
            plan.callsPerMinute = n >= 1 && n <= 1000000 ? n : 0;
        }
    }
    if (const auto extended = value(kExtendedCoverageField)) {
        // The match is exact, so "TRUE" or "1 " counts as off.
        plan.extendedCoverage = *extended == "1" || *extended == "true" || *extended == "yes";
    }
    // A count: digits only, within kMaxCallCount and from `least`.
    const auto count = [&plan](const char* name, const std::string& text,
                               std::int64_t least) -> std::optional<std::int64_t> {
        // Fifteen digits fit in 64 bits, so stoll cannot throw. A minus sign fails the digit test.
        if (!text.empty() && text.size() <= 15 &&
            text.find_first_not_of("0123456789") == std::string::npos) {
            const std::int64_t n = std::stoll(text);
            if (n >= least) {
                return n;
            }
        }
        // Only the first refused count is described; a later one leaves the message alone.
        if (plan.problem.empty()) {
            std::string shown = text.substr(0, 20);
            for (char& c : shown) {
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
                    c = '?';
                }
            }
            plan.problem = std::string("the service sent ") + name + "=\"" + shown +
                           "\", not a whole number from " + std::to_string(least) + " to " +
                           std::to_string(kMaxCallCount);
        }
        return std::nullopt;
    };
    if (const auto month = value(kCallsThisMonthField)) {
        plan.callsThisMonth = count(kCallsThisMonthField, *month, 0);
    }
    if (const auto cap = value(kMaxCallsField)) {
        // A refused cap ends as 0, just like an absent one; plan.problem tells the two apart.
        plan.maxCalls = count(kMaxCallsField, *cap, 1).value_or(0);
    }
    return plan;
}

} // namespace tarnwick
