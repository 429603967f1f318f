// The program's reading of the maker's service's answer: the action block, the key
// line, the [format] block and the lookup plan. Any input is read as an answer from
// the network; an input that tarnwick-service accepts as a request format is also
// served by it, and the program must read back exactly what the service sent.
#include "fuzz_check.h"
#include "protocol/service_envelope.h"
#include "server/tarnwick_service/service_config.h"
#include "server/tarnwick_service/service_request.h"

#include <cstdint>
#include <string>

namespace {

using namespace tarnwick;

constexpr std::array<int, 10> kPositions = {3, 17, 8, 29, 0, 22, 11, 31, 5, 26};

void CheckPlan(const LookupPlan& plan) {
    FUZZ_CHECK(plan.checkThreads >= 1 && plan.checkThreads <= 16);
    FUZZ_CHECK(plan.unknownApi.size() <= 40);
    FUZZ_CHECK(plan.unknownApi.empty() || plan.api == kLookupApiV4);
    for (const char c : plan.unknownApi) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte < 0x7F);
    }
}

void ReadAnyAnswer(const std::string& answer) {
    const std::string block = ActionAnswer(answer, kActionGetRequestFormat);
    FUZZ_CHECK(fuzz::Contains(answer, block));
    FUZZ_CHECK(!fuzz::Contains(block, "[/get_request_formatOK]"));
    const std::string key = FieldValue(block, "key");
    FUZZ_CHECK(fuzz::Contains(block, key) && !fuzz::Contains(key, "\r\n"));
    const std::string format = TextBetween(block, "[format]", "", "[/format]");
    FUZZ_CHECK(fuzz::Contains(block, format) && !fuzz::Contains(format, "[/format]"));
    CheckPlan(ReadLookupPlan(block));
    CheckPlan(ReadLookupPlan(answer));
}

// The service hands out `format`; the program asks for it as it does at start-up.
void Exchange(const std::string& format, std::size_t seed) {
    ServiceContent content;
    content.lookupKey = "AIzaFuzz-Key_0.9~";
    content.requestFormat = format;
    content.positions = kPositions;
    content.checkThreads = static_cast<int>(seed % kMaxCheckThreads) + kMinCheckThreads;
    const char* const apis[] = {kLookupApiV4, kLookupApiV5, kLookupApiV5Local};
    content.lookupApi = apis[seed % 3];

    const std::string payload =
        BuildServicePayload(ServiceBodyText("fuzz-user", kActionGetRequestFormat), kPositions);
    const ServiceReply reply = AnswerServicePayload(payload, content);
    FUZZ_CHECK(reply.status == 200);

    const std::string block = ActionAnswer(reply.body, kActionGetRequestFormat);
    FUZZ_CHECK(FieldValue(block, "key") == content.lookupKey);
    FUZZ_CHECK(TextBetween(block, "[format]", "", "[/format]") == format);
    const LookupPlan plan = ReadLookupPlan(block);
    FUZZ_CHECK(plan.checkThreads == content.checkThreads);
    FUZZ_CHECK(plan.api == content.lookupApi);
    FUZZ_CHECK(plan.unknownApi.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::AsText(data, size));
    ReadAnyAnswer(input);
    if (CheckRequestFormat(input).empty()) {
        Exchange(input, size);
    }
    return 0;
}
