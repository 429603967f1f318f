#pragma once
// The running process: its number, its standard streams, and the process-wide
// set-up the network needs.

namespace tarnwick::platform {

long ProcessId();

// A write to a closed connection fails with an error instead of ending the process
// (SIGPIPE on Linux; nothing to do on Windows).
void IgnoreBrokenPipes();

// Whether standard error is a terminal (a console on Windows), for progress lines.
bool StandardErrorIsTerminal();

// A name that opens the process's standard input as a file.
const char* StandardInputPath();

} // namespace tarnwick::platform
