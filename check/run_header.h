// The header file of one run in its result folder, "run-HHMMSS.txt": which list, when
// it started and ended (local time with its UTC offset), how many rows, the API and
// the counts by verdict. Several runs of a day append to the same result files; each
// run's header tells them apart. Written when the run starts (so that a killed run
// still leaves one) and again, whole, when it ends.
#pragma once

#include "core/settings.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

class AppState;

// "2026-05-01 14:03:07 +0200" in the local time zone; "" if it cannot be formatted.
std::string LocalTimeWithOffset(std::time_t when);

// "8 s", "3 min 04 s", "2 h 05 min": how long a run took.
std::string ElapsedText(std::chrono::seconds elapsed);

// True for the name of a run's header file ("run-HHMMSS.txt", "run-HHMMSS-N.txt"), which
// is rewritten whole and belongs to no verdict: an unfinished run neither records nor
// cuts it.
bool IsRunHeaderFileName(std::string_view name);

// What a run's header says, besides its counts.
struct RunHeaderFacts {
    std::string listPath; // absolute; "" for a list read from standard input
    std::string api;
    std::time_t started = 0;
    std::time_t ended = 0; // 0 while the run goes on
    int rows = 0;          // the list's rows
    int checked = 0;       // rows this run gave a verdict
};

// The header's text: one "name: value" a line, then "rows <verdict>: N" a verdict as the
// rows show it ("not checked" for a row without one), in the order given.
std::string RunHeaderText(const RunHeaderFacts& facts,
                          const std::vector<std::pair<std::string, int>>& verdictCounts);

// One run's header file: its name is chosen when the run starts, and each Write replaces
// the file whole (a temporary file renamed over it), so that a reader never sees half
// of one. Safe on any thread.
class RunHeaderFile {
public:
    RunHeaderFile(std::string folder, RunHeaderFacts facts);

    // Writes the header as the run starts; false when it cannot be written (the run
    // goes on: its result lines matter more than the header).
    bool WriteStart();
    // WriteStart for the first caller only; every later caller returns at once, without
    // waiting for it. The run's workers each call it as they start, so that the header's
    // flushed write is made off the thread that pressed Start and beside the first
    // lookups, not before them.
    void WriteStartOnce();
    // Counts the rows of `state` by verdict and writes the header of the ended run.
    bool WriteEnd(AppState& state, int checked, std::time_t ended);

    std::string Path() const;
    std::time_t Started() const { return m_started; }

private:
    bool WriteLocked(const std::vector<std::pair<std::string, int>>& counts);

    const std::time_t m_started;
    std::atomic<bool> m_startClaimed{false};
    mutable std::mutex m_mutex;
    std::string m_folder;
    std::string m_path; // guarded by m_mutex; "" until a name is taken
    RunHeaderFacts m_facts;
};

} // namespace tarnwick
