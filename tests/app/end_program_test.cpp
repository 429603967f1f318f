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
    GTEST_FLAG_SET(death_test_style, "fast"); // the child must see this test's folder
    QTemporaryDir folder;
    const std::string path = folder.path().toStdString() + "/good.txt";
    EXPECT_EXIT(
        {
            CBrindlemarkDlg dlg;
            std::atomic<bool> writing{false};
            std::thread writer([&] {
                std::lock_guard lock(dlg.m_csResultFile);
                std::ofstream out(path, std::ios::binary | std::ios::app);
                out << "http://a.example/" << std::flush;
                writing = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                out << "\r\n" << std::flush;
            });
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
