#include "app/brindlemark_app.h"
#include "app/window/brindlemark_dlg.h"

#include <QTemporaryDir>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace tarnwick {
namespace {

// Closing the window ends the process at once, but never in the middle of a
// result line: it waits for the line being written to be whole.
TEST(EndProgram, WaitsForTheResultLineBeingWrittenThenExits) {
    // The child runs this test again in a new process (the only death-test style
    // that is safe with threads); it finds the parent's file through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir folder;
    if (getenv("TARNWICK_END_PROGRAM_FILE") == nullptr) {
        setenv("TARNWICK_END_PROGRAM_FILE", (folder.path() + "/good.txt").toLocal8Bit().constData(),
               1);
    }
    const std::string path = getenv("TARNWICK_END_PROGRAM_FILE");
    EXPECT_EXIT(
        {
            CBrindlemarkDlg dlg;
            std::atomic<bool> writing{false};
            std::thread writer([&] {
                std::lock_guard lock(dlg.State().ResultFileLock());
                std::ofstream out(path, std::ios::binary | std::ios::app);
                out << "http://a.example/" << std::flush;
                writing = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                out << "\r\n" << std::flush;
            });
            writer.detach(); // the process ends under it, as under a worker
            while (!writing) {
                std::this_thread::yield();
            }
            EndProgram(dlg); // the writer is still inside its line here
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "http://a.example/\r\n");
}

} // namespace
} // namespace tarnwick
