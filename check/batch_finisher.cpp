/*
 * Passes jobs to one thread through a single slot, m_waiting. Submit fills it once it is empty;
 * Run moves the job out, sets m_busy and runs it unlocked. Submitters, drainers and the thread
 * wait on one condition variable for different things, hence notify_all.
 */
#include "check/batch_finisher.h"

#include <utility>

namespace tarnwick {

BatchFinisher::BatchFinisher() : m_thread([this] { Run(); }) {}

BatchFinisher::~BatchFinisher() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BatchFinisher::Submit(std::function<void()> job) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_waiting; });
    m_waiting = std::move(job);
    lock.unlock();
    m_changed.notify_all();
}

void BatchFinisher::Drain() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_waiting && !m_busy; });
}

void BatchFinisher::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_waiting || m_ending; });
        // m_ending alone does not end the loop: a waiting job still runs first.
        if (!m_waiting) {
            return; // ending, and nothing left to run
        }
        std::function<void()> job = std::move(m_waiting);
        m_waiting = nullptr;
        m_busy = true;
        lock.unlock();
        m_changed.notify_all();
        job();
        job = nullptr; // what the job holds goes before the worker hears it is done
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace tarnwick
