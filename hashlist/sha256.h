// SHA-256 over pieces fed one after another (OpenSSL's EVP digest behind RAII), for
// list checksums and the stored list's integrity check.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;
struct evp_md_st;

namespace tarnwick::hashlist {

class Sha256 {
public:
    Sha256();
    void Update(std::string_view bytes);
    // The 32-byte digest of everything fed so far; the object is spent afterwards.
    std::string Finish();

    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };

private:
    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context;
};

// SHA-256 of one text after another on one reused context: for hashing many short
// texts (a URL's expressions) without a context allocation each.
class Sha256Digester {
public:
    Sha256Digester();
    std::array<unsigned char, 32> Digest(std::string_view bytes);

private:
    struct DigestFree {
        void operator()(evp_md_st* digest) const;
    };
    // Fetched once: naming the digest on every call made OpenSSL 3 look it up each time,
    // which cost more than the hashing of a short expression.
    std::unique_ptr<evp_md_st, DigestFree> m_digest;
    std::unique_ptr<evp_md_ctx_st, Sha256::ContextFree> m_context;
};

} // namespace tarnwick::hashlist
