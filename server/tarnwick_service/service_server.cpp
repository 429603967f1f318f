/*
 * Connects the answering function to an HTTPS server and logs each reply that its handlers
 * produce. The screen handler sees a request before its body is read and either refuses it or lets
 * it go on to the answer handler, while the refuse handler turns a bare status into a short text.
 * All three finish in Logged and hold a pointer to this object, so it must not move or be
 * destroyed while the server can still call them.
 */
#include "server/tarnwick_service/service_server.h"

#include "codec/text_util.h"

#include <ctime>

namespace tarnwick {
namespace {

constexpr std::size_t kMaxLoggedPath = 120;

std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // gmtime_r fills this local struct, where gmtime would use a buffer shared by all threads that
    // write log lines.
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

ServerResponse Text(int status, const std::string& text) {
    ServerResponse response;
    response.status = status;
    response.contentType = "text/plain";
    response.body = text;
    return response;
}

// Refuses, before any of the body is read, every request that the service endpoint
// cannot take: other paths and methods, bodies with neither a length nor chunked
// coding, and bodies that would need unpacking (compressed, multipart).
std::optional<ServerResponse> Screen(const ServerRequest& req) {
    if (req.path != kServicePath) {
        return Text(404, "not found");
    }
    if (req.method != "POST") {
        // HTTP requires a 405 answer to name the accepted methods in Allow.
        ServerResponse response = Text(405, "only POST is accepted here");
        response.headers.emplace_back("Allow", "POST");
        return response;
    }
    if (const std::string* coding = req.Header("Transfer-Encoding")) {
        // The whole header value has to be "chunked", so "gzip, chunked" gets 501. With this
        // header present, Content-Length is not asked for.
        if (!EqualsNoCase(*coding, "chunked")) {
            return Text(501, "transfer coding not supported");
        }
    } else if (req.Header("Content-Length") == nullptr) {
        return Text(411, "a Content-Length is required");
    }
    if (const std::string* encoding = req.Header("Content-Encoding")) {
        if (!encoding->empty() && *encoding != "identity") {
            return Text(415, "encoded bodies are not accepted");
        }
    }
    if (const std::string* type = req.Header("Content-Type")) {
        if (type->rfind("multipart/", 0) == 0) {
            return Text(415, "multipart bodies are not accepted");
        }
    }
    return std::nullopt;
}

} // namespace

std::string AccessLogLine(const std::string& remoteAddress, const std::string& method,
                          const std::string& path, int status, const std::string& action,
                          const std::string& reason, const std::string& lookupKey) {
    // The key is replaced before PrintableForLog sees the path; a key that had been altered or cut
    // first would no longer match and could be logged in part.
    std::string line = UtcTimestamp() + " " + PrintableForLog(remoteAddress, 64) + " " +
                       PrintableForLog(method, 16) + " " +
                       PrintableForLog(ReplaceAll(path, lookupKey, "[key]"), kMaxLoggedPath) + " " +
                       std::to_string(status) + " action=" + PrintableForLog(action, 40);
    if (!reason.empty()) {
        // The reason goes into the line as it is, so callers must pass only the service's own
        // texts here, not a client's.
        line += " (" + reason + ")";
    }
    return line;
}

// Members are initialized in the order of their declaration, so m_log has to be declared before
// m_server, which copies it here.
ServiceServer::ServiceServer(const std::string& certFile, const std::string& privateKeyFile,
                             ServiceContent content, LogSink log, ServerLimits limits)
    : m_content(std::move(content)), m_log(std::move(log)),
      m_server(HttpsServerOptions{certFile, privateKeyFile, limits, 2, m_log}, Handlers()) {}

ServerHandlers ServiceServer::Handlers() {
    ServerHandlers handlers;
    handlers.screen = [this](const ServerRequest& head) -> std::optional<ServerResponse> {
        std::optional<ServerResponse> refusal = Screen(head);
        if (refusal) {
            return Logged(head, std::move(*refusal), "-");
        }
        return std::nullopt;
    };
    handlers.answer = [this](const ServerRequest& request) {
        const ServiceReply reply = AnswerServicePayload(request.body, m_content);
        ServerResponse response = Text(reply.status, reply.body);
        if (reply.status == 200) {
            // A successful answer carries the lookup key, so no cache may keep it.
            response.headers.emplace_back("Cache-Control", "no-store");
        }
        return Logged(request, std::move(response), reply.actionForLog);
    };
    handlers.refuse = [this](const ServerRequest& head, int status) {
        const char* text = status == 413   ? "request body too large"
                           : status == 431 ? "request header too large"
                                           : "internal error";
        return Logged(head, Text(status, text), "-");
    };
    return handlers;
}

ServerResponse ServiceServer::Logged(const ServerRequest& request, ServerResponse response,
                                     const std::string& action) const {
    // A refusal's body is one of the service's own short texts; an answer's body is
    // never logged, since it carries the key.
    const std::string reason = response.status >= 400 ? response.body : std::string();
    // Without a log sink the response is still passed back unchanged.
    if (m_log) {
        m_log(AccessLogLine(request.remoteAddress, request.method, request.path, response.status,
                            action.empty() ? "-" : action, reason, m_content.lookupKey));
    }
    return response;
}

} // namespace tarnwick
