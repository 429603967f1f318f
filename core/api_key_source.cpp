/*
 * Finds a secret and reports failures as text that names the file and the reason, not the
 * contents. ChooseSecret sets the order of the sources and, for a file, uses a KeyFileSource,
 * whose Read checks and reads the file and hands the bytes to KeyFromFileText. A named file
 * settles the choice: if it fails, its error is returned and no later source is tried.
 */
#include "core/api_key_source.h"

#include "platform/file.h"
#include "platform/file_privacy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarnwick {
namespace {

// A key is far shorter; a larger file is not a key file.
constexpr std::int64_t kMaxKeyFileBytes = 4096;

} // namespace

// The error is only the end of a sentence; Read puts "key file" and the path in front of it.
std::string KeyFromFileText(const std::string& text, std::string& error) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    const std::string key = text.substr(begin, end - begin);
    if (key.empty()) {
        error = "is empty";
        return {};
    }
    // The ends are trimmed by now, so a blank found here lies inside the key: "ab\ncd\n" is
    // refused, "ab\n" is not. The cast keeps bytes from 0x80 up from counting as control
    // characters where char is signed.
    for (const char c : key) {
        if (isBlank(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            error = "must hold the key alone, on one line";
            return {};
        }
    }
    return key;
}

std::string KeyFileSource::Read(std::string& error) const {
    const std::string name = "key file " + m_path;
    // A blocking open of a named pipe could wait for a writer and never reach the check of the
    // file's kind.
    platform::File file = platform::File::Open(m_path, platform::OpenMode::ReadNonBlocking);
    if (!file.IsOpen()) {
        error = name + ": " + std::strerror(errno);
        return {};
    }
    // Asked of the open file rather than the path, so kind and size belong to the file that is
    // then read.
    const std::optional<platform::FileStatus> info = file.Status();
    std::string text;
    if (!info) {
        error = name + ": " + std::strerror(errno);
    } else if (info->kind != platform::FileKind::Regular) {
        error = name + " is not a file";
    } else if (const std::string problem = platform::OthersAccessProblem(m_path, *info);
               !problem.empty()) {
        error = name + " " + problem;
    } else if (info->size > kMaxKeyFileBytes) {
        error = name + " is too large to be a key file";
    } else {
        char buffer[kMaxKeyFileBytes + 1];
        const std::int64_t count = file.Read(buffer, sizeof buffer);
        if (count < 0) {
            error = name + ": " + std::strerror(errno);
        } else {
            text.assign(buffer, static_cast<size_t>(count));
        }
    }
    // The branches above only record an error, so that all of them come through this one close.
    file.Close();
    // A non-empty error is the sign of failure, so the caller must pass in an empty string;
    // ChooseSecret does so with a fresh SecretChoice.
    if (!error.empty()) {
        return {};
    }
    std::string why;
    std::string key = KeyFromFileText(text, why);
    if (key.empty()) {
        error = name + " " + why;
    }
    return key;
}

std::unique_ptr<ApiKeySource> KeySourceFor(const std::string& apiKeyFile) {
    if (apiKeyFile.empty()) {
        return nullptr;
    }
    return std::make_unique<KeyFileSource>(apiKeyFile);
}

SecretChoice ChooseSecret(Keychain* keychain, const std::string& entry,
                          const std::string& fileForThisRun, const std::string& storedFile,
                          bool readFile) {
    SecretChoice choice;
    const auto fromFile = [&](const std::string& path) {
        // The origin is set before reading and stays File when the read fails, with the reason in
        // choice.error. Without readFile both secret and error stay empty.
        choice.origin = SecretOrigin::File;
        if (readFile) {
            choice.secret = KeyFileSource(path).Read(choice.error);
        }
        return choice;
    };
    if (!fileForThisRun.empty()) {
        return fromFile(fileForThisRun);
    }
    if (keychain != nullptr) {
        std::string secret;
        std::string ignored; // an unanswered keychain is passed over for the file
        // An entry that is found but empty counts as absent. The keychain is read even when
        // readFile is false, because only its answer tells whether it or the stored file is the
        // origin.
        if (keychain->Read(entry, secret, ignored) == Keychain::Answer::Found && !secret.empty()) {
            choice.origin = SecretOrigin::Keychain;
            choice.secret = std::move(secret);
            return choice;
        }
    }
    if (!storedFile.empty()) {
        return fromFile(storedFile);
    }
    // No source had a secret: the origin is still None and the error is empty, so a missing secret
    // is not reported as a failure.
    return choice;
}

std::string DescribeSecret(SecretOrigin origin) {
    switch (origin) {
    case SecretOrigin::Keychain:
        return "set (keychain)";
    case SecretOrigin::File:
        return "set (file)";
    case SecretOrigin::None:
        break;
    }
    return "not set";
}

} // namespace tarnwick
