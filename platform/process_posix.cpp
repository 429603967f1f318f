/*
 * Answers these questions through direct POSIX calls.
 */
#include "platform/process.h"

#include <csignal>
#include <unistd.h>

namespace tarnwick::platform {

long ProcessId() {
    return static_cast<long>(::getpid());
}

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

bool StandardErrorIsTerminal() {
    // isatty gives 0 for a pipe, a file or a closed descriptor.
    return ::isatty(STDERR_FILENO) == 1;
}

const char* StandardInputPath() {
    return "/dev/stdin";
}

} // namespace tarnwick::platform
