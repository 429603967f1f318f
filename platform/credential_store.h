#pragma once
// Windows only: the Windows Credential Manager's generic credentials, which hold
// the user's secrets on Windows (Linux keeps them in the Secret Service through
// QtKeychain, in app/system_keychain.cpp). A credential is stored for this user
// on this machine (CRED_PERSIST_LOCAL_MACHINE) under a target name such as
// "Tarnwick/api-key"; its secret is the text's UTF-8 bytes. Each call answers at
// once: the Credential Manager never prompts.

#include <string>
#include <string_view>

namespace tarnwick::platform {

enum class CredentialAnswer { Found, NotFound, Failed };

// The secret stored under `target`; Failed with `error` saying why it could not be
// read. Every copy of the secret but `secret` itself is wiped before returning.
CredentialAnswer ReadCredential(const std::string& target, std::string& secret, std::string& error);

// Stores `secret` under `target`, replacing what was there; false with `error`.
bool WriteCredential(const std::string& target, std::string_view secret, std::string& error);

// Removes `target`; NotFound when there was none.
CredentialAnswer DeleteCredential(const std::string& target, std::string& error);

// Overwrites `bytes` with zeros in a way the compiler does not drop.
void WipeBytes(void* bytes, std::size_t size);

} // namespace tarnwick::platform
