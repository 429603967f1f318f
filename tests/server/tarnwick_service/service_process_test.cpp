// Runs the built tarnwick-service program as a process of its own.
#include "protocol/service_envelope.h"
#include "server/tarnwick_service/service_request.h"
#include "test_files.h"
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
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnwick {
namespace {

using test::TempFolder;

constexpr std::array<int, 10> kPositions = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const std::string kKey = "AIzaProcessTest-Key_42";

// The service program with its standard output on a pipe and its standard error in
// a file; killed and reaped at the end if it is still running.
class ServiceProcess {
public:
    ServiceProcess(std::vector<std::string> args, std::string stderrPath)
        : m_stderrPath(std::move(stderrPath)) {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe failed");
        }
        m_stdout = out[0];

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        args.insert(args.begin(), TARNWICK_SERVICE_EXE);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc =
            posix_spawn(&m_pid, TARNWICK_SERVICE_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start " + std::string(TARNWICK_SERVICE_EXE));
        }
    }

    ~ServiceProcess() {
        if (m_pid > 0 && !m_bExited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_stdout);
    }

    // The first line on standard output, or "" when none came within the time limit
    // or the output ended first.
    std::string FirstLine(std::chrono::seconds limit) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_stdout, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char buffer[256];
            const ssize_t n = read(m_stdout, buffer, sizeof buffer);
            if (n <= 0) {
                return {};
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

    // The exit status once the process has ended, or -1 if it is still running at the limit.
    int WaitForExit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_bExited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    pid_t Pid() const { return m_pid; }
    std::string Stderr() const {
        std::ifstream in(m_stderrPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_stderrPath;
    pid_t m_pid = -1;
    int m_stdout = -1;
    bool m_bExited = false;
};

TEST(ServiceProcess, ServesASignedRequestAndExitsCleanlyOnSigterm) {
    const test::TestPki& pki = test::GetTestPki();
    const TempFolder folder;
    ServiceProcess process({"--cert", pki.certFile, "--private-key", pki.keyFile,
                            "--lookup-key-file", folder.Write("key.txt", kKey + "\n"), "--port",
                            "0", "--signature-positions", "1,2,3,4,5,6,7,8,9,10", "--check-threads",
                            "7", "--lookup-api=v5"},
                           folder.Path("stderr.txt"));

    const std::string line = process.FirstLine(std::chrono::seconds(30));
    const std::string prefix = "listening on https://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << "first line: " << line << "\n" << process.Stderr();
    const int port = std::atoi(line.substr(prefix.size()).c_str());
    ASSERT_GT(port, 0);

    httplib::SSLClient client("localhost", port);
    client.set_ca_cert_path(pki.caFile.c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(10, 0);
    const httplib::Result res = client.Post(
        kServicePath, BuildServicePayload(ServiceBodyText("", "get_request_format"), kPositions),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    const std::string answer = ActionAnswer(res->body, "get_request_format");
    EXPECT_EQ(FieldValue(answer, "key"), kKey);
    EXPECT_EQ(FieldValue(answer, kThreadsField), "7");
    EXPECT_EQ(FieldValue(answer, kApiField), "v5");
    EXPECT_NE(TextBetween(answer, "[format]", "", "[/format]").find("#url_list#"),
              std::string::npos);

    ASSERT_EQ(kill(process.Pid(), SIGTERM), 0);
    EXPECT_EQ(process.WaitForExit(std::chrono::seconds(30)), 0);
    const std::string log = process.Stderr();
    EXPECT_NE(log.find("POST /Tarnwick/main.php 200 action=get_request_format"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

TEST(ServiceProcess, RefusesToStartWithAKeyThatCannotStandInAUrl) {
    const test::TestPki& pki = test::GetTestPki();
    const TempFolder folder;
    ServiceProcess process({"--cert", pki.certFile, "--private-key", pki.keyFile,
                            "--lookup-key-file", folder.Write("key.txt", "AIza Secret&Key\n"),
                            "--port", "0"},
                           folder.Path("stderr.txt"));
    EXPECT_EQ(process.FirstLine(std::chrono::seconds(30)), "");
    EXPECT_EQ(process.WaitForExit(std::chrono::seconds(30)), 1);
    const std::string message = process.Stderr();
    EXPECT_NE(message.find("cannot stand unencoded in a URL"), std::string::npos) << message;
    EXPECT_EQ(message.find("Secret"), std::string::npos) << message;
}

TEST(ServiceProcess, RefusesToStartWithBadCheckThreadsOrLookupApi) {
    const test::TestPki& pki = test::GetTestPki();
    struct Case {
        std::vector<std::string> flag;
        const char* message;
    } cases[] = {
        {{"--check-threads", "0"}, "--check-threads needs a number from 1 to 16"},
        {{"--check-threads=17"}, "--check-threads needs a number from 1 to 16"},
        {{"--lookup-api", "v6"}, "--lookup-api needs v4, v5, v5-local, webrisk or webrisk-local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag.front());
        const TempFolder folder;
        std::vector<std::string> args = {"--cert",
                                         pki.certFile,
                                         "--private-key",
                                         pki.keyFile,
                                         "--lookup-key-file",
                                         folder.Write("key.txt", kKey + "\n"),
                                         "--port",
                                         "0"};
        args.insert(args.end(), c.flag.begin(), c.flag.end());
        ServiceProcess process(args, folder.Path("stderr.txt"));
        EXPECT_EQ(process.FirstLine(std::chrono::seconds(30)), "");
        EXPECT_EQ(process.WaitForExit(std::chrono::seconds(30)), 1);
        const std::string message = process.Stderr();
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

} // namespace
} // namespace tarnwick
