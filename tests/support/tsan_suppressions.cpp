// ThreadSanitizer settings for every test program; without TSan this is never called.
//
// Qt and cpp-httplib are Debian's builds without TSan instrumentation, so what their
// own threads hand to each other (Qt's thread pool, the test servers' workers, a
// regular expression cpp-httplib builds once behind a guard TSan cannot see) looks
// unsynchronised. Ignoring the intercepted calls made directly from those libraries
// hides only those; every access made by our own, instrumented code is still checked.
// The runtime looks this function up by name.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libcpp-httplib.so.0.11\n";
}
