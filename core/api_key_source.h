// Where the user's own lookup key comes from. The key is a secret: a source reads
// it into memory and describes itself without it, so that nothing prints it. A
// key file is the only source today; the system keychain can be another one.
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
// neither readable nor writable by group or others.
class KeyFileSource : public ApiKeySource {
public:
    explicit KeyFileSource(std::string path) : m_path(std::move(path)) {}
    std::string Read(std::string& error) const override;
    std::string Describe() const override { return "set (file)"; }

private:
    std::string m_path;
};

// Why a key file with permission bits `mode` must not be used ("" when it may):
// "can be read by others (mode 0644); chmod 600 it".
std::string KeyFileModeProblem(std::uint32_t mode);

// The key's text from a key file's bytes: its one line, trimmed; "" with `error`
// when the file is empty or holds more than one line or a blank in the key.
std::string KeyFromFileText(const std::string& text, std::string& error);

// The source the settings name; nullptr when they name none.
std::unique_ptr<ApiKeySource> KeySourceFor(const std::string& apiKeyFile);

} // namespace tarnwick
