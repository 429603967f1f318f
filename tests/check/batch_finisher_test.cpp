#include "check/batch_finisher.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

// Jobs run one at a time in the order handed over; a worker is held back once one job
// waits behind the running one, Drain returns only after every job ran, and the
// finisher's end runs what it was still given.
TEST(BatchFinisher, RunsJobsInOrderOneAheadAndAllBeforeItEnds) {
    std::mutex mutex;
    std::vector<int> ran;
    const auto record = [&mutex, &ran](int job) {
        std::lock_guard lock(mutex);
        ran.push_back(job);
    };
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::atomic<bool> thirdHandedOver{false};
    {
        std::optional<BatchFinisher> finisher;
        finisher.emplace();
        finisher->Submit([&record, gate] {
            gate.wait();
            record(1);
        });
        finisher->Submit([&record] { record(2); });
        // The first job runs and the second waits: a third is not taken yet.
        std::thread third([&] {
            finisher->Submit([&record] { record(3); });
            thirdHandedOver = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(thirdHandedOver.load());
        open.set_value();
        third.join();
        finisher->Drain();
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
        }
        finisher->Submit([&record] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            record(4);
        });
    } // ends here, after running the fourth
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

} // namespace
} // namespace tarnwick
