// A throw-away certificate authority and a server certificate for 127.0.0.1,
// made with the openssl command-line tool, so that the benchmarks measure
// real TLS on loopback with certificate checks switched on.
#pragma once

#include <optional>
#include <string>

namespace tarnwick::bench {

struct BenchPki {
    std::string caFile;   // PEM of the CA, for the client's trust
    std::string certFile; // server certificate for 127.0.0.1 and localhost
    std::string keyFile;  // its private key
};

// Writes the files into `folder` (which must exist). Empty, with `error` set,
// when openssl is missing or one of its steps fails.
std::optional<BenchPki> MakeBenchPki(const std::string& folder, std::string& error);

} // namespace tarnwick::bench
