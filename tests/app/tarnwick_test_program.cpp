// The program as it is built, with its settings pointed at a test's servers
// through the environment instead of the built-in ones, so that tests can run it
// as a child process against companion programs on ephemeral ports:
// TARNWICK_TEST_SERVICE_HOST, TARNWICK_TEST_LOOKUP_HOST and TARNWICK_TEST_CA_FILE.
// The signature positions are the tests' own, and retries wait milliseconds.
// TARNWICK_TEST_RESULT_BASE sets the folder the dated result folders go under, as
// the program's own folder would be; TARNWICK_TEST_HOLD_EXPORT=1 holds an export
// between its whole temporary file and the rename for a minute, saying so on
// standard error, so that a test can kill the program at that moment.
// TARNWICK_TEST_PREPARATION_DELAYS_MS="20,40,300000" sets the waits between attempts
// to prepare.
#include "app/brindlemark_app.h"
#include "check/result_export.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void HoldExport(const std::string& temporary) {
    std::fprintf(stderr, "export held before its rename: %s\n", temporary.c_str());
    std::fflush(stderr);
    std::this_thread::sleep_for(std::chrono::minutes(1));
}

} // namespace

int main(int argc, char** argv) {
    tarnwick::Settings settings;
    settings.serviceHost = FromEnvironment("TARNWICK_TEST_SERVICE_HOST");
    settings.safeBrowsingHost = FromEnvironment("TARNWICK_TEST_LOOKUP_HOST");
    settings.caFile = FromEnvironment("TARNWICK_TEST_CA_FILE");
    settings.signaturePositions = {4, 9, 13, 0, 31, 27, 18, 22, 7, 2};
    settings.check.firstRetryDelay = std::chrono::milliseconds(20);
    settings.check.maxRetryDelay = std::chrono::milliseconds(100);
    settings.resultBaseFolder = FromEnvironment("TARNWICK_TEST_RESULT_BASE");
    if (const std::string delays = FromEnvironment("TARNWICK_TEST_PREPARATION_DELAYS_MS");
        !delays.empty()) {
        settings.preparationRetryDelays.clear();
        for (std::size_t at = 0; at < delays.size();) {
            std::size_t end = delays.find(',', at);
            end = end == std::string::npos ? delays.size() : end;
            settings.preparationRetryDelays.emplace_back(std::stoll(delays.substr(at, end - at)));
            at = end + 1;
        }
    }
    if (FromEnvironment("TARNWICK_TEST_HOLD_EXPORT") == "1") {
        tarnwick::SetExportCommitHook(HoldExport);
    }
    return tarnwick::RunTarnwick(argc, argv, settings);
}
