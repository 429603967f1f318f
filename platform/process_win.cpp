#include "platform/process.h"

#include <io.h>
#include <windows.h>

namespace tarnwick::platform {

long ProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

void IgnoreBrokenPipes() {
    // A write to a closed socket returns an error on Windows; there is no signal.
}

bool StandardErrorIsTerminal() {
    return _isatty(2) != 0;
}

const char* StandardInputPath() {
    // The console's input; a redirected standard input is not reached by name.
    return "CONIN$";
}

} // namespace tarnwick::platform
