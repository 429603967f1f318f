// `tarnwick --check --api webrisk` with the user's own key, end to end against the built
// stand-in on loopback: the verdicts of URLs listed only through a parent domain, a path
// prefix or another spelling; extended coverage asked for only when turned on and marked
// in the export; and the run's calls kept within the per-minute quota, counted in the
// stand-in's log.
#include "child_program.h"
#include "companion_process.h"
#include "test_files.h"
#include "test_pki.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace tarnwick {
namespace {

using test::ChildProgram;
using test::CompanionProcess;

const char kKey[] = "webrisk-Key_5Tq";

class WebRiskCheck : public ::testing::Test {
protected:
    void SetUp() override {
        m_keyFile = m_folder.Write("own.key", std::string(kKey) + "\n");
        ASSERT_EQ(::chmod(m_keyFile.c_str(), 0600), 0);
        m_folder.Write("threats.txt", "MALWARE http://evil.example/\n"
                                      "SOCIAL_ENGINEERING http://phish.example/login/\n"
                                      "SOCIAL_ENGINEERING_EXTENDED_COVERAGE http://lure.example/\n"
                                      "UNWANTED_SOFTWARE http://pua.example/get.exe\n");
        const test::TestPki& pki = test::GetTestPki();
        m_standin = std::make_unique<CompanionProcess>(
            TARNWICK_STANDIN_PROGRAM,
            std::vector<std::string>{"--port", "0", "--cert", pki.certFile, "--key", pki.keyFile,
                                     "--api-key-file", m_keyFile, "--threats",
                                     m_folder.Path("threats.txt"), "--log-times"});
        ASSERT_GT(m_standin->Port(), 0) << m_standin->Output();
    }
    std::vector<std::string> Environment() const {
        return {"TARNWICK_TEST_SERVICE_HOST=127.0.0.1:1",
                "TARNWICK_TEST_LOOKUP_HOST=127.0.0.1:1",
                "TARNWICK_TEST_CA_FILE=" + test::GetTestPki().caFile,
                "XDG_DATA_HOME=" + m_folder.Path("data"),
                "XDG_CACHE_HOME=" + m_folder.Path("cache"),
                "XDG_CONFIG_HOME=" + m_folder.Path("config"),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_folder.Path("no-bus")};
    }
    // Runs a check of `list` with Web Risk and the options given; returns its exit code.
    int Check(const std::string& list, const std::string& results,
              std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {
            "--check",        m_folder.Write(results + ".txt", list),
            "--results",      m_folder.Path(results),
            "--api",          m_api,
            "--api-key-file", m_keyFile,
            "--lookup-url",   "https://" + m_standin->HostPort(),
            "--ca-file",      test::GetTestPki().caFile};
        arguments.insert(arguments.end(), more.begin(), more.end());
        m_run = std::make_unique<ChildProgram>(TARNWICK_PROGRAM, arguments, Environment(),
                                               m_folder.Path(""));
        return m_run->Wait();
    }
    std::map<std::string, std::string> ResultFiles(const std::string& results) const {
        return test::ReadRunResultFiles(m_folder.Path(results));
    }
    // The stand-in's uris:search lines: their times in milliseconds, in order.
    std::vector<long> SearchTimes() const {
        std::istringstream log(m_standin->Output());
        std::vector<long> times;
        for (std::string line; std::getline(log, line);) {
            const std::size_t at = line.find(" at=");
            if (line.find(" GET /v1/uris:search 200 ") != std::string::npos &&
                at != std::string::npos) {
                times.push_back(std::stol(line.substr(at + 4)));
            }
        }
        std::sort(times.begin(), times.end());
        return times;
    }

    // The stand-in's lines for `path`, answered 200.
    std::size_t Calls(const std::string& path) const {
        std::istringstream log(m_standin->Output());
        std::size_t calls = 0;
        for (std::string line; std::getline(log, line);) {
            calls += line.find(" GET " + path + " 200 ") != std::string::npos ? 1 : 0;
        }
        return calls;
    }

    std::string m_api = "webrisk";
    test::TempFolder m_folder;
    std::string m_keyFile;
    std::unique_ptr<CompanionProcess> m_standin;
    std::unique_ptr<ChildProgram> m_run;
};

TEST_F(WebRiskCheck, JudgesUrlsListedUnderAnExpressionAndMarksExtendedCoverage) {
    const std::string list = "http://a.b.evil.example/deep/page.html?x=1\n" // parent domain
                             "http://phish.example/login/step2\n"           // path prefix
                             "HTTP://PUA.example:80/get%2Eexe#frag\n"       // another spelling
                             "http://lure.example/\n"
                             "http://phish.example/other\n"
                             "https://good.example/\n";
    ASSERT_EQ(Check(list, "plain"), 1) << m_run->Err();
    // The start line says what the run may cost.
    EXPECT_NE((m_run->Out() + m_run->Err())
                  .find("checking 6 URLs (at most 6 uris.search calls, all counted as billed "
                        "(the month's count so far is not known; the first 100,000 a month are "
                        "free): at most USD 0.00)..."),
              std::string::npos)
        << m_run->Out() << m_run->Err();
    std::map<std::string, std::string> files = ResultFiles("plain");
    EXPECT_EQ(files["MALWARE.txt"], "http://a.b.evil.example/deep/page.html?x=1\r\n");
    EXPECT_EQ(files["SOCIAL_ENGINEERING.txt"], "http://phish.example/login/step2\r\n");
    EXPECT_EQ(files["UNWANTED_SOFTWARE.txt"], "HTTP://PUA.example:80/get%2Eexe#frag\r\n");
    // Not asked for, so not reported.
    EXPECT_EQ(
        test::SortedLines(files["good.txt"]),
        test::SortedLines(
            "http://lure.example/\r\nhttp://phish.example/other\r\nhttps://good.example/\r\n"));
    EXPECT_EQ(files.count("SOCIAL_ENGINEERING_EXTENDED_COVERAGE.txt"), 0u);

    const std::string exported = m_folder.Path("extended.jsonl");
    ASSERT_EQ(Check(list, "extended", {"--extended-coverage", "yes", "--export", exported}), 1)
        << m_run->Err();
    files = ResultFiles("extended");
    EXPECT_EQ(files["SOCIAL_ENGINEERING_EXTENDED_COVERAGE.txt"], "http://lure.example/\r\n");
    EXPECT_EQ(test::SortedLines(files["good.txt"]),
              test::SortedLines("http://phish.example/other\r\nhttps://good.example/\r\n"));
    std::istringstream lines(test::ReadFileBytes(exported));
    int marked = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("extended coverage") != std::string::npos) {
            ++marked;
            EXPECT_NE(line.find("http://lure.example/"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(marked, 1);
}

TEST_F(WebRiskCheck, SaysTheBillFirstAndRefusesARunOverTheCapUnlessAccepted) {
    const std::string list = "http://evil.example/\nhttp://a.example/\nhttp://b.example/\n";
    // Over the cap: refused before any call, with the reason and the bill.
    EXPECT_EQ(Check(list, "capped", {"--max-calls", "2", "--calls-this-month", "99999"}), 2);
    EXPECT_NE(m_run->Err().find("not checked: this run would make 3 paid calls, over the cap of "
                                "2 calls a run (at most 3 uris.search calls, 2 of them billed (1 "
                                "of the month's free 100,000 left): at most USD 0.00; a run may "
                                "make 2 paid calls); --accept-cost runs it anyway"),
              std::string::npos)
        << m_run->Err();
    EXPECT_TRUE(SearchTimes().empty()) << m_standin->Output();
    EXPECT_TRUE(ResultFiles("capped").empty()); // no result folder with files

    // Accepted, or within the cap: the run goes on, its start line saying the same bill.
    EXPECT_EQ(Check(list, "accepted",
                    {"--max-calls", "2", "--calls-this-month", "99999", "--accept-cost"}),
              1)
        << m_run->Err();
    EXPECT_NE((m_run->Out() + m_run->Err())
                  .find("checking 3 URLs (at most 3 uris.search calls, 2 of them billed (1 of the "
                        "month's free 100,000 left): at most USD 0.00; a run may make 2 paid "
                        "calls)..."),
              std::string::npos)
        << m_run->Out() << m_run->Err();
    EXPECT_EQ(SearchTimes().size(), 3u);
    EXPECT_EQ(Check(list, "within", {"--max-calls", "3"}), 1) << m_run->Err();
    EXPECT_EQ(SearchTimes().size(), 6u);
}

// The local lists: their hits are priced after the local pass, and over the cap no
// hashes.search call is made and the hit rows fail with the reason, never good.
TEST_F(WebRiskCheck, LocalListsPriceTheirHitsAndKeepToTheCap) {
    m_api = "webrisk-local";
    const std::string list = "http://evil.example/a\nhttp://phish.example/login/x\n"
                             "http://good.example/\n";
    EXPECT_EQ(Check(list, "capped", {"--max-calls", "1"}), 2) << m_run->Err();
    EXPECT_NE(m_run->Err().find("over the cap of 1 calls a run"), std::string::npos)
        << m_run->Err();
    EXPECT_EQ(Calls("/v1/hashes:search"), 0u) << m_standin->Output();
    EXPECT_GE(Calls("/v1/threatLists:computeDiff"), 3u) << m_standin->Output();
    std::map<std::string, std::string> files = ResultFiles("capped");
    EXPECT_EQ(files.count("MALWARE.txt") + files.count("SOCIAL_ENGINEERING.txt"), 0u);
    // The hit rows stay failed (a failed row is written to no result file) with the reason.
    EXPECT_NE(m_run->Out().find("failed: 2 (not confirmed: the 2 hashes:search calls were not "
                                "approved)"),
              std::string::npos)
        << m_run->Out();
    EXPECT_EQ(files["good.txt"], "http://good.example/\r\n");

    EXPECT_EQ(Check(list, "accepted", {"--max-calls", "1", "--accept-cost"}), 1) << m_run->Err();
    EXPECT_EQ(Calls("/v1/hashes:search"), 2u) << m_standin->Output();
    files = ResultFiles("accepted");
    EXPECT_EQ(files["MALWARE.txt"], "http://evil.example/a\r\n");
    EXPECT_EQ(files["SOCIAL_ENGINEERING.txt"], "http://phish.example/login/x\r\n");
    EXPECT_EQ(files["good.txt"], "http://good.example/\r\n");
}

TEST_F(WebRiskCheck, KeepsTheCallsOfParallelWorkersWithinTheQuota) {
    // 120 calls a minute: a burst of 2, then about 2 a second, whatever the 8 workers
    // could send at once.
    std::string list;
    for (int i = 0; i < 12; ++i) {
        list += "http://site" + std::to_string(i) + ".example/\n";
    }
    ASSERT_EQ(Check(list, "quota", {"--calls-per-minute", "120", "--threads", "8"}), 0)
        << m_run->Err();
    const std::vector<long> times = SearchTimes();
    ASSERT_EQ(times.size(), 12u) << m_standin->Output();
    // In any 2-second window at most 2 + 2 * 2 calls, and one more for the jitter between
    // the slot a call took and its arrival.
    std::size_t first = 0;
    std::size_t most = 0;
    for (std::size_t last = 0; last < times.size(); ++last) {
        while (times[last] - times[first] >= 2000) {
            ++first;
        }
        most = std::max(most, last - first + 1);
    }
    EXPECT_LE(most, 7u) << m_standin->Output();
}

} // namespace
} // namespace tarnwick
