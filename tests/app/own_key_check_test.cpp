// `tarnwick --check` with the user's own key and no maker's service, end to end
// against the built stand-in for the lookup service on loopback; the key kept in a
// real Secret Service (gnome-keyring on a private D-Bus session); every lookup
// through a loopback CONNECT proxy; the settings it prints; start-up retries; and
// exit 4 when a service cannot be used.
#include "child_program.h"
#include "companion_process.h"
#include "connect_proxy.h"
#include "test_files.h"
#include "test_pki.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using test::ChildProgram;
using test::CompanionProcess;

const char kPositions[] = "4,9,13,0,31,27,18,22,7,2"; // the test program's
// Distinctive enough that a search for it in files and output cannot hit by chance.
const char kKey[] = "own-Key_7Qz93recognisable";
const char kTestPage[] = "http://testsafebrowsing.appspot.com/s/";

class OwnKeyCheck : public ::testing::Test {
protected:
    void SetUp() override {
        m_keyFile = m_folder.Write("own.key", std::string(kKey) + "\n");
        // The program refuses a key file that others can read, so the mode is set here and not
        // left to the umask.
        ASSERT_EQ(::chmod(m_keyFile.c_str(), 0600), 0);
        m_folder.Write("threats.txt", "MALWARE http://evil.example/payload\n"
                                      "SOCIAL_ENGINEERING http://phish.example/\n");
        // Four URLs, two of them bad: phish.example is named in threats.txt, and the malware.html
        // test page is reported without being in that file. evil.example is in the threats but not
        // in this list. This is where the "total:4 ... red:2" in the tests comes from.
        const std::string list = "http://a.example/\n" + std::string(kTestPage) +
                                 "malware.html\nhttp://phish.example/\nhttps://b.example/x\n";
        m_list = m_folder.Write("urls.txt", list);
    }
    void StartStandin() {
        const test::TestPki& pki = test::GetTestPki();
        m_standin = std::make_unique<CompanionProcess>(
            TARNWICK_STANDIN_PROGRAM,
            std::vector<std::string>{"--port", "0", "--cert", pki.certFile, "--key", pki.keyFile,
                                     "--api-key-file", m_keyFile, "--threats",
                                     m_folder.Path("threats.txt")});
        ASSERT_GT(m_standin->Port(), 0) << m_standin->Output();
    }
    // Everything the program writes goes under the test's folder.
    std::vector<std::string> Environment(const std::string& serviceHost = "127.0.0.1:1") const {
        // The order matters, because tests replace entries by position: index 1 is the lookup host
        // and the last entry holds the start-up delays. A new variable belongs between those two.
        // Both hosts default to port 1 on loopback, where nothing listens, so a run that turns to
        // a service it was not given fails with "connection refused".
        return {
            "TARNWICK_TEST_SERVICE_HOST=" + serviceHost, "TARNWICK_TEST_LOOKUP_HOST=127.0.0.1:1",
            "TARNWICK_TEST_CA_FILE=" + test::GetTestPki().caFile,
            "XDG_DATA_HOME=" + m_folder.Path("data"), "XDG_CACHE_HOME=" + m_folder.Path("cache"),
            "XDG_CONFIG_HOME=" + m_folder.Path("config"),
            // No keychain answers here: the key comes from the key file.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_folder.Path("no-bus"),
            // The window's waits between start-up attempts, in milliseconds.
            "TARNWICK_TEST_PREPARATION_DELAYS_MS=20,40,60,300000"};
    }
    std::unique_ptr<ChildProgram> Run(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment) {
        return std::make_unique<ChildProgram>(program, arguments, environment, m_folder.Path(""));
    }
    // Lookup requests in the stand-in's log ("POST /v4/threatMatches:find 200").
    int StandinLookups() const {
        std::istringstream log(m_standin->Output());
        int count = 0;
        for (std::string line; std::getline(log, line);) {
            // The condition adds 0 or 1, so a line counts once whichever of the three paths it
            // holds.
            count += line.find(" /v4/") != std::string::npos ||
                     line.find(" /v5/") != std::string::npos ||
                     line.find(" /v1/") != std::string::npos;
        }
        return count;
    }
    void ExpectKeyInNoFileButItsOwn() const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder.Path(""))) {
            // Two places may hold the key: the user's own file, and the folder named keyrings in
            // which gnome-keyring stores what it was given.
            if (!entry.is_regular_file() || entry.path() == m_keyFile ||
                entry.path().string().find("/keyrings/") != std::string::npos) {
                continue;
            }
            EXPECT_EQ(test::ReadFileBytes(entry.path().string()).find(kKey), std::string::npos)
                << entry.path();
        }
    }
    std::map<std::string, std::string> ResultFiles(const std::string& base) const {
        // Returns from inside the loop with the first subfolder found. Each run therefore needs a
        // results folder of its own, or an earlier run's files might be returned. An empty base
        // gives an empty map, while a base that does not exist makes the iterator throw.
        for (const auto& entry : std::filesystem::directory_iterator(base)) {
            return test::ReadFolderFiles(entry.path().string());
        }
        return {};
    }

    test::TempFolder m_folder;
    std::string m_keyFile;
    std::string m_list;
    std::unique_ptr<CompanionProcess> m_standin;
};

TEST_F(OwnKeyCheck, GivesTheMakersVerdictsWithEveryApiAndWritesTheKeyNowhere) {
    StartStandin();
    // The maker's path first: the service hands out the same key and the v4 format.
    const test::TestPki& pki = test::GetTestPki();
    CompanionProcess service(TARNWICK_SERVICE_PROGRAM,
                             {"--port", "0", "--cert", pki.certFile, "--private-key", pki.keyFile,
                              "--lookup-key-file", m_keyFile, "--signature-positions", kPositions});
    ASSERT_GT(service.Port(), 0) << service.Output();
    std::vector<std::string> makerEnvironment = Environment(service.HostPort());
    // Replaces the lookup host entry of Environment() by its position; the service host was
    // already passed as the argument.
    makerEnvironment[1] = "TARNWICK_TEST_LOOKUP_HOST=" + m_standin->HostPort();
    const std::unique_ptr<ChildProgram> maker =
        Run(TARNWICK_TEST_PROGRAM, {"--check", m_list, "--results", m_folder.Path("maker")},
            makerEnvironment);
    // Status 1 means a finished check that found threats. The other tests expect 2 for a usage
    // error and 4 for a service that cannot be used.
    ASSERT_EQ(maker->Wait(), 1) << maker->Err();
    const std::map<std::string, std::string> expected = ResultFiles(m_folder.Path("maker"));
    // Fatal on failure: these files are the reference for the four runs below, and an empty
    // reference would match runs that wrote nothing.
    ASSERT_EQ(expected.size(), 3u); // good, MALWARE, SOCIAL_ENGINEERING

    // The program as built, whose maker's host has nothing listening: with the key
    // file it never asks the maker.
    for (const char* api : {"v4", "v5", "v5-local", "webrisk"}) {
        SCOPED_TRACE(api);
        // A separate folder for each API, since ResultFiles() reads just one result folder from
        // its base.
        const std::string results = m_folder.Path(std::string("own-") + api);
        const std::unique_ptr<ChildProgram> own =
            Run(TARNWICK_PROGRAM,
                {"--check", m_list, "--results", results, "--api", api, "--api-key-file", m_keyFile,
                 "--lookup-url", "https://" + m_standin->HostPort(), "--ca-file", pki.caFile,
                 // Web Risk asks one URL a call: with one worker its result lines keep
                 // the list's order, as the batches of the others do.
                 "--threads", std::string(api) == "webrisk" ? "1" : "4"},
                Environment());
        EXPECT_EQ(own->Wait(), 1) << own->Err();
        // Compares the files with those of the maker's run, the order of their lines included,
        // which is why the number of workers is chosen by API above.
        EXPECT_EQ(ResultFiles(results), expected);
        EXPECT_NE(own->Out().find("total:4  checked:4  red:2  failed:0"), std::string::npos)
            << own->Out();
    }
    // Comes last so that the search covers what the maker's run and the four own-key runs left
    // behind.
    ExpectKeyInNoFileButItsOwn();
}

TEST_F(OwnKeyCheck, PrintSettingsShowsTheSettingsInForceButNeverTheKey) {
    std::filesystem::create_directories(m_folder.Path("config/Tarnwick"));
    // Holds an api that the command line overrides, a thread count that must come through
    // unchanged, and an entry named "future" that must not stop the program.
    m_folder.Write("config/Tarnwick/tarnwick.conf",
                   "[General]\nthreads=3\napi=v5\napiKeyFile=" + m_keyFile + "\nfuture=1\n");
    const std::unique_ptr<ChildProgram> program =
        Run(TARNWICK_PROGRAM, {"--print-settings", "--api", "v5-local"}, Environment());
    EXPECT_EQ(program->Wait(), 0) << program->Err();
    const std::string out = program->Out();
    // Each text ends with a newline, so that "threads = 3" cannot match "threads = 30". The lookup
    // source is set neither in the file nor on the command line: own-key follows from there being
    // a key. The api shows the command line's value and not the file's v5.
    for (const char* line :
         {"lookupSource = own-key\n", "api = v5-local\n", "apiKey = set (file)\n", "threads = 3\n",
          "lookupUrl = https://127.0.0.1:47444\n", "webRiskCallsThisMonth = (not known)\n",
          "webRiskMaxCalls = (no cap)\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    }
    EXPECT_NE(out.find("settingsFile = " + m_folder.Path("config/Tarnwick/tarnwick.conf")),
              std::string::npos)
        << out;
    // Both output streams are searched, since a key in an error message would be just as exposed.
    EXPECT_EQ(out.find(kKey), std::string::npos) << out;
    EXPECT_EQ(program->Err().find(kKey), std::string::npos);
    // The command line's --api was for that run only.
    EXPECT_EQ(test::ReadFileBytes(m_folder.Path("config/Tarnwick/tarnwick.conf")).find("v5-local"),
              std::string::npos);
}

TEST_F(OwnKeyCheck, BadSettingsAndKeyFilesAreUsageErrors) {
    const std::string damaged = m_folder.Write("damaged.conf", "api=v5\nnot a setting line\n");
    const std::string open = m_folder.Write("open.key", std::string(kKey) + "\n");
    // Readable by group and others, the mode that the message must quote. It is set explicitly, so
    // the umask does not decide the outcome.
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string errHas;
    } cases[] = {
        {"damaged settings file",
         {"--check", m_list, "--config", damaged},
         "the settings file " + damaged + " is damaged at line 2"},
        {"settings file missing",
         {"--print-settings", "--config", m_folder.Path("none.conf")},
         "does not exist"},
        {"key file readable by others",
         {"--check", m_list, "--api-key-file", open},
         "key file " + open + " can be read by others (mode 0644); chmod 600 it"},
        {"key file missing",
         {"--check", m_list, "--api-key-file", m_folder.Path("none.key")},
         "No such file or directory"},
        {"threads out of range", {"--check", m_list, "--threads", "17"}, "from 1 to 16"},
        {"cap not a number",
         {"--check", m_list, "--max-calls", "lots"},
         "webRiskMaxCalls must be a whole number from 1 to 999999999999999, not \"lots\""},
        {"month's count negative",
         {"--check", m_list, "--calls-this-month", "-3"},
         "webRiskCallsThisMonth must be a whole number from 0"},
        {"plain http lookup", {"--check", m_list, "--lookup-url", "http://x.example"}, "https://"},
        {"no key with own-key", {"--check", m_list, "--lookup-source", "own-key"}, "no lookup key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ChildProgram> program =
            Run(TARNWICK_TEST_PROGRAM, c.arguments, Environment());
        // The services in this environment are closed ports, so a check that let its bad setting
        // through and went on to the maker would end with 4 and not with 2.
        EXPECT_EQ(program->Wait(), 2) << program->Err();
        EXPECT_NE(program->Err().find(c.errHas), std::string::npos) << program->Err();
        // Some of these cases handle a file that holds the real key, and the message may name that
        // file but not its content.
        EXPECT_EQ(program->Err().find(kKey), std::string::npos) << program->Err();
    }
}

TEST_F(OwnKeyCheck, AServiceThatCannotBeUsedExitsWithFourAndNamesItsHost) {
    StartStandin();
    const std::string wrongKey = m_folder.Write("wrong.key", "not-the-key\n");
    // Private like a proper key file, so that the refusal comes from the service and not from the
    // program's own check of the mode.
    ASSERT_EQ(::chmod(wrongKey.c_str(), 0600), 0);
    const std::string caFile = test::GetTestPki().caFile;
    // The first two cases bring a key file and so go to the lookup service. The last names no key,
    // which sends the program to the maker's service at the default host of Environment(). The
    // message must tell which of the two services failed.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string errHas;
    } cases[] = {
        {"lookup port closed",
         {"--check", m_list, "--api-key-file", m_keyFile, "--lookup-url", "https://127.0.0.1:1"},
         "the lookup service at 127.0.0.1:1 could not be used: connection refused"},
        {"key refused",
         {"--check", m_list, "--api-key-file", wrongKey, "--lookup-url",
          "https://" + m_standin->HostPort(), "--ca-file", caFile},
         "the lookup service at " + m_standin->HostPort() + " could not be used"},
        {"maker's service unreachable",
         {"--check", m_list},
         "the maker's service at 127.0.0.1:1 could not be used: connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ChildProgram> program =
            Run(TARNWICK_TEST_PROGRAM, c.arguments, Environment());
        EXPECT_EQ(program->Wait(), 4) << program->Err();
        EXPECT_NE(program->Err().find(c.errHas), std::string::npos) << program->Err();
    }
}

// The program's path as the shell finds it; "" when it is not installed.
std::string ProgramOnPath(const std::string& name) {
    // Tries three fixed folders in this order and returns the first executable hit; the PATH
    // variable is not read.
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        if (::access((folder + name).c_str(), X_OK) == 0) {
            return folder + name;
        }
    }
    return {};
}

// No dated result folder: the folder is missing, or empty.
bool HoldsNothing(const std::string& folder) {
    // The order of the two tests matters: is_empty() throws for a folder that does not exist.
    return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

TEST_F(OwnKeyCheck, AKeyInTheKeychainIsUsedUntilItIsForgotten) {
    const std::string dbusRunSession = ProgramOnPath("dbus-run-session");
    if (dbusRunSession.empty() || ProgramOnPath("gnome-keyring-daemon").empty()) {
        GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
    }
    StartStandin();
    std::filesystem::create_directories(m_folder.Path("run"));
    // The runtime folder is expected to be private to its user, so it gets mode 0700 before the
    // session starts.
    ASSERT_EQ(::chmod(m_folder.Path("run").c_str(), 0700), 0);
    // A private session bus with an unlocked keyring; the key goes in on standard
    // input, never as an argument. Each step's exit status goes to "codes".
    const std::string script = R"(
        cd "$WORK" || exit 91
        printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 90
        t=$1; shift
        "$t" --store-key - < "$KEY" > store.out 2>&1; echo "store $?" >> codes
        "$t" --print-settings > print-stored.out 2>&1; echo "print $?" >> codes
        "$t" --check urls.txt --results results "$@" > check.out 2> check.err
        echo "check $?" >> codes
        "$t" --forget-key > forget.out 2>&1; echo "forget $?" >> codes
        "$t" --print-settings > print-forgotten.out 2>&1
        "$t" --check urls.txt --results results2 "$@" --lookup-source own-key \
            > check2.out 2> check2.err
        echo "check-without $?" >> codes
    )";
    // Written out in full because Environment() points the session bus at a socket that does not
    // exist. Here dbus-run-session must supply the address of the bus it starts. KEY and WORK are
    // for the script alone.
    const std::vector<std::string> environment = {"HOME=" + m_folder.Path("home"),
                                                  "XDG_DATA_HOME=" + m_folder.Path("data"),
                                                  "XDG_RUNTIME_DIR=" + m_folder.Path("run"),
                                                  "XDG_CONFIG_HOME=" + m_folder.Path("config"),
                                                  "XDG_CACHE_HOME=" + m_folder.Path("cache"),
                                                  "KEY=" + m_keyFile,
                                                  "WORK=" + m_folder.Path("")};
    // After the script, "sh" becomes $0 and the program becomes $1. The script shifts the program
    // away, so "$@" holds just the lookup URL and the CA file, which it passes to both checks.
    const std::unique_ptr<ChildProgram> session =
        Run(dbusRunSession,
            {"--", "sh", "-c", script, "sh", TARNWICK_PROGRAM, "--lookup-url",
             "https://" + m_standin->HostPort(), "--ca-file", test::GetTestPki().caFile},
            environment);
    // Tells whether the session and the keyring came up: the script leaves with 90 or 91 if not.
    // How the program itself fared is recorded step by step in "codes".
    ASSERT_EQ(session->Wait(), 0) << session->Err();
    const auto file = [this](const char* name) { return test::ReadFileBytes(m_folder.Path(name)); };
    // The first check ends with 1 because it found threats, which shows that the stored key was
    // usable. The second ends with 2, a usage error, because own-key is demanded after the key has
    // been forgotten.
    EXPECT_EQ(file("codes"), "store 0\nprint 0\ncheck 1\nforget 0\ncheck-without 2\n")
        << file("store.out") << file("check.err") << file("check2.err");
    // The built program names a maker's service; the key in the keychain chooses own-key.
    EXPECT_NE(file("print-stored.out")
                  .find("lookupSource = own-key\napi = v4\napiKey = set "
                        "(keychain)\napiKeyFile = (none)\n"),
              std::string::npos)
        << file("print-stored.out");
    EXPECT_NE(file("check.out").find("total:4  checked:4  red:2  failed:0"), std::string::npos)
        << file("check.out");
    EXPECT_NE(file("print-forgotten.out").find("apiKey = not set\n"), std::string::npos)
        << file("print-forgotten.out");
    EXPECT_NE(file("check2.err").find("no lookup key"), std::string::npos) << file("check2.err");
    // The outputs of the session lie in the same folder, so this covers what the store, print and
    // forget steps wrote as well.
    ExpectKeyInNoFileButItsOwn();
}

TEST_F(OwnKeyCheck, EveryLookupGoesThroughTheProxy) {
    StartStandin();
    test::ConnectProxy proxy;
    const std::uint16_t standinPort = static_cast<std::uint16_t>(m_standin->Port());
    for (const char* api : {"v4", "v5", "v5-local", "webrisk"}) {
        SCOPED_TRACE(api);
        const int connectsBefore = proxy.ConnectsTo(standinPort);
        const int lookupsBefore = StandinLookups();
        const std::unique_ptr<ChildProgram> program = Run(
            TARNWICK_PROGRAM,
            {"--check", m_list, "--results", m_folder.Path(std::string("proxied-") + api), "--api",
             api, "--api-key-file", m_keyFile, "--lookup-url", "https://" + m_standin->HostPort(),
             "--ca-file", test::GetTestPki().caFile, "--proxy", proxy.Url()},
            Environment());
        EXPECT_EQ(program->Wait(), 1) << program->Err();
        EXPECT_NE(program->Out().find("total:4  checked:4  red:2  failed:0"), std::string::npos)
            << program->Out();
        // One connection a request: as many tunnels as lookups the stand-in answered.
        const int lookups = StandinLookups() - lookupsBefore;
        // Without this check the comparison below would also hold for a run that made no lookup at
        // all, as 0 == 0.
        EXPECT_GT(lookups, 0) << m_standin->Output();
        EXPECT_EQ(proxy.ConnectsTo(standinPort) - connectsBefore, lookups) << m_standin->Output();
    }
    EXPECT_EQ(proxy.Connects(), proxy.ConnectsTo(standinPort));
}

TEST_F(OwnKeyCheck, AProxyThatCannotBeUsedExitsWithFourAndIsNamed) {
    StartStandin();
    // Two ways for a proxy to fail: this one answers and turns the tunnel down, while at the
    // closed port below nobody answers. Each must give its own reason in the message.
    test::ConnectProxy refusing(test::ConnectProxy::Mode::Refuse);
    const std::string closedProxy = "http://127.0.0.1:1";
    struct Case {
        const char* name;
        std::string proxy;
        std::string errHas;
    } cases[] = {
        {"proxy refuses the tunnel", refusing.Url(),
         " through the proxy " + refusing.Url() +
             " could not be used: the proxy refused the tunnel (HTTP 403)"},
        {"nothing listens at the proxy", closedProxy,
         " through the proxy " + closedProxy + " could not be used: connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ChildProgram> program =
            Run(TARNWICK_PROGRAM,
                {"--check", m_list, "--results", m_folder.Path("refused"), "--api-key-file",
                 m_keyFile, "--lookup-url", "https://" + m_standin->HostPort(), "--ca-file",
                 test::GetTestPki().caFile, "--proxy", c.proxy},
                Environment());
        EXPECT_EQ(program->Wait(), 4) << program->Err();
        EXPECT_NE(program->Err().find("the lookup service at " + m_standin->HostPort() + c.errHas),
                  std::string::npos)
            << program->Err();
    }
    EXPECT_GT(refusing.Connects(), 0);
    EXPECT_EQ(StandinLookups(), 0);
}

TEST_F(OwnKeyCheck, StartUpIsTriedAgainWithinTheWaitServiceBound) {
    const std::string serviceHost = "127.0.0.1:1";
    // A retry happens while its wait still fits the bound. In the first case 20 + 40 + 60 ms fit
    // and the 300000 ms wait does not, so there are 3 retries. In the last case the bound is 1 s:
    // 100 + 200 + 300 makes 600 ms, the repeated 300 makes 900, and one more would make 1200, so
    // there are 4.
    struct Case {
        const char* name;
        std::string delays;
        std::vector<std::string> extra;
        int retries;
    } cases[] = {
        {"default bound: the first three waits, not the fourth", "20,40,60,300000", {}, 3},
        {"no retry", "20,40,60,300000", {"--wait-service", "0"}, 0},
        {"the last wait repeats within the bound", "100,200,300", {"--wait-service", "1"}, 4},
    };
    const std::string said = "preparation failed: the maker's service at " + serviceHost +
                             " could not be used: connection refused";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> environment = Environment(serviceHost);
        // The delays are the last entry of Environment(), which is why back() is the one replaced.
        environment.back() = "TARNWICK_TEST_PREPARATION_DELAYS_MS=" + c.delays;
        std::vector<std::string> arguments = {"--check", m_list, "--results",
                                              m_folder.Path("never")};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const std::unique_ptr<ChildProgram> program =
            Run(TARNWICK_TEST_PROGRAM, arguments, environment);
        EXPECT_EQ(program->Wait(), 4) << program->Err();
        const std::string err = program->Err();
        int tries = 0;
        // Counts the messages that announce another try. The final failure uses the same words
        // without "; trying again in ", so it is not counted here and gets its own check below.
        for (std::size_t at = err.find(said + "; trying again in "); at != std::string::npos;
             at = err.find(said + "; trying again in ", at + 1)) {
            ++tries;
        }
        EXPECT_EQ(tries, c.retries) << err;
        EXPECT_NE(err.find("tarnwick: " + said + "\n"), std::string::npos) << err;
        // Preparation fails before there is anything to write. The cases share this folder, so a
        // result left by one of them would also fail the ones after it.
        EXPECT_TRUE(HoldsNothing(m_folder.Path("never")));
    }
}

} // namespace
} // namespace tarnwick
