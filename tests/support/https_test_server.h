// A cpp-httplib HTTPS server on an ephemeral loopback port, serving on a thread
// of its own until the object goes away. Register handlers through Server()
// before Start().
#pragma once

#include <httplib.h>
#include <string>
#include <thread>

namespace tarnwick::test {

class HttpsTestServer {
public:
    // Defaults to the test PKI's localhost/127.0.0.1 certificate.
    HttpsTestServer();
    HttpsTestServer(const std::string& certFile, const std::string& keyFile);
    ~HttpsTestServer(); // stops serving and waits for the serving thread

    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    httplib::SSLServer& Server() { return m_server; }
    // Binds 127.0.0.1 on a free port and starts serving; returns the port.
    int Start();
    int Port() const { return m_nPort; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_nPort); }

private:
    httplib::SSLServer m_server;
    int m_nPort = 0;
    std::thread m_thread;
};

} // namespace tarnwick::test
