// Reference results from OpenSSL, to compare our own codecs with.
#pragma once

#include <string>

namespace tarnwick::test {

std::string OpenSslMd5Hex(const std::string& bytes);
std::string OpenSslBase64(const std::string& bytes);

} // namespace tarnwick::test
