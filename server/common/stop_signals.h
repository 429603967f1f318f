// The clean stop of a companion program on SIGTERM or SIGINT.
#pragma once

namespace tarnwick {

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread started after
// it; make one first thing in main, before any thread exists. Wait() then takes them.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Returns the stop signal once one arrives.
    int Wait();

    // Ends Wait() from any thread, as a SIGTERM from outside would.
    static void Raise();
};

} // namespace tarnwick
