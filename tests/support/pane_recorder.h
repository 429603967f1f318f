// Records every text that the shared state's panes are given, in order, from
// whichever thread sets it; tests read the history once the threads have ended
// or under the recorder's lock.
#pragma once

#include "core/app_state.h"

#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::test {

class PaneRecorder final : public StateObserver {
public:
    void StateChanged() override {}
    void StatusTextSet(Pane pane, const std::string& text) override {
        std::lock_guard lock(m_mutex);
        m_history.push_back({pane, text});
    }
    // Every text that `pane` was given, oldest first.
    std::vector<std::string> History(Pane pane) const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (const auto& [p, text] : m_history) {
            if (p == pane) {
                texts.push_back(text);
            }
        }
        return texts;
    }

    void Clear() {
        std::lock_guard lock(m_mutex);
        m_history.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<Pane, std::string>> m_history;
};

} // namespace tarnwick::test
