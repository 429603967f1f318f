#include "core/app_state.h"
#include "core/module_folder.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace tarnwick {
namespace {

// One load at a time, one run at a time; a load may wait out a run, and a stop is
// forgotten by the next run.
TEST(AppState, ActivityTransitions) {
    AppState state;
    EXPECT_FALSE(state.IsBusy());
    EXPECT_FALSE(state.KeepRunning());

    // No run begins while a list loads: it would check the list being replaced, and
    // Start and Check Failed Again show as disabled meanwhile.
    state.EnableButton(Button::Start, true);
    ASSERT_TRUE(state.BeginLoad());
    EXPECT_FALSE(state.BeginLoad());
    EXPECT_TRUE(state.IsLoading());
    EXPECT_TRUE(state.IsBusy());
    EXPECT_FALSE(state.BeginRun());
    EXPECT_FALSE(state.IsButtonEnabled(Button::CheckFailedAgain));
    EXPECT_FALSE(state.TakeUiChanges().start);
    state.EndLoad();
    EXPECT_TRUE(state.IsButtonEnabled(Button::Start));
    EXPECT_TRUE(state.TakeUiChanges().start);

    ASSERT_TRUE(state.BeginRun());
    EXPECT_FALSE(state.BeginRun());
    EXPECT_TRUE(state.KeepRunning());
    ASSERT_TRUE(state.BeginLoad()); // a load that waits for a run to end overlaps it
    state.EndLoad();
    EXPECT_FALSE(state.IsLoading());
    EXPECT_TRUE(state.IsRunActive());

    state.RequestStop();
    EXPECT_FALSE(state.KeepRunning());
    EXPECT_TRUE(state.IsRunActive()); // until its last worker ends
    EXPECT_EQ(state.StatusText(Pane::State), "stopping...");
    EXPECT_FALSE(state.IsButtonEnabled(Button::Stop));
    state.EndRun();
    EXPECT_FALSE(state.IsBusy());

    ASSERT_TRUE(state.BeginRun());
    EXPECT_TRUE(state.KeepRunning()); // the earlier stop does not carry over
    state.StopRunBecause("HTTP 403");
    EXPECT_FALSE(state.KeepRunning());
    EXPECT_EQ(state.Tally().StopReason(), "HTTP 403");
    state.EndRun();
}

TEST(AppState, WaitForRunEndWakesWhenTheLastWorkerEnds) {
    AppState state;
    EXPECT_TRUE(state.WaitForRunEnd(std::chrono::milliseconds(0)));
    ASSERT_TRUE(state.BeginRun());
    EXPECT_FALSE(state.WaitForRunEnd(std::chrono::milliseconds(20)));
    state.StartThread([&state] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state.EndRun();
    });
    EXPECT_TRUE(state.WaitForRunEnd(std::chrono::seconds(20)));
    EXPECT_TRUE(state.WaitForThreads(std::chrono::seconds(20)));
}

// The window takes each change once, the latest text of a pane winning, and is
// told of every change.
TEST(AppState, UiChangesAreTakenOnceAndCoalesced) {
    class Counter final : public StateObserver {
    public:
        void StateChanged() override { ++changes; }
        std::atomic<int> changes{0};
    } counter;
    AppState state;
    state.SetObserver(&counter);
    state.SetStatusText(Pane::Summary, "total:1");
    state.SetStatusText(Pane::Summary, "total:2");
    state.EnableButton(Button::CheckFailedAgain, true);
    state.ShowMessageLater("one");
    state.ShowMessageLater("two");
    EXPECT_EQ(counter.changes.load(), 5);

    AppState::UiChanges changes = state.TakeUiChanges();
    EXPECT_TRUE(changes.paneChanged[static_cast<std::size_t>(Pane::Summary)]);
    EXPECT_FALSE(changes.paneChanged[static_cast<std::size_t>(Pane::State)]);
    EXPECT_EQ(changes.paneTexts[static_cast<std::size_t>(Pane::Summary)], "total:2");
    EXPECT_TRUE(changes.buttonsChanged);
    EXPECT_TRUE(changes.start); // Check Failed Again and Start go together
    EXPECT_TRUE(state.IsButtonEnabled(Button::Start));
    EXPECT_TRUE(state.IsButtonEnabled(Button::OpenResults));

    changes = state.TakeUiChanges();
    EXPECT_FALSE(changes.paneChanged[static_cast<std::size_t>(Pane::Summary)]);
    EXPECT_FALSE(changes.buttonsChanged);

    std::string text;
    ASSERT_TRUE(state.TakeMessage(text));
    EXPECT_EQ(text, "one");
    ASSERT_TRUE(state.TakeMessage(text));
    EXPECT_EQ(text, "two");
    EXPECT_FALSE(state.TakeMessage(text));
    state.SetObserver(nullptr);
}

TEST(ModuleFolder, CutsAfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* folder;
    } const cases[] = {
        {"/usr/bin/tarnwick", "/usr/bin/"},
        {"C:\\Tools\\tarnwick.exe", "C:\\Tools\\"},
        {"tarnwick", "tarnwick"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FolderOfPath(c.path), c.folder);
    }
    const std::string own = ModuleFolder();
    ASSERT_FALSE(own.empty());
#ifdef _WIN32
    EXPECT_EQ(own.back(), '\\'); // GetModuleFileNameW's separator
#else
    EXPECT_EQ(own.back(), '/');
#endif
}

} // namespace
} // namespace tarnwick
