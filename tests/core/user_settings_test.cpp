// The settings file's parsing and writing, the checks on each setting's value, and
// the key file's rules.
#include "core/api_key_source.h"
#include "core/user_settings.h"
#include "test_files.h"

#include <QSettings>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(IniText, DamagedLinesAreNamed) {
    struct Case {
        const char* text;
        int line; // 0: well formed
    } cases[] = {
        {"; comment\n# another\n\n[General]\napi=v5\n", 0},
        {"api = \"v5\"\r\nthreads=4\r\n", 0},
        {"api=v5\nthis line has no equals sign\n", 2},
        {"[General\napi=v5\n", 1},
        {"api=v5\n\n[General]\napi=v4\n", 4}, // the General section is one, headed or not
        {"api=\"v5\n", 1},                    // unclosed quote
        {"api=\"v5\" trailing\n", 1},
        {"=v5\n", 1},
        {"[Other]\napi=v5\n[General]\napi=v4\n", 0}, // the same name in another section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const IniParseResult parsed = ParseIniText(c.text);
        EXPECT_EQ(parsed.errorLine, c.line) << parsed.error;
        EXPECT_EQ(parsed.error.empty(), c.line == 0);
    }
}

TEST(IniText, OnlyTheGeneralSectionIsRead) {
    const IniParseResult parsed =
        ParseIniText("top=1\n[Window]\nsize=3\n[General]\nquoted = \"a \\\"b\\\" ; c\"\n");
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].key, "top");
    EXPECT_EQ(parsed.entries[1].value, "a \"b\" ; c");
    EXPECT_EQ(parsed.entries[1].line, 5);
}

TEST(IniText, SettingAValueKeepsEveryOtherLine) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"replaced in place", "; mine\n[General]\napi=v4\nfuture=x\n",
         "; mine\n[General]\napi=v5\nfuture=x\n"},
        {"added to the section", "[General]\nfuture=x\n[Window]\nw=1\n",
         "[General]\nfuture=x\napi=v5\n[Window]\nw=1\n"},
        {"a new section first", "[Window]\nw=1\n", "[General]\napi=v5\n[Window]\nw=1\n"},
        {"an empty file", "", "[General]\napi=v5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetIniValue(c.before, "api", "v5"), c.after);
    }
}

TEST(Settings, ValuesAreCheckedBeforeTheyAreTaken) {
    test::TempFolder folder;
    const std::string pem = folder.Write("ca.pem", "x");
    struct Case {
        const char* name;
        const char* value;
        const char* errorHas; // "" when taken
    } cases[] = {
        {"threads", "1", ""},
        {"threads", "16", ""},
        {"threads", "0", "from 1 to 16"},
        {"threads", "17", "from 1 to 16"},
        {"threads", "4x", "from 1 to 16"},
        {"threads", "", "from 1 to 16"},
        {"api", "v5-local", ""},
        {"api", "v6", "v4, v5, v5-local, webrisk or webrisk-local"},
        {"webRiskCallsPerMinute", "6000", ""},
        {"webRiskExtendedCoverage", "yes", ""},
        {"webRiskCallsPerMinute", "0", "from 1 to 1000000"},
        {"webRiskCallsPerMinute", "6k", "from 1 to 1000000"},
        {"webRiskExtendedCoverage", "1", "yes or no"},
        {"webRiskCallsThisMonth", "0", ""},
        {"webRiskCallsThisMonth", "999999999999999", ""},
        {"webRiskCallsThisMonth", "1000000000000000", "from 0 to 999999999999999"},
        {"webRiskCallsThisMonth", "-1", "from 0 to 999999999999999"},
        {"webRiskCallsThisMonth", "", "from 0 to 999999999999999"},
        {"webRiskMaxCalls", "1", ""},
        {"webRiskMaxCalls", "0", "from 1 to 999999999999999"},
        {"webRiskMaxCalls", "10k", "from 1 to 999999999999999"},
        {"webRiskMaxCalls", " 5", "from 1 to 999999999999999"},
        {"lookupSource", "own-key", ""},
        {"lookupSource", "google", "maker or own-key"},
        {"lookupUrl", "https://127.0.0.1:8443/", ""},
        {"lookupUrl", "http://safebrowsing.googleapis.com", "https://"},
        {"lookupUrl", "https://host/v4/path", "nothing after it"},
        {"lookupUrl", "https://user@host", "nothing after it"},
        {"lookupUrl", "https://host:99999", "port"},
        {"lookupUrl", "https://host:", "port"},
        {"serviceUrl", "https://[::1]:443", ""},
        {"caFile", pem.c_str(), ""},
        {"caFile", "/nonexistent/ca.pem", "is not a file"},
        {"serviceCa", "/", "is not a file"},
        {"apiKeyFile", "", "empty name"},
        {"resultsFolder", "/tmp/results", ""},
        {"apiKey", "AIza...", "is not a setting"}, // the key never comes from the file
        {"proxy", "system", ""},
        {"proxy", "none", ""},
        {"proxy", "http://127.0.0.1:3128", ""},
        {"proxy", "socks5h://proxy.example:1080/", ""},
        {"proxy", "https://proxy.example", ""},
        {"proxy", "socks4://proxy.example:1080", "socks5h://"},
        {"proxy", "proxy.example:3128", "socks5h://"},
        {"proxy", "http://", "socks5h://"},
        {"proxy", "http://proxy.example:3128/path", "socks5h://"},
        {"proxy", "http://user:secret@proxy.example:3128", "keychain"}, // never in the file
        {"proxyCredentialsFile", "", "empty name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Settings settings;
        const std::string error = ApplySetting(settings, c.name, c.value);
        if (std::string(c.errorHas).empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
        }
    }
    Settings settings;
    ASSERT_EQ(ApplySetting(settings, "lookupUrl", "https://127.0.0.1:8443/"), "");
    EXPECT_EQ(settings.safeBrowsingHost, "127.0.0.1:8443");
}

TEST(Settings, TheLookupSourceFollowsTheKeyFileAndTheBuild) {
    Settings settings;
    settings.serviceHost = "maker.example";
    EXPECT_EQ(EffectiveLookupSource(settings), LookupSource::Maker);
    settings.apiKeyFile = "key";
    EXPECT_EQ(EffectiveLookupSource(settings), LookupSource::OwnKey);
    settings.lookupSource = LookupSource::Maker;
    EXPECT_EQ(EffectiveLookupSource(settings), LookupSource::Maker);
    Settings noMaker;
    noMaker.serviceHost = "";
    EXPECT_EQ(EffectiveLookupSource(noMaker), LookupSource::OwnKey);
}

TEST(SettingsStore, RefusesADamagedFileWithItsLineAndLeavesItAlone) {
    test::TempFolder folder;
    const std::string damaged = "[General]\napi=v5\nthreads=99\n";
    const std::string path = folder.Write("tarnwick.conf", damaged);
    SettingsStore store(path);
    EXPECT_FALSE(store.Load());
    EXPECT_NE(store.Error().find(path + ", line 3"), std::string::npos) << store.Error();
    EXPECT_EQ(test::ReadFileBytes(path), damaged);

    const std::string garbled = folder.Write("other.conf", "api=v5\n\x01\x02 garbage\n");
    SettingsStore other(garbled);
    EXPECT_FALSE(other.Load());
    EXPECT_NE(other.Error().find("at line 2"), std::string::npos) << other.Error();
}

TEST(SettingsStore, WritesBackKeepingUnknownKeysAndQSettingsReadsIt) {
    test::TempFolder folder;
    const std::string path = folder.Write(
        "tarnwick.conf", "; my notes\n[General]\nfutureKey=kept\napi=v4\n[Window]\ngeometry=1\n");
    SettingsStore store(path);
    ASSERT_TRUE(store.Load()) << store.Error();
    EXPECT_EQ(store.Values().at("api"), "v4");
    EXPECT_FALSE(store.Set("threads", "40"));
    ASSERT_TRUE(store.Set("api", "v5-local"));
    ASSERT_TRUE(store.Set("resultsFolder", "/tmp/a; b"));
    ASSERT_TRUE(store.Save()) << store.Error();

    const std::string text = test::ReadFileBytes(path);
    EXPECT_NE(text.find("; my notes\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("threads"), std::string::npos) << text;
    QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
    EXPECT_EQ(qt.value("futureKey").toString(), "kept");
    EXPECT_EQ(qt.value("api").toString(), "v5-local");
    EXPECT_EQ(qt.value("resultsFolder").toString(), "/tmp/a; b");
    EXPECT_EQ(qt.value("Window/geometry").toString(), "1");

    SettingsStore again(path);
    ASSERT_TRUE(again.Load()) << again.Error();
    EXPECT_EQ(again.Values().at("resultsFolder"), "/tmp/a; b");
}

TEST(SettingsStore, SavesIntoAFolderItMakes) {
    test::TempFolder folder;
    SettingsStore store(folder.Path("new/Tarnwick/tarnwick.conf"));
    ASSERT_TRUE(store.Load());
    ASSERT_TRUE(store.Set("threads", "8"));
    ASSERT_TRUE(store.Save()) << store.Error();
    EXPECT_EQ(test::ReadFileBytes(store.Path()), "[General]\nthreads=8\n");
}

TEST(KeyFile, OnlyAPrivateFileOfOneKeyIsTaken) {
    test::TempFolder folder;
    struct Case {
        const char* name;
        const char* bytes; // nullptr: no file
        unsigned mode;
        const char* key;             // "" when refused
        const char* errorHas;        // when refused
        const char* windowsErrorHas; // when it differs on Windows, where ACEs say who
    } cases[] = {
        {"private", "  AIzaKey_1-x \r\n", 0600, "AIzaKey_1-x", "", nullptr},
        {"owner read only", "AIzaKey\n", 0400, "AIzaKey", "", nullptr},
        {"readable by others", "AIzaKey\n", 0604, "",
         "can be read by others (mode 0604); chmod 600",
         "can be read by others (Everyone may read it)"},
        {"group readable", "AIzaKey\n", 0640, "", "can be read by others (mode 0640)",
         "can be read by others (BUILTIN\\Users may read it)"},
        {"group writable", "AIzaKey\n", 0620, "", "can be written by others (mode 0620)",
         "can be written by others (BUILTIN\\Users may change it)"},
        {"missing", nullptr, 0600, "", "No such file", nullptr},
        {"empty", "", 0600, "", "is empty", nullptr},
        {"blank", " \n\n", 0600, "", "is empty", nullptr},
        {"two lines", "AIzaKey\nsecond\n", 0600, "", "one line", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        const std::string errorHas = c.windowsErrorHas != nullptr ? c.windowsErrorHas : c.errorHas;
#else
        const std::string errorHas = c.errorHas;
#endif
        std::string path = folder.Path(std::string(c.name) + ".key");
        if (c.bytes != nullptr) {
            path = folder.Write(std::string(c.name) + ".key", c.bytes);
            const test::FileMode set = test::SetFileMode(path, c.mode);
            ASSERT_NE(set, test::FileMode::Failed);
            if (set == test::FileMode::Unheld) {
                continue; // Wine: no group in a file's access
            }
        }
        std::string error;
        EXPECT_EQ(KeyFileSource(path).Read(error), c.key);
        if (std::string(c.key).empty()) {
            EXPECT_NE(error.find("key file " + path), std::string::npos) << error;
            EXPECT_NE(error.find(errorHas), std::string::npos) << error;
            EXPECT_EQ(error.find("AIzaKey"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
    }
}

} // namespace
} // namespace tarnwick
