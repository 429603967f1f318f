/*
 * Stores a secret in the system's keychain or removes it from there. RunSecretCommand treats an
 * action other than ForgetSecret as a store: it first gets the secret from standard input or a key
 * file, and touches the keychain only when that gave a non-empty one. Failures print one line to
 * err and return 2.
 */
#include "app/secret_commands.h"

#include <string>

namespace tarnwick {
namespace {

// More than a key or a user:password would ever need.
constexpr std::size_t kMaxSecretBytes = 4096;

// The secret from standard input: its one line, trimmed; "" with `error`.
std::string ReadSecretFromInput(std::FILE* input, std::string& error) {
    std::string text;
    char buffer[512];
    // Reading ends once the limit is passed, so endless input cannot fill memory: at most 4096 +
    // 512 = 4608 bytes are held. Exactly 4096 bytes are still accepted.
    while (text.size() <= kMaxSecretBytes) {
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, input);
        if (count == 0) {
            break;
        }
        text.append(buffer, count);
    }
    // fread returns 0 both at the end and on an error; without this test, a partly read secret
    // could be stored.
    if (std::ferror(input) != 0) {
        error = "standard input could not be read";
        return {};
    }
    if (text.size() > kMaxSecretBytes) {
        error = "standard input holds too much to be one secret";
        return {};
    }
    std::string why;
    std::string secret = KeyFromFileText(text, why);
    if (secret.empty()) {
        error = "standard input " + why;
    }
    return secret;
}

} // namespace

int RunSecretCommand(CommandLine::Action action, const SecretCommand& command, Keychain& keychain,
                     std::FILE* input, std::FILE* out, std::FILE* err) {
    const auto fail = [err](const std::string& text) {
        std::fprintf(err, "tarnwick: %s\n", text.c_str());
        return 2;
    };
    std::string error;
    if (action == CommandLine::Action::ForgetSecret) {
        switch (keychain.Remove(command.entry, error)) {
        case Keychain::Answer::Found:
            std::fprintf(out, "%s is removed from the system's keychain\n", command.what.c_str());
            return 0;
        // Nothing to remove still counts as success.
        case Keychain::Answer::NotFound:
            // Drops four characters, the length of a leading "the ", to follow "no". A text
            // shorter than four would make substr throw.
            std::fprintf(out, "the system's keychain holds no %s\n",
                         command.what.substr(4).c_str());
            return 0;
        case Keychain::Answer::Unavailable:
            break;
        }
        return fail("cannot remove " + command.what + ": " + error);
    }
    const std::string secret = command.source == "-" ? ReadSecretFromInput(input, error)
                                                     : KeyFileSource(command.source).Read(error);
    if (secret.empty()) {
        return fail("cannot store " + command.what + ": " + error);
    }
    if (!keychain.Write(command.entry, secret, error)) {
        return fail("cannot store " + command.what + ": " + error +
                    "; name a key file (mode 600) in the settings instead");
    }
    std::fprintf(out, "%s is stored in the system's keychain\n", command.what.c_str());
    return 0;
}

} // namespace tarnwick
