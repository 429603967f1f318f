#include "net/http_request.h"

#include "codec/text_util.h"
#include "net/request_text.h"
#include "net/response_text.h"
#include "platform/process.h"

#include <array>
#include <cerrno>
#include <curl/curl.h>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>
#include <rapidjson/document.h>
#include <sstream>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

constexpr const char* kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64; rv:47.0) Gecko/20100101 Firefox/47.0";
constexpr const char* kProxyUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";
constexpr const char* kAcceptHeader =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr long kConnectTimeoutMs = 10000;
constexpr int kMaxRedirectDepth = 5;
// The body of an error answer is read this far, for the message it carries.
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
// An error answer's body is waited for this long at most after its last byte: it only
// adds words to a failure that is certain already.
constexpr std::chrono::milliseconds kErrorBodyPatience{1500};
// Longest error message taken into a failure text.
constexpr std::size_t kMaxErrorMessageBytes = 200;
// The longest Retry-After honoured; a server cannot park a client for hours.
constexpr std::chrono::seconds kMaxRetryAfter{120};
constexpr const char* kFallbackSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemCertificateFolder = "/etc/ssl/certs";

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using TrustStore = std::unique_ptr<X509_STORE, StoreFree>;

// What requests of one context share through libcurl: resumable TLS sessions and the
// DNS cache, so that a new connection to the same host skips the full handshake. The
// wire stays as it is (HTTP/1.0, a new connection per request).
class SharedCaches {
public:
    SharedCaches() : m_share(curl_share_init()) {
        if (m_share == nullptr) {
            return;
        }
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedCaches::Lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedCaches::Unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // Only once no request of the context is under way: requests hold the context.
    ~SharedCaches() {
        if (m_share != nullptr) {
            curl_share_cleanup(m_share);
        }
    }
    SharedCaches(const SharedCaches&) = delete;
    SharedCaches& operator=(const SharedCaches&) = delete;

    CURLSH* Handle() const { return m_share; }

private:
    // One lock per kind of data, as libcurl asks for them by kind.
    static std::mutex& MutexFor(void* user, curl_lock_data data) {
        auto& self = *static_cast<SharedCaches*>(user);
        const auto index = static_cast<std::size_t>(data);
        return self.m_locks[index < self.m_locks.size() ? index : 0];
    }
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        MutexFor(user, data).lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) { MutexFor(user, data).unlock(); }

    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
    CURLSH* m_share = nullptr;
};

// Trust and limits of the default context; requests with a proxy use them too.
struct ContextSettings {
    // The trusted CAs, read once and shared by every TLS handshake: handing
    // libcurl a bundle file instead makes it parse all of it again for each
    // request, which costs more than the request itself on loopback.
    std::shared_ptr<X509_STORE> trustStore;
    std::chrono::milliseconds stallGuard = InternetOptions{}.stallGuard;
    std::size_t maxBodyBytes = InternetOptions{}.maxBodyBytes;
    std::shared_ptr<SharedCaches> caches; // null: every request on its own
    std::optional<std::string> proxy;     // as InternetOptions::proxy
    std::string proxyCredentials;
};

// The process-wide request context; null until OpenDefaultInternetHandle.
std::mutex g_defaultContextMutex;
std::shared_ptr<const ContextSettings> g_defaultContext;

std::shared_ptr<const ContextSettings> DefaultContext() {
    const std::lock_guard lock(g_defaultContextMutex);
    return g_defaultContext;
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

void AppendHeader(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    static_cast<void>(list.release());
    list.reset(grown);
}

// The CA bundle file that libcurl uses when none is set: the system store.
std::string SystemCaBundlePath() {
    const CurlHandle probe(curl_easy_init());
    char* path = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK &&
        path != nullptr) {
        return path;
    }
    return kFallbackSystemBundle;
}

// The system store plus the extra CAs. An extra file that cannot be read
// leaves the system store alone; requests that need those CAs then fail
// verification. Null only when OpenSSL cannot make a store at all.
std::shared_ptr<X509_STORE> LoadTrustStore(const std::string& extraCaFile,
                                           const std::string& secondCaFile) {
    TrustStore store(X509_STORE_new());
    if (!store) {
        return nullptr;
    }
    X509_STORE_load_file(store.get(), SystemCaBundlePath().c_str());
    X509_STORE_load_path(store.get(), kSystemCertificateFolder);
    if (!extraCaFile.empty()) {
        X509_STORE_load_file(store.get(), extraCaFile.c_str());
    }
    if (!secondCaFile.empty() && secondCaFile != extraCaFile) {
        X509_STORE_load_file(store.get(), secondCaFile.c_str());
    }
    return std::shared_ptr<X509_STORE>(store.release(), StoreFree());
}

// Gives a new TLS context the shared store (libcurl calls this per handshake).
CURLcode UseTrustStore(CURL*, void* sslContext, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// Everything the callbacks of one exchange see. Callbacks never throw into
// libcurl: an exception is kept here and thrown again once libcurl returned.
struct Exchange {
    ResponseHead head;
    std::string body;      // of a 2xx answer
    std::string errorBody; // of any other answer, the first kMaxErrorBodyBytes
    std::size_t receivedBodyBytes = 0;
    std::size_t maxBodyBytes = 0;
    bool binaryBody = false;
    bool bodyTooLong = false;
    bool headEndedOnPurpose = false; // a redirect's head was all that was wanted
    bool connected = false;
    bool stalled = false;
    bool cancelled = false;
    const std::function<bool()>* keepGoing = nullptr;
    curl_off_t uploaded = 0;
    std::chrono::milliseconds stallGuard{0};
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    CURLcode result = CURLE_OK;
    long osErrno = 0;
    long proxyStatus = 0;                 // the proxy's answer to CONNECT, 0 when none was asked
    char errorText[CURL_ERROR_SIZE] = {}; // libcurl's own words for a failure
    std::exception_ptr error;
};

bool IsSuccess(const ResponseHead& head) {
    return StatusClass(head) == '2';
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    try {
        exchange.lastActivity = std::chrono::steady_clock::now();
        // A redirect ends with its head; the body of an error answer is read for its message.
        if (ReadHeaderLine(exchange.head, std::string_view(data, bytes)) &&
            StatusClass(exchange.head) == '3') {
            exchange.headEndedOnPurpose = true;
            return 0;
        }
    } catch (...) {
        exchange.error = std::current_exception();
        return 0;
    }
    return bytes;
}

std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    try {
        exchange.lastActivity = std::chrono::steady_clock::now();
        if (!IsSuccess(exchange.head)) {
            const std::size_t room = kMaxErrorBodyBytes - exchange.errorBody.size();
            exchange.errorBody.append(data, std::min(room, bytes));
            if (bytes >= room) {
                exchange.headEndedOnPurpose = true;
                return 0;
            }
            return bytes;
        }
        exchange.receivedBodyBytes += bytes;
        if (exchange.receivedBodyBytes > exchange.maxBodyBytes) {
            exchange.bodyTooLong = true;
            return 0;
        }
        if (exchange.binaryBody) {
            exchange.body.append(data, bytes);
        } else {
            AppendBodyText(exchange.body, std::string_view(data, bytes));
        }
    } catch (...) {
        exchange.error = std::current_exception();
        return 0;
    }
    return bytes;
}

// Called once the connection (with its TLS handshake) is up; the connect
// time-out covers what came before, the stall guard what comes after.
int OnConnected(void* user, char*, char*, int, int) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.connected = true;
    exchange.lastActivity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this at least about once a second while a transfer waits,
// also while it connects.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (exchange.keepGoing != nullptr && *exchange.keepGoing && !(*exchange.keepGoing)()) {
        exchange.cancelled = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (uploaded != exchange.uploaded) {
        exchange.uploaded = uploaded;
        exchange.lastActivity = now;
    }
    if (exchange.head.complete && !IsSuccess(exchange.head) &&
        now - exchange.lastActivity > kErrorBodyPatience) {
        exchange.headEndedOnPurpose = true;
        return 1;
    }
    if (exchange.connected && now - exchange.lastActivity > exchange.stallGuard) {
        exchange.stalled = true;
        return 1;
    }
    return 0;
}

// "60 s" for whole seconds, "250 ms" otherwise.
std::string DurationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000) + " s";
    }
    return std::to_string(duration.count()) + " ms";
}

// Why a transfer that libcurl ended with an error failed, and whether sending it
// again may help.
void DescribeTransportFailure(const Exchange& exchange, std::chrono::milliseconds deadline,
                              RequestOutcome& outcome) {
    outcome.retryable = true;
    if (exchange.cancelled) {
        outcome.failure = "stopped";
        outcome.cancelled = true;
        outcome.retryable = false;
        return;
    }
    if (exchange.bodyTooLong) {
        outcome.failure = "answer too large";
        outcome.retryable = false;
        return;
    }
    if (exchange.stalled) {
        outcome.failure = "timed out after " + DurationText(exchange.stallGuard);
        return;
    }
    if (exchange.proxyStatus >= 300) {
        // Its own refusal (403 by policy, 407 for credentials): sending again will not help.
        outcome.failure =
            "the proxy refused the tunnel (HTTP " + std::to_string(exchange.proxyStatus) + ")";
        outcome.retryable = false;
        return;
    }
    switch (exchange.result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        outcome.failure = "host not found";
        return;
    case CURLE_COULDNT_CONNECT:
        outcome.failure =
            exchange.osErrno == ECONNREFUSED ? "connection refused" : "could not connect";
        return;
    case CURLE_OPERATION_TIMEDOUT:
        outcome.failure = exchange.connected || deadline.count() > 0
                              ? "timed out after " +
                                    DurationText(deadline.count() > 0
                                                     ? deadline
                                                     : std::chrono::milliseconds(kConnectTimeoutMs))
                              : "timed out connecting";
        return;
    case CURLE_PEER_FAILED_VERIFICATION:
        outcome.failure = "TLS: certificate not trusted";
        outcome.retryable = false;
        return;
    case CURLE_SSL_CONNECT_ERROR:
        outcome.failure = "TLS: handshake failed";
        return;
    case CURLE_RECV_ERROR:
        // libcurl reports a broken chunked framing as a receive error; its words tell it
        // from a reset connection.
        outcome.failure = ToLowerAscii(exchange.errorText).find("chunk") != std::string::npos
                              ? "answer damaged in transfer"
                              : "connection reset";
        return;
    case CURLE_SEND_ERROR:
        outcome.failure = "connection reset";
        return;
    case CURLE_PARTIAL_FILE:
        outcome.failure = "answer cut short";
        return;
    case CURLE_BAD_CONTENT_ENCODING:
        outcome.failure = "answer could not be decompressed";
        return;
    case CURLE_GOT_NOTHING:
        outcome.failure = "no answer";
        return;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        outcome.failure = "not an HTTP answer";
        outcome.retryable = false;
        return;
    default:
        outcome.failure = curl_easy_strerror(exchange.result);
        outcome.retryable = false;
        return;
    }
}

bool IsRetryableStatus(int status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool HasContentType(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (curl_strnequal(line.c_str(), "Content-Type:", 13) != 0) {
            return true;
        }
    }
    return false;
}

// The header list for libcurl: our Accept, the header block line by line,
// then suppression of the headers libcurl would add on its own (a form
// content type for a body, Expect).
HeaderList BuildHeaderList(const std::string& block) {
    HeaderList list;
    AppendHeader(list, kAcceptHeader);
    AppendHeader(list, "Pragma: no-cache");
    const std::vector<std::string> lines = SplitHeaderLines(block);
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        // libcurl takes "Name:" as "drop this header"; "Name;" sends it with an empty value.
        if (colon != std::string::npos &&
            line.find_first_not_of(" \t", colon + 1) == std::string::npos) {
            AppendHeader(list, line.substr(0, colon) + ";");
        } else {
            AppendHeader(list, line);
        }
    }
    if (!HasContentType(lines)) {
        AppendHeader(list, "Content-Type:");
    }
    AppendHeader(list, "Expect:");
    return list;
}

template <typename T> void SetOption(CURL* curl, CURLoption option, T value) {
    // Options set here are known to this libcurl; a failure would only mean
    // running out of memory while copying a string.
    if (curl_easy_setopt(curl, option, value) == CURLE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
}

struct RequestContext {
    std::shared_ptr<const ContextSettings> settings;
    const char* userAgent = kDefaultUserAgent;
    std::optional<std::string> proxy; // nullopt: system settings; "": direct
};

// One exchange on its own easy handle; every libcurl resource is released
// before this returns, so a redirect chain never holds two connections.
Exchange PerformExchange(const RequestContext& context, const RequestTarget& target,
                         const std::string& method, const std::string& headerBlock,
                         const char* body, std::uint32_t bodyLength,
                         std::chrono::milliseconds timeLeft, const RequestControl& control) {
    Exchange exchange;
    exchange.stallGuard = context.settings->stallGuard;
    exchange.maxBodyBytes =
        control.maxBodyBytes > 0 ? control.maxBodyBytes : context.settings->maxBodyBytes;
    exchange.keepGoing = &control.keepGoing;
    exchange.binaryBody = control.binaryBody;

    const CurlHandle handle(curl_easy_init());
    if (!handle) {
        return exchange;
    }
    CURL* curl = handle.get();
    const std::string url = WireUrl(target);
    const HeaderList headers = BuildHeaderList(headerBlock);

    SetOption(curl, CURLOPT_URL, url.c_str());
    SetOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
    SetOption(curl, CURLOPT_PATH_AS_IS, 1L);
    SetOption(curl, CURLOPT_NOSIGNAL, 1L);
    SetOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    SetOption(curl, CURLOPT_USERAGENT, context.userAgent);
    SetOption(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    SetOption(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    if (timeLeft.count() > 0) {
        SetOption(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLeft.count()));
    }
    SetOption(curl, CURLOPT_HTTPHEADER, headers.get());
    SetOption(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    SetOption(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (context.proxy) {
        SetOption(curl, CURLOPT_PROXY, context.proxy->c_str());
    } else if (context.settings->proxy) {
        SetOption(curl, CURLOPT_PROXY, context.settings->proxy->c_str());
        if (context.settings->proxy->empty()) {
            // Direct, also when the environment names a proxy.
            SetOption(curl, CURLOPT_NOPROXY, "*");
        } else if (!context.settings->proxyCredentials.empty()) {
            SetOption(curl, CURLOPT_PROXYUSERPWD, context.settings->proxyCredentials.c_str());
        }
    }
    if (context.settings->caches && context.settings->caches->Handle() != nullptr) {
        SetOption(curl, CURLOPT_SHARE, context.settings->caches->Handle());
    }
    if (context.settings->trustStore) {
        SetOption(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        SetOption(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        SetOption(curl, CURLOPT_SSL_CTX_FUNCTION, &UseTrustStore);
        SetOption(curl, CURLOPT_SSL_CTX_DATA,
                  static_cast<void*>(context.settings->trustStore.get()));
    }

    // The body goes out whatever the method; a POST always states its length.
    if ((body != nullptr && bodyLength > 0) || EqualsNoCase(method, "POST")) {
        SetOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
        SetOption(curl, CURLOPT_POSTFIELDS, body != nullptr ? body : "");
    } else if (EqualsNoCase(method, "HEAD")) {
        SetOption(curl, CURLOPT_NOBODY, 1L);
    }

    SetOption(curl, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    SetOption(curl, CURLOPT_HEADERDATA, &exchange);
    SetOption(curl, CURLOPT_WRITEFUNCTION, &OnBodyData);
    SetOption(curl, CURLOPT_WRITEDATA, &exchange);
    SetOption(curl, CURLOPT_PREREQFUNCTION, &OnConnected);
    SetOption(curl, CURLOPT_PREREQDATA, &exchange);
    SetOption(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    SetOption(curl, CURLOPT_XFERINFODATA, &exchange);
    SetOption(curl, CURLOPT_NOPROGRESS, 0L);
    SetOption(curl, CURLOPT_ERRORBUFFER, exchange.errorText);

    exchange.result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &exchange.osErrno);
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &exchange.proxyStatus);
    return exchange;
}

} // namespace

bool InitNetworkLayer() {
    platform::IgnoreBrokenPipes();
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

void OpenDefaultInternetHandle(const InternetOptions& options) {
    auto settings = std::make_shared<ContextSettings>();
    settings->trustStore = LoadTrustStore(options.extraCaFile, options.secondCaFile);
    settings->stallGuard = options.stallGuard;
    settings->maxBodyBytes = options.maxBodyBytes;
    if (options.shareSessions) {
        settings->caches = std::make_shared<SharedCaches>();
    }
    settings->proxy = options.proxy;
    settings->proxyCredentials = options.proxyCredentials;
    const std::lock_guard lock(g_defaultContextMutex);
    g_defaultContext = std::move(settings);
}

std::string HttpRequest(const std::string& url, CookieList& cookies, const std::string& method,
                        const char* body, std::uint32_t bodyLength, const char* extraHeaders,
                        const std::string& proxy, int redirectDepth, std::string* finalUrl,
                        const RequestControl* control, RequestOutcome* outcome) {
    RequestOutcome localOutcome;
    RequestOutcome& result = outcome != nullptr ? *outcome : localOutcome;
    result = RequestOutcome{};
    const RequestControl limits = control != nullptr ? *control : RequestControl{};
    const auto started = std::chrono::steady_clock::now();
    const auto fail = [&result](std::string why, bool retryable = false) {
        result.failure = std::move(why);
        result.retryable = retryable;
        return std::string();
    };

    // A redirect repeats the request as a GET without body or extra headers.
    std::string currentUrl = url;
    std::string verb = method.empty() ? "GET" : method;
    std::string proxyList = proxy;
    for (int depth = redirectDepth;; ++depth) {
        if (finalUrl != nullptr) {
            *finalUrl = currentUrl;
        }
        const RequestTarget target = SplitRequestUrl(currentUrl);
        const std::string headerBlock =
            ComposeHeaderBlock(extraHeaders != nullptr ? extraHeaders : "", verb, cookies);

        RequestContext context;
        context.settings = DefaultContext();
        if (!proxyList.empty()) {
            proxyList = ProxyListForRequest(proxyList, target.secure);
            context.userAgent = kProxyUserAgent;
            context.proxy = ProxyForScheme(proxyList, target.secure);
            if (!context.settings) {
                context.settings = std::make_shared<const ContextSettings>();
            }
        }
        if (!context.settings) {
            return fail("network not initialised");
        }
        if (!IsRequestableHost(target.host) || target.port == 0 || target.port > 65535 ||
            !IsRequestMethod(verb)) {
            return fail("not a usable address");
        }
        std::chrono::milliseconds timeLeft{0};
        if (limits.deadline.count() > 0) {
            timeLeft = limits.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started);
            if (timeLeft.count() <= 0) {
                return fail("timed out after " + DurationText(limits.deadline), true);
            }
        }

        Exchange exchange =
            PerformExchange(context, target, verb, headerBlock, body, bodyLength, timeLeft, limits);
        if (exchange.error) {
            std::rethrow_exception(exchange.error);
        }
        if (exchange.head.complete) {
            result.status = std::atoi(exchange.head.statusCode.c_str());
            result.contentType = exchange.head.contentType;
            if (!exchange.head.retryAfter.empty()) {
                result.retryAfter = ParseRetryAfter(exchange.head.retryAfter, std::time(nullptr));
            }
        }
        const bool transferFailed = exchange.result != CURLE_OK && !exchange.headEndedOnPurpose;
        if (!exchange.head.complete || (IsSuccess(exchange.head) && transferFailed)) {
            DescribeTransportFailure(exchange, limits.deadline, result);
            return {};
        }
        const char status = StatusClass(exchange.head);
        if (status == '2') {
            CollectSetCookies(exchange.head.setCookies, cookies);
            result.zeroBytesDropped = exchange.body.size() != exchange.receivedBodyBytes;
            return std::move(exchange.body);
        }
        if (status != '3') {
            return fail(HttpStatusFailure(result.status, exchange.errorBody),
                        IsRetryableStatus(result.status));
        }
        if (!limits.followRedirects) {
            return fail("unexpected redirect", true);
        }
        CollectSetCookies(exchange.head.setCookies, cookies);
        if (exchange.head.location.empty()) {
            return fail("HTTP " + exchange.head.statusCode + " without a usable Location");
        }
        if (depth > kMaxRedirectDepth) {
            return fail("too many redirects");
        }
        const std::string next = ResolveLocation(currentUrl, target, exchange.head.location);
        if (next.empty()) {
            return fail("redirected to an address that is not http or https");
        }
        // Following an https answer to plain http would send what follows, and trust
        // what comes back, without protection.
        if (target.secure && !SplitRequestUrl(next).secure) {
            return fail("redirected from https to http");
        }
        currentUrl = next;
        verb = "GET";
        body = nullptr;
        bodyLength = 0;
        extraHeaders = nullptr;
    }
}

std::string HttpStatusFailure(int status, const std::string& body) {
    std::string text = "HTTP " + std::to_string(status);
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(body.c_str(), body.size());
    if (document.HasParseError() || !document.IsObject()) {
        return text;
    }
    const auto error = document.FindMember("error");
    if (error == document.MemberEnd() || !error->value.IsObject()) {
        return text;
    }
    const auto message = error->value.FindMember("message");
    if (message == error->value.MemberEnd() || !message->value.IsString() ||
        message->value.GetStringLength() == 0) {
        return text;
    }
    std::string words(
        message->value.GetString(),
        std::min<std::size_t>(message->value.GetStringLength(), kMaxErrorMessageBytes));
    for (char& c : words) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return text + ": " + words;
}

std::optional<std::chrono::seconds> ParseRetryAfter(const std::string& value, std::time_t now) {
    if (value.empty()) {
        return std::nullopt;
    }
    if (value.find_first_not_of("0123456789") == std::string::npos) {
        if (value.size() > 9) {
            return kMaxRetryAfter;
        }
        return std::min(std::chrono::seconds(std::stol(value)), kMaxRetryAfter);
    }
    const std::time_t when = curl_getdate(value.c_str(), &now);
    if (when < 0) {
        return std::nullopt;
    }
    const std::time_t wait = when > now ? when - now : 0;
    return std::min(std::chrono::seconds(wait), kMaxRetryAfter);
}

} // namespace tarnwick
