// tarnwick-service's reading of a request body: the signature prefix, strict Base64 and
// the name=value lines (and, on the same bytes, its --signature-positions value and how a
// client's text is written into its log). Each input is
// used twice: as a body from anyone (a refusal must not leak the lookup key or an answer marker),
// and as the text that the program itself signs and encodes, which the service must then take apart
// to the same lines.
#include "codec/base64_coder.h"
#include "codec/signature.h"
#include "fuzz_check.h"
#include "protocol/service_envelope.h"
#include "server/common/log_sink.h"
#include "server/tarnwick_service/service_config.h"
#include "server/tarnwick_service/service_request.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using namespace tarnwick;

constexpr std::array<int, 10> kPositions = {3, 17, 8, 29, 0, 22, 11, 31, 5, 26};

const ServiceContent& Content() {
    static const ServiceContent content = [] {
        ServiceContent c;
        c.lookupKey = "AIzaFuzzLookupKey_0123";
        c.requestFormat = R"({"threatInfo": {"threatEntries": [#url_list#]}})";
        c.positions = kPositions;
        return c;
    }();
    return content;
}

// Every byte of an accepted text belongs to one name=value line or to the trailing spaces.
void CheckFields(const std::string& text) {
    const auto fields = ParseServiceFields(text);
    if (!fields) {
        return;
    }
    std::size_t used = 0;
    for (const auto& [name, value] : *fields) {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.find('=') == std::string::npos);
        FUZZ_CHECK(!fuzz::Contains(name, "\r\n") && !fuzz::Contains(value, "\r\n"));
        FUZZ_CHECK(fuzz::Contains(text, name + "=" + value + "\r\n"));
        used += name.size() + value.size() + 3;
    }
    FUZZ_CHECK(used <= text.size());
    FUZZ_CHECK(text.find_first_not_of(' ', used) == std::string::npos);
}

void CheckReply(const ServiceReply& reply) {
    if (reply.status == 200) {
        FUZZ_CHECK(reply.actionForLog == kActionGetRequestFormat);
        FUZZ_CHECK(reply.body.starts_with("[get_request_formatOK]key=" + Content().lookupKey));
        return;
    }
    FUZZ_CHECK(reply.status == 400 || reply.status == 403);
    FUZZ_CHECK(!fuzz::Contains(reply.body, Content().lookupKey));
    FUZZ_CHECK(!fuzz::Contains(reply.body, "OK]") && !fuzz::Contains(reply.body, "[format]"));
    FUZZ_CHECK(reply.actionForLog == "-" || reply.actionForLog == "?");
}

// The --signature-positions value: ten numbers from 0 to 31, one between each pair of
// the nine commas.
void CheckPositions(const std::string& text) {
    const auto positions = ParseSignaturePositions(text);
    if (!positions) {
        return;
    }
    FUZZ_CHECK(std::count(text.begin(), text.end(), ',') == 9);
    for (const int p : *positions) {
        FUZZ_CHECK(p >= 0 && p <= 31);
    }
    FUZZ_CHECK(SignaturePrefix("dXNlcj1h", *positions).size() == 10);
}

// A client's bytes as they go into a log line: printable and without blanks, and read
// back (%XX decoded) they are the start of the text, or all of it when not cut.
void CheckLogText(const std::string& text, std::size_t maxLength) {
    const std::string logged = PrintableForLog(text, maxLength);
    for (const char c : logged) {
        FUZZ_CHECK(c > 0x20 && c < 0x7F);
    }
    if (text.empty()) {
        FUZZ_CHECK(logged == "-");
        return;
    }
    const bool cut = logged.ends_with("...") && logged.size() >= maxLength + 3;
    std::string_view shown(logged);
    if (cut) {
        shown.remove_suffix(3);
    }
    FUZZ_CHECK(shown.size() <= maxLength + 2);
    std::string decoded;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '%') {
            FUZZ_CHECK(i + 2 < shown.size());
            decoded +=
                static_cast<char>(std::stoi(std::string(shown.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += shown[i];
        }
    }
    FUZZ_CHECK(cut ? text.starts_with(decoded) : decoded == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::AsText(data, size));

    CheckFields(input);
    CheckPositions(input);
    CheckLogText(input, 16);
    CheckLogText(input, 200);
    CheckReply(AnswerServicePayload(input, Content()));

    // The same text as the program sends it: padded, encoded and signed.
    const std::string payload = BuildServicePayload(input, kPositions);
    if (payload.empty()) {
        FUZZ_CHECK(input.empty());
        return 0;
    }
    const ServiceReply reply = AnswerServicePayload(payload, Content());
    CheckReply(reply);
    FUZZ_CHECK(reply.status != 403);
    FUZZ_CHECK(DecodeBase64Strict(payload.substr(10)) == PadServiceText(input));
    const auto fields = ParseServiceFields(PadServiceText(input));
    const bool asksForFormat =
        fields && fields->contains("action") && fields->at("action") == kActionGetRequestFormat;
    FUZZ_CHECK((reply.status == 200) == asksForFormat);
    return 0;
}
