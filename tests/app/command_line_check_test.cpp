// `tarnwick --check` end to end: the program runs as a child process without a
// display against the built companion programs on loopback, and its exit status,
// summary, result files and export are read back. One file with one fixture, so it
// runs longer than most: the cases share the child-process and server set-up.
#include "check/run_journal.h"
#include "check/saved_runs.h"
#include "child_program.h"
#include "companion_process.h"
#include "test_files.h"
#include "test_pki.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the program as a child process and judges it by what a caller can see: exit status,
// standard output and error, result files, export and saved progress. A test writes its list into
// the fixture's folder, launches the program and waits for it. The cases show the exit statuses: 0
// for good rows, 1 for a threat, 2 for a refused call, 3 for failed rows, and 128 plus the number
// for a signal. Where servers are needed, StartServers comes before Start, since the child's
// environment is built from their ports at that moment.
extern char** environ;

namespace tarnwick {
namespace {

using test::CompanionProcess;

const char kPositions[] = "4,9,13,0,31,27,18,22,7,2"; // the test program's
const char kTestPage[] = "http://testsafebrowsing.appspot.com/s/";

using test::ChildProgram;

// GoogleTest makes a new fixture for each test, so folder, servers and saved runs are not shared
// between tests. Within one test they are, so cases that loop and compare whole result folders
// have to clear the old ones themselves.
class CommandLineCheck : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.Write("lookup-key", "cli-Key_123\n");
        m_folder.Write("threats.txt", "MALWARE http://evil.example/payload\n");
        // The program's data folder, here too: where it saves its run over a list.
        ::setenv("XDG_DATA_HOME", m_folder.Path("data").c_str(), 1);
    }
    // setenv changes the whole test process, so the variable is taken away again; a later test
    // would otherwise inherit a folder that belongs to this one.
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
    // Where the program saves its unfinished run over the list file `list`.
    static std::string SavedRunOf(const std::string& list) {
        std::string error;
        // The path comes from the list file's identity, so callers write the list before they ask.
        // SetUp gave this process the same XDG_DATA_HOME that Environment gives the child, so both
        // sides arrive at the same saved run. A file that cannot be identified is recorded as a
        // failure and gives an empty path.
        const std::optional<ListFileIdentity> identity = IdentifyListFile(list, error);
        EXPECT_TRUE(identity) << error;
        return identity ? UnfinishedRunPath(*identity) : std::string();
    }
    // May be called again within a test. The new process is started before the assignment ends the
    // old one, and "--port 0" lets both run side by side because each gets a free port. The extra
    // arguments go behind the fixed ones.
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
    // Built anew at each Start, so a child knows the servers that ran when it was launched.
    // Without a server the host is port 1 on loopback, so a call that gets that far fails on this
    // machine instead of reaching a real service. The delays let preparation try again three times
    // within 120 ms of waiting (20 + 40 + 60); the fourth wait is 300000 ms, five minutes.
    std::vector<std::string> Environment() const {
        return {"TARNWICK_TEST_SERVICE_HOST=" + (m_service ? m_service->HostPort() : "127.0.0.1:1"),
                "TARNWICK_TEST_LOOKUP_HOST=" + (m_standin ? m_standin->HostPort() : "127.0.0.1:1"),
                "TARNWICK_TEST_CA_FILE=" + test::GetTestPki().caFile,
                // The saved progress and the local lists go to the test's folder, not
                // the user's.
                "XDG_DATA_HOME=" + m_folder.Path("data"),
                "XDG_CACHE_HOME=" + m_folder.Path("cache"),
                // Start-up is tried again after these waits, not the window's 10, 30, 60 s.
                "TARNWICK_TEST_PREPARATION_DELAYS_MS=20,40,60,300000"};
    }
    // The default standard input is /dev/null, which ends at once, so a child that reads it does
    // not wait for a terminal.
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
        // Returns on the first entry, and directory order is not fixed, so the answer is sure only
        // while a single folder lies there. The "/" at the end lets callers append a file name and
        // matches the path that the program prints.
        for (const auto& entry : std::filesystem::directory_iterator(base)) {
            return entry.path().string() + "/";
        }
        return {};
    }

    // Members are destroyed from the bottom up, so both servers end before the folder that holds
    // their key and threat files goes away.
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
        // The folder inside is named by date, so a case would otherwise add to the files of the
        // case before, and the comparison of whole files below would break.
        std::filesystem::remove_all(m_folder.Path("results"));
        const std::string list = m_folder.Write("urls.txt", c.list);
        // For "-" the same file becomes the child's standard input, so both ways of reading a list
        // go through the same checks.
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
    // The first row has no scheme but does have a ".", so it counts as a URL. Because it starts
    // with "=", the CSV carries an apostrophe in front of it, which keeps a spreadsheet from
    // taking the field for a formula.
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
    // After "good" come an empty threat_types and an empty reason; "20" is the start of the year
    // in checked_at, as much of the time as the test can know.
    EXPECT_TRUE(csv.starts_with("row,url,verdict,threat_types,reason,checked_at\r\n"
                                "1,'=1+2.example/,good,,,20"))
        << csv;
    EXPECT_NE(csv.find("\r\n2," + malware + ",threat,MALWARE,,20"), std::string::npos) << csv;
}

// A URL listed several times is looked up once and written to a result file once, as
// the window does; every row takes its verdict and has its line in the export.
TEST_F(CommandLineCheck, RepeatedUrlsAreCheckedOnceAndEveryRowTakesTheVerdict) {
    StartServers({}, {});
    const std::string malware = std::string(kTestPage) + "malware.html";
    // Six rows with three different URLs: a.example in rows 1, 3 and 6, the malware page in rows 2
    // and 4, b.example in row 5. The summary counts rows, so red is 2, while the result files hold
    // each URL once.
    const std::string list =
        m_folder.Write("urls.txt", "http://a.example/\n" + malware + "\nhttp://a.example/\n" +
                                       malware + "\nhttp://b.example/\nhttp://a.example/\n");
    const std::unique_ptr<ChildProgram> program =
        Start({"--check", list, "--results", m_folder.Path("results"), "--export",
               m_folder.Path("o.csv")});
    EXPECT_EQ(program->Wait(), 1) << program->Err();
    EXPECT_NE(program->Err().find("6 urls loaded (3 distinct)."), std::string::npos)
        << program->Err();
    EXPECT_NE(program->Out().find("total:6  checked:6  red:2  failed:0\n"), std::string::npos)
        << program->Out();
    EXPECT_EQ(test::ReadFolderFiles(ResultFolder()),
              (std::map<std::string, std::string>{
                  {"good.txt", "http://a.example/\r\nhttp://b.example/\r\n"},
                  {"MALWARE.txt", malware + "\r\n"}}));
    const std::string csv = test::ReadFileBytes(m_folder.Path("o.csv"));
    for (const std::string& row : std::vector<std::string>{"\r\n3,http://a.example/,good,",
                                                           "\r\n4," + malware + ",threat,MALWARE,",
                                                           "\r\n6,http://a.example/,good,"}) {
        EXPECT_NE(csv.find(row), std::string::npos) << row << "\n" << csv;
    }
}

// Junk around a URL comes off before the row is stored, so the host is the one looked
// up; what is still no URL reads "not a URL" and is never sent; a dotless web URL is
// checked, and the line skipped for want of a "." is named. The same in every API.
TEST_F(CommandLineCheck, UnwrapsUrlsAndSetsApartLinesThatNameNoUrl) {
    struct Row {
        std::string line;
        std::string url; // as the row stores it
        std::string verdict;
    };
    // Ten wrapped forms lose their wrapping and are threats. The "<" of number 11 has no closing
    // ">", so it stays and leaves the row no URL. 3279880203 and 0xC37F000B are the same IPv4
    // address written as one number, in decimal and in hex; p9 is on the threat list and p10 is
    // not, so their verdicts differ. That makes 11 threats, 3 rows that are no URL and 3 good
    // ones, 17 in all.
    const std::vector<Row> rows = {
        {"\u00A0http://evil.example/1", "http://evil.example/1", "MALWARE"},
        {"\u200Bhttp://evil.example/2", "http://evil.example/2", "MALWARE"},
        {"\uFEFFhttp://evil.example/3", "http://evil.example/3", "MALWARE"},
        {"\u3000http://evil.example/4\u3000", "http://evil.example/4", "MALWARE"},
        {"\u2039http://evil.example/5\u203A", "http://evil.example/5", "MALWARE"},
        {"<http://evil.example/6>", "http://evil.example/6", "MALWARE"},
        {"\"http://evil.example/7\"", "http://evil.example/7", "MALWARE"},
        {"'http://evil.example/8'", "http://evil.example/8", "MALWARE"},
        {"(http://evil.example/9)", "http://evil.example/9", "MALWARE"},
        {"[http://evil.example/10]", "http://evil.example/10", "MALWARE"},
        {"<http://evil.example/11", "<http://evil.example/11", "not a URL"},
        {"not a url.", "not a url.", "not a URL"},
        {"mailto:someone@example.com", "mailto:someone@example.com", "not a URL"},
        {"http://3279880203/p9", "http://3279880203/p9", "MALWARE"},
        {"http://0xC37F000B/p10", "http://0xC37F000B/p10", "good"},
        {"http://[::1]/", "http://[::1]/", "good"},
        {"https://localhost/", "https://localhost/", "good"},
    };
    std::string list = "localhost\n"; // no ".", no scheme: skipped
    std::string threats;
    // The threat list is made from the stored form of the URLs, so a row has to match by what is
    // left after unwrapping, not by the line it came from.
    for (const Row& row : rows) {
        list += row.line + "\n";
        if (row.verdict == "MALWARE") {
            threats += "MALWARE " + row.url + "\n";
        }
    }
    for (const char* api : {"v4", "v5", "v5-local"}) {
        SCOPED_TRACE(api);
        m_folder.Write("threats.txt", threats);
        StartServers({"--lookup-api", api}, {});
        std::filesystem::remove_all(m_folder.Path("results"));
        const std::unique_ptr<ChildProgram> program =
            Start({"--check", m_folder.Write("urls.txt", list), "--quiet", "--results",
                   m_folder.Path("results"), "--export", m_folder.Path("out.csv")});
        EXPECT_EQ(program->Wait(), 1) << program->Err();
        // Even with --quiet the skipped line is reported, and this note is then the whole of
        // standard error; a list without skipped lines leaves it empty.
        EXPECT_EQ(program->Err(),
                  "tarnwick: 17 urls loaded (1 line skipped: no \".\" or blank).\n");
        EXPECT_NE(program->Out().find("total:17  checked:17  red:11  failed:0  not a URL:3\n"),
                  std::string::npos)
            << program->Out();
        const std::string csv = test::ReadFileBytes(m_folder.Path("out.csv"));
        std::map<std::string, std::string> files;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.line);
            // Makes the verdict and threat_types columns: "threat,MALWARE" for a threat, or for
            // instance "good," with nothing in threat_types.
            const std::string exported =
                row.verdict == "MALWARE" ? "threat,MALWARE" : row.verdict + ",";
            // "row" is the URL's line in the file, after the skipped first line.
            EXPECT_NE(
                csv.find("\r\n" + std::to_string(i + 2) + "," + row.url + "," + exported + ",,20"),
                std::string::npos)
                << csv;
            // Rows that are no URL are filed as well, under "not a URL.txt", though they are not
            // looked up.
            files[row.verdict + ".txt"] += row.url + "\r\n";
        }
        const std::string folder = ResultFolder();
        ASSERT_NE(folder, "");
        // Workers may file their batches in any order: compare each file's lines as a set.
        const auto sortedLines = [](std::map<std::string, std::string> byName) {
            for (auto& [name, text] : byName) {
                std::vector<std::string> lines;
                for (std::size_t pos = 0; pos < text.size();) {
                    const std::size_t end = text.find("\r\n", pos);
                    lines.push_back(text.substr(pos, end - pos));
                    pos = end == std::string::npos ? text.size() : end + 2;
                }
                std::sort(lines.begin(), lines.end());
                text.clear();
                for (const std::string& line : lines) {
                    text += line + "\r\n";
                }
            }
            return byName;
        };
        EXPECT_EQ(sortedLines(test::ReadFolderFiles(folder)), sortedLines(files));
    }
}

// No server is started here: each case has to be turned down on its arguments or its list alone.
// The cases run TARNWICK_PROGRAM, not the test program that Start launches, and look for a telling
// part of the message instead of the whole text.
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
         "--resume: there is no unfinished run over \"" + list + "\" to resume"},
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

TEST_F(CommandLineCheck, EndlessOrOverLongListsAreRefusedWithTwo) {
    // Three lines against the limit of 2 in TARNWICK_MAX_ROWS, so the list is one row too long.
    const std::string three = m_folder.Write("three.txt", "a.example\nb.example\nc.example\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string standardInput;
        std::vector<std::string> environment;
        std::string errHas;
    } const cases[] = {
        {"/dev/zero", {"--check", "/dev/zero"}, "/dev/null", {}, "\"/dev/zero\": it holds NUL"},
        {"/dev/zero on standard input",
         {"--check", "-"},
         "/dev/zero",
         {},
         "standard input: it holds NUL"},
        {"over the row limit",
         {"--check", three},
         "/dev/null",
         {"TARNWICK_MAX_ROWS=2"},
         "it has more than 2 lines, the most a list may have"},
        {"a row limit that is no number",
         {"--check", three},
         "/dev/null",
         {"TARNWICK_MAX_ROWS=2x"},
         "TARNWICK_MAX_ROWS must be a whole number above 0, got \"2x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's variables are passed in place of Environment(), so TARNWICK_MAX_ROWS is set
        // for the two cases that test it and not for the others.
        ChildProgram program(TARNWICK_PROGRAM, c.arguments, c.environment, m_folder.Path(""),
                             c.standardInput);
        // /dev/zero has no end, so a program that read on to the end of the file would not finish;
        // the limit of 20 s turns that into a failure. The refusal has to come from the content,
        // the NUL bytes.
        EXPECT_EQ(program.Wait(std::chrono::seconds(20)), 2) << program.Err();
        EXPECT_NE(program.Err().find(c.errHas), std::string::npos) << program.Err();
    }
}

// True once `pid` blocks SIGINT and SIGTERM, as --check does before it reads the list.
bool BlocksStopSignals(pid_t pid) {
    const std::string status = test::ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
    // The tab belongs to the search text, which makes it 8 characters long: the mask's 16 hex
    // digits begin right behind it, at `at` + 8.
    const std::size_t at = status.find("SigBlk:\t");
    if (at == std::string::npos) {
        return false;
    }
    const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGINT (2) gives 0x2 and SIGTERM (15) gives 0x4000. Both
    // bits of 0x4002 must be set, so a child that blocks just one of them is not ready yet.
    const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    return (mask & wanted) == wanted;
}

// A list that never comes (a FIFO no writer opens, standard input that stays open
// and idle) does not hold a stop signal off: the read ends at once with the exit
// status of a stop by that signal.
TEST_F(CommandLineCheck, StopSignalEndsAReadThatWaitsForInput) {
    const std::string fifo = m_folder.Path("list.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing (and not inherited), so that a child's standard input opened
    // on the FIFO is a pipe with a writer that never writes.
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string standardInput;
    } const cases[] = {
        {"a FIFO without a writer", {"--check", m_folder.Path("quiet.fifo")}, "/dev/null"},
        {"an idle standard input", {"--check", "-"}, fifo},
    };
    // Nobody opens quiet.fifo for writing, so that child already waits in opening it. list.fifo
    // has the writer from above, so there the open succeeds and the read is what waits.
    ASSERT_EQ(mkfifo(m_folder.Path("quiet.fifo").c_str(), 0600), 0);
    for (const Case& c : cases) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(signal));
            ChildProgram program(TARNWICK_PROGRAM, c.arguments, {}, m_folder.Path(""),
                                 c.standardInput);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // The signal has to be held back until the child blocks it. Sent earlier, it could
            // take its default effect and end the child without the message that is checked below.
            while (!BlocksStopSignals(program.Pid())) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << program.Err();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const auto sent = std::chrono::steady_clock::now();
            program.Signal(signal);
            // 130 for SIGINT and 143 for SIGTERM. Wait allows 5 s, so that a slow end is still
            // reaped; the next line sets the tighter limit of 3 s from the moment of sending.
            EXPECT_EQ(program.Wait(std::chrono::seconds(5)), 128 + signal) << program.Err();
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
            // Wait also gives 128 plus the number for a child that was killed outright, as the
            // SIGKILL tests show, so this message is what proves that the program dealt with the
            // signal itself.
            EXPECT_NE(program.Err().find("while the URL list was read"), std::string::npos)
                << program.Err();
        }
    }
    // Closed after the loop, since a pipe whose last writer is gone reads as end of input and
    // would no longer be idle.
    close(writer);
}

TEST_F(CommandLineCheck, StopSignalEndsTheRunAsStopDoes) {
    // One worker; the second lookup of each run (requests 2 and 4) is never answered,
    // so the signal comes while that batch is out, however slow the machine.
    StartServers({"--check-threads", "1"}, {"--fault", "stall@2,4"});
    std::string list;
    // 1500 URLs make three lookups of 500: h0 to h499, h500 to h999 and h1000 to h1499. With one
    // worker they go out one after the other.
    for (int i = 0; i < 1500; ++i) {
        list += "http://h" + std::to_string(i) + ".example/\n";
    }
    const std::string path = m_folder.Write("many.txt", list);
    int stalledRequest = 2;
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // The second run goes over the same list without --resume and so starts at the first row
        // again. Its result files must not be added to those of the first run.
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
        // Rows of the batch in flight count as checked and as failed: 500 judged plus 500 stopped
        // gives checked 1000. The 500 that were not sent are those in the "Stopped" line.
        EXPECT_NE(out.find("total:1500  checked:1000  red:0  failed:500\n"), std::string::npos)
            << out;
        // What was judged is written; the batch in flight reads "check failed" (stopped).
        const std::string jsonl = test::ReadFileBytes(m_folder.Path("out.jsonl"));
        EXPECT_NE(jsonl.find(R"("verdict":"good")"), std::string::npos);
        EXPECT_NE(jsonl.find(R"("verdict":"check failed","threat_types":[],"reason":"stopped")"),
                  std::string::npos)
            << jsonl.substr(0, 2000);
        EXPECT_NE(jsonl.find(R"("verdict":"not checked")"), std::string::npos);
        // h499 is the last URL of the first batch, so nothing of the stalled second batch has
        // reached good.txt.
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
    // Writes 5999 hosts and puts the malware page in after h4200, as row 4202, which makes 6000
    // rows. The one threat thus lies well inside the list, past its middle.
    for (int i = 0; i < kRows - 1; ++i) {
        list += "http://h" + std::to_string(i) + ".example/\n";
        if (i == 4200) {
            list += malware + "\n";
        }
    }
    const std::string path = m_folder.Write("many.txt", list);
    const std::string saved = SavedRunOf(path);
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
            // A saved run must be found and must already know good.txt before its length is looked
            // up, since operator[] would add a missing name with 0 and let a file without a saved
            // length pass. The loop ends when the file on disk is longer than the saved progress
            // says.
            if (ReadUnfinishedRun(saved, run, refusal) == SavedRunState::Found && !folder.empty() &&
                run.resultFiles.count("good.txt") != 0 &&
                FileSizes(folder)["good.txt"] > run.resultFiles["good.txt"]) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // SIGKILL cannot be caught, so the program gets no chance to save on its way out, unlike
        // with SIGINT or SIGTERM.
        program->Signal(SIGKILL);
        EXPECT_EQ(program->Wait(), 128 + SIGKILL);
    }
    // The progress is read anew, since a save may have landed between the check in the loop and
    // the kill.
    UnfinishedRun run;
    std::string refusal;
    ASSERT_EQ(ReadUnfinishedRun(saved, run, refusal), SavedRunState::Found) << refusal;
    const std::string folder = ResultFolder();
    EXPECT_EQ(run.resultFolder, folder);
    // The kill left lines that the saved progress does not count: the resume cuts them.
    EXPECT_GT(FileSizes(folder)["good.txt"], run.resultFiles["good.txt"]);
    int kept = 0;
    for (const auto& [status, reason] : run.verdicts.rows) {
        // A status of 0 marks a row without a verdict. The others are kept by the resume, which
        // must then announce exactly the rest: with 2500 kept, "checking 3500 URLs".
        kept += status != 0 ? 1 : 0;
    }
    // With no row kept the resume would be a fresh run, and with 6000 kept it would have nothing
    // to do; the two bounds make sure that a part-done run is tested.
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, kRows);

    // A list named differently is not the run's list.
    const std::string other = m_folder.Write("other.txt", list);
    // The content is the same as in many.txt, so equal lines alone do not make a file the run's
    // list.
    const std::unique_ptr<ChildProgram> refused =
        Start({"--check", other, "--results", m_folder.Path("results"), "--resume"});
    EXPECT_EQ(refused->Wait(), 2);
    EXPECT_NE(refused->Err().find("--resume: there is no unfinished run over \"" + other + "\""),
              std::string::npos)
        << refused->Err();

    const std::unique_ptr<ChildProgram> resumed =
        Start({"--check", path, "--results", m_folder.Path("results"), "--resume", "--export",
               m_folder.Path("out.csv")});
    // The malware row counts in the resumed run's result whether it was judged before the kill or
    // after it, so the status is 1 in both cases.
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
            // A file cut off in the middle of a line would have text behind its last "\r\n" and
            // fail here.
            ASSERT_NE(end, std::string::npos) << name << " ends in a torn line";
            ++seen[bytes.substr(at, end - at)];
            at = end + 2;
        }
    }
    // 6000 different lines, and below a count of 1 for each: a lost row would lower this number,
    // and a row written twice would raise its count.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRows));
    for (const auto& [url, count] : seen) {
        ASSERT_EQ(count, 1) << url;
    }
    EXPECT_EQ(test::ReadFileBytes(folder + "MALWARE.txt"), malware + "\r\n");
}

TEST_F(CommandLineCheck, EachListKeepsItsOwnRunAndAListBeingCheckedIsRefused) {
    // Answers take 1.5 s, which keeps the first run busy while the others start and lets SIGTERM
    // reach the second run before its single row is answered.
    StartServers({}, {"--latency-ms", "1500"});
    std::string many;
    for (int i = 0; i < 1200; ++i) {
        many += "http://m" + std::to_string(i) + ".example/\n";
    }
    const std::string first = m_folder.Write("first.txt", many);
    const std::string second = m_folder.Write("second.txt", "http://s.example/\n");
    const auto waitFor = [](const std::string& file) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::filesystem::exists(file);
    };
    {
        const std::unique_ptr<ChildProgram> running =
            Start({"--check", first, "--results", m_folder.Path("results"), "--quiet"});
        // The saved-run file serves as the sign that the first run has taken hold of its list.
        // Launching the next child before that would leave open which of the two is refused.
        ASSERT_TRUE(waitFor(SavedRunOf(first))) << running->Err();
        // A second run over the same list, while the first is under way, is refused.
        const std::unique_ptr<ChildProgram> twice =
            Start({"--check", first, "--results", m_folder.Path("results")});
        EXPECT_EQ(twice->Wait(), 2);
        EXPECT_NE(twice->Err().find("another run of Tarnwick (process " +
                                    std::to_string(running->Pid()) + ") is checking this list now"),
                  std::string::npos)
            << twice->Err();
        // Another list is not held, and its run does not replace the first list's.
        const std::unique_ptr<ChildProgram> stopped =
            Start({"--check", second, "--results", m_folder.Path("results"), "--quiet"});
        ASSERT_TRUE(waitFor(SavedRunOf(second))) << stopped->Err();
        stopped->Signal(SIGTERM);
        EXPECT_EQ(stopped->Wait(), 128 + SIGTERM);
        // Killed: the system lets go of its lock.
        running->Signal(SIGKILL);
        // The status also shows that the first run was still under way until the signal: had it
        // finished before, it would have ended with its own status.
        EXPECT_EQ(running->Wait(), 128 + SIGKILL);
    }
    // One run was ended by SIGKILL and the other by SIGTERM, and both leave their progress behind.
    ASSERT_TRUE(std::filesystem::exists(SavedRunOf(first)));
    ASSERT_TRUE(std::filesystem::exists(SavedRunOf(second)));

    // Each list resumes its own run, in either order.
    for (const std::string& list : {first, second}) {
        SCOPED_TRACE(list);
        const std::unique_ptr<ChildProgram> resumed =
            Start({"--check", list, "--results", m_folder.Path("results"), "--resume"});
        EXPECT_EQ(resumed->Wait(), 0) << resumed->Err();
        EXPECT_NE(resumed->Out().find("Finished\n"), std::string::npos) << resumed->Out();
        // A finished resume removes the saved run of its own list. That the second list can still
        // be resumed after the first shows that the other one is left alone.
        EXPECT_FALSE(std::filesystem::exists(SavedRunOf(list)));
    }
}

// Waits up to 30 s for `text` in what `program` wrote to standard error.
bool WaitForErr(const ChildProgram& program, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (program.Err().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_F(CommandLineCheck, KillDuringTheExportLeavesARunThatResumeExportsWithoutLookups) {
    StartServers({}, {});
    const std::string malware = std::string(kTestPage) + "malware.html";
    const std::string list =
        m_folder.Write("urls.txt", "http://a.example/\n" + malware + "\nhttp://b.example/\n");
    const std::string out = m_folder.Path("out.csv");
    const std::string saved = SavedRunOf(list);
    const std::string held = "export held before its rename: ";
    std::string temporary;
    {
        // Start takes no extra variables, so the child is built here with a copy of Environment()
        // and the switch that holds the export just before its rename.
        std::vector<std::string> environment = Environment();
        environment.push_back("TARNWICK_TEST_HOLD_EXPORT=1");
        ChildProgram program(
            TARNWICK_TEST_PROGRAM,
            {"--check", list, "--results", m_folder.Path("results"), "--export", out}, environment,
            m_folder.Path(""));
        ASSERT_TRUE(WaitForErr(program, held)) << program.Err();
        const std::string err = program.Err();
        // The path of the temporary file follows this text up to the line end. It is cut out so
        // that the test can look for the file after the kill and again after the resume.
        const std::size_t at = err.find(held) + held.size();
        temporary = err.substr(at, err.find('\n', at) - at);
        program.Signal(SIGKILL);
        EXPECT_EQ(program.Wait(), 128 + SIGKILL);
    }
    // Killed with the export whole but not in place: the run is still saved.
    UnfinishedRun run;
    std::string refusal;
    ASSERT_EQ(ReadUnfinishedRun(saved, run, refusal), SavedRunState::Found) << refusal;
    EXPECT_TRUE(std::filesystem::exists(temporary)) << temporary;
    EXPECT_FALSE(std::filesystem::exists(out));

    // With the lookup service gone, a lookup would fail rows: none is made.
    m_standin.reset();
    const std::unique_ptr<ChildProgram> resumed = Start(
        {"--check", list, "--results", m_folder.Path("results"), "--resume", "--export", out});
    EXPECT_EQ(resumed->Wait(), 1) << resumed->Err();
    EXPECT_NE(resumed->Out().find("Finished\n"), std::string::npos) << resumed->Out();
    EXPECT_NE(resumed->Out().find("total:3  checked:3  red:1  failed:0\n"), std::string::npos)
        << resumed->Out();
    const std::string csv = test::ReadFileBytes(out);
    EXPECT_NE(csv.find("\r\n2," + malware + ",threat,MALWARE,,20"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n3,http://b.example/,good,,,20"), std::string::npos) << csv;
    // The stale temporary is gone, and with the export in place so is the saved run.
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(ReadUnfinishedRun(saved, run, refusal), SavedRunState::None);
}

TEST_F(CommandLineCheck, ExportAndResultsPlacesAreRefusedBeforeAnyLookup) {
    // No server runs: a run that got as far as its preparation would say so instead.
    const std::string list = m_folder.Write("urls.txt", "http://a.example/\n");
    // The folder's name ends in .csv so that the export is refused for being a folder and not for
    // its ending.
    std::filesystem::create_directory(m_folder.Path("taken.csv"));
    std::filesystem::create_directory_symlink(m_folder.Path("taken.csv"),
                                              m_folder.Path("to-folder.csv"));
    std::filesystem::create_symlink(m_folder.Path("gone"), m_folder.Path("dangling"));
    const std::string file = m_folder.Write("a-file", "");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string errHas;
    } cases[] = {
        {"export to a folder",
         {"--check", list, "--export", m_folder.Path("taken.csv")},
         "cannot write the export \"" + m_folder.Path("taken.csv") + "\": it is a folder"},
        {"export through a link to a folder",
         {"--check", list, "--export", m_folder.Path("to-folder.csv")},
         "it is a symbolic link to \"" + m_folder.Path("taken.csv") + "\", and it is a folder"},
        {"export into a missing folder",
         {"--check", list, "--export", m_folder.Path("nowhere/out.csv")},
         "its folder \"" + m_folder.Path("nowhere") +
             "\" cannot be used: No such file or directory"},
        {"results folder a dangling link",
         {"--check", list, "--results", m_folder.Path("dangling")},
         "cannot use the results folder \"" + m_folder.Path("dangling") +
             "\": it is a symbolic link to \"" + m_folder.Path("gone") +
             "\", which does not exist"},
        {"results folder a file",
         {"--check", list, "--results", file},
         "cannot use the results folder \"" + file + "\": it is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ChildProgram> program = Start(c.arguments);
        EXPECT_EQ(program->Wait(), 2) << program->Err();
        EXPECT_NE(program->Err().find(c.errHas), std::string::npos) << program->Err();
        EXPECT_EQ(program->Err().find("preparation"), std::string::npos) << program->Err();
    }
}

TEST_F(CommandLineCheck, FailedRowsAreCheckedAgainInTheRunsOwnFolder) {
    const std::string malware = std::string(kTestPage) + "malware.html";
    const std::string list = m_folder.Write("urls.txt", "http://a.example/\n" + malware + "\n");
    const std::string saved = SavedRunOf(list);
    // At rate 1 the fault hits every lookup, so the run ends with both rows failed, which is the
    // state that --failed-again starts from.
    StartServers({}, {"--fault", "status=503@rate=1"});
    {
        // No run has been made over this list yet, so there is nothing to check again and the call
        // is refused with 2.
        const std::unique_ptr<ChildProgram> nothing = Start({"--check", list, "--failed-again"});
        EXPECT_EQ(nothing->Wait(), 2);
        EXPECT_NE(nothing->Err().find("--failed-again: there is no saved run"), std::string::npos)
            << nothing->Err();
    }
    // The folder results would go under cannot be used: the data folder takes them, and
    // that is said as the run starts.
    std::vector<std::string> environment = Environment();
    environment.push_back("TARNWICK_TEST_RESULT_BASE=" + m_folder.Path("not-there/"));
    ChildProgram failing(TARNWICK_TEST_PROGRAM, {"--check", list}, environment, m_folder.Path(""));
    // Moving the results to another folder is not an error in itself: the run finishes, and 3
    // comes from its failed rows.
    EXPECT_EQ(failing.Wait(), 3) << failing.Err();
    EXPECT_NE(failing.Out().find("total:2  checked:2  red:0  failed:2\n"), std::string::npos)
        << failing.Out();
    const std::string moved = "The results folder \"" + m_folder.Path("not-there/") +
                              "\" cannot be written: the results go to \"" +
                              m_folder.Path("data/Tarnwick/Result_");
    const std::size_t said = failing.Err().find(moved);
    EXPECT_NE(said, std::string::npos) << failing.Err();
    EXPECT_LT(said, failing.Err().find("checking 2 URLs")) << failing.Err();
    // Finished with failed rows: the run stays saved for a check of them again.
    UnfinishedRun run;
    std::string refusal;
    ASSERT_EQ(ReadUnfinishedRun(saved, run, refusal), SavedRunState::Found) << refusal;
    // Taken from the saved run, because ResultFolder looks under "results", where this run put
    // nothing.
    const std::string folder = run.resultFolder;
    EXPECT_EQ(folder.rfind(m_folder.Path("data/Tarnwick/Result_"), 0), 0u) << folder;

    // New servers without the fault: the next child takes its hosts from Environment, and its
    // results go to the folder of the saved run.
    StartServers({}, {});
    const std::unique_ptr<ChildProgram> again =
        Start({"--check", list, "--failed-again", "--export", m_folder.Path("out.jsonl")});
    EXPECT_EQ(again->Wait(), 1) << again->Err();
    EXPECT_NE(again->Err().find("checking again: 2 URLs"), std::string::npos) << again->Err();
    EXPECT_NE(again->Out().find("total:2  checked:2  red:1  failed:0\n"), std::string::npos)
        << again->Out();
    EXPECT_NE(again->Out().find("results: " + folder + "\n"), std::string::npos) << again->Out();
    // Each file holds one line: the failed first pass wrote neither URL, and the second pass wrote
    // both into the same folder.
    EXPECT_EQ(test::ReadFolderFiles(folder),
              (std::map<std::string, std::string>{{"good.txt", "http://a.example/\r\n"},
                                                  {"MALWARE.txt", malware + "\r\n"}}));
    // With no failed row left there is nothing to keep for another check, so the saved run is
    // gone.
    EXPECT_EQ(ReadUnfinishedRun(saved, run, refusal), SavedRunState::None);
}

// Local lists: the stand-in rewrites its answers. A full hash that equals a row's
// expression hash is a match whatever its details say; only a CANARY alone on a known
// type keeps a row good. A hash of the wrong size, or lists without checksums, make
// the rows fail, never good.
TEST_F(CommandLineCheck, LocalListAnswersTheProgramCannotFullyReadAreNeverGood) {
    const std::string evil = "http://evil.example/payload";
    const std::string list = m_folder.Write("urls.txt", evil + "\nhttp://a.example/\n");
    struct Case {
        const char* fault;
        int exitCode;
        std::map<std::string, std::string> files;
        std::string evilRow; // its line in the export, after "1,URL,"
        int listFetches;     // hashLists:batchGet requests the stand-in saw
        // Set where the lists stay unusable. Then a.example cannot be judged on this machine
        // either, so it fails as well and no good.txt is expected. With a short hash, by contrast,
        // the lists are fine and just the row that needed a full hash fails.
        bool listsRefused = false;
    } cases[] = {
        {"", 1, {{"MALWARE.txt", evil + "\r\n"}}, "threat,MALWARE,,", 1},
        {"detail-type=THREAT_TYPE_UNSPECIFIED@rate=1",
         1,
         {{"Unknown Threat.txt", evil + "\r\n"}},
         "threat,Unknown Threat,,",
         1},
        {"detail-type=NEW_THREAT@rate=1",
         1,
         {{"Unknown Threat.txt", evil + "\r\n"}},
         "threat,Unknown Threat,,",
         1},
        {"detail-type=42@rate=1",
         1,
         {{"Unknown Threat.txt", evil + "\r\n"}},
         "threat,Unknown Threat,,",
         1},
        {"no-details@rate=1",
         1,
         {{"Unknown Threat.txt", evil + "\r\n"}},
         "threat,Unknown Threat,,",
         1},
        {"detail-attribute=NEW_ATTRIBUTE@rate=1",
         1,
         {{"Unknown Threat.txt", evil + "\r\n"}},
         "threat,Unknown Threat,,",
         1},
        {"detail-attribute=FRAME_ONLY@rate=1",
         1,
         {{"MALWARE.txt", evil + "\r\n"}},
         "threat,MALWARE,,",
         1},
        {"short-hash@rate=1", 3, {}, "check failed,,\"a full hash is 31 bytes, not 32\",", 1},
        // The first list answer lacks its checksums: the lists are fetched whole again.
        {"no-checksum@1", 1, {{"MALWARE.txt", evil + "\r\n"}}, "threat,MALWARE,,", 2},
        {"no-checksum@rate=1",
         3,
         {},
         "check failed,,threat lists not usable: no checksum,",
         2,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::filesystem::remove_all(m_folder.Path("results"));
        // The child's cache folder is where the local lists go. Left in place, it could spare the
        // next case a fetch, and listFetches would no longer match.
        std::filesystem::remove_all(m_folder.Path("cache"));
        std::vector<std::string> fault;
        if (*c.fault != '\0') {
            fault = {"--fault", c.fault};
        }
        StartServers({"--lookup-api", "v5-local"}, fault);
        const std::unique_ptr<ChildProgram> program =
            Start({"--check", list, "--quiet", "--results", m_folder.Path("results"), "--export",
                   m_folder.Path("out.csv")});
        EXPECT_EQ(program->Wait(), c.exitCode) << program->Err();
        const std::string folder = ResultFolder();
        ASSERT_NE(folder, "");
        std::map<std::string, std::string> files = c.files;
        if (!c.listsRefused) {
            files["good.txt"] = "http://a.example/\r\n"; // no hit: judged on this machine
        }
        EXPECT_EQ(test::ReadFolderFiles(folder), files);
        const std::string csv = test::ReadFileBytes(m_folder.Path("out.csv"));
        EXPECT_NE(csv.find("\r\n1," + evil + "," + c.evilRow), std::string::npos) << csv;
        const std::string log = m_standin->Output();
        int fetches = 0;
        for (std::size_t at = log.find("/v5/hashLists:batchGet"); at != std::string::npos;
             at = log.find("/v5/hashLists:batchGet", at + 1)) {
            ++fetches;
        }
        EXPECT_EQ(fetches, c.listFetches) << log;
    }
}

// A CSV list's own columns survive the export: quoted fields, a field across lines and
// a row wider than the header come back as written, the verdict's columns after them;
// the plain export's "row" is each URL's record in the file, blank ones counted. A text
// list has no columns to keep: refused before any lookup.
TEST_F(CommandLineCheck, ExportKeepsTheColumnsOfACsvList) {
    m_folder.Write("threats.txt", "MALWARE http://evil.example/a\n");
    StartServers({}, {});
    // Records are counted, not lines: the header is 1, Alpha 2, the blank one 3, Multi 4 although
    // it spans two lines, Skipped 5 and Gamma 6. Skipped has no "." in its URL and gives no row,
    // so the plain export shows 2, 4 and 6.
    const std::string list =
        m_folder.Write("sites.csv", "name,URL,\"note, with comma\"\r\n"
                                    "Alpha,http://evil.example/a,\"say \"\"hi\"\"\"\r\n"
                                    "\r\n"
                                    "\"Multi\nline\",http://good.example/b,\r\n"
                                    "Skipped,no-url-here,x\r\n"
                                    "Gamma,http://good.example/c,extra,=more\r\n");
    const auto exported = [&](const std::string& name, bool keep) {
        std::vector<std::string> arguments = {
            "--check",          list, "--quiet", "--results", m_folder.Path("results"), "--export",
            m_folder.Path(name)};
        if (keep) {
            arguments.push_back("--keep-columns");
        }
        const std::unique_ptr<ChildProgram> program = Start(arguments);
        // Status 1 in both calls, since Alpha's URL is on the threat list.
        EXPECT_EQ(program->Wait(), 1) << program->Err();
        // The verdicts' times differ from run to run.
        static const std::regex time("20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z");
        return std::regex_replace(test::ReadFileBytes(m_folder.Path(name)), time, "TIME");
    };
    // Gamma has four fields under a header of three, so a column named column_4 appears, empty for
    // the other rows. "=more" comes back as it was written, without the apostrophe that the export
    // puts before a URL that starts with "=".
    EXPECT_EQ(exported("kept.csv", true),
              "name,URL,\"note, with comma\",column_4,verdict,threat_types,reason,checked_at\r\n"
              "Alpha,http://evil.example/a,\"say \"\"hi\"\"\",,threat,MALWARE,,TIME\r\n"
              "\"Multi\nline\",http://good.example/b,,,good,,,TIME\r\n"
              "Gamma,http://good.example/c,extra,=more,good,,,TIME\r\n");
    EXPECT_EQ(exported("plain.csv", false), "row,url,verdict,threat_types,reason,checked_at\r\n"
                                            "2,http://evil.example/a,threat,MALWARE,,TIME\r\n"
                                            "4,http://good.example/b,good,,,TIME\r\n"
                                            "6,http://good.example/c,good,,,TIME\r\n");

    const std::unique_ptr<ChildProgram> text =
        Start({"--check", m_folder.Write("urls.txt", "http://good.example/b\n"), "--export",
               m_folder.Path("text.csv"), "--keep-columns"});
    EXPECT_EQ(text->Wait(), 2);
    EXPECT_NE(text->Err().find("--keep-columns: the list has no columns of its own"),
              std::string::npos)
        << text->Err();
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path("text.csv")));
}

// Two runs on one day append to the same result files, and each leaves its own header
// file there: which list, when (local time with its offset), how many rows, the API and
// the rows by verdict.
TEST_F(CommandLineCheck, EachRunWritesItsOwnHeaderFile) {
    m_folder.Write("threats.txt", "MALWARE http://evil.example/a\n");
    StartServers({}, {});
    const std::string first =
        m_folder.Write("first.txt", "http://evil.example/a\nhttp://a.example/\n");
    const std::string second = m_folder.Write("second.txt", "http://b.example/\n");
    for (const std::string& list : {first, second}) {
        const std::unique_ptr<ChildProgram> program =
            Start({"--check", list, "--quiet", "--results", m_folder.Path("results")});
        // Either status will do: the first list gives 1 for its threat, the second gives 0.
        EXPECT_GE(program->Wait(), 0) << program->Err();
    }
    const std::string folder = ResultFolder();
    ASSERT_NE(folder, "");
    std::vector<std::string> headers;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("run-")) {
            // Both runs write into the same folder, and each name holds six digits; should those
            // be equal, "-2" keeps the second header from taking the place of the first.
            EXPECT_TRUE(std::regex_match(name, std::regex("run-[0-9]{6}(-2)?\\.txt"))) << name;
            headers.push_back(test::ReadFileBytes(entry.path().string()));
        }
    }
    ASSERT_EQ(headers.size(), 2u);
    // Directory order is not fixed, but both texts begin with "list: " and the path, so sorting
    // settles which header is which.
    std::sort(headers.begin(), headers.end()); // "first" before "second"
    const std::string when = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} [+-][0-9]{4}";
    // The pattern has to match the whole header, from the list's path to the last count: 2 rows,
    // of which 1 is a threat and 1 is good. The path goes in as it is, so a "." in it matches any
    // character.
    const std::regex firstHeader("list: " + first + "\nstarted: " + when + "\nended: " + when +
                                 "\nrows: 2\napi: v4\nchecked in this run: 2\n"
                                 "rows MALWARE: 1\nrows good: 1\n");
    EXPECT_TRUE(std::regex_match(headers[0], firstHeader)) << headers[0];
    EXPECT_NE(headers[1].find("list: " + second + "\n"), std::string::npos) << headers[1];
    EXPECT_NE(headers[1].find("\nrows good: 1\n"), std::string::npos) << headers[1];
    // Both runs add their good URL to one file, in the order in which they ran.
    EXPECT_EQ(test::ReadFileBytes(folder + "good.txt"),
              "http://a.example/\r\nhttp://b.example/\r\n");
}

} // namespace
} // namespace tarnwick
