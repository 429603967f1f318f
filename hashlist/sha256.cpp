// OpenSSL 3 marks its SHA256_* functions deprecated in favour of EVP, but keeps them,
// and they run the same assembly (SHA-NI where the CPU has it). For a 40-byte
// expression EVP's provider dispatch costs about a fifth of the whole digest
// (measured 128 ns against 105 ns a digest), and a run hashes fifteen million.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "hashlist/sha256.h"

#include <new>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tarnwick::hashlist {

void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    // Only allocation can fail here; there is no sensible value to hand back then.
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

void Sha256::Update(std::string_view bytes) {
    EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size());
}

std::string Sha256::Finish() {
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()), &size);
    digest.resize(size);
    return digest;
}

std::array<unsigned char, 32> Sha256Digest(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, bytes.data(), bytes.size());
    SHA256_Final(digest.data(), &context);
    return digest;
}

} // namespace tarnwick::hashlist
