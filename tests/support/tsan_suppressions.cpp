// ThreadSanitizer settings for every test program; without TSan this is never called.
//
// Qt (with the GLib main loop under its event dispatchers), cpp-httplib and OpenSSL
// are Debian's builds without TSan instrumentation, so what
// their own threads hand to each other looks unsynchronised: Qt's thread pool, the test
// servers' workers, a regular expression cpp-httplib builds once behind a guard TSan
// cannot see, and OpenSSL objects that the check workers' shared TLS session cache
// passes between threads and frees once their atomic reference count drops to zero
// (seen as OPENSSL_sk_dup on one worker against OPENSSL_sk_free on another). Ignoring
// the intercepted calls made directly from those libraries hides only those; every
// access made by our own, instrumented code is still checked, and so are libcurl's
// share locks, which are ours. The runtime looks this function up by name.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libcpp-httplib.so.0.11\n"
           "called_from_lib:libcrypto.so.3\n"
           "called_from_lib:libssl.so.3\n";
}

// The window's opener starts the browser or the file manager through QProcess, which
// forks from a program with many threads; a library's fork handler that starts a
// thread in the child before it runs exec made TSan end that child at random (one run
// in five of the opener tests). The child only runs exec, so TSan may let it go on.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
