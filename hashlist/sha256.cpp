#include "hashlist/sha256.h"

#include <new>
#include <openssl/evp.h>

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

void Sha256Digester::DigestFree::operator()(evp_md_st* digest) const {
    EVP_MD_free(digest);
}

Sha256Digester::Sha256Digester()
    : m_digest(EVP_MD_fetch(nullptr, "SHA256", nullptr)), m_context(EVP_MD_CTX_new()) {
    if (!m_digest || !m_context) {
        throw std::bad_alloc();
    }
}

std::array<unsigned char, 32> Sha256Digester::Digest(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    EVP_DigestInit_ex2(m_context.get(), m_digest.get(), nullptr);
    EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size());
    EVP_DigestFinal_ex(m_context.get(), digest.data(), &size);
    return digest;
}

} // namespace tarnwick::hashlist
