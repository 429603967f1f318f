// The systemd unit that the package installs for tarnwick-service.
#include "server/tarnwick_service/service_config.h"
#include "test_files.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tarnwick {
namespace {

// The command's standard output and error together, and its exit code.
std::pair<std::string, int> RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {"cannot run " + command, -1};
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string ExecStartOf(const std::string& unit) {
    std::istringstream lines(unit);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("ExecStart=", 0) == 0) {
            return line.substr(10);
        }
    }
    return {};
}

TEST(ServiceUnit, PassesSystemdVerification) {
    if (RunCommand("command -v systemd-analyze").second != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed; the unit was not verified";
    }
    // The unit names the installed program; the copy checked here names the built one,
    // since the verification also checks that the program exists.
    std::string unit = test::ReadFileBytes(TARNWICK_SERVICE_UNIT);
    ASSERT_FALSE(unit.empty());
    const std::string installed = "/usr/bin/tarnwick-service";
    const std::size_t at = unit.find(installed);
    ASSERT_NE(at, std::string::npos);
    unit.replace(at, installed.size(), TARNWICK_SERVICE_EXE);
    const test::TempFolder folder;
    const std::string path = folder.Write("tarnwick-service.service", unit);

    const auto [output, code] = RunCommand("systemd-analyze verify " + path);
    EXPECT_EQ(code, 0) << output;
    // Unknown keys and bad values are only warnings, with exit code 0.
    EXPECT_EQ(output.find("tarnwick-service.service"), std::string::npos) << output;
}

TEST(ServiceUnit, StartsTheServiceWithFlagsItAccepts) {
    const std::string command = ExecStartOf(test::ReadFileBytes(TARNWICK_SERVICE_UNIT));
    ASSERT_FALSE(command.empty());
    std::vector<std::string> args;
    std::istringstream words(command);
    for (std::string word; words >> word;) {
        const std::size_t credentials = word.find("%d/");
        if (credentials != std::string::npos) {
            word.replace(credentials, 2, "/run/credentials/tarnwick-service.service");
        }
        args.push_back(word);
    }
    const ParsedFlags flags = ParseServiceFlags(args);
    EXPECT_EQ(flags.error, "");
    EXPECT_EQ(flags.options.certFile, "/run/credentials/tarnwick-service.service/cert.pem");
    EXPECT_EQ(flags.options.lookupKeyFile, "/run/credentials/tarnwick-service.service/lookup-key");
}

} // namespace
} // namespace tarnwick
