// GoogleTest main for tests that need a QApplication (widgets, the clipboard,
// queued calls). Runs on the offscreen platform unless the caller chose one.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// ThreadSanitizer: Qt and cpp-httplib are Debian's builds without TSan
// instrumentation, so allocations that their own threads hand to each other
// (Qt's thread pool, the server's workers) look unsynchronised. Ignoring the
// intercepted calls made directly from those libraries hides only those; every
// access made by our own code is still checked. Without TSan this is unused.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libcpp-httplib.so.0.11\n";
}
