// The system keychain on Windows: the Credential Manager's generic credentials,
// one for each entry, named "Tarnwick/<entry>". Its calls answer at once, so the
// patience bound and the event loop that QtKeychain needs on Linux play no part.
#include "app/system_keychain.h"
#include "platform/credential_store.h"

namespace tarnwick {
namespace {

std::string TargetName(const std::string& entry) {
    return "Tarnwick/" + entry;
}

Keychain::Answer AnswerOf(platform::CredentialAnswer answer) {
    switch (answer) {
    case platform::CredentialAnswer::Found:
        return Keychain::Answer::Found;
    case platform::CredentialAnswer::NotFound:
        return Keychain::Answer::NotFound;
    case platform::CredentialAnswer::Failed:
        break;
    }
    return Keychain::Answer::Unavailable;
}

} // namespace

Keychain::Answer SystemKeychain::Read(const std::string& entry, std::string& secret,
                                      std::string& error) {
    return AnswerOf(platform::ReadCredential(TargetName(entry), secret, error));
}

bool SystemKeychain::Write(const std::string& entry, const std::string& secret,
                           std::string& error) {
    return platform::WriteCredential(TargetName(entry), secret, error);
}

Keychain::Answer SystemKeychain::Remove(const std::string& entry, std::string& error) {
    return AnswerOf(platform::DeleteCredential(TargetName(entry), error));
}

} // namespace tarnwick
