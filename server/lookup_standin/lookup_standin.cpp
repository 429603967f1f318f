#include "server/lookup_standin/lookup_standin.h"

#include "server/common/log_sink.h"
#include "server/lookup_standin/lookup_answer.h"

namespace tarnwick {
namespace {

constexpr const char* kFindPath = "/v4/threatMatches:find";
constexpr const char* kSearchPath = "/v5/urls:search";
constexpr const char* kJsonType = kJsonContentType;

// A request path as it may appear in the log, so that a hostile path cannot forge or flood
// log lines.
std::string LoggablePath(const std::string& path) {
    return PrintableForLog(path, 200);
}

ServerResponse Json(int status, std::string body) {
    ServerResponse response;
    response.status = status;
    response.contentType = kJsonType;
    response.body = std::move(body);
    return response;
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
    HttpsServerOptions server;
    server.certFile = m_options.certFile;
    server.keyFile = m_options.keyFile;
    server.limits = m_options.limits;
    server.limits.maxBodyBytes = m_options.maxBodyBytes;
    server.threads = m_options.threads;
    server.log = [this](const std::string& line) { Log(line); };
    ServerHandlers handlers;
    handlers.answer = [this](const ServerRequest& req) { return Dispatch(req); };
    handlers.refuse = [this](const ServerRequest& head, int status) {
        return Refuse(head, status);
    };
    // The server core also sets the process to ignore SIGPIPE.
    m_server = std::make_unique<HttpsServer>(std::move(server), std::move(handlers));
    if (!m_server->IsValid()) {
        m_startError = "cannot load the certificate \"" + m_options.certFile +
                       "\" or its private key \"" + m_options.keyFile + "\"";
        return false;
    }
    m_port = m_server->Start(m_options.host, m_options.port);
    if (m_port.load() <= 0) {
        m_startError =
            "cannot listen on " + m_options.host + " port " + std::to_string(m_options.port);
        m_port = 0;
        return false;
    }
    return true;
}

void LookupStandin::Stop() {
    if (m_server) {
        m_server->Stop();
    }
}

void LookupStandin::Log(const std::string& line) {
    if (m_options.accessLog) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_options.accessLog(line);
    }
}

ServerResponse LookupStandin::Refuse(const ServerRequest& head, int status) {
    // Refusals that the server core makes itself (413, 431) in Google's error shape.
    Log(head.method + " " + LoggablePath(head.path) + " " + std::to_string(status));
    return Json(status, ErrorBodyFor(status, m_options.maxBodyBytes));
}

ServerResponse LookupStandin::Dispatch(const ServerRequest& req) {
    const bool find = req.path == kFindPath;
    const bool search = req.path == kSearchPath;
    if ((find && req.method == "POST") || (search && req.method == "GET")) {
        return Lookup(req, find ? LookupApi::V4 : LookupApi::V5);
    }
    ServerResponse res;
    if (find || search) {
        const std::string allowed = find ? "POST" : "GET";
        res = Json(405, GoogleErrorBody(
                            405, "Method " + req.method + " is not allowed; use " + allowed + ".",
                            "INVALID_ARGUMENT"));
        res.headers.emplace_back("Allow", allowed);
    } else {
        res = Json(404, ErrorBodyFor(404, m_options.maxBodyBytes));
    }
    Log(req.method + " " + LoggablePath(req.path) + " " + std::to_string(res.status));
    return res;
}

ServerResponse LookupStandin::Lookup(const ServerRequest& req, LookupApi api) {
    const int number = ++m_requestCount;
    const std::string head = "#" + std::to_string(number) + " " + req.method + " " + req.path + " ";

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
        // After the latency and the stall the connection closes without any answer; Stop
        // ends both at once.
        ServerResponse res;
        res.noAnswer = true;
        res.delay = m_options.latency + m_options.stallLimit;
        return res;
    }

    LookupAnswer answer;
    if (api == LookupApi::V4) {
        answer = AnswerFindRequest(req.Query("key"), req.body, m_options.apiKey, *m_threats);
    } else {
        // The raw query: the v5 API reads '+' as itself, not as a space.
        const size_t mark = req.target.find('?');
        const std::string query = mark == std::string::npos ? "" : req.target.substr(mark + 1);
        answer = AnswerUrlsSearch(query, m_options.apiKey, *m_threats);
    }
    StandinReply reply{answer.status, kJsonType, {}, std::move(answer.body)};
    if (fault != nullptr) {
        reply = ApplyFault(*fault, std::move(reply), api,
                           PlainHttpUrl(m_options.host, m_port.load(), req.target));
    }
    Log(head + std::to_string(reply.status) + " entries=" + std::to_string(answer.entries) +
        " matches=" + std::to_string(answer.matches) + faultNote);

    ServerResponse res;
    res.status = reply.status;
    res.contentType = reply.contentType;
    res.headers = std::move(reply.headers);
    res.body = std::move(reply.body);
    res.delay = m_options.latency;
    if (fault != nullptr && fault->kind == FaultKind::Cut) {
        // Announce the whole answer, send its first half, then close.
        res.cutAfter = res.body.size() / 2;
    }
    if (fault != nullptr && fault->kind == FaultKind::SlowDrip) {
        // The head goes out at once, then one body byte per interval; Stop ends the drip
        // and closes the connection.
        res.dripInterval = fault->dripInterval;
    }
    return res;
}

} // namespace tarnwick
