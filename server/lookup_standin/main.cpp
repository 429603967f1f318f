// lookup-standin: the Safe Browsing Lookup API stand-in as a program. See --help.
#include "server/common/log_sink.h"
#include "server/common/stop_signals.h"
#include "server/lookup_standin/command_line.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace tarnwick;

    // Before any thread starts, so that only the wait below receives these signals.
    StopSignals stopSignals;

    StandinCommandLine cl =
        ParseStandinCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.help) {
        std::cout << StandinUsage();
        return 0;
    }
    if (!cl.error.empty()) {
        std::cerr << "lookup-standin: " << cl.error << "\n(see lookup-standin --help)\n";
        return 2;
    }
    if (const std::string problems = LoadStandinFiles(cl); !problems.empty()) {
        std::cerr << problems;
        return 2;
    }
    cl.options.accessLog = StandardErrorLog();
    RaiseOpenFileLimit();

    const std::string host = cl.options.host;
    LookupStandin standin(std::move(cl.options));
    if (!standin.Start()) {
        std::cerr << "lookup-standin: " << standin.StartError() << "\n";
        return 1;
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    std::cout << "listening on https://" << (ipv6 ? "[" + host + "]" : host) << ":"
              << standin.Port() << std::endl;

    stopSignals.Wait();
    standin.Stop();
    return 0;
}
