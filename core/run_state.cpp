#include "core/run_state.h"

namespace tarnwick {

void RunTally::Reset() {
    std::lock_guard lock(m_mutex);
    m_nFailedRows = 0;
    m_strLastFailure.clear();
    m_nUnwrittenLines = 0;
    m_strLastWriteError.clear();
    m_strStopReason.clear();
    m_strLookupUnusable.clear();
    m_strEndNote.clear();
}

void RunTally::SetLookupUnusable(const std::string& reason) {
    std::lock_guard lock(m_mutex);
    if (m_strLookupUnusable.empty()) {
        m_strLookupUnusable = reason.empty() ? "no answer" : reason;
    }
}

std::string RunTally::LookupUnusable() const {
    std::lock_guard lock(m_mutex);
    return m_strLookupUnusable;
}

void RunTally::SetStopReason(const std::string& reason) {
    std::lock_guard lock(m_mutex);
    if (m_strStopReason.empty()) {
        m_strStopReason = reason;
    }
}

std::string RunTally::StopReason() const {
    std::lock_guard lock(m_mutex);
    return m_strStopReason;
}

void RunTally::AddFailedRows(int count, const std::string& reason) {
    std::lock_guard lock(m_mutex);
    m_nFailedRows += count;
    m_strLastFailure = reason;
}

void RunTally::AddUnwrittenLines(int count, const std::string& reason) {
    std::lock_guard lock(m_mutex);
    m_nUnwrittenLines += count;
    m_strLastWriteError = reason;
}

int RunTally::FailedRows() const {
    std::lock_guard lock(m_mutex);
    return m_nFailedRows;
}

int RunTally::UnwrittenLines() const {
    std::lock_guard lock(m_mutex);
    return m_nUnwrittenLines;
}

std::string RunTally::LastFailure() const {
    std::lock_guard lock(m_mutex);
    return m_strLastFailure;
}

void RunTally::SetEndNote(std::string note) {
    std::lock_guard lock(m_mutex);
    m_strEndNote = std::move(note);
}

std::string RunTally::EndNote() const {
    std::lock_guard lock(m_mutex);
    return m_strEndNote;
}

std::string RunTally::DetailText() const {
    std::lock_guard lock(m_mutex);
    std::string text;
    if (m_nFailedRows > 0) {
        text = "failed: " + std::to_string(m_nFailedRows) + " (" + m_strLastFailure + ")";
    }
    if (m_nUnwrittenLines > 0) {
        text += text.empty() ? "" : "  ";
        text += std::to_string(m_nUnwrittenLines) +
                (m_nUnwrittenLines == 1 ? " result line" : " result lines") +
                " not written: " + m_strLastWriteError;
    }
    return text;
}

void RetryGate::Reset() {
    std::lock_guard lock(m_mutex);
    m_openAt = {};
    m_strReason.clear();
}

void RetryGate::HoldUntil(Clock::time_point until, const std::string& reason) {
    std::lock_guard lock(m_mutex);
    if (until > m_openAt) {
        m_openAt = until;
        m_strReason = reason;
    }
}

bool RetryGate::Wait(
    const std::function<bool()>& keepGoing,
    const std::function<void(long secondsLeft, const std::string& reason)>& onWait) {
    std::unique_lock lock(m_mutex);
    Clock::time_point nextReport{};
    for (;;) {
        // Checked under the lock that Wake takes, so a Stop between this check and the
        // wait below still wakes this worker.
        if (!keepGoing()) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (now >= m_openAt) {
            return true;
        }
        if (now >= nextReport) {
            const long seconds =
                static_cast<long>(std::chrono::ceil<std::chrono::seconds>(m_openAt - now).count());
            const std::string reason = m_strReason;
            lock.unlock();
            onWait(seconds, reason);
            lock.lock();
            nextReport = now + std::chrono::seconds(1);
            continue;
        }
        m_changed.wait_until(lock, std::min(m_openAt, nextReport));
    }
}

void RetryGate::Wake() {
    { std::lock_guard lock(m_mutex); }
    m_changed.notify_all();
}

bool InterruptibleWait::WaitFor(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, delay, [this] { return m_bWoken || m_bClosed; });
    m_bWoken = false;
    return !m_bClosed;
}

void InterruptibleWait::Wake() {
    {
        std::lock_guard lock(m_mutex);
        m_bWoken = true;
    }
    m_changed.notify_all();
}

void InterruptibleWait::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_bClosed = true;
    }
    m_changed.notify_all();
}

} // namespace tarnwick
