// Starts a built companion program (tarnwick-service, lookup-standin) as a
// child process on an ephemeral loopback port, waits for its "listening on"
// line and stops it by its PID when the object goes away.
//
// Plain fork and exec rather than QProcess: QProcess starts children with a
// vfork-like clone that ThreadSanitizer cannot follow.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::test {

class CompanionProcess {
public:
    CompanionProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~CompanionProcess(); // SIGTERM, then SIGKILL if it has not ended within a few seconds

    CompanionProcess(const CompanionProcess&) = delete;
    CompanionProcess& operator=(const CompanionProcess&) = delete;

    // The port from the program's "listening on https://ADDR:PORT" line; 0 when it
    // did not start within the time-out (what it wrote is then in Output()).
    int Port() const { return m_nPort; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    std::string Output() const;
    // Ends it at once, as a crash would.
    void Kill();
    // Sends SIGTERM and waits for the end: the exit code, 128 + the signal that ended it,
    // or -1 when it had to be killed after a few seconds or was not running. A program
    // built with a sanitizer exits non-zero after a report, so a test that checks this
    // code also catches the program's own sanitizer findings.
    int Terminate();

private:
    int Stop(int signal);

    pid_t m_pid = -1;
    int m_nPort = 0;
    std::string m_strLogFile;
};

} // namespace tarnwick::test
