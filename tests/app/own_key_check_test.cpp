// `tarnwick --check` with the user's own key and no maker's service, end to end
// against the built stand-in for the lookup service on loopback; the settings
// it prints; and exit 4 when a service cannot be used.
#include "child_program.h"
#include "companion_process.h"
#include "test_files.h"
#include "test_pki.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace tarnwick {
namespace {

using test::ChildProgram;
using test::CompanionProcess;

const char kPositions[] = "4,9,13,0,31,27,18,22,7,2"; // the test program's
const char kKey[] = "own-Key_7Qz93recognisable";
const char kTestPage[] = "http://testsafebrowsing.appspot.com/s/";

class OwnKeyCheck : public ::testing::Test {
protected:
    void SetUp() override {
        m_keyFile = m_folder.Write("own.key", std::string(kKey) + "\n");
        ASSERT_EQ(::chmod(m_keyFile.c_str(), 0600), 0);
        m_folder.Write("threats.txt", "MALWARE http://evil.example/payload\n"
                                      "SOCIAL_ENGINEERING http://phish.example/\n");
        const std::string list = "http://a.example/\n" + std::string(kTestPage) +
                                 "malware.html\nhttp://phish.example/\nhttps://b.example/x\n";
        m_list = m_folder.Write("urls.txt", list);
    }
    void StartStandin() {
        const test::TestPki& pki = test::GetTestPki();
        m_standin = std::make_unique<CompanionProcess>(
            TARNWICK_STANDIN_PROGRAM,
            std::vector<std::string>{"--port", "0", "--cert", pki.certFile, "--key", pki.keyFile,
                                     "--api-key-file", m_keyFile, "--threats",
                                     m_folder.Path("threats.txt")});
        ASSERT_GT(m_standin->Port(), 0) << m_standin->Output();
    }
    // Everything the program writes goes under the test's folder.
    std::vector<std::string> Environment(const std::string& serviceHost = "127.0.0.1:1") const {
        return {"TARNWICK_TEST_SERVICE_HOST=" + serviceHost,
                "TARNWICK_TEST_LOOKUP_HOST=127.0.0.1:1",
                "TARNWICK_TEST_CA_FILE=" + test::GetTestPki().caFile,
                "XDG_DATA_HOME=" + m_folder.Path("data"),
                "XDG_CACHE_HOME=" + m_folder.Path("cache"),
                "XDG_CONFIG_HOME=" + m_folder.Path("config")};
    }
    std::unique_ptr<ChildProgram> Run(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment) {
        return std::make_unique<ChildProgram>(program, arguments, environment, m_folder.Path(""));
    }
    std::map<std::string, std::string> ResultFiles(const std::string& base) const {
        for (const auto& entry : std::filesystem::directory_iterator(base)) {
            return test::ReadFolderFiles(entry.path().string());
        }
        return {};
    }

    test::TempFolder m_folder;
    std::string m_keyFile;
    std::string m_list;
    std::unique_ptr<CompanionProcess> m_standin;
};

TEST_F(OwnKeyCheck, GivesTheMakersVerdictsWithEveryApiAndWritesTheKeyNowhere) {
    StartStandin();
    // The maker's path first: the service hands out the same key and the v4 format.
    const test::TestPki& pki = test::GetTestPki();
    CompanionProcess service(TARNWICK_SERVICE_PROGRAM,
                             {"--port", "0", "--cert", pki.certFile, "--private-key", pki.keyFile,
                              "--lookup-key-file", m_keyFile, "--signature-positions", kPositions});
    ASSERT_GT(service.Port(), 0) << service.Output();
    std::vector<std::string> makerEnvironment = Environment(service.HostPort());
    makerEnvironment[1] = "TARNWICK_TEST_LOOKUP_HOST=" + m_standin->HostPort();
    const std::unique_ptr<ChildProgram> maker =
        Run(TARNWICK_TEST_PROGRAM, {"--check", m_list, "--results", m_folder.Path("maker")},
            makerEnvironment);
    ASSERT_EQ(maker->Wait(), 1) << maker->Err();
    const std::map<std::string, std::string> expected = ResultFiles(m_folder.Path("maker"));
    ASSERT_EQ(expected.size(), 3u); // good, MALWARE, SOCIAL_ENGINEERING

    // The program as built, whose maker's host has nothing listening: with the key
    // file it never asks the maker.
    for (const char* api : {"v4", "v5", "v5-local"}) {
        SCOPED_TRACE(api);
        const std::string results = m_folder.Path(std::string("own-") + api);
        const std::unique_ptr<ChildProgram> own =
            Run(TARNWICK_PROGRAM,
                {"--check", m_list, "--results", results, "--api", api, "--api-key-file", m_keyFile,
                 "--lookup-url", "https://" + m_standin->HostPort(), "--ca-file", pki.caFile},
                Environment());
        EXPECT_EQ(own->Wait(), 1) << own->Err();
        EXPECT_EQ(ResultFiles(results), expected);
        EXPECT_NE(own->Out().find("total:4  checked:4  red:2  failed:0"), std::string::npos)
            << own->Out();
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder.Path(""))) {
        if (!entry.is_regular_file() || entry.path() == m_keyFile) {
            continue;
        }
        EXPECT_EQ(test::ReadFileBytes(entry.path().string()).find(kKey), std::string::npos)
            << entry.path();
    }
}

TEST_F(OwnKeyCheck, PrintSettingsShowsTheSettingsInForceButNeverTheKey) {
    std::filesystem::create_directories(m_folder.Path("config/Tarnwick"));
    m_folder.Write("config/Tarnwick/tarnwick.conf",
                   "[General]\nthreads=3\napi=v5\napiKeyFile=" + m_keyFile + "\nfuture=1\n");
    const std::unique_ptr<ChildProgram> program =
        Run(TARNWICK_PROGRAM, {"--print-settings", "--api", "v5-local"}, Environment());
    EXPECT_EQ(program->Wait(), 0) << program->Err();
    const std::string out = program->Out();
    for (const char* line :
         {"lookupSource = own-key\n", "api = v5-local\n", "apiKey = set (file)\n", "threads = 3\n",
          "lookupUrl = https://127.0.0.1:47444\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    }
    EXPECT_NE(out.find("settingsFile = " + m_folder.Path("config/Tarnwick/tarnwick.conf")),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(kKey), std::string::npos) << out;
    EXPECT_EQ(program->Err().find(kKey), std::string::npos);
    // The command line's --api was for that run only.
    EXPECT_EQ(test::ReadFileBytes(m_folder.Path("config/Tarnwick/tarnwick.conf")).find("v5-local"),
              std::string::npos);
}

TEST_F(OwnKeyCheck, BadSettingsAndKeyFilesAreUsageErrors) {
    const std::string damaged = m_folder.Write("damaged.conf", "api=v5\nnot a setting line\n");
    const std::string open = m_folder.Write("open.key", std::string(kKey) + "\n");
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string errHas;
    } cases[] = {
        {"damaged settings file",
         {"--check", m_list, "--config", damaged},
         "the settings file " + damaged + " is damaged at line 2"},
        {"settings file missing",
         {"--print-settings", "--config", m_folder.Path("none.conf")},
         "does not exist"},
        {"key file readable by others",
         {"--check", m_list, "--api-key-file", open},
         "key file " + open + " can be read by others (mode 0644); chmod 600 it"},
        {"key file missing",
         {"--check", m_list, "--api-key-file", m_folder.Path("none.key")},
         "No such file or directory"},
        {"threads out of range", {"--check", m_list, "--threads", "17"}, "from 1 to 16"},
        {"plain http lookup", {"--check", m_list, "--lookup-url", "http://x.example"}, "https://"},
        {"no key with own-key", {"--check", m_list, "--lookup-source", "own-key"}, "no lookup key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ChildProgram> program =
            Run(TARNWICK_TEST_PROGRAM, c.arguments, Environment());
        EXPECT_EQ(program->Wait(), 2) << program->Err();
        EXPECT_NE(program->Err().find(c.errHas), std::string::npos) << program->Err();
        EXPECT_EQ(program->Err().find(kKey), std::string::npos) << program->Err();
    }
}

TEST_F(OwnKeyCheck, AServiceThatCannotBeUsedExitsWithFourAndNamesItsHost) {
    StartStandin();
    const std::string wrongKey = m_folder.Write("wrong.key", "not-the-key\n");
    ASSERT_EQ(::chmod(wrongKey.c_str(), 0600), 0);
    const std::string caFile = test::GetTestPki().caFile;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string errHas;
    } cases[] = {
        {"lookup port closed",
         {"--check", m_list, "--api-key-file", m_keyFile, "--lookup-url", "https://127.0.0.1:1"},
         "the lookup service at 127.0.0.1:1 could not be used: connection refused"},
        {"key refused",
         {"--check", m_list, "--api-key-file", wrongKey, "--lookup-url",
          "https://" + m_standin->HostPort(), "--ca-file", caFile},
         "the lookup service at " + m_standin->HostPort() + " could not be used"},
        {"maker's service unreachable",
         {"--check", m_list},
         "the maker's service at 127.0.0.1:1 could not be used: connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ChildProgram> program =
            Run(TARNWICK_TEST_PROGRAM, c.arguments, Environment());
        EXPECT_EQ(program->Wait(), 4) << program->Err();
        EXPECT_NE(program->Err().find(c.errHas), std::string::npos) << program->Err();
    }
}

} // namespace
} // namespace tarnwick
