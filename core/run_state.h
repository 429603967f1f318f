// Parts of a check run's state that its workers share besides the rows and
// counters: what went wrong so far, and the one back-off that every worker
// honours. Each class guards itself; none calls out while holding its lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace tarnwick {

// Rows whose check failed and result lines that could not be written, with the
// last reason of each, for the fourth status pane.
class RunTally {
public:
    void Reset();
    void AddFailedRows(int count, const std::string& reason);
    void AddUnwrittenLines(int count, const std::string& reason);

    // Why the run ended by itself (a refused key, a service that is down); the first
    // reason given wins.
    void SetStopReason(const std::string& reason);
    std::string StopReason() const;

    // A batch failed because the lookup service could not be reached or refused the
    // key (400, 401, 403); the first reason given wins. "" while none did.
    void SetLookupUnusable(const std::string& reason);
    std::string LookupUnusable() const;

    int FailedRows() const;
    int UnwrittenLines() const;
    std::string LastFailure() const;
    // "failed: N (reason)" and "N result lines not written: reason", each when it
    // applies, joined by two blanks; "" when nothing went wrong.
    std::string DetailText() const;

    // What an ended run's detail pane adds: how long it took and where its results
    // are; "" while a run goes on or before the first.
    void SetEndNote(std::string note);
    std::string EndNote() const;

private:
    mutable std::mutex m_mutex;
    int m_nFailedRows = 0;
    std::string m_strLastFailure;
    int m_nUnwrittenLines = 0;
    std::string m_strLastWriteError;
    std::string m_strStopReason;
    std::string m_strLookupUnusable;
    std::string m_strEndNote;
};

// The back-off shared by a run's workers: when the lookup service asks to wait
// (429, Retry-After) or fails for the moment, no worker sends before the gate
// opens again. Stop wakes every waiting worker at once.
class RetryGate {
public:
    using Clock = std::chrono::steady_clock;

    // Opens the gate and forgets its reason.
    void Reset();
    // Keeps the gate closed until at least `until` (a later time never gets earlier).
    void HoldUntil(Clock::time_point until, const std::string& reason);
    // Waits until the gate is open or `keepGoing` turns false; true when it may go on.
    // While it waits, `onWait` gets the whole seconds left and the reason, once a second.
    bool Wait(const std::function<bool()>& keepGoing,
              const std::function<void(long secondsLeft, const std::string& reason)>& onWait);
    // Makes every waiting worker ask `keepGoing` again.
    void Wake();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Clock::time_point m_openAt{};
    std::string m_strReason;
};

// A wait that can be cut short: Wake ends the wait under way (or the next one) at
// once, and after Close every wait ends at once and says so.
class InterruptibleWait {
public:
    // Waits up to `delay`; false once closed.
    bool WaitFor(std::chrono::milliseconds delay);
    void Wake();
    void Close();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bWoken = false;
    bool m_bClosed = false;
};

} // namespace tarnwick
