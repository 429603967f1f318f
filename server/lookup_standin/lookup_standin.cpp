#include "lookup_standin.h"

#include "lookup_answer.h"

#include <csignal>
#include <httplib.h>
#include <sys/socket.h>

namespace tarnwick {
namespace {

constexpr const char* kFindPath = "/v4/threatMatches:find";
constexpr const char* kSearchPath = "/v5/urls:search";
constexpr const char* kJsonType = kJsonContentType;

// A request path as it may appear in the log: printable ASCII only, and not too long, so
// that a hostile path cannot forge or flood log lines.
std::string LoggablePath(const std::string& path) {
    std::string out = path.substr(0, 200);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            c = '?';
        }
    }
    if (path.size() > out.size()) {
        out += "...";
    }
    return out;
}

std::string ErrorBodyFor(int status, size_t maxBodyBytes) {
    switch (status) {
    case 404:
        return GoogleErrorBody(404, "Requested entity was not found.", "NOT_FOUND");
    case 413:
        return GoogleErrorBody(
            413,
            "Request payload size exceeds the limit: " + std::to_string(maxBodyBytes) + " bytes.",
            "INVALID_ARGUMENT");
    default:
        return GoogleErrorBodyForStatus(status);
    }
}

} // namespace

LookupStandin::LookupStandin(StandinOptions options) : m_options(std::move(options)) {
    std::vector<Threat> all = GoogleTestPages();
    all.insert(all.end(), m_options.threats.begin(), m_options.threats.end());
    m_threats = std::make_unique<ThreatIndex>(all);
}

LookupStandin::~LookupStandin() {
    Stop();
}

bool LookupStandin::Start() {
    if (m_server) {
        m_startError = "already started";
        return false;
    }
    if (m_options.apiKey.empty()) {
        m_startError = "no API key given";
        return false;
    }
    // A write to a connection that the client has closed must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    m_server =
        std::make_unique<httplib::SSLServer>(m_options.certFile.c_str(), m_options.keyFile.c_str());
    if (!m_server->is_valid()) {
        m_startError = "cannot load the certificate \"" + m_options.certFile +
                       "\" or its private key \"" + m_options.keyFile + "\"";
        return false;
    }
    const size_t threads = static_cast<size_t>(std::max(1, m_options.threads));
    m_server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m_server->set_payload_max_length(m_options.maxBodyBytes);

    const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
        Dispatch(req, res);
    };
    m_server->Get(".*", dispatch);
    m_server->Post(".*", dispatch);
    m_server->Put(".*", dispatch);
    m_server->Patch(".*", dispatch);
    m_server->Delete(".*", dispatch);
    m_server->Options(".*", dispatch);
    // Errors that the HTTP layer raises by itself (413, malformed requests) get Google's
    // error shape too; answers that already carry a body are left alone.
    m_server->set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            res.set_content(ErrorBodyFor(res.status, m_options.maxBodyBytes), kJsonType);
            Log(req.method + " " + LoggablePath(req.path) + " " + std::to_string(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));

    if (m_options.port == 0) {
        m_port = m_server->bind_to_any_port(m_options.host);
    } else {
        m_port = m_server->bind_to_port(m_options.host, m_options.port) ? m_options.port : -1;
    }
    if (m_port <= 0) {
        m_startError =
            "cannot listen on " + m_options.host + " port " + std::to_string(m_options.port);
        m_port = 0;
        return false;
    }
    m_serving = std::thread([this] { m_server->listen_after_bind(); });
    // Stop() only works once the accept loop runs; that takes a moment at most.
    for (int i = 0; i < 10000 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void LookupStandin::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    if (m_server) {
        m_server->stop();
    }
    if (m_serving.joinable()) {
        m_serving.join();
    }
}

bool LookupStandin::WaitOrStop(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return m_stopped.wait_for(lock, duration, [this] { return m_stopping; });
}

void LookupStandin::Log(const std::string& line) {
    if (m_options.accessLog) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_options.accessLog(line);
    }
}

void LookupStandin::Dispatch(const httplib::Request& req, httplib::Response& res) {
    const bool find = req.path == kFindPath;
    const bool search = req.path == kSearchPath;
    if ((find && req.method == "POST") || (search && req.method == "GET")) {
        Lookup(req, res, find ? LookupApi::V4 : LookupApi::V5);
        return;
    }
    if (find || search) {
        const std::string allowed = find ? "POST" : "GET";
        res.status = 405;
        res.set_header("Allow", allowed);
        res.set_content(
            GoogleErrorBody(405, "Method " + req.method + " is not allowed; use " + allowed + ".",
                            "INVALID_ARGUMENT"),
            kJsonType);
    } else {
        res.status = 404;
        res.set_content(ErrorBodyFor(404, m_options.maxBodyBytes), kJsonType);
    }
    Log(req.method + " " + LoggablePath(req.path) + " " + std::to_string(res.status));
}

void LookupStandin::Lookup(const httplib::Request& req, httplib::Response& res, LookupApi api) {
    const int number = ++m_requestCount;
    const std::string head = "#" + std::to_string(number) + " " + req.method + " " + req.path + " ";
    if (m_options.latency.count() > 0) {
        WaitOrStop(m_options.latency);
    }

    const FaultRule* fault = nullptr;
    for (size_t i = 0; i < m_options.faults.size() && fault == nullptr; ++i) {
        if (FaultApplies(m_options.faults[i], i, number, m_options.faultSeed)) {
            fault = &m_options.faults[i];
        }
    }
    const std::string faultNote =
        fault != nullptr ? " fault=" + std::string(FaultKindName(fault->kind)) : "";

    if (fault != nullptr && fault->kind == FaultKind::Stall) {
        Log(head + "-" + faultNote);
        WaitOrStop(m_options.stallLimit);
        // Close the connection under the HTTP layer, so the client gets no answer at all;
        // the layer's own attempt to answer then fails quietly.
        if (req.ssl != nullptr) {
            ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        }
        // Never sent; a body keeps the error handler from logging the request a second time.
        res.status = 500;
        res.set_content(GoogleErrorBodyForStatus(500), kJsonType);
        return;
    }

    LookupAnswer answer;
    if (api == LookupApi::V4) {
        const std::string key = req.get_param_value("key");
        answer = AnswerFindRequest(req.has_param("key") ? &key : nullptr, req.body,
                                   m_options.apiKey, *m_threats);
    } else {
        // The raw query: the v5 API reads '+' as itself, not as a space.
        const size_t mark = req.target.find('?');
        const std::string query = mark == std::string::npos ? "" : req.target.substr(mark + 1);
        answer = AnswerUrlsSearch(query, m_options.apiKey, *m_threats);
    }
    StandinReply reply{answer.status, kJsonType, {}, std::move(answer.body)};
    if (fault != nullptr) {
        reply = ApplyFault(*fault, std::move(reply), api,
                           PlainHttpUrl(m_options.host, m_port, req.target));
    }
    Log(head + std::to_string(reply.status) + " entries=" + std::to_string(answer.entries) +
        " matches=" + std::to_string(answer.matches) + faultNote);

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        res.set_header(name, value);
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    if (fault != nullptr && fault->kind == FaultKind::Cut) {
        // Announce the whole answer, send its first half, then give up: the HTTP layer
        // closes the connection when a content provider fails.
        res.set_content_provider(body->size(), reply.contentType,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     const size_t half = body->size() / 2;
                                     if (offset < half) {
                                         sink.write(body->data() + offset, half - offset);
                                     }
                                     return false;
                                 });
        return;
    }
    if (fault != nullptr && fault->kind == FaultKind::SlowDrip) {
        // The head goes out at once, then one body byte per interval. Stop() ends the drip
        // and closes the connection, so the time taken is bounded by the body's length.
        const auto interval = fault->dripInterval;
        res.set_content_provider(
            body->size(), reply.contentType,
            [this, body, interval](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset >= body->size() || !sink.write(body->data() + offset, 1)) {
                    return false;
                }
                return offset + 1 == body->size() || !WaitOrStop(interval);
            });
        return;
    }
    res.set_content(*body, reply.contentType);
}

} // namespace tarnwick
