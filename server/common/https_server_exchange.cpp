// Reading a request and sending its answer: the head checked against the header limits
// and screened, the body gathered within its limit, the program's answer (or a refusal)
// built into a libmicrohttpd response, including the cut and dripped bodies of a
// misbehaving answer.
#include "codec/text_util.h"
#include "server/common/https_server_impl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarnwick {
namespace {

// Past the body limit, this much more is still read and dropped, so that a client that
// sends a little too much gets its 413 instead of a reset connection.
constexpr std::size_t kDrainedBody = 1024 * 1024;

MHD_Result CollectField(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<ServerFields*>(cls)->emplace_back(key != nullptr ? key : "",
                                                  value != nullptr ? value : "");
    return MHD_YES;
}

// A cut answer's body, owned by the libmicrohttpd response that sends it.
struct CutBody {
    std::string body;
    std::size_t sendBytes;
};

ssize_t ReadCutBody(void* cls, uint64_t position, char* buffer, size_t max) {
    const auto* cut = static_cast<const CutBody*>(cls);
    if (position >= cut->sendBytes) {
        return MHD_CONTENT_READER_END_WITH_ERROR; // closes the connection mid-body
    }
    const std::size_t n = std::min<std::size_t>(max, cut->sendBytes - position);
    std::memcpy(buffer, cut->body.data() + position, n);
    return static_cast<ssize_t>(n);
}

void FreeCutBody(void* cls) {
    delete static_cast<CutBody*>(cls);
}

} // namespace

const std::string* ServerRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsNoCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

const std::string* ServerRequest::Query(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

MHD_Result HttpsServer::Impl::Head(Connection& c, const char* url, const char* method,
                                   const char* version) {
    c.handshakeDone = true;
    ServerRequest& r = c.request;
    r.remoteAddress = c.remoteAddress;
    r.method = method != nullptr ? method : "";
    r.path = url != nullptr ? url : "";
    r.target = c.rawTarget.empty() ? r.path : c.rawTarget;
    MHD_get_connection_values(c.mhd, MHD_HEADER_KIND, &CollectField, &r.headers);
    MHD_get_connection_values(c.mhd, MHD_GET_ARGUMENT_KIND, &CollectField, &r.query);

    // libmicrohttpd bounds the header block only by the connection's memory pool (and
    // answers 431 itself when that runs out); the exact limits are checked here, on the
    // block as received less the blanks around each value.
    std::size_t headerBytes = r.method.size() + 1 + r.target.size() + 1 +
                              std::strlen(version != nullptr ? version : "") + 2 + 2;
    for (const auto& [name, value] : r.headers) {
        headerBytes += name.size() + 2 + value.size() + 2;
    }
    const ServerLimits& limits = options.limits;
    if (r.headers.size() > limits.maxHeaderLines || headerBytes > limits.maxHeaderBytes) {
        return Refuse(c, 431);
    }

    if (handlers.screen) {
        std::optional<ServerResponse> refusal;
        try {
            refusal = handlers.screen(r);
        } catch (...) {
            return Refuse(c, 500);
        }
        if (refusal) {
            return Deliver(c, std::move(*refusal));
        }
    }
    if (const std::string* length = r.Header("Content-Length")) {
        const unsigned long long announced = std::strtoull(length->c_str(), nullptr, 10);
        if (announced > limits.maxBodyBytes + kDrainedBody) {
            return Refuse(c, 413);
        }
    }
    c.phase = Phase::Body;
    return MHD_YES;
}

MHD_Result HttpsServer::Impl::Body(Connection& c, const char* data, size_t* size) {
    const std::size_t maxBody = options.limits.maxBodyBytes;
    if (*size != 0) {
        c.bodyBytesReceived += *size;
        if (c.bodyBytesReceived <= maxBody) {
            c.request.body.append(data, *size);
        }
        *size = 0;
        if (c.bodyBytesReceived > maxBody + kDrainedBody) {
            return Refuse(c, 413);
        }
        return MHD_YES;
    }
    c.requestRead = true;
    if (c.bodyBytesReceived > maxBody) {
        return Refuse(c, 413);
    }
    c.bodyDone = true;
    ServerResponse response;
    try {
        response = handlers.answer(c.request);
    } catch (...) {
        return Refuse(c, 500);
    }
    return Deliver(c, std::move(response));
}

MHD_Result HttpsServer::Impl::Refuse(Connection& c, int status) {
    ServerResponse response;
    response.status = status;
    response.body = "request refused";
    if (handlers.refuse) {
        try {
            response = handlers.refuse(c.request, status);
        } catch (...) {
            response.status = status;
        }
    }
    // A refusal goes out at once and without any misbehaviour.
    response.delay = std::chrono::milliseconds(0);
    response.noAnswer = false;
    response.cutAfter.reset();
    return Send(c, std::move(response));
}

MHD_Result HttpsServer::Impl::Deliver(Connection& c, ServerResponse response) {
    // From here on the request counts as read; libmicrohttpd's idle time-out guards the
    // rest of the connection's life.
    c.requestRead = true;
    if (response.delay.count() <= 0) {
        return Send(c, std::move(response));
    }
    const auto due = Clock::now() + response.delay;
    c.delayed = std::move(response);
    c.phase = Phase::Delayed;
    Suspend(c, due);
    return MHD_YES;
}

MHD_Result HttpsServer::Impl::Resumed(Connection& c) {
    c.phase = Phase::Answered;
    if (Woken(c)) {
        return MHD_NO; // closes the connection unanswered
    }
    ServerResponse response = std::move(c.delayed);
    return Send(c, std::move(response));
}

MHD_Result HttpsServer::Impl::Send(Connection& c, ServerResponse response) {
    c.phase = Phase::Answered;
    c.requestRead = true;
    if (response.noAnswer) {
        return MHD_NO;
    }
    MHD_Response* r = nullptr;
    if (response.dripInterval && !response.body.empty()) {
        const std::size_t size = response.body.size();
        auto drip = std::make_unique<DripBody>(
            DripBody{this, &c, std::move(response.body), *response.dripInterval, Clock::now()});
        r = MHD_create_response_from_callback(size, 1024, &ReadDripBody, drip.get(), &FreeDripBody);
        if (r != nullptr) {
            drip.release();
        }
    } else if (response.cutAfter && *response.cutAfter < response.body.size()) {
        const std::size_t size = response.body.size();
        auto cut = std::make_unique<CutBody>(CutBody{std::move(response.body), *response.cutAfter});
        r = MHD_create_response_from_callback(size, 16 * 1024, &ReadCutBody, cut.get(),
                                              &FreeCutBody);
        if (r != nullptr) {
            cut.release();
        }
    } else {
        r = MHD_create_response_from_buffer(response.body.size(), response.body.data(),
                                            MHD_RESPMEM_MUST_COPY);
    }
    if (r == nullptr) {
        return MHD_NO;
    }
    if (!response.contentType.empty()) {
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
    }
    for (const auto& [name, value] : response.headers) {
        MHD_add_response_header(r, name.c_str(), value.c_str());
    }
    // Without keep-alive, one request a connection. With it, only a connection whose
    // request was read whole and whose answer goes out as it should stays open: an answer
    // given before the body (a refusal of the head) would leave that body to be read as
    // the next request.
    const bool keep =
        options.keepAlive && c.bodyDone && !response.cutAfter && !response.dripInterval;
    if (!keep) {
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    const MHD_Result queued =
        MHD_queue_response(c.mhd, static_cast<unsigned int>(response.status), r);
    MHD_destroy_response(r);
    return queued;
}

ssize_t HttpsServer::Impl::ReadDripBody(void* cls, uint64_t position, char* buffer, size_t max) {
    auto& drip = *static_cast<DripBody*>(cls);
    Connection& c = *drip.connection;
    if (drip.server->Woken(c)) {
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (position >= drip.body.size() || max == 0) {
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
    const auto now = Clock::now();
    if (now < drip.next) {
        // Nothing to send yet: off the event loop until the next byte is due. Returning 0
        // is allowed only together with a suspend, which keeps the loop from spinning.
        drip.server->Suspend(c, drip.next);
        return 0;
    }
    buffer[0] = drip.body[position];
    drip.next = now + drip.interval;
    return 1;
}

} // namespace tarnwick
