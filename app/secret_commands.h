// --store-key, --forget-key, --store-proxy-credentials and --forget-proxy-credentials:
// a secret put in, or taken out of, the system's keychain. The secret is read from a
// file (mode-checked like a key file) or from standard input, never from the command
// line, and no message holds it.
#pragma once

#include "app/command_line.h"
#include "core/api_key_source.h"

#include <cstdio>

namespace tarnwick {

// Does `command` with `keychain`, reading a "-" source from `input`; prints what
// happened to `out` (success) or `err` (the reason). 0 on success, 2 when the secret
// cannot be read or the keychain does not take it.
int RunSecretCommand(CommandLine::Action action, const SecretCommand& command, Keychain& keychain,
                     std::FILE* input, std::FILE* out, std::FILE* err);

} // namespace tarnwick
