// A file's privacy by its access list: any ACE that lets a trustee other than the
// file's owner, this user, SYSTEM or the Administrators read or write the file
// makes it shared. Deny ACEs are not weighed against the grants: a file that only a
// deny ACE keeps private is still called shared, which refuses a key file rather
// than trusting one wrongly.
#include "platform/file_privacy.h"
#include "platform/win_path.h"

#include <windows.h>
// windows.h first: the headers below need its types.
#include <aclapi.h>
#include <sddl.h>
#include <vector>

namespace tarnwick::platform {
namespace {

constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
// Rights to change the file, or to change who may use it (and so to read it later).
constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER;

const char kFix[] = "allow only your own account in its Properties, Security";

// A well-known SID, in storage of its own.
std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    std::vector<BYTE> sid(size);
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
        sid.clear();
    }
    return sid;
}

// The SID of the user this process runs as.
std::vector<BYTE> CurrentUserSid() {
    std::vector<BYTE> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return sid;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

// "Everyone", "BUILTIN\Users", "HOST\bob", or the SID's text when it has no name.
std::string TrusteeName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        const std::wstring full = domainSize > 0 && use != SidTypeWellKnownGroup
                                      ? std::wstring(domain) + L"\\" + std::wstring(name)
                                      : std::wstring(name);
        return Utf8Of(full);
    }
    wchar_t* text = nullptr;
    std::string result = "an unknown account";
    if (ConvertSidToStringSidW(sid, &text)) {
        result = Utf8Of(text);
        LocalFree(text);
    }
    return result;
}

} // namespace

std::string OthersAccessProblem(const std::string& path, const FileStatus& /*status*/) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = WidePath(path);
    const DWORD code = GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) {
        return "cannot be shown to be private: its access list cannot be read (error " +
               std::to_string(code) + ")";
    }
    if (dacl == nullptr) {
        LocalFree(descriptor);
        return std::string("can be read by others (it has no access list, so everyone may read "
                           "it); ") +
               kFix;
    }
    const std::vector<BYTE> trusted[] = {WellKnownSid(WinLocalSystemSid),
                                         WellKnownSid(WinBuiltinAdministratorsSid),
                                         CurrentUserSid()};
    const auto isTrusted = [&](PSID sid) {
        if (owner != nullptr && EqualSid(sid, owner)) {
            return true;
        }
        for (const std::vector<BYTE>& one : trusted) {
            if (!one.empty() && EqualSid(sid, const_cast<BYTE*>(one.data()))) {
                return true;
            }
        }
        return false;
    };
    std::string reader;
    std::string writer;
    for (DWORD i = 0; i < dacl->AceCount && reader.empty(); ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Inherit-only ACEs apply to a folder's children, not to the object itself.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 ||
            (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
             header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)) {
            continue;
        }
        // The callback ACE begins as the plain one does: header, mask, SID.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = &allowed->SidStart;
        if (isTrusted(sid)) {
            continue;
        }
        if ((allowed->Mask & kReadRights) != 0) {
            reader = TrusteeName(sid);
        } else if ((allowed->Mask & kWriteRights) != 0 && writer.empty()) {
            writer = TrusteeName(sid);
        }
    }
    LocalFree(descriptor);
    if (!reader.empty()) {
        return "can be read by others (" + reader + " may read it); " + kFix;
    }
    if (!writer.empty()) {
        return "can be written by others (" + writer + " may change it); " + kFix;
    }
    return {};
}

} // namespace tarnwick::platform
