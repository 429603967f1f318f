/*
 * Runs a program as a child process for tests and learns its port from what it prints. The
 * constructor forks, sends the child's output to a temporary log file and polls that file until
 * the "listening on" line appears, the child ends or 20 seconds pass. Terminate, Kill and the
 * destructor go through Stop, which signals the child and reaps it. A positive m_pid means a child
 * not yet reaped; it is set to -1 after reaping so that a reused PID is never signalled.
 */
#include "companion_process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::test {

CompanionProcess::CompanionProcess(const std::string& program,
                                   const std::vector<std::string>& arguments) {
    // Its standard output and error go to a log file that is read for the
    // "listening on" line; a file never fills up and blocks the program.
    char logPath[] = "/tmp/tarnwick-companion-XXXXXX";
    const int log = mkstemp(logPath);
    if (log < 0) {
        return;
    }
    m_strLogFile = logPath;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // Ends with the test process, even when that one crashes or is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the death signal would never come. The child
        // then has another parent, notices it here and ends by itself.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        close(log);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which exit would run and flush a second time.
        _exit(127);
    }
    close(log);
    if (m_pid < 0) {
        return;
    }

    const std::regex listening("listening on https://\\S+:(\\d+)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        const std::string output = Output();
        if (std::regex_search(output, match, listening)) {
            m_nPort = std::stoi(match[1].str());
            return;
        }
        // Checked after the output, so a child that printed its line and then ended still yields a
        // port.
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1; // it ended without listening
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string CompanionProcess::Output() const {
    std::ifstream in(m_strLogFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

CompanionProcess::~CompanionProcess() {
    Stop(SIGTERM);
    if (!m_strLogFile.empty()) {
        unlink(m_strLogFile.c_str());
    }
}

void CompanionProcess::Kill() {
    Stop(SIGKILL);
}

int CompanionProcess::Terminate() {
    return Stop(SIGTERM);
}

int CompanionProcess::Stop(int signal) {
    if (m_pid <= 0) {
        return -1;
    }
    kill(m_pid, signal);
    // Up to 500 polls of 10 ms, about 5 seconds, for the child to end. A child ended by SIGTERM
    // (15) gives 128 + 15 = 143.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught or ignored, so the blocking waitpid can follow. The result is -1
    // because the child did not end in time.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    return -1;
}

} // namespace tarnwick::test
