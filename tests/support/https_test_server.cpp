/*
 * Runs an HTTPS server's accept loop on a second thread, from Start until the destructor stops and
 * joins it.
 */
#include "https_test_server.h"

#include "test_pki.h"

#include <chrono>

namespace tarnwick::test {

HttpsTestServer::HttpsTestServer() : HttpsTestServer(GetTestPki().certFile, GetTestPki().keyFile) {}

HttpsTestServer::HttpsTestServer(const std::string& certFile, const std::string& keyFile)
    : m_server(certFile.c_str(), keyFile.c_str()) {}

int HttpsTestServer::Start() {
    // Bound before the thread starts, so the port is known when Start returns.
    m_nPort = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() only ends a server whose accept loop already runs.
    for (int i = 0; i < 5000 && !m_server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_nPort;
}

HttpsTestServer::~HttpsTestServer() {
    // Without a call to Start there is no thread to stop or join.
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

} // namespace tarnwick::test
