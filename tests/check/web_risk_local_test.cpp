// The webrisk-local mode end to end against the stand-in: its computeDiff lists and
// Web Risk hashes:search. Hidden hashes (parent domains, path prefixes, other spellings
// of a listed URL) give the same verdicts as uris.search on the same threat list; list
// faults fail rows rather than call them good; the cost gate's stop makes no call.
#include "check/run_control.h"
#include "check/web_risk_lists.h"
#include "core/app_state.h"
#include "net/http_request.h"
#include "server/lookup_standin/lookup_standin.h"
#include "test_pki.h"

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace tarnwick {
namespace {

const std::vector<Threat> kThreats = {{"MALWARE", "http://evil.example/"},
                                      {"SOCIAL_ENGINEERING", "evil2.example/dir/"},
                                      {"UNWANTED_SOFTWARE", "http://pup.example/get.exe"}};

// Each row with the verdict both Web Risk modes must give.
const std::vector<std::pair<std::string, std::string>> kRows = {
    {"http://a.b.evil.example/x.html", "MALWARE"},                     // parent domain
    {"http://EVIL.example:80/", "MALWARE"},                            // canonical spelling
    {"http://evil2.example/dir/sub/p.html?q=1", "SOCIAL_ENGINEERING"}, // path prefix
    {"http://evil2.example/%64ir/", "SOCIAL_ENGINEERING"},             // escaped path
    {"http://pup.example/get.exe", "UNWANTED_SOFTWARE"},
    {"http://pup.example/other.exe", "good"},
    {"http://evil.example.org/", "good"},
    {"http://evil2.example/other/", "good"},
    {"https://fine.example/", "good"},
};

struct RunResult {
    std::vector<std::string> statuses;
    std::vector<std::string> failures;
    int hashSearches = 0;
    int diffs = 0;
    std::vector<std::chrono::steady_clock::time_point> searchesAnswered;
};

class WebRiskLocal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InternetOptions options;
        options.extraCaFile = test::GetTestPki().caFile;
        OpenDefaultInternetHandle(options);
    }

    RunResult Check(SafeBrowsingApi api, const std::vector<std::string>& faults = {},
                    CallGate gate = {}) {
        StandinOptions options;
        options.certFile = test::GetTestPki().certFile;
        options.keyFile = test::GetTestPki().keyFile;
        options.apiKey = "k";
        options.threats = kThreats;
        options.latency = m_latency;
        // As Google's servers do: the mode's calls reuse their connections, also through
        // the faults below.
        options.keepAlive = true;
        for (const std::string& fault : faults) {
            const FaultRuleParse rule = ParseFaultRule(fault);
            EXPECT_TRUE(rule.rule) << rule.error;
            options.faults.push_back(*rule.rule);
        }
        RunResult run;
        std::mutex logMutex;
        options.accessLog = [&](const std::string& line) {
            std::lock_guard lock(logMutex);
            if (line.find("/v1/hashes:search") != std::string::npos) {
                ++run.hashSearches;
                run.searchesAnswered.push_back(std::chrono::steady_clock::now());
            }
            run.diffs += line.find("/v1/threatLists:computeDiff") != std::string::npos ? 1 : 0;
        };
        LookupStandin standin(options);
        EXPECT_TRUE(standin.Start()) << standin.StartError();

        Settings settings;
        settings.safeBrowsingHost = "127.0.0.1:" + std::to_string(standin.Port());
        settings.resultBaseFolder = m_base.path().toStdString() + "/";
        settings.listCacheFolder = m_cacheFolder;
        settings.check.firstRetryDelay = std::chrono::milliseconds(10);
        settings.check.deadline = std::chrono::milliseconds(2000);
        AppState state(settings);
        LookupSetup setup;
        setup.m_strLookupKey = "k";
        setup.m_eLookupApi = api;
        state.SetLookupSetup(setup);
        for (std::size_t i = 0; i < kRows.size(); ++i) {
            state.AddRow(static_cast<int>(i), kRows[i].first);
        }
        EXPECT_EQ(OnStart(state, std::move(gate)), "");
        EXPECT_TRUE(state.WaitForThreads(std::chrono::seconds(60)));
        standin.Stop();
        for (std::size_t i = 0; i < kRows.size(); ++i) {
            run.statuses.push_back(state.GetRowStatus(static_cast<int>(i)));
            run.failures.push_back(state.GetRowFailure(static_cast<int>(i)));
        }
        return run;
    }

    std::chrono::milliseconds m_latency{0};
    QTemporaryDir m_base;
    QTemporaryDir m_cache;
    std::string m_cacheFolder = m_cache.path().toStdString();
};

TEST_F(WebRiskLocal, HiddenHashesGiveTheVerdictsOfUriSearch) {
    const RunResult local = Check(SafeBrowsingApi::WebRiskLocal);
    const RunResult online = Check(SafeBrowsingApi::WebRisk);
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        EXPECT_EQ(local.statuses[i], kRows[i].second) << kRows[i].first << local.failures[i];
        EXPECT_EQ(online.statuses[i], kRows[i].second) << kRows[i].first;
    }
    // Three lists, then one call for each distinct hit prefix: evil.example/,
    // evil2.example/dir/ and pup.example/get.exe (pup.example/other.exe hits nothing).
    EXPECT_EQ(local.diffs, 3);
    EXPECT_EQ(local.hashSearches, 3);
}

TEST_F(WebRiskLocal, ConfirmsTheHitPrefixesSeveralAtATime) {
    // Each answer takes 400 ms: one call after another, the three hashes:search answers
    // would come at least 800 ms apart.
    m_latency = std::chrono::milliseconds(400);
    const RunResult run = Check(SafeBrowsingApi::WebRiskLocal);
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        EXPECT_EQ(run.statuses[i], kRows[i].second) << kRows[i].first << run.failures[i];
    }
    ASSERT_EQ(run.searchesAnswered.size(), 3u);
    const auto [first, last] =
        std::minmax_element(run.searchesAnswered.begin(), run.searchesAnswered.end());
    EXPECT_LT(*last - *first, m_latency);
}

// Request 1 is the MALWARE list's diff, 2 its whole refetch when 1 did not verify.
TEST_F(WebRiskLocal, ListFaultsNeverGiveAFalseGood) {
    struct Case {
        const char* fault;
        bool rowsFail; // else the run recovers and judges every row
        const char* failure;
    } cases[] = {
        {"bad-checksum@1,2", true, "Web Risk lists not usable: checksum mismatch"},
        {"no-checksum@1,2", true, "Web Risk lists not usable: no checksum"},
        {"bad-checksum@1", false, ""},
        {"cut@1", false, ""},
        {"status=429@1", false, ""},
        {"matches-object@1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        QTemporaryDir cache;
        m_cacheFolder = cache.path().toStdString();
        const RunResult run = Check(SafeBrowsingApi::WebRiskLocal, {c.fault});
        for (std::size_t i = 0; i < kRows.size(); ++i) {
            if (c.rowsFail) {
                EXPECT_EQ(run.statuses[i], "check failed") << kRows[i].first;
                EXPECT_TRUE(run.failures[i].starts_with(c.failure)) << run.failures[i];
            } else {
                EXPECT_EQ(run.statuses[i], kRows[i].second) << kRows[i].first;
            }
        }
    }
}

TEST_F(WebRiskLocal, AnUnknownTypeOnAMatchingHashIsAnUnknownThreat) {
    // Requests 1-3 are the diffs; every hashes:search answer names a type of its own.
    const RunResult run = Check(SafeBrowsingApi::WebRiskLocal, {"detail-type=NEW_KIND@4,5,6"});
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        EXPECT_EQ(run.statuses[i], kRows[i].second == "good" ? "good" : "Unknown Threat")
            << kRows[i].first;
    }
}

TEST_F(WebRiskLocal, TheCostGateSeesTheCallsAndItsStopMakesNone) {
    std::atomic<std::size_t> asked{0};
    const RunResult stopped = Check(SafeBrowsingApi::WebRiskLocal, {}, [&asked](std::size_t calls) {
        asked = calls;
        return false;
    });
    EXPECT_EQ(asked.load(), 3u);
    EXPECT_EQ(stopped.hashSearches, 0);
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].second == "good" && kRows[i].first != "http://pup.example/other.exe") {
            EXPECT_EQ(stopped.statuses[i], "good") << kRows[i].first;
            continue;
        }
        if (kRows[i].second != "good") {
            EXPECT_EQ(stopped.statuses[i], "check failed") << kRows[i].first;
            EXPECT_NE(stopped.failures[i].find("not approved"), std::string::npos)
                << stopped.failures[i];
        }
    }
}

// A list whose recommendedNextDiff lies past the day a list may be used is asked again
// once that day is over, rather than left out of date until the program restarts.
TEST(WebRiskListsAge, AListTooOldToUseIsAskedAgainBeforeItsRecommendedDiff) {
    auto now = WebRiskLists::Clock::now();
    WebRiskLists lists("", [&now] { return now; });
    int calls = 0;
    const CallSender send = [&calls](const LookupCall&, const AnswerReader& read) {
        ++calls;
        // An empty list: the checksum is SHA-256 of no bytes.
        CallResult result;
        result.answered = read(R"({"responseType":"RESET","newVersionToken":"djE=",
            "checksum":{"sha256":"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
            "recommendedNextDiff":"9999-12-31T23:59:59Z"})",
                               "application/json");
        return result;
    };
    lists.Update("127.0.0.1:1", "k", false, send);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(lists.Snapshot()->unusable, "");
    now += std::chrono::hours(23);
    lists.Update("127.0.0.1:1", "k", false, send);
    EXPECT_EQ(calls, 3); // still within the recommended wait and usable
    now += std::chrono::hours(2);
    lists.Update("127.0.0.1:1", "k", false, send);
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(lists.Snapshot()->unusable, "");
}
} // namespace
} // namespace tarnwick
