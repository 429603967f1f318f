// A small HTTP CONNECT proxy on 127.0.0.1 for tests: it tunnels each CONNECT to
// the 127.0.0.1 port it names and counts the tunnels by that port, or, made to
// refuse, answers every CONNECT with 403. Other requests get 405. Each connection
// runs on a thread of its own, relaying until either side closes or the proxy
// stops in its destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

class ConnectProxy {
public:
    enum class Mode { Tunnel, Refuse };
    explicit ConnectProxy(Mode mode = Mode::Tunnel);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string Url() const;
    // The CONNECT requests that named `port`, tunnelled or refused.
    int ConnectsTo(std::uint16_t port) const;
    // Every CONNECT request, whatever it named.
    int Connects() const;

private:
    void Accept();
    void Serve(int client);

    Mode m_mode;
    int m_listener = -1;
    int m_wakeRead = -1; // a byte on this pipe stops every thread
    int m_wakeWrite = -1;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::uint16_t, int> m_connects; // guarded by m_mutex
    std::vector<std::thread> m_workers;      // guarded by m_mutex
    std::thread m_acceptor;
};

} // namespace tarnwick::test
