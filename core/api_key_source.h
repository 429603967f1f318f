// Where the user's own lookup key (and the proxy's credentials) come from: the
// system's keychain, or a key file the user names. A secret is read into memory
// and described without it, so that nothing prints it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick {

class ApiKeySource {
public:
    virtual ~ApiKeySource() = default;
    // The key, or "" with `error` saying why it cannot be had (never the key itself).
    virtual std::string Read(std::string& error) const = 0;
    // How --print-settings shows the key: "set (file)", never the key.
    virtual std::string Describe() const = 0;
};

// A file of one line, the key, with blanks around it trimmed. The file must be
// neither readable nor writable by others: by group or others' permission bits on
// Linux, by any ACE of its access list on Windows (platform/file_privacy.h).
class KeyFileSource : public ApiKeySource {
public:
    explicit KeyFileSource(std::string path) : m_path(std::move(path)) {}
    std::string Read(std::string& error) const override;
    std::string Describe() const override { return "set (file)"; }

private:
    std::string m_path;
};

// The key's text from a key file's bytes: its one line, trimmed; "" with `error`
// when the file is empty or holds more than one line or a blank in the key.
std::string KeyFromFileText(const std::string& text, std::string& error);

// The source the settings name; nullptr when they name none.
std::unique_ptr<ApiKeySource> KeySourceFor(const std::string& apiKeyFile);

// The system's keychain as the key sources see it: each call blocks until the
// keychain answers (or a bound passes) and may be made on any thread that may wait.
class Keychain {
public:
    enum class Answer { Found, NotFound, Unavailable };
    virtual ~Keychain() = default;
    // The secret stored under `entry`; Unavailable with `error` when no keychain answers.
    virtual Answer Read(const std::string& entry, std::string& secret, std::string& error) = 0;
    // False with `error` when it could not be stored.
    virtual bool Write(const std::string& entry, const std::string& secret, std::string& error) = 0;
    // Removes `entry`; NotFound when there was none, Unavailable with `error`.
    virtual Answer Remove(const std::string& entry, std::string& error) = 0;
};

// The keychain's entries (under the service name "Tarnwick").
inline constexpr char kKeychainApiKeyEntry[] = "api-key";
inline constexpr char kKeychainProxyEntry[] = "proxy-credentials";

// Where a secret was found.
enum class SecretOrigin { None, Keychain, File };

struct SecretChoice {
    SecretOrigin origin = SecretOrigin::None;
    std::string secret; // "" unless read
    std::string error;  // why the chosen source gave nothing ("" when it did, or none is set)
};

// The secret from the first source that has one: a file named for this run only
// (`fileForThisRun`, the command line's), then the keychain's `entry`, then the
// settings file's `storedFile`. A keychain that does not answer, or holds no such
// entry, is passed over. With `readFile` false a chosen file is named, not read.
// `keychain` may be null (no keychain at all).
SecretChoice ChooseSecret(Keychain* keychain, const std::string& entry,
                          const std::string& fileForThisRun, const std::string& storedFile,
                          bool readFile);

// How --print-settings shows it: "set (keychain)", "set (file)" or "not set".
std::string DescribeSecret(SecretOrigin origin);

} // namespace tarnwick
