// The program's settings, fixed when it is built. The window takes them as a
// value so that tests can point it at servers on ephemeral ports.
#pragma once

#include <array>
#include <string>
#include <tarnwick/build_settings.h>

namespace tarnwick {

struct Settings {
    std::string safeBrowsingHost = built_in::kSafeBrowsingHost;
    std::string serviceHost = built_in::kServiceHost;
    std::string website = built_in::kWebsite;
    std::string caFile = built_in::kCaFile;
    std::array<int, 10> signaturePositions = built_in::kSignaturePositions;
    // Folder under which result folders are made; empty means the program's own
    // folder (with the per-user data folder as the fallback when it is not writable).
    std::string resultBaseFolder;
};

} // namespace tarnwick
