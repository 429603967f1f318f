// The keychain on Windows: entries in the Credential Manager, stored, read back,
// replaced and removed, each under its "Tarnwick/<entry>" generic credential.
#include "app/system_keychain.h"
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace tarnwick {
namespace {

// An entry no other run uses, removed again whatever the test's outcome.
class KeychainEntry {
public:
    KeychainEntry() : m_name("test-entry-" + std::to_string(GetCurrentProcessId())) {}
    ~KeychainEntry() {
        std::string ignored;
        SystemKeychain().Remove(m_name, ignored);
    }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
};

TEST(SystemKeychainWindows, StoresReplacesAndRemovesAnEntry) {
    KeychainEntry entry;
    SystemKeychain keychain;
    std::string secret = "unchanged";
    std::string error;
    EXPECT_EQ(keychain.Read(entry.Name(), secret, error), Keychain::Answer::NotFound);
    EXPECT_EQ(secret, "unchanged");
    EXPECT_EQ(error, "");

    // Stored as UTF-8 bytes, so a secret beyond ASCII comes back byte for byte.
    const std::string first = "AIza-first-\xc3\xbc\xe2\x82\xac";
    ASSERT_TRUE(keychain.Write(entry.Name(), first, error)) << error;
    ASSERT_EQ(keychain.Read(entry.Name(), secret, error), Keychain::Answer::Found) << error;
    EXPECT_EQ(secret, first);

    // The Credential Manager's own name for it, which users see there.
    std::string direct;
    ASSERT_EQ(platform::ReadCredential("Tarnwick/" + entry.Name(), direct, error),
              platform::CredentialAnswer::Found);
    EXPECT_EQ(direct, first);

    ASSERT_TRUE(keychain.Write(entry.Name(), "second", error)) << error;
    ASSERT_EQ(keychain.Read(entry.Name(), secret, error), Keychain::Answer::Found);
    EXPECT_EQ(secret, "second");

    EXPECT_EQ(keychain.Remove(entry.Name(), error), Keychain::Answer::Found);
    EXPECT_EQ(keychain.Read(entry.Name(), secret, error), Keychain::Answer::NotFound);
    EXPECT_EQ(keychain.Remove(entry.Name(), error), Keychain::Answer::NotFound);
    EXPECT_EQ(error, "");
}

TEST(SystemKeychainWindows, HoldsSecretsUpToItsLimitAndRefusesLarger) {
    KeychainEntry entry;
    SystemKeychain keychain;
    std::string error;
    EXPECT_FALSE(keychain.Write(entry.Name(), std::string(3000, 'k'), error));
    EXPECT_NE(error.find("at most 2560 bytes"), std::string::npos) << error;
    std::string secret;
    EXPECT_EQ(keychain.Read(entry.Name(), secret, error), Keychain::Answer::NotFound);
    // The largest it holds is stored whole.
    const std::string largest(2560, 'k');
    ASSERT_TRUE(keychain.Write(entry.Name(), largest, error)) << error;
    ASSERT_EQ(keychain.Read(entry.Name(), secret, error), Keychain::Answer::Found);
    EXPECT_EQ(secret, largest);
}

} // namespace
} // namespace tarnwick
