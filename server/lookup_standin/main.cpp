// lookup-standin: the Safe Browsing Lookup API stand-in as a program. See --help.
#include "command_line.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>

int main(int argc, char** argv) {
    using namespace tarnwick;

    // SIGTERM and SIGINT are taken by sigwait below; block them before any thread starts so
    // that no server thread receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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
    cl.options.accessLog = [](const std::string& line) {
        const std::string out = line + "\n";
        std::fwrite(out.data(), 1, out.size(), stderr);
    };

    const std::string host = cl.options.host;
    LookupStandin standin(std::move(cl.options));
    if (!standin.Start()) {
        std::cerr << "lookup-standin: " << standin.StartError() << "\n";
        return 1;
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    std::cout << "listening on https://" << (ipv6 ? "[" + host + "]" : host) << ":"
              << standin.Port() << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    standin.Stop();
    return 0;
}
