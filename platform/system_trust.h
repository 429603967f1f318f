#pragma once

namespace tarnwick::platform {

// Whether the system keeps its trusted certificates in a store of its own that
// libcurl reads itself (Windows' certificate store, through CURLSSLOPT_NATIVE_CA),
// rather than in the bundle file and folder OpenSSL loads (Linux).
bool SystemTrustIsNativeStore();

} // namespace tarnwick::platform
