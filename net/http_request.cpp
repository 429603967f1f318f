#include "net/http_request.h"

#include "net/request_text.h"
#include "net/response_text.h"

#include <csignal>
#include <curl/curl.h>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>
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
constexpr const char* kFallbackSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemCertificateFolder = "/etc/ssl/certs";

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using TrustStore = std::unique_ptr<X509_STORE, StoreFree>;

// Trust and limits of the default context; requests with a proxy use them too.
struct ContextSettings {
    // The trusted CAs, read once and shared by every TLS handshake: handing
    // libcurl a bundle file instead makes it parse all of it again for each
    // request, which costs more than the request itself on loopback.
    std::shared_ptr<X509_STORE> trustStore;
    std::chrono::milliseconds stallGuard = InternetOptions{}.stallGuard;
    std::size_t maxBodyBytes = InternetOptions{}.maxBodyBytes;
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
std::shared_ptr<X509_STORE> LoadTrustStore(const std::string& extraCaFile) {
    TrustStore store(X509_STORE_new());
    if (!store) {
        return nullptr;
    }
    X509_STORE_load_file(store.get(), SystemCaBundlePath().c_str());
    X509_STORE_load_path(store.get(), kSystemCertificateFolder);
    if (!extraCaFile.empty()) {
        X509_STORE_load_file(store.get(), extraCaFile.c_str());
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
    std::string body;
    std::size_t receivedBodyBytes = 0;
    std::size_t maxBodyBytes = 0;
    bool bodyTooLong = false;
    bool connected = false;
    curl_off_t uploaded = 0;
    std::chrono::milliseconds stallGuard{0};
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    std::exception_ptr error;
};

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    try {
        exchange.lastActivity = std::chrono::steady_clock::now();
        // Only a 2xx body is read; any other answer ends with its head.
        if (ReadHeaderLine(exchange.head, std::string_view(data, bytes)) &&
            StatusClass(exchange.head) != '2') {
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
        exchange.receivedBodyBytes += bytes;
        if (exchange.receivedBodyBytes > exchange.maxBodyBytes) {
            exchange.bodyTooLong = true;
            return 0;
        }
        AppendBodyText(exchange.body, std::string_view(data, bytes));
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

// libcurl calls this at least about once a second while a transfer waits.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& exchange = *static_cast<Exchange*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (uploaded != exchange.uploaded) {
        exchange.uploaded = uploaded;
        exchange.lastActivity = now;
    }
    if (exchange.connected && now - exchange.lastActivity > exchange.stallGuard) {
        return 1;
    }
    return 0;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    return curl_strequal(a.c_str(), b) != 0;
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
                         const char* body, std::uint32_t bodyLength) {
    Exchange exchange;
    exchange.stallGuard = context.settings->stallGuard;
    exchange.maxBodyBytes = context.settings->maxBodyBytes;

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
    SetOption(curl, CURLOPT_HTTPHEADER, headers.get());
    SetOption(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    SetOption(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (context.proxy) {
        SetOption(curl, CURLOPT_PROXY, context.proxy->c_str());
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

    // The outcome is read from what the callbacks saw: a head that never
    // completed is a failure, and an error after a 2xx head ends the body.
    static_cast<void>(curl_easy_perform(curl));
    return exchange;
}

} // namespace

bool InitNetworkLayer() {
    std::signal(SIGPIPE, SIG_IGN);
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

void OpenDefaultInternetHandle(const InternetOptions& options) {
    auto settings = std::make_shared<ContextSettings>();
    settings->trustStore = LoadTrustStore(options.extraCaFile);
    settings->stallGuard = options.stallGuard;
    settings->maxBodyBytes = options.maxBodyBytes;
    const std::lock_guard lock(g_defaultContextMutex);
    g_defaultContext = std::move(settings);
}

std::string HttpRequest(const std::string& url, CookieList& cookies, const std::string& method,
                        const char* body, std::uint32_t bodyLength, const char* extraHeaders,
                        const std::string& proxy, int redirectDepth, std::string* finalUrl) {
    if (finalUrl != nullptr) {
        *finalUrl = url;
    }
    const RequestTarget target = SplitRequestUrl(url);
    const std::string verb = method.empty() ? "GET" : method;
    const std::string headerBlock =
        ComposeHeaderBlock(extraHeaders != nullptr ? extraHeaders : "", verb, cookies);

    RequestContext context;
    std::string proxyList;
    context.settings = DefaultContext();
    if (!proxy.empty()) {
        proxyList = ProxyListForRequest(proxy, target.secure);
        context.userAgent = kProxyUserAgent;
        context.proxy = ProxyForScheme(proxyList, target.secure);
        if (!context.settings) {
            context.settings = std::make_shared<const ContextSettings>();
        }
    }
    if (!context.settings || !IsRequestableHost(target.host) || target.port == 0 ||
        target.port > 65535 || !IsRequestMethod(verb)) {
        return {};
    }

    Exchange exchange = PerformExchange(context, target, verb, headerBlock, body, bodyLength);
    if (exchange.error) {
        std::rethrow_exception(exchange.error);
    }
    if (!exchange.head.complete) {
        return {};
    }
    const char status = StatusClass(exchange.head);
    if (status == '2') {
        CollectSetCookies(exchange.head.setCookies, cookies);
        return exchange.bodyTooLong ? std::string() : std::move(exchange.body);
    }
    if (status != '3') {
        return {};
    }
    CollectSetCookies(exchange.head.setCookies, cookies);
    if (exchange.head.location.empty() || redirectDepth > kMaxRedirectDepth) {
        return {};
    }
    const std::string next = ResolveLocation(url, target, exchange.head.location);
    if (next.empty()) {
        return {};
    }
    return HttpRequest(next, cookies, "", nullptr, 0, nullptr, proxyList, redirectDepth + 1,
                       finalUrl);
}

} // namespace tarnwick
