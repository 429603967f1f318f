// A run whose second batch meets a misbehaving lookup service: a fault that may
// pass is retried and the batch judged by the answer that follows; any other
// fault fails just that batch, with its reason. The run goes on and ends
// normally, and the result files hold every line of the judged batches, whole.
#include "check/run_control.h"
#include "core/app_state.h"
#include "net/http_request.h"
#include "server/lookup_standin/lookup_standin.h"
#include "test_pki.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace tarnwick {
namespace {

struct FaultCase {
    const char* name;
    const char* rule;    // the stand-in's fault, applied to the second request only
    const char* verdict; // what the second batch's rows show
    const char* failure; // the start of their failure reason
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    static void SetUpTestSuite() {
        InternetOptions options;
        options.extraCaFile = test::GetTestPki().caFile;
        options.stallGuard = std::chrono::milliseconds(1000);
        OpenDefaultInternetHandle(options);
    }
};

TEST_P(BatchFaults, AffectOnlyTheirBatchAndTheRunGoesOn) {
    const FaultCase& c = GetParam();
    StandinOptions options;
    options.certFile = test::GetTestPki().certFile;
    options.keyFile = test::GetTestPki().keyFile;
    options.apiKey = "k";
    const FaultRuleParse rule = ParseFaultRule(c.rule);
    ASSERT_TRUE(rule.rule) << rule.error;
    options.faults.push_back(*rule.rule);
    LookupStandin standin(options);
    ASSERT_TRUE(standin.Start()) << standin.StartError();

    QTemporaryDir base;
    Settings settings;
    settings.safeBrowsingHost = "127.0.0.1:" + std::to_string(standin.Port());
    settings.resultBaseFolder = base.path().toStdString() + "/";
    settings.check.firstRetryDelay = std::chrono::milliseconds(10);
    settings.check.deadline = std::chrono::milliseconds(1500);
    AppState state(settings);
    LookupSetup setup;
    setup.m_strRequestFormat = R"({"threatInfo":{"threatTypes":["MALWARE"],"platformTypes":)"
                               R"(["ANY_PLATFORM"],"threatEntryTypes":["URL"],)"
                               R"("threatEntries":[#url_list#]}})";
    setup.m_strLookupKey = "k";
    state.SetLookupSetup(setup);
    for (int i = 0; i < 700; ++i) {
        state.AddRow(i, "http://h" + std::to_string(i) + ".example/");
    }
    OnStart(state);
    ASSERT_TRUE(state.WaitForThreads(std::chrono::seconds(60)));
    standin.Stop();

    EXPECT_EQ(state.StatusText(Pane::State), "Finished");
    EXPECT_EQ(state.StatusText(Pane::Summary), "total:700  checked:700  red:0");
    EXPECT_EQ(state.GetRowStatus(499), "good");
    EXPECT_EQ(state.GetRowStatus(500), c.verdict);
    EXPECT_EQ(state.GetRowStatus(699), c.verdict);
    EXPECT_TRUE(state.GetRowFailure(699).starts_with(c.failure)) << state.GetRowFailure(699);
    EXPECT_EQ(state.GetRowFailure(699).empty(), std::string(c.failure).empty());

    std::ifstream in(state.ResultFolder() + "good.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string expected;
    const int goodRows = std::string(c.verdict) == "good" ? 700 : 500;
    for (int i = 0; i < goodRows; ++i) {
        expected += "http://h" + std::to_string(i) + ".example/\r\n";
    }
    EXPECT_EQ(text.str(), expected);
}

const FaultCase kFaultCases[] = {
    // Sent again, and judged by the next answer.
    {"TooManyRequests", "status=429@2", "good", ""},
    {"RetryAfter", "retry-after=1@2", "good", ""},
    {"InternalError", "status=500@2", "good", ""},
    {"Unavailable", "status=503@2", "good", ""},
    {"Stall", "stall@2", "good", ""},
    {"CutBody", "cut@2", "good", ""},
    {"SlowDrip", "slow-drip=1000@2", "good", ""},
    // Not sent again: only this batch fails, and nothing of it is written.
    // An answer that is not well formed, not a 200, or a redirect (never followed) judges
    // nothing, and the batch is asked again.
    {"InvalidJson", "badjson@2", "good", ""},
    {"HtmlPage", "html@2", "good", ""},
    {"ErrorObject", "error-object@2", "good", ""},
    {"MatchesObject", "matches-object@2", "good", ""},
    {"PartialContent", "status=206@2", "good", ""},
    {"Redirect", "status=307@2", "good", ""},
    {"DowngradeRedirect", "downgrade-redirect@2", "good", ""},
    {"BadRequest", "status=400@2", "check failed", "HTTP 400"},
};

INSTANTIATE_TEST_SUITE_P(SecondBatch, BatchFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

// The v5 service may name an expression of a sent URL instead of the URL: the stand-in
// does so with UrlMatching::Expressions, and every row the entry names is marked.
TEST(V5ExpressionEntries, MarkEveryRowTheyName) {
    InternetOptions internet;
    internet.extraCaFile = test::GetTestPki().caFile;
    OpenDefaultInternetHandle(internet);
    StandinOptions options;
    options.certFile = test::GetTestPki().certFile;
    options.keyFile = test::GetTestPki().keyFile;
    options.apiKey = "k";
    options.urlMatching = UrlMatching::Expressions;
    options.threats = {{"MALWARE", "http://evil.example/"},
                       {"SOCIAL_ENGINEERING", "evil2.example/dir/"}};
    LookupStandin standin(options);
    ASSERT_TRUE(standin.Start()) << standin.StartError();

    QTemporaryDir base;
    Settings settings;
    settings.safeBrowsingHost = "127.0.0.1:" + std::to_string(standin.Port());
    settings.resultBaseFolder = base.path().toStdString() + "/";
    AppState state(settings);
    LookupSetup setup;
    setup.m_strLookupKey = "k";
    setup.m_eLookupApi = SafeBrowsingApi::V5;
    state.SetLookupSetup(setup);
    const std::vector<std::string> urls = {
        "http://a.evil.example/x.html", "http://evil2.example/dir/sub/p.html?q=1",
        "http://evil.example.org/", "http://evil2.example/other/", "http://EVIL.example/"};
    for (std::size_t i = 0; i < urls.size(); ++i) {
        state.AddRow(static_cast<int>(i), urls[i]);
    }
    OnStart(state);
    ASSERT_TRUE(state.WaitForThreads(std::chrono::seconds(60)));
    EXPECT_EQ(state.StatusText(Pane::State), "Finished");
    const std::vector<std::string> expected = {"MALWARE", "SOCIAL_ENGINEERING", "good", "good",
                                               "MALWARE"};
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(state.GetRowStatus(static_cast<int>(i)), expected[i]) << urls[i];
    }
}

} // namespace
} // namespace tarnwick
