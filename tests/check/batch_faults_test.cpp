// A run whose second batch meets a misbehaving lookup service: the batch's
// rows get the verdict its answer calls for, the run goes on and ends normally,
// and the result files hold every line of the good batches, whole.
#include "app/window/brindlemark_dlg.h"
#include "check/run_control.h"
#include "lookup_standin.h"
#include "net/http_request.h"
#include "res/resource_ids.h"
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
    CBrindlemarkDlg dlg(settings);
    dlg.m_strRequestFormat = R"({"threatInfo":{"threatTypes":["MALWARE"],"platformTypes":)"
                             R"(["ANY_PLATFORM"],"threatEntryTypes":["URL"],)"
                             R"("threatEntries":[#url_list#]}})";
    dlg.m_strLookupKey = "k";
    for (int i = 0; i < 700; ++i) {
        dlg.AddRow(i, "http://h" + std::to_string(i) + ".example/");
    }
    OnStart(dlg);
    ASSERT_TRUE(dlg.WaitForThreads(std::chrono::seconds(60)));
    standin.Stop();

    EXPECT_EQ(dlg.StatusText(0), "Finished");
    EXPECT_EQ(dlg.StatusText(2), "total:700  checked:700  red:0");
    EXPECT_EQ(dlg.GetRowStatus(499), "good");
    EXPECT_EQ(dlg.GetRowStatus(500), c.verdict);
    EXPECT_EQ(dlg.GetRowStatus(699), c.verdict);

    std::ifstream in(dlg.m_strResultFolder + "good.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string expected;
    const int goodRows = std::string(c.verdict) == "good" ? 700 : 500;
    for (int i = 0; i < goodRows; ++i) {
        expected += "http://h" + std::to_string(i) + ".example/\r\n";
    }
    EXPECT_EQ(text.str(), expected);
}

// A 2xx answer that is cut short or is not JSON finds no threat, so its rows
// read "good"; no answer at all reads "check failed".
const FaultCase kFaultCases[] = {
    {"TooManyRequests", "status=429@2", "check failed"},
    {"InternalError", "status=500@2", "check failed"},
    {"Unavailable", "status=503@2", "check failed"},
    {"Stall", "stall@2", "check failed"},
    {"CutBody", "cut@2", "good"},
    {"InvalidJson", "badjson@2", "good"},
};

INSTANTIATE_TEST_SUITE_P(SecondBatch, BatchFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarnwick
