// A throw-away certificate authority for HTTPS tests on loopback, made once per
// test process with the openssl command-line tool.
#pragma once

#include <string>

namespace tarnwick::test {

struct TestPki {
    std::string folder;
    std::string caFile;      // PEM of the test CA
    std::string certFile;    // server certificate for localhost and 127.0.0.1, signed by the CA
    std::string keyFile;     // its private key
    std::string otherCaFile; // a second CA that signed nothing the servers use
    std::string wrongNameCertFile; // signed by the test CA, but for "other.invalid" only
    std::string wrongNameKeyFile;
};

// Made on first use (a few hundred milliseconds) and shared by every test of
// the process; the files are removed when the process ends.
const TestPki& GetTestPki();

} // namespace tarnwick::test
