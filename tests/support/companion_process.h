// Starts a built companion program (tarnwick-service, lookup-standin) as a
// child process on an ephemeral loopback port, waits for its "listening on"
// line and stops it by its PID when the object goes away.
#pragma once

#include <QProcess>
#include <QStringList>
#include <string>

namespace tarnwick::test {

class CompanionProcess {
public:
    CompanionProcess(const QString& program, const QStringList& arguments);
    ~CompanionProcess(); // SIGTERM, then SIGKILL if it has not ended within a few seconds

    // The port from the program's "listening on https://ADDR:PORT" line; 0 when it
    // did not start within the time-out (its standard error is then in Errors()).
    int Port() const { return m_nPort; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    QString Errors();
    // Ends it at once, as a crash would.
    void Kill();

private:
    QProcess m_process;
    int m_nPort = 0;
};

} // namespace tarnwick::test
