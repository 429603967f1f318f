// tarnwick-service: hands the Tarnwick program its request format and lookup key.
#include "service_config.h"
#include "service_server.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

int Fail(const std::string& message) {
    std::cerr << "tarnwick-service: " << message << "\n";
    return 1;
}

std::string UrlHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tarnwick;

    const ParsedFlags flags = ParseServiceFlags(std::vector<std::string>(argv, argv + argc));
    if (flags.help) {
        std::cout << ServiceHelpText();
        return 0;
    }
    if (!flags.error.empty()) {
        return Fail(flags.error + " (see --help)");
    }
    const ServiceOptions& options = flags.options;

    const LoadedText key = LoadLookupKey(options.lookupKeyFile);
    if (!key.error.empty()) {
        return Fail(key.error);
    }
    const LoadedText format = LoadRequestFormat(options.formatFile);
    if (!format.error.empty()) {
        return Fail(format.error);
    }

    // SIGINT and SIGTERM are taken by sigwait below; blocking them before any thread
    // starts keeps every server thread from receiving them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ServiceServer server(options.certFile, options.privateKeyFile,
                         ServiceContent{key.value, format.value, options.positions,
                                        options.checkThreads, options.lookupApi},
                         StandardErrorLog());
    if (!server.IsValid()) {
        return Fail("cannot load the certificate " + options.certFile + " or the private key " +
                    options.privateKeyFile);
    }
    const int port = server.Bind(options.listenAddress, options.port);
    if (port < 0) {
        return Fail("cannot listen on " + UrlHost(options.listenAddress) + ":" +
                    std::to_string(options.port));
    }
    std::cout << "listening on https://" << UrlHost(options.listenAddress) << ":" << port
              << std::endl;

    std::atomic<bool> stopping{false};
    std::atomic<bool> endedEarly{false};
    std::thread serving([&] {
        server.Run();
        if (!stopping) {
            // The server ended without being asked to: wake the signal wait below.
            endedEarly = true;
            kill(getpid(), SIGTERM);
        }
    });

    int signal = 0;
    sigwait(&stopSignals, &signal);
    stopping = true;
    server.Stop();
    serving.join();
    if (endedEarly) {
        return Fail("the server stopped unexpectedly");
    }
    return 0;
}
