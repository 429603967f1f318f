// ThreadSanitizer settings for the test programs that speak to the stand-in with cpp-httplib
// clients on several threads (the stand-in itself no longer uses cpp-httplib).
//
// Debian's cpp-httplib is a compiled library without TSan instrumentation. Its first use of
// a function-local static (a regular expression it builds once) is published to the other
// threads through a guard check that TSan cannot see, so the library's later reads of
// that object through intercepted calls such as memcmp are reported as races. Ignoring the
// intercepted calls made directly from that library hides only those; every access made by
// our own, instrumented code is still checked.
// The runtime looks this function up by name; without TSan it is never called.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so.0.11\n";
}
