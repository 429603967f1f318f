// The built lookup-standin program: started as a process, spoken to, stopped with SIGTERM.
#include "test_pki.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the built program as a child process and judges it from outside: its line on stdout, its
// HTTPS answers, its stderr and its exit status. The first test asks for port 0, learns the real
// port from stdout, makes one lookup, sends SIGTERM and reads the log after the child has ended.
// The second passes a threat file with a bad line and expects a refusal with exit code 2. Both
// keep their input files in a scratch folder and take the certificate and its key from the test
// PKI.
extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Reads from fd until a newline arrives, the pipe closes or the time is up.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
        // Worked out anew on each pass, so a line that trickles in over several reads still has
        // one limit for the whole. On a timeout the partial text is returned, without its newline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[256];
        // A read may carry bytes past the newline, and they stay in the result. Zero means that
        // the last writer has closed the pipe.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<size_t>(n));
    }
    return line;
}

// A scratch folder, removed with everything in it when the test ends, passed or not.
struct ScratchFolder {
    ScratchFolder() {
        // mkdtemp writes the unique name over the X's, so this must be a writable array. If it
        // fails, path stays empty, which the tests check first.
        char pattern[] = "/tmp/tarnwick-standin-program-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
    }
    ~ScratchFolder() {
        // The overload with an error code reports a failed removal there instead of throwing out
        // of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// Waits for the child to end; -1 when it did not within the limit.
int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG returns 0 at once while the child runs, which lets the loop watch its deadline.
        // The result is the raw wait status, so callers need WIFEXITED and WEXITSTATUS to get at
        // the exit code.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

TEST(LookupStandinProgram, ServesUntilSigtermThenExitsCleanly) {
    const auto& pki = tarnwick::test::GetTestPki();
    const ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string& dir = scratch.path;
    const std::string key = "program-key-81d3";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the child is started.
    std::ofstream(dir + "/key.txt") << key << "\n";
    std::ofstream(dir + "/threats.txt") << "# test threats\nMALWARE http://bad.example/\n";
    const std::string errFile = dir + "/stderr.txt";

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The log goes to a file and not a pipe, so the child cannot block on output that nobody reads
    // meanwhile.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {LOOKUP_STANDIN_EXE,
                                     "--port",
                                     "0",
                                     "--cert",
                                     pki.certFile,
                                     "--key",
                                     pki.keyFile,
                                     "--api-key-file",
                                     dir + "/key.txt",
                                     "--threats",
                                     dir + "/threats.txt"};
    // These pointers lead into the strings of args, which must stay alive and unchanged until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, LOOKUP_STANDIN_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this end open, the pipe never reports its end, and the last ReadLine
    // would wait out its full second.
    close(out[1]);
    ASSERT_EQ(spawned, 0);

    const std::string line = ReadLine(out[0], 30s);
    const std::string prefix = "listening on https://127.0.0.1:";
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with("\n")) << line;
    const int port = std::stoi(line.substr(prefix.size()));

    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(pki.caFile.c_str());
    client.enable_server_certificate_verification(true);
    const auto res = client.Post(
        "/v4/threatMatches:find?key=" + key,
        R"({"threatInfo":{"threatTypes":["MALWARE"],"threatEntries":[{"url":"http://bad.example/"},{"url":"http://ok.example/"}]}})",
        "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\"url\":\"http://bad.example/\""), std::string::npos) << res->body;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int status = WaitForExit(pid, 30s);
    if (status == -1) {
        // A child that ignored SIGTERM is killed and reaped here, so that no process outlives the
        // test.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "lookup-standin did not stop on SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(ReadLine(out[0], 1s), "") << "more than the one listening line on stdout";
    close(out[0]);

    const std::string log = ReadFile(errFile);
    // Two URLs were sent and only bad.example is in threats.txt, hence entries=2 and matches=1.
    EXPECT_NE(log.find("#1 POST /v4/threatMatches:find 200 entries=2 matches=1\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(key), std::string::npos) << "the key was logged";
}

TEST(LookupStandinProgram, RefusesABadThreatFileNamingTheLine) {
    const auto& pki = tarnwick::test::GetTestPki();
    const ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string& dir = scratch.path;
    std::ofstream(dir + "/key.txt") << "k\n";
    std::ofstream(dir + "/threats.txt") << "MALWARE http://a/\nVIRUS http://b/\n";
    const std::string command = std::string(LOOKUP_STANDIN_EXE) + " --cert " + pki.certFile +
                                " --key " + pki.keyFile + " --api-key-file " + dir +
                                "/key.txt --threats " + dir + "/threats.txt 2>" + dir +
                                "/err.txt >/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(ReadFile(dir + "/err.txt").find("threats.txt: line 2: unknown threat type"),
              std::string::npos);
}

} // namespace
