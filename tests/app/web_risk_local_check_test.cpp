// `tarnwick --check --api webrisk-local` with the user's own key, end to end against the
// built stand-in on loopback: verdicts of URLs listed only through a parent domain, a
// path prefix or another spelling from the computeDiff lists; one hashes:search call for
// each distinct hit prefix, counted in the stand-in's log; and lists in the cache folder
// that are a day old refreshed before use, or every row failed when they cannot be.
#include "child_program.h"
#include "companion_process.h"
#include "hashlist/list_store_file.h"
#include "hashlist/threat_lists.h"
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

const char kKey[] = "webrisk-local-Key_8Rw";

const char kList[] = "http://a.b.evil.example/deep/page.html?x=1\n" // parent domain
                     "http://evil.example/other\n"                  // the same hit prefix
                     "http://phish.example/login/step2\n"           // path prefix
                     "HTTP://PUA.example:80/get%2Eexe#frag\n"       // another spelling
                     "http://phish.example/other\n"
                     "http://new.example/\n"
                     "https://good.example/\n";

class WebRiskLocalCheck : public ::testing::Test {
protected:
    void SetUp() override {
        m_keyFile = m_folder.Write("own.key", std::string(kKey) + "\n");
        ASSERT_EQ(::chmod(m_keyFile.c_str(), 0600), 0);
        m_listFile = m_folder.Write("urls.txt", kList);
        StartStandin("MALWARE http://evil.example/\n"
                     "SOCIAL_ENGINEERING http://phish.example/login/\n"
                     "UNWANTED_SOFTWARE http://pua.example/get.exe\n");
    }
    void StartStandin(const std::string& threats) {
        m_standin.reset();
        const test::TestPki& pki = test::GetTestPki();
        m_standin = std::make_unique<CompanionProcess>(
            TARNWICK_STANDIN_PROGRAM,
            std::vector<std::string>{"--port", "0", "--cert", pki.certFile, "--key", pki.keyFile,
                                     "--api-key-file", m_keyFile, "--threats",
                                     m_folder.Write("threats.txt", threats)});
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
    // Checks the list with webrisk-local against `host`; returns the exit code.
    int Check(const std::string& results, const std::string& host) {
        m_run = std::make_unique<ChildProgram>(
            TARNWICK_PROGRAM,
            std::vector<std::string>{"--check", m_listFile, "--results", m_folder.Path(results),
                                     "--api", "webrisk-local", "--api-key-file", m_keyFile,
                                     "--lookup-url", "https://" + host, "--ca-file",
                                     test::GetTestPki().caFile, "--threads", "4"},
            Environment(), m_folder.Path(""));
        return m_run->Wait();
    }
    std::map<std::string, std::string> ResultFiles(const std::string& results) const {
        return test::ReadRunResultFiles(m_folder.Path(results));
    }
    // The stand-in's answered calls of one method ("GET /v1/hashes:search 200").
    int Calls(const std::string& method) const {
        std::istringstream log(m_standin->Output());
        int count = 0;
        for (std::string line; std::getline(log, line);) {
            count += line.find(" GET /v1/" + method + " 200") != std::string::npos;
        }
        return count;
    }
    // Sets back the stored lists' last update by 25 hours, past the day a list is kept.
    void AgeStoredLists() const {
        const std::string folder = m_folder.Path("cache/Tarnwick");
        for (std::size_t i = 0; i < 3; ++i) {
            auto stored = hashlist::LoadList(folder, hashlist::kWebRiskLists[i].storeName);
            ASSERT_TRUE(stored) << hashlist::kWebRiskLists[i].storeName;
            stored->lastUpdate -= std::chrono::hours(25);
            ASSERT_TRUE(hashlist::SaveList(folder, *stored));
        }
    }

    test::TempFolder m_folder;
    std::string m_keyFile;
    std::string m_listFile;
    std::unique_ptr<CompanionProcess> m_standin;
    std::unique_ptr<ChildProgram> m_run;
};

TEST_F(WebRiskLocalCheck, JudgesFromTheListsAndConfirmsEachHitPrefixOnce) {
    ASSERT_EQ(Check("first", m_standin->HostPort()), 1) << m_run->Err();
    const std::map<std::string, std::string> files = ResultFiles("first");
    EXPECT_EQ(test::SortedLines(files.at("MALWARE.txt")),
              test::SortedLines(
                  "http://a.b.evil.example/deep/page.html?x=1\r\nhttp://evil.example/other\r\n"));
    EXPECT_EQ(files.at("SOCIAL_ENGINEERING.txt"), "http://phish.example/login/step2\r\n");
    EXPECT_EQ(files.at("UNWANTED_SOFTWARE.txt"), "HTTP://PUA.example:80/get%2Eexe#frag\r\n");
    EXPECT_EQ(
        test::SortedLines(files.at("good.txt")),
        test::SortedLines(
            "http://phish.example/other\r\nhttp://new.example/\r\nhttps://good.example/\r\n"));
    EXPECT_EQ(files.size(), 4u);
    EXPECT_NE(m_run->Out().find("total:7  checked:7  red:4  failed:0"), std::string::npos)
        << m_run->Out();
    // Three lists, then one call for each of evil.example/, phish.example/login/ and
    // pua.example/get.exe, though two rows share the first.
    EXPECT_EQ(Calls("threatLists:computeDiff"), 3) << m_standin->Output();
    EXPECT_EQ(Calls("hashes:search"), 3) << m_standin->Output();
    EXPECT_EQ(Calls("uris:search"), 0);
}

TEST_F(WebRiskLocalCheck, ListsADayOldAreRefreshedBeforeUseOrFailEveryRow) {
    ASSERT_EQ(Check("first", m_standin->HostPort()), 1) << m_run->Err();
    ASSERT_EQ(ResultFiles("first").count("good.txt"), 1u);

    // new.example is listed only after the first run: the stored lists do not hold it.
    StartStandin("MALWARE http://evil.example/\n"
                 "MALWARE http://new.example/\n"
                 "SOCIAL_ENGINEERING http://phish.example/login/\n"
                 "UNWANTED_SOFTWARE http://pua.example/get.exe\n");
    AgeStoredLists();
    ASSERT_EQ(Check("refreshed", m_standin->HostPort()), 1) << m_run->Err();
    EXPECT_EQ(Calls("threatLists:computeDiff"), 3) << m_standin->Output();
    const std::map<std::string, std::string> files = ResultFiles("refreshed");
    EXPECT_EQ(test::SortedLines(files.at("MALWARE.txt")),
              test::SortedLines(
                  "http://a.b.evil.example/deep/page.html?x=1\r\nhttp://evil.example/other\r\n"
                  "http://new.example/\r\n"));
    EXPECT_EQ(test::SortedLines(files.at("good.txt")),
              test::SortedLines("http://phish.example/other\r\nhttps://good.example/\r\n"));

    // A day old again, and nothing answers: no row is judged from the old lists.
    AgeStoredLists();
    const int status = Check("stale", "127.0.0.1:1");
    EXPECT_EQ(status, 3) << m_run->Err(); // not every row checked
    const std::map<std::string, std::string> stale = ResultFiles("stale");
    EXPECT_EQ(stale.count("good.txt"), 0u);
    EXPECT_EQ(stale.count("MALWARE.txt"), 0u);
    EXPECT_NE(m_run->Out().find("total:7  checked:7  red:0  failed:7"), std::string::npos)
        << m_run->Out();
    EXPECT_NE(m_run->Out().find("failed: 7 (Web Risk lists out of date"), std::string::npos)
        << m_run->Out();
}

} // namespace
} // namespace tarnwick
