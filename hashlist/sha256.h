// SHA-256 through OpenSSL: over pieces fed one after another (EVP behind RAII), for
// list checksums and the stored list's integrity check, and of one short text at a
// time, for a URL's expressions.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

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

// SHA-256 of one short text, for hashing millions of a URL's expressions: no
// allocation and no EVP dispatch.
std::array<unsigned char, 32> Sha256Digest(std::string_view bytes);

} // namespace tarnwick::hashlist
