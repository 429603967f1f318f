#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Standard Base64 (RFC 4648 section 4) with padding, no line breaks.
// The coder owns one buffer that every Encode resizes to exactly
// 4 * (count / 3) + 5 zero-filled bytes, so the text is always terminated.
class CBase64Coder {
public:
    CBase64Coder();
    virtual ~CBase64Coder();

    CBase64Coder(const CBase64Coder&) = delete;
    CBase64Coder& operator=(const CBase64Coder&) = delete;

    // Returns the zero-terminated text, 4 * ceil(count / 3) characters. It stays
    // valid until the next Encode on this coder or the coder's destruction.
    // A negative count encodes nothing.
    const char* Encode(const void* input, std::int32_t count);

    // Size in bytes of the buffer behind the last returned text (0 before the first Encode).
    std::size_t BufferSize() const { return m_nBufferSize; }

private:
    std::unique_ptr<char[]> m_pBuffer;
    std::size_t m_nBufferSize = 0;
};

// Strict decoding of standard padded Base64 (RFC 4648 section 4): the length is a
// multiple of four, every character is from the standard alphabet, "=" appears only
// as one or two final padding characters, and the bits that padding leaves over are
// zero. Anything else, including white space and line breaks, gives no result, so
// every accepted text has exactly one encoding.
std::optional<std::string> DecodeBase64Strict(std::string_view text);

} // namespace tarnwick
