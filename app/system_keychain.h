// The system's keychain. On Linux, the Secret Service through QtKeychain
// (system_keychain.cpp): its jobs are asynchronous, so each call here runs one job
// in a local event loop of the calling thread, bounded so that a keychain that
// never answers ends the call, and needs a QCoreApplication. On Windows, the
// Credential Manager through platform/credential_store.h (system_keychain_win.cpp),
// which answers at once.
#pragma once

#include "core/api_key_source.h"

#include <chrono>

namespace tarnwick {

class SystemKeychain : public Keychain {
public:
    // `patience` bounds one call; an unlock prompt the user answers counts in it.
    explicit SystemKeychain(std::chrono::milliseconds patience = std::chrono::seconds(30))
        : m_patience(patience) {}

    Answer Read(const std::string& entry, std::string& secret, std::string& error) override;
    bool Write(const std::string& entry, const std::string& secret, std::string& error) override;
    Answer Remove(const std::string& entry, std::string& error) override;

private:
    std::chrono::milliseconds m_patience;
};

} // namespace tarnwick
