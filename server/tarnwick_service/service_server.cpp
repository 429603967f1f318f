#include "service_server.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <httplib.h>

namespace tarnwick {
namespace {

constexpr std::size_t kMaxLoggedPath = 120;
constexpr std::size_t kMaxDrainedBody = 1024 * 1024;

// The action of the request in hand, for the access-log line. cpp-httplib calls the
// logger on the thread that ran the handler, right after it, so a thread-local
// carries the value from one to the other.
thread_local std::string t_actionForLog;

// Printable ASCII stays, everything else becomes %XX, so a client cannot break or
// forge log lines.
std::string Printable(const std::string& text, std::size_t maxLength) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
        if (out.size() >= maxLength) {
            out += "...";
            break;
        }
    }
    return out.empty() ? "-" : out;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    if (what.empty()) {
        return text;
    }
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p)) {
        text.replace(p, what.size(), with);
        p += with.size();
    }
    return text;
}

std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

void SetText(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain");
}

// Refuses, before any of the body is read, every request that the service endpoint
// cannot take: other paths and methods, bodies with neither a length nor chunked
// coding (read until the peer closes), and bodies that cpp-httplib would expand or
// take apart on its own (compressed, multipart).
httplib::Server::HandlerResponse Screen(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    t_actionForLog.clear(); // logged as "-" until an action is known
    if (req.path != kServicePath) {
        SetText(res, 404, "not found");
        return R::Handled;
    }
    if (req.method != "POST") {
        res.set_header("Allow", "POST");
        SetText(res, 405, "only POST is accepted here");
        return R::Handled;
    }
    if (req.has_header("Transfer-Encoding")) {
        // cpp-httplib knows only "chunked"; any other coding would be read as plain bytes.
        if (!EqualIgnoringCase(req.get_header_value("Transfer-Encoding"), "chunked")) {
            SetText(res, 501, "transfer coding not supported");
            return R::Handled;
        }
    } else if (!req.has_header("Content-Length")) {
        SetText(res, 411, "a Content-Length is required");
        return R::Handled;
    }
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity") {
        SetText(res, 415, "encoded bodies are not accepted");
        return R::Handled;
    }
    if (req.get_header_value("Content-Type").rfind("multipart/", 0) == 0) {
        SetText(res, 415, "multipart bodies are not accepted");
        return R::Handled;
    }
    return R::Unhandled;
}

} // namespace

LogSink StandardErrorLog() {
    return [](const std::string& line) {
        // One fputs per line: stdio locks the stream, so lines from several workers do not mix.
        const std::string withBreak = line + "\n";
        std::fputs(withBreak.c_str(), stderr);
    };
}

std::string AccessLogLine(const std::string& remoteAddress, const std::string& method,
                          const std::string& path, int status, const std::string& action,
                          const std::string& reason, const std::string& lookupKey) {
    std::string line = UtcTimestamp() + " " + Printable(remoteAddress, 64) + " " +
                       Printable(method, 16) + " " +
                       Printable(ReplaceAll(path, lookupKey, "[key]"), kMaxLoggedPath) + " " +
                       std::to_string(status) + " action=" + Printable(action, 40);
    if (!reason.empty()) {
        line += " (" + reason + ")";
    }
    return line;
}

ServiceServer::ServiceServer(const std::string& certFile, const std::string& privateKeyFile,
                             ServiceContent content, LogSink log)
    : m_content(std::move(content)), m_log(std::move(log)),
      m_server(std::make_unique<httplib::SSLServer>(certFile.c_str(), privateKeyFile.c_str())) {
    // A client that hangs up while its answer is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // One request per connection: a refused request may leave its body unread, and
    // the program opens a new connection for every request anyway.
    m_server->set_keep_alive_max_count(1);
    m_server->set_read_timeout(10, 0);
    m_server->set_write_timeout(10, 0);
    m_server->set_payload_max_length(kMaxServiceBody);
    m_server->set_pre_routing_handler(Screen);

    // A content-reader handler takes the body itself, bounded here, before cpp-httplib
    // would parse it as a form (which it caps at 8 KiB for that content type).
    m_server->Post(kServicePath, [this](const httplib::Request&, httplib::Response& res,
                                        const httplib::ContentReader& read) {
        std::string body;
        std::size_t received = 0;
        const bool complete = read([&](const char* data, std::size_t length) {
            received += length;
            if (received <= kMaxServiceBody) {
                body.append(data, length);
            }
            // Past the limit the rest is read and dropped, up to a bound, so that the
            // client gets the 413 instead of a reset connection.
            return received <= kMaxDrainedBody;
        });
        const bool tooLarge = received > kMaxServiceBody;
        if (tooLarge || res.status == 413) {
            SetText(res, 413, "request body too large");
            return;
        }
        if (!complete) {
            SetText(res, 400, "request body could not be read");
            return;
        }
        const ServiceReply reply = AnswerServicePayload(body, m_content);
        t_actionForLog = reply.actionForLog;
        if (reply.status == 200) {
            res.set_header("Cache-Control", "no-store");
        }
        SetText(res, reply.status, reply.body);
    });

    // Statuses that cpp-httplib sets itself (a body over the limit, a malformed request
    // line) come without a text; give them one.
    m_server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            SetText(res, res.status,
                    res.status == 413 ? "request body too large" : "request refused");
        }
    });
    m_server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            SetText(res, 500, "internal error");
        });

    m_server->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        const std::string action = t_actionForLog.empty() ? "-" : t_actionForLog;
        t_actionForLog.clear();
        // A refusal's body is one of the service's own short texts; an answer's body is
        // never logged, since it carries the key.
        const std::string reason = res.status >= 400 ? res.body : std::string();
        m_log(AccessLogLine(req.remote_addr, req.method, req.path, res.status, action, reason,
                            m_content.lookupKey));
    });
}

ServiceServer::~ServiceServer() {
    Stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool ServiceServer::IsValid() const {
    return m_server->is_valid();
}

int ServiceServer::Bind(const std::string& address, int port) {
    if (!m_server->is_valid()) {
        return -1;
    }
    if (port == 0) {
        return m_server->bind_to_any_port(address);
    }
    return m_server->bind_to_port(address, port) ? port : -1;
}

void ServiceServer::Run() {
    {
        std::lock_guard lock(m_mutex);
        if (m_bStopRequested) {
            return;
        }
        m_bServing = true;
    }
    m_server->listen_after_bind();
    {
        std::lock_guard lock(m_mutex);
        m_bServing = false;
    }
    m_changed.notify_all();
}

void ServiceServer::Stop() {
    std::unique_lock lock(m_mutex);
    m_bStopRequested = true;
    // cpp-httplib's stop() does nothing until its accept loop has begun, so a Stop that
    // comes just after Run started is repeated until the loop has ended.
    while (m_bServing) {
        lock.unlock();
        m_server->stop();
        lock.lock();
        m_changed.wait_for(lock, std::chrono::milliseconds(20), [this] { return !m_bServing; });
    }
}

int ServiceServer::Start(const std::string& address, int port) {
    if (m_thread.joinable()) {
        return -1;
    }
    const int bound = Bind(address, port);
    if (bound < 0) {
        return -1;
    }
    m_thread = std::thread([this] { Run(); });
    return bound;
}

} // namespace tarnwick
