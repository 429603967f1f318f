/*
 * Wraps OpenSSL's one-shot digest and block Base64 calls in functions over `std::string`, so that
 * tests can compare whole results. Buffers are sized before the call, and the length OpenSSL
 * reports decides how much is copied out. A failed digest or decode throws instead of returning a
 * wrong reference.
 */
#include "openssl_reference.h"

#include <cstdio>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace tarnwick::test {

std::string OpenSslMd5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("EVP_Digest failed");
    }
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // Two digits and the zero that `snprintf` adds.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string OpenSslBase64(const std::string& bytes) {
    // One byte more than the text, for the zero that `EVP_EncodeBlock` writes but does not count.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length =
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(length));
}

std::string OpenSslBase64Decode(const std::string& text) {
    std::vector<unsigned char> out(3 * (text.size() / 4) + 3);
    const int length =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (length < 0) {
        throw std::runtime_error("EVP_DecodeBlock failed");
    }
    // EVP_DecodeBlock counts the padding as zero bytes; drop them.
    std::size_t size = static_cast<std::size_t>(length);
    // `Zg==` decodes to 3 counted bytes; its two `=` take that down to 1.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) {
        --size;
    }
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

} // namespace tarnwick::test
