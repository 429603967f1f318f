// tarnwick-service: hands the Tarnwick program its request format and lookup key.
#include "server/common/stop_signals.h"
#include "server/tarnwick_service/service_config.h"
#include "server/tarnwick_service/service_server.h"

#include <atomic>
#include <iostream>
#include <malloc.h>
#include <thread>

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

    // Before any thread starts, so that only the wait below receives these signals.
    StopSignals stopSignals;
    // One heap for all threads. Each event loop would otherwise get an arena of its own,
    // and after a flood of connections each arena keeps its share of the freed memory in
    // pieces that the trim after the flood cannot hand back; the loops allocate little
    // per connection, so sharing one arena costs them next to nothing.
    mallopt(M_ARENA_MAX, 1);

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

    const long openFiles = RaiseOpenFileLimit();
    if (openFiles >= 0 &&
        static_cast<std::size_t>(openFiles) < options.limits.maxConnections + 64) {
        std::cerr << "tarnwick-service: only " << openFiles
                  << " open files are allowed; fewer connections than --max-connections may "
                     "be served\n";
    }

    ServiceServer server(options.certFile, options.privateKeyFile,
                         ServiceContent{key.value, format.value, options.positions,
                                        options.checkThreads, options.lookupApi, options.webRisk},
                         StandardErrorLog(), options.limits);
    if (!server.IsValid()) {
        return Fail("cannot load the certificate " + options.certFile + " or the private key " +
                    options.privateKeyFile + ": " + server.Error());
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
            StopSignals::Raise();
        }
    });

    stopSignals.Wait();
    stopping = true;
    server.Stop();
    serving.join();
    if (endedEarly) {
        return Fail("the server stopped unexpectedly: " + server.Error());
    }
    return 0;
}
