#include "net/request_context.h"

#include "platform/process.h"

namespace tarnwick {
namespace {

constexpr const char* kFallbackSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemCertificateFolder = "/etc/ssl/certs";

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using TrustStore = std::unique_ptr<X509_STORE, StoreFree>;

// The process-wide request context; null until OpenDefaultInternetHandle.
std::mutex g_defaultContextMutex;
std::shared_ptr<const ContextSettings> g_defaultContext;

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

} // namespace

std::shared_ptr<const ContextSettings> DefaultContext() {
    const std::lock_guard lock(g_defaultContextMutex);
    return g_defaultContext;
}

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

} // namespace tarnwick
