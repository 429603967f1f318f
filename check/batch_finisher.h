// A worker's second thread, for the work that follows a batch's answer (result lines
// and files, statuses, counts, the journal): while it lands one batch, the worker
// already sends the next, so that a worker's calls follow each other as closely as the
// network allows. Jobs run one at a time in the order given.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick {

class BatchFinisher {
public:
    BatchFinisher();
    // Runs what was handed over, then ends the thread.
    ~BatchFinisher();
    BatchFinisher(const BatchFinisher&) = delete;
    BatchFinisher& operator=(const BatchFinisher&) = delete;

    // Hands `job` over. At most one job waits: while another is waiting, the caller waits
    // too, so a worker is never more than one batch ahead of its verdicts.
    void Submit(std::function<void()> job);

    // Waits until every job handed over has run: before the caller does work that must
    // follow them (a failed batch's count, the worker's end).
    void Drain();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_waiting; // empty: none waits
    bool m_busy = false;             // a job runs now
    bool m_ending = false;
    // Last: started once the members above exist, joined before they go.
    std::thread m_thread;
};

} // namespace tarnwick
