// The program as it is built, with its settings pointed at a test's servers
// through the environment instead of the built-in ones, so that tests can run it
// as a child process against companion programs on ephemeral ports:
// TARNWICK_TEST_SERVICE_HOST, TARNWICK_TEST_LOOKUP_HOST and TARNWICK_TEST_CA_FILE.
// The signature positions are the tests' own, and retries wait milliseconds.
#include "app/brindlemark_app.h"

#include <chrono>
#include <cstdlib>

namespace {

std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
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
    return tarnwick::RunTarnwick(argc, argv, settings);
}
