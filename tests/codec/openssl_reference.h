// Reference results from OpenSSL, to compare our own codecs with.
#pragma once

#include <string>

namespace tarnwick::test {

std::string OpenSslMd5Hex(const std::string& bytes);
std::string OpenSslBase64(const std::string& bytes);
// Decodes padded Base64 text; the result keeps no bytes for the "=" padding.
std::string OpenSslBase64Decode(const std::string& text);

} // namespace tarnwick::test
