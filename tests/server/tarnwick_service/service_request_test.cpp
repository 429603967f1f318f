#include "codec/base64_coder.h"
#include "codec/signature.h"
#include "protocol/service_envelope.h"
#include "server/tarnwick_service/service_request.h"

#include <gtest/gtest.h>
#include <string>

namespace tarnwick {
namespace {

constexpr std::array<int, 10> kPositions = {3, 17, 8, 29, 0, 22, 11, 31, 5, 26};
const std::string kKey = "AIzaTest-Key_1.2~x";
const std::string kFormat = "{\"threatEntries\": [#url_list#]}";

ServiceContent Content() {
    return ServiceContent{kKey, kFormat, kPositions};
}

// Signs any text the way the program would, without the program's padding, so that
// the service's own checks after the signature can be reached.
std::string Signed(const std::string& rawText) {
    CBase64Coder coder;
    const std::string encoded =
        coder.Encode(rawText.data(), static_cast<std::int32_t>(rawText.size()));
    return SignaturePrefix(encoded, kPositions) + encoded;
}

TEST(AnswerServicePayload, AnswersGetRequestFormatWithKeyThreadsApiAndFormat) {
    struct Case {
        const char* identity;
        int threads;
        const char* api;
    } cases[] = {{"", 4, "v4"}, {"alice", 1, "v5"}, {"bob", 16, "v4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " " + std::to_string(c.threads) + " " + c.api);
        ServiceContent content = Content();
        content.checkThreads = c.threads;
        content.lookupApi = c.api;
        const std::string payload =
            BuildServicePayload(ServiceBodyText(c.identity, "get_request_format"), kPositions);
        const ServiceReply reply = AnswerServicePayload(payload, content);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "[get_request_formatOK]key=" + kKey +
                                  "\r\nthreads=" + std::to_string(c.threads) + "\r\napi=" + c.api +
                                  "\r\n[format]" + kFormat + "[/format][/get_request_formatOK]");
        EXPECT_EQ(reply.actionForLog, "get_request_format");

        // What the program reads back out of the answer.
        const std::string answer = ActionAnswer(reply.body, "get_request_format");
        EXPECT_EQ(FieldValue(answer, "key"), kKey);
        EXPECT_EQ(FieldValue(answer, kThreadsField), std::to_string(c.threads));
        EXPECT_EQ(FieldValue(answer, kApiField), c.api);
        EXPECT_EQ(TextBetween(answer, "[format]", "", "[/format]"), kFormat);
    }
    // The Web Risk lines go between the api line and the format.
    ServiceContent content = Content();
    content.lookupApi = kLookupApiWebRisk;
    content.webRisk.callsThisMonth = 12345;
    content.webRisk.maxCalls = 500;
    const ServiceReply reply = AnswerServicePayload(
        BuildServicePayload(ServiceBodyText("", "get_request_format"), kPositions), content);
    EXPECT_EQ(reply.body, "[get_request_formatOK]key=" + kKey +
                              "\r\nthreads=4\r\napi=webrisk\r\ncalls_this_month=12345\r\n"
                              "max_calls=500\r\n[format]" +
                              kFormat + "[/format][/get_request_formatOK]");
}

TEST(AnswerServicePayload, RefusesWithoutKeyOrMarkers) {
    const std::string good =
        BuildServicePayload(ServiceBodyText("", "get_request_format"), kPositions);
    std::string flippedPrefix = good;
    flippedPrefix[0] = flippedPrefix[0] == 'A' ? 'B' : 'A';
    std::string flippedText = good;
    flippedText[20] = flippedText[20] == 'A' ? 'B' : 'A';
    std::string lowerPrefix = good;
    for (std::size_t i = 0; i < 10; ++i) {
        lowerPrefix[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(good[i])));
    }
    const std::string notBase64 = "*not*base64*";
    const std::string signedNotBase64 = SignaturePrefix(notBase64, kPositions) + notBase64;

    struct Case {
        const char* name;
        std::string payload;
        int status;
        const char* actionForLog;
    } cases[] = {
        {"empty body", "", 400, "-"},
        {"shorter than the prefix", "ABCDEF", 400, "-"},
        {"wrong prefix", flippedPrefix, 403, "-"},
        {"text changed under a good prefix", flippedText, 403, "-"},
        {"prefix in lower case", lowerPrefix, 403, "-"},
        {"signed but not Base64", signedNotBase64, 400, "-"},
        {"unknown action", Signed("action=delete_everything\r\n   "), 400, "?"},
        {"unknown action that is the key", Signed("action=" + kKey + "\r\n"), 400, "?"},
        {"action in another case", Signed("action=GET_REQUEST_FORMAT\r\n"), 400, "?"},
        {"no action", Signed("user=alice\r\n "), 400, "-"},
        {"empty action", Signed("action=\r\n"), 400, "-"},
        {"nothing but padding", Signed("   "), 400, "-"},
        {"line without CRLF", Signed("action=get_request_format"), 400, "-"},
        {"line ended by LF alone", Signed("action=get_request_format\n  "), 400, "-"},
        {"action given twice", Signed("action=get_request_format\r\naction=x\r\n"), 400, "-"},
        {"line without a name", Signed("=x\r\naction=get_request_format\r\n"), 400, "-"},
        {"text after the padding", Signed("action=get_request_format\r\n  x"), 400, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceReply reply = AnswerServicePayload(c.payload, Content());
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.actionForLog, c.actionForLog);
        EXPECT_FALSE(reply.body.empty());
        EXPECT_EQ(reply.body.find(kKey), std::string::npos);
        EXPECT_EQ(reply.body.find('['), std::string::npos);
    }
}

TEST(ParseServiceFields, ReadsLinesAndIgnoresPadding) {
    const auto fields = ParseServiceFields("user=a b=c\r\naction=x\r\n   ");
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->size(), 2u);
    EXPECT_EQ(fields->at("user"), "a b=c");
    EXPECT_EQ(fields->at("action"), "x");

    const auto keepsValueBlanks = ParseServiceFields("user=bob  \r\n");
    ASSERT_TRUE(keepsValueBlanks.has_value());
    EXPECT_EQ(keepsValueBlanks->at("user"), "bob  ");
}

} // namespace
} // namespace tarnwick
