// Where the companion programs' log lines go, and how text from clients is made safe to
// put into them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick {

// Receives one finished log line (no line break). Called from server threads, possibly
// at the same time.
using LogSink = std::function<void(const std::string& line)>;

// Writes each line to standard error, one whole line per write, so that lines from
// several threads never mix.
LogSink StandardErrorLog();

// Text from a client as it may stand in a log line: printable ASCII other than blanks and
// "%" stays, every other byte becomes %XX, so a client can neither break nor forge lines.
// At most maxLength characters of it, then "..."; "-" for empty text.
std::string PrintableForLog(std::string_view text, std::size_t maxLength);

} // namespace tarnwick
