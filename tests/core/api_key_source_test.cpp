// Which source a secret comes from: a file named for this run, the keychain, the
// settings' file, with a keychain that does not answer passed over.
#include "core/api_key_source.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <map>

namespace tarnwick {
namespace {

// A keychain in memory, or one that never answers.
class FakeKeychain : public Keychain {
public:
    explicit FakeKeychain(bool answers) : m_answers(answers) {}
    // A keychain that does not answer says so before the lookup, even for an entry it holds.
    // `secret` is written only when the entry is found, and `error` only when there is no answer.
    Answer Read(const std::string& entry, std::string& secret, std::string& error) override {
        ++reads;
        if (!m_answers) {
            error = "no keychain";
            return Answer::Unavailable;
        }
        const auto found = entries.find(entry);
        if (found == entries.end()) {
            return Answer::NotFound;
        }
        secret = found->second;
        return Answer::Found;
    }
    bool Write(const std::string& entry, const std::string& secret, std::string&) override {
        entries[entry] = secret;
        return m_answers;
    }
    Answer Remove(const std::string& entry, std::string&) override {
        // Erasing by key returns the number of entries removed, 0 or 1, which tells the two
        // answers apart.
        return entries.erase(entry) > 0 ? Answer::Found : Answer::NotFound;
    }

    // Open to the test, which fills it without going through `Write`.
    std::map<std::string, std::string> entries;
    int reads = 0;

private:
    bool m_answers;
};

TEST(SecretChoice, TakesTheRunsFileThenTheKeychainThenTheSettingsFile) {
    test::TempFolder folder;
    // The expected secrets lack the line break written here, so reading a key file has to drop it.
    const std::string runFile = folder.Write("run.key", "run-key\n");
    const std::string storedFile = folder.Write("stored.key", "stored-key\n");
    const std::string openFile = folder.Write("open.key", "open-key\n");
    ASSERT_EQ(test::SetFileMode(runFile, 0600), test::FileMode::Set);
    ASSERT_EQ(test::SetFileMode(storedFile, 0600), test::FileMode::Set);
    // 0604 lets others read the file, on top of the owner's read and write; the last case is
    // refused for that bit.
    ASSERT_EQ(test::SetFileMode(openFile, 0604), test::FileMode::Set);
    FakeKeychain holding(true);
    holding.entries[kKeychainApiKeyEntry] = "keychain-key";
    FakeKeychain empty(true);
    empty.entries[kKeychainProxyEntry] = "user:pw"; // another entry is not the key
    FakeKeychain silent(false);
    struct Case {
        const char* name;
        // Null stands for a run with no keychain, which must end like one that does not answer.
        Keychain* keychain;
        std::string runFile;
        std::string storedFile;
        // Names the source that was settled on, even when it failed: the refused file still gives
        // `File`, with no secret and an error.
        SecretOrigin origin;
        std::string secret;
        // Part of the expected message; empty means that there must be no error, as when a silent
        // keychain is passed over.
        std::string errorHas;
    } cases[] = {
        {"the run's file wins", &holding, runFile, storedFile, SecretOrigin::File, "run-key", ""},
        {"keychain over the settings' file", &holding, "", storedFile, SecretOrigin::Keychain,
         "keychain-key", ""},
        {"no entry: the settings' file", &empty, "", storedFile, SecretOrigin::File, "stored-key",
         ""},
        {"no keychain answers: the settings' file", &silent, "", storedFile, SecretOrigin::File,
         "stored-key", ""},
        {"no keychain at all", nullptr, "", storedFile, SecretOrigin::File, "stored-key", ""},
        {"nothing anywhere", &silent, "", "", SecretOrigin::None, "", ""},
        // A file others can read is refused, not passed over for another source.
        {"open file refused", &holding, openFile, "", SecretOrigin::File, "", "can be read by"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument asks for the secret itself, not just where it would come from.
        const SecretChoice choice =
            ChooseSecret(c.keychain, kKeychainApiKeyEntry, c.runFile, c.storedFile, true);
        EXPECT_EQ(choice.origin, c.origin);
        EXPECT_EQ(choice.secret, c.secret);
        if (c.errorHas.empty()) {
            EXPECT_EQ(choice.error, "");
        } else {
            EXPECT_NE(choice.error.find(c.errorHas), std::string::npos) << choice.error;
            // The message must not quote the key that the refused file holds.
            EXPECT_EQ(choice.error.find("open-key"), std::string::npos);
        }
    }
    // Describing without reading names the file and leaves it unread.
    const SecretChoice named = ChooseSecret(&empty, kKeychainApiKeyEntry, "", openFile, false);
    EXPECT_EQ(DescribeSecret(named.origin), "set (file)");
    EXPECT_EQ(named.secret, "");
    // The table refuses this same file when it is to be read, so the check of its mode belongs to
    // reading.
    EXPECT_EQ(named.error, "");
    EXPECT_EQ(DescribeSecret(SecretOrigin::Keychain), "set (keychain)");
    EXPECT_EQ(DescribeSecret(SecretOrigin::None), "not set");
}

} // namespace
} // namespace tarnwick
