#include "codec/base64_coder.h"

#include <algorithm>

namespace tarnwick {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

CBase64Coder::CBase64Coder() = default;

CBase64Coder::~CBase64Coder() = default;

const char* CBase64Coder::Encode(const void* input, std::int32_t count) {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t size = 4 * (n / 3) + 5;
    if (size != m_nBufferSize) {
        // make_unique<char[]> value-initialises, so the new buffer is all zeros.
        m_pBuffer = std::make_unique<char[]>(size);
        m_nBufferSize = size;
    } else {
        std::fill(m_pBuffer.get(), m_pBuffer.get() + size, '\0');
    }

    const auto* in = static_cast<const unsigned char*>(input);
    char* out = m_pBuffer.get();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) |
                                    std::uint32_t{in[i + 2]};
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = kAlphabet[(group >> 6) & 0x3F];
        *out++ = kAlphabet[group & 0x3F];
    }
    const std::size_t rest = n - i;
    if (rest > 0) {
        // The missing bytes count as zero, so the unused low bits of the last
        // character are zero as the standard requires.
        std::uint32_t group = std::uint32_t{in[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{in[i + 1]} << 8;
        }
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    return m_pBuffer.get();
}

} // namespace tarnwick
