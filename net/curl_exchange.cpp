#include "net/curl_exchange.h"

#include "codec/text_util.h"
#include "net/connection_pool.h"
#include "platform/system_trust.h"

#include <algorithm>
#include <new>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

constexpr const char* kAcceptHeader =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
// The body of an error answer is read this far, for the message it carries.
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
// An error answer's body is waited for this long at most after its last byte: it only
// adds words to a failure that is certain already.
constexpr std::chrono::milliseconds kErrorBodyPatience{1500};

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

// Gives a new TLS context the shared store (libcurl calls this per handshake).
CURLcode UseTrustStore(CURL*, void* sslContext, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// Adds the program's CAs to the TLS context's own store, which libcurl fills from the
// system's native store: there the system's trust is not in the program's store.
CURLcode AddTrustStore(CURL*, void* sslContext, void* store) {
    X509_STORE* into = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(static_cast<X509_STORE*>(store));
    for (int i = 0; into != nullptr && i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
            X509_STORE_add_cert(into, cert); // a certificate there already is kept once
        }
    }
    return CURLE_OK;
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

} // namespace

// One exchange on its own easy handle, or on one lent by the call's connection pool;
// an own handle is released before this returns, so a redirect chain never holds two
// connections.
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

    // A pooled call borrows a handle that may hold an open connection to the server; any
    // other call has a handle, and so a connection, of its own.
    std::optional<ConnectionPool::Lease> lease;
    CurlHandle own;
    if (control.connections != nullptr) {
        lease.emplace(control.connections->Take());
    } else {
        own.reset(curl_easy_init());
    }
    CURL* curl = lease ? lease->Handle() : own.get();
    if (curl == nullptr) {
        return exchange;
    }
    const std::string url = WireUrl(target);
    const HeaderList headers = BuildHeaderList(headerBlock);

    SetOption(curl, CURLOPT_URL, url.c_str());
    SetOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
    SetOption(curl, CURLOPT_PATH_AS_IS, 1L);
    SetOption(curl, CURLOPT_NOSIGNAL, 1L);
    SetOption(curl, CURLOPT_HTTP_VERSION,
              static_cast<long>(lease ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0));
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
        if (platform::SystemTrustIsNativeStore()) {
            // Windows: the system's store through libcurl, plus the program's CAs.
            SetOption(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
            SetOption(curl, CURLOPT_SSL_CTX_FUNCTION, &AddTrustStore);
        } else {
            SetOption(curl, CURLOPT_SSL_CTX_FUNCTION, &UseTrustStore);
        }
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

} // namespace tarnwick
