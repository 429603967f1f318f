// `tarnwick --check` end to end: the program runs as a child process without a
// display against the built companion programs on loopback, and its exit status,
// summary, result files and export are read back.
#include "check/run_journal.h"
#include "companion_process.h"
#include "test_files.h"
#include "test_pki.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnwick {
namespace {

using test::CompanionProcess;

const char kPositions[] = "4,9,13,0,31,27,18,22,7,2"; // the test program's
const char kTestPage[] = "http://testsafebrowsing.appspot.com/s/";

// A program started without a display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
// are taken out of its environment), its output going to files; killed by its PID
// if it is still running when the object goes.
class ChildProgram {
public:
    ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& extraEnvironment, const std::string& folder,
                 const std::string& standardInput = "/dev/null")
        : m_outPath(folder + "/stdout"), m_errPath(folder + "/stderr") {
        std::vector<std::string> environment = extraEnvironment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            const std::string name = variable.substr(0, variable.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM") {
                environment.push_back(variable);
            }
        }
        std::vector<std::string> args = arguments;
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        for (std::string& e : environment) {
            envp.push_back(e.data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, standardInput.c_str(), O_RDONLY,
                                         0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc =
            posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
            m_pid = -1;
        }
    }
    ~ChildProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // The exit status (128 + the signal that ended it), or -1 when it is still running
    // after `limit`.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_pid <= 0) {
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void Signal(int signal) const {
        if (m_pid > 0) {
            kill(m_pid, signal);
        }
    }
    std::string Out() const { return test::ReadFileBytes(m_outPath); }
    std::string Err() const { return test::ReadFileBytes(m_errPath); }

private:
    std::string m_outPath;
    std::string m_errPath;
    pid_t m_pid = -1;
};

class CommandLineCheck : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.Write("lookup-key", "cli-Key_123\n");
        m_folder.Write("threats.txt", "MALWARE http://evil.example/payload\n");
    }
    void StartServers(const std::vector<std::string>& serviceExtra,
                      const std::vector<std::string>& standinExtra) {
        const test::TestPki& pki = test::GetTestPki();
        std::vector<std::string> service = {"--port",
                                            "0",
                                            "--cert",
                                            pki.certFile,
                                            "--private-key",
                                            pki.keyFile,
                                            "--lookup-key-file",
                                            m_folder.Path("lookup-key"),
                                            "--signature-positions",
                                            kPositions};
        service.insert(service.end(), serviceExtra.begin(), serviceExtra.end());
        m_service = std::make_unique<CompanionProcess>(TARNWICK_SERVICE_PROGRAM, service);
        ASSERT_GT(m_service->Port(), 0) << m_service->Output();
        std::vector<std::string> standin = {"--port",         "0",
                                            "--cert",         pki.certFile,
                                            "--key",          pki.keyFile,
                                            "--api-key-file", m_folder.Path("lookup-key"),
                                            "--threats",      m_folder.Path("threats.txt")};
        standin.insert(standin.end(), standinExtra.begin(), standinExtra.end());
        m_standin = std::make_unique<CompanionProcess>(TARNWICK_STANDIN_PROGRAM, standin);
        ASSERT_GT(m_standin->Port(), 0) << m_standin->Output();
    }
    std::vector<std::string> Environment() const {
        return {"TARNWICK_TEST_SERVICE_HOST=" + (m_service ? m_service->HostPort() : "127.0.0.1:1"),
                "TARNWICK_TEST_LOOKUP_HOST=" + (m_standin ? m_standin->HostPort() : "127.0.0.1:1"),
                "TARNWICK_TEST_CA_FILE=" + test::GetTestPki().caFile,
                // The saved progress goes to the test's folder, not the user's.
                "XDG_DATA_HOME=" + m_folder.Path("data")};
    }
    std::unique_ptr<ChildProgram> Start(const std::vector<std::string>& arguments,
                                        const std::string& standardInput = "/dev/null") {
        return std::make_unique<ChildProgram>(TARNWICK_TEST_PROGRAM, arguments, Environment(),
                                              m_folder.Path(""), standardInput);
    }
    // The dated folder under the --results folder, "" while there is none.
    std::string ResultFolder() const {
        const std::string base = m_folder.Path("results");
        if (!std::filesystem::is_directory(base)) {
            return {};
        }
        for (const auto& entry : std::filesystem::directory_iterator(base)) {
            return entry.path().string() + "/";
        }
        return {};
    }

    test::TempFolder m_folder;
    std::unique_ptr<CompanionProcess> m_service;
    std::unique_ptr<CompanionProcess> m_standin;
};

TEST_F(CommandLineCheck, ExitStatusSaysWhatTheRunFound) {
    const std::string malware = std::string(kTestPage) + "malware.html";
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> standinExtra;
        bool fromStandardInput;
        int exitCode;
        std::string counts;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"every row good",
         "http://a.example/\nhttps://b.example/x\n",
         {},
         false,
         0,
         "total:2  checked:2  red:0  failed:0",
         {{"good.txt", "http://a.example/\r\nhttps://b.example/x\r\n"}}},
        {"a threat, read from standard input",
         "http://a.example/\n" + malware + "\n",
         {},
         true,
         1,
         "total:2  checked:2  red:1  failed:0",
         {{"good.txt", "http://a.example/\r\n"}, {"MALWARE.txt", malware + "\r\n"}}},
        {"rows that could not be checked",
         "http://a.example/\nhttp://b.example/\n",
         {"--fault", "status=503@rate=1"},
         false,
         3,
         "total:2  checked:2  red:0  failed:2",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartServers({}, c.standinExtra);
        std::filesystem::remove_all(m_folder.Path("results"));
        const std::string list = m_folder.Write("urls.txt", c.list);
        const std::unique_ptr<ChildProgram> program =
            c.fromStandardInput
                ? Start({"--check", "-", "--results", m_folder.Path("results")}, list)
                : Start({"--check", list, "--results", m_folder.Path("results")});
        EXPECT_EQ(program->Wait(), c.exitCode) << program->Err();
        const std::string folder = ResultFolder();
        ASSERT_NE(folder, "");
        EXPECT_TRUE(program->Out().ends_with(c.counts + "\nresults: " + folder + "\n"))
            << program->Out();
        EXPECT_EQ(test::ReadFolderFiles(folder), c.files);
    }
}

TEST_F(CommandLineCheck, ExportsEveryRowWhenTheRunEnds) {
    StartServers({}, {});
    const std::string malware = std::string(kTestPage) + "malware.html";
    const std::string list = m_folder.Write("urls.txt", "=1+2.example/\n" + malware + "\n");
    const std::unique_ptr<ChildProgram> program =
        Start({"--check", list, "--quiet", "--results", m_folder.Path("results"), "--export",
               m_folder.Path("out.csv")});
    EXPECT_EQ(program->Wait(), 1) << program->Err();
    EXPECT_EQ(program->Err(), ""); // --quiet: no progress
    EXPECT_NE(program->Out().find("exported 2 rows to " + m_folder.Path("out.csv")),
              std::string::npos)
        << program->Out();
    const std::string csv = test::ReadFileBytes(m_folder.Path("out.csv"));
    EXPECT_TRUE(csv.starts_with("row,url,verdict,threat_types,reason,checked_at\r\n"
                                "1,'=1+2.example/,good,,,20"))
        << csv;
    EXPECT_NE(csv.find("\r\n2," + malware + ",threat,MALWARE,,20"), std::string::npos) << csv;
}

TEST_F(CommandLineCheck, ListsAndPreparationsThatCannotBeUsedExitWithTwo) {
    const std::string list = m_folder.Write("urls.txt", "http://a.example/\n");
    const std::string empty = m_folder.Write("empty.txt", "no dot here\n");
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        std::string errHas;
    } cases[] = {
        {"missing list",
         TARNWICK_PROGRAM,
         {"--check", m_folder.Path("missing.txt")},
         "cannot read the URL list \"" + m_folder.Path("missing.txt") +
             "\": No such file or directory"},
        {"a folder", TARNWICK_PROGRAM, {"--check", m_folder.Path("")}, "Is a directory"},
        {"no URL in the list", TARNWICK_PROGRAM, {"--check", empty}, "holds no URL"},
        {"export name",
         TARNWICK_PROGRAM,
         {"--check", list, "--export", "out.txt"},
         "must end in .csv or .jsonl"},
        {"export folder missing",
         TARNWICK_PROGRAM,
         {"--check", list, "--export", m_folder.Path("nowhere/out.csv")},
         "No such file or directory"},
        {"option without --check", TARNWICK_PROGRAM, {"--quiet"}, "only taken with --check"},
        {"nothing to resume",
         TARNWICK_PROGRAM,
         {"--check", list, "--resume"},
         "--resume: there is no unfinished run to resume"},
        {"resume from standard input",
         TARNWICK_PROGRAM,
         {"--check", "-", "--resume"},
         "standard input cannot be read again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProgram program(c.program, c.arguments, Environment(), m_folder.Path(""));
        EXPECT_EQ(program.Wait(), 2) << program.Err();
        EXPECT_NE(program.Err().find(c.errHas), std::string::npos) << program.Err();
    }
}

TEST_F(CommandLineCheck, StopSignalEndsTheRunAsStopDoes) {
    // One worker; the second lookup of each run (requests 2 and 4) is never answered,
    // so the signal comes while that batch is out, however slow the machine.
    StartServers({"--check-threads", "1"}, {"--fault", "stall@2,4"});
    std::string list;
    for (int i = 0; i < 1500; ++i) {
        list += "http://h" + std::to_string(i) + ".example/\n";
    }
    const std::string path = m_folder.Write("many.txt", list);
    int stalledRequest = 2;
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(m_folder.Path("results"));
        const std::unique_ptr<ChildProgram> program =
            Start({"--check", path, "--results", m_folder.Path("results"), "--export",
                   m_folder.Path("out.jsonl")});
        // The stand-in logs a stalled request as it arrives: the second batch is out.
        const std::string stalled =
            "#" + std::to_string(stalledRequest) + " POST /v4/threatMatches:find - fault=stall";
        stalledRequest += 2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_standin->Output().find(stalled) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << program->Err() << m_standin->Output();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        program->Signal(signal);
        EXPECT_EQ(program->Wait(), 128 + signal) << program->Err();
        // The first batch judged, the second stopped in flight, the third never sent.
        const std::string out = program->Out();
        EXPECT_TRUE(out.starts_with("Stopped: 500 rows not checked\n")) << out;
        EXPECT_NE(out.find("total:1500  checked:1000  red:0  failed:500\n"), std::string::npos)
            << out;
        // What was judged is written; the batch in flight reads "check failed" (stopped).
        const std::string jsonl = test::ReadFileBytes(m_folder.Path("out.jsonl"));
        EXPECT_NE(jsonl.find(R"("verdict":"good")"), std::string::npos);
        EXPECT_NE(jsonl.find(R"("verdict":"check failed","threat_types":[],"reason":"stopped")"),
                  std::string::npos)
            << jsonl.substr(0, 2000);
        EXPECT_NE(jsonl.find(R"("verdict":"not checked")"), std::string::npos);
        EXPECT_TRUE(
            test::ReadFileBytes(ResultFolder() + "good.txt").ends_with("http://h499.example/\r\n"));
    }
}

// Lengths of the result files, by name.
std::map<std::string, std::int64_t> FileSizes(const std::string& folder) {
    std::map<std::string, std::int64_t> sizes;
    for (const auto& [name, bytes] : test::ReadFolderFiles(folder)) {
        sizes[name] = static_cast<std::int64_t>(bytes.size());
    }
    return sizes;
}

TEST_F(CommandLineCheck, KilledRunResumesAndJudgesEveryRowOnce) {
    // Two workers and slow answers, so that batches land between the saves of progress.
    StartServers({"--check-threads", "2"}, {"--latency-ms", "800"});
    constexpr int kRows = 6000;
    const std::string malware = std::string(kTestPage) + "malware.html";
    std::string list;
    for (int i = 0; i < kRows - 1; ++i) {
        list += "http://h" + std::to_string(i) + ".example/\n";
        if (i == 4200) {
            list += malware + "\n";
        }
    }
    const std::string path = m_folder.Write("many.txt", list);
    const std::string saved = m_folder.Path("data/Tarnwick/unfinished-run");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    {
        const std::unique_ptr<ChildProgram> program =
            Start({"--check", path, "--results", m_folder.Path("results"), "--quiet"});
        // Kill while good.txt holds lines of batches judged after the last save.
        for (;;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << program->Err();
            UnfinishedRun run;
            std::string refusal;
            const std::string folder = ResultFolder();
            if (ReadUnfinishedRun(saved, run, refusal) == SavedRunState::Found && !folder.empty() &&
                run.resultFiles.count("good.txt") != 0 &&
                FileSizes(folder)["good.txt"] > run.resultFiles["good.txt"]) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        program->Signal(SIGKILL);
        EXPECT_EQ(program->Wait(), 128 + SIGKILL);
    }
    UnfinishedRun run;
    std::string refusal;
    ASSERT_EQ(ReadUnfinishedRun(saved, run, refusal), SavedRunState::Found) << refusal;
    const std::string folder = ResultFolder();
    EXPECT_EQ(run.resultFolder, folder);
    // The kill left lines that the saved progress does not count: the resume cuts them.
    EXPECT_GT(FileSizes(folder)["good.txt"], run.resultFiles["good.txt"]);
    int kept = 0;
    for (const auto& [status, reason] : run.verdicts.rows) {
        kept += status != 0 ? 1 : 0;
    }
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, kRows);

    // A list named differently is not the run's list.
    const std::string other = m_folder.Write("other.txt", list);
    const std::unique_ptr<ChildProgram> refused =
        Start({"--check", other, "--results", m_folder.Path("results"), "--resume"});
    EXPECT_EQ(refused->Wait(), 2);
    EXPECT_NE(refused->Err().find("the unfinished run is over \"" + path + "\""), std::string::npos)
        << refused->Err();

    const std::unique_ptr<ChildProgram> resumed =
        Start({"--check", path, "--results", m_folder.Path("results"), "--resume", "--export",
               m_folder.Path("out.csv")});
    EXPECT_EQ(resumed->Wait(), 1) << resumed->Err();
    EXPECT_NE(resumed->Err().find("resuming: checking " + std::to_string(kRows - kept) + " URLs"),
              std::string::npos)
        << resumed->Err();
    EXPECT_NE(resumed->Out().find("Finished\n"), std::string::npos) << resumed->Out();
    EXPECT_NE(resumed->Out().find("total:6000  checked:6000  red:1  failed:0\n"), std::string::npos)
        << resumed->Out();
    // A finished run leaves nothing to resume.
    EXPECT_EQ(ReadUnfinishedRun(saved, run, refusal), SavedRunState::None);

    // Every row in the result files exactly once, in the run's own folder.
    std::map<std::string, int> seen;
    for (const auto& [name, bytes] : test::ReadFolderFiles(folder)) {
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = bytes.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << name << " ends in a torn line";
            ++seen[bytes.substr(at, end - at)];
            at = end + 2;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRows));
    for (const auto& [url, count] : seen) {
        ASSERT_EQ(count, 1) << url;
    }
    EXPECT_EQ(test::ReadFileBytes(folder + "MALWARE.txt"), malware + "\r\n");
}

} // namespace
} // namespace tarnwick
