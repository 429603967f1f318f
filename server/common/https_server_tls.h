// The TLS side of the companion programs' HTTPS server: loading the certificate and key
// and checking that they belong together, and seeing when a connection's handshake ends.
#pragma once

#include <string>

namespace tarnwick {

// The PEM certificate chain and unencrypted private key the server presents.
struct TlsIdentity {
    std::string cert;
    std::string key;
    std::string error; // empty when both were read and can be used together
};

// Reads both files (each within a size bound) and checks them with GnuTLS.
TlsIdentity LoadTlsIdentity(const std::string& certFile, const std::string& keyFile);

} // namespace tarnwick
