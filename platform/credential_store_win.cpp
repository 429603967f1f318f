/*
 * Reads, stores and removes secrets as generic credentials. Each call widens the target name,
 * makes one system call and turns its error code into an answer, with a missing entry kept apart
 * from a real failure when reading or removing. Buffers that held a secret here are wiped before
 * they are released.
 */
#include "platform/credential_store.h"
#include "platform/win_path.h"

#include <windows.h>
// windows.h first: the headers below need its types.
#include <wincred.h>

namespace tarnwick::platform {
namespace {

// Windows' own text for `code`, trimmed: "Element not found. (1168)".
std::string SystemMessage(DWORD code) {
    // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence the
    // cast below. LocalFree must release it, and accepts the null left by a failed call.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    LocalFree(text);
    // System messages usually end in a full stop and a line break; both go, so 1168 reads "Element
    // not found (1168)".
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                             wide.back() == L'.')) {
        wide.pop_back();
    }
    std::string message = Utf8Of(wide);
    return (message.empty() ? "error" : message) + " (" + std::to_string(code) + ")";
}

std::string Failure(const char* what, DWORD code) {
    return std::string("the Windows Credential Manager ") + what + ": " + SystemMessage(code);
}

// The largest secret a generic credential holds since Windows 7 (mingw-w64's
// CRED_MAX_CREDENTIAL_BLOB_SIZE still gives the older 512).
constexpr std::size_t kMaxSecretBytes = 5 * 512;

} // namespace

void WipeBytes(void* bytes, std::size_t size) {
    if (bytes != nullptr && size > 0) {
        SecureZeroMemory(bytes, size);
    }
}

CredentialAnswer ReadCredential(const std::string& target, std::string& secret,
                                std::string& error) {
    const std::wstring name = WidePath(target);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        // Read the code before any other call can replace it.
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) {
            return CredentialAnswer::NotFound;
        }
        error = Failure("did not answer", code);
        return CredentialAnswer::Failed;
    }
    const auto* blob = reinterpret_cast<const char*>(credential->CredentialBlob);
    // An empty secret may come back as a null blob, which must not reach assign as a pointer.
    secret.assign(blob == nullptr ? "" : blob,
                  blob == nullptr ? 0 : credential->CredentialBlobSize);
    // The wipe must come before CredFree, after which this memory is no longer ours to touch.
    WipeBytes(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return CredentialAnswer::Found;
}

bool WriteCredential(const std::string& target, std::string_view secret, std::string& error) {
    // The limit is 5 * 512 = 2560 bytes, checked before the secret is copied.
    if (secret.size() > kMaxSecretBytes) {
        error = "the Windows Credential Manager holds at most " + std::to_string(kMaxSecretBytes) +
                " bytes a secret";
        return false;
    }
    // The credential below holds bare pointers into name, user and bytes, so all three must
    // outlive CredWriteW.
    std::wstring name = WidePath(target);
    std::wstring user = L"Tarnwick";
    // CredWriteW takes a non-const blob; this copy is wiped once it is stored.
    std::string bytes(secret);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(bytes.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool stored = CredWriteW(&credential, 0) != FALSE;
    // Taken before the wipe and the message building, either of which could change the last error.
    const DWORD code = stored ? 0 : GetLastError();
    WipeBytes(bytes.data(), bytes.size());
    if (!stored) {
        error = Failure("did not store it", code);
    }
    return stored;
}

// Found here means that the entry existed and has now been removed.
CredentialAnswer DeleteCredential(const std::string& target, std::string& error) {
    const std::wstring name = WidePath(target);
    if (CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) {
        return CredentialAnswer::Found;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) {
        return CredentialAnswer::NotFound;
    }
    error = Failure("did not remove it", code);
    return CredentialAnswer::Failed;
}

} // namespace tarnwick::platform
