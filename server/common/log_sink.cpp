#include "server/common/log_sink.h"

#include "codec/text_util.h"

#include <unistd.h>

namespace tarnwick {

LogSink StandardErrorLog() {
    return [](const std::string& line) {
        // One write(2) per line: the kernel keeps a single write to a pipe or file whole.
        const std::string withBreak = line + "\n";
        std::size_t written = 0;
        while (written < withBreak.size()) {
            const ssize_t n =
                ::write(STDERR_FILENO, withBreak.data() + written, withBreak.size() - written);
            if (n <= 0) {
                return;
            }
            written += static_cast<std::size_t>(n);
        }
    };
}

std::string PrintableForLog(std::string_view text, std::size_t maxLength) {
    std::string out;
    for (const char ch : text) {
        // "..." only where something was left out.
        if (out.size() >= maxLength) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += ch;
        } else {
            AppendPercentByte(out, ch);
        }
    }
    return out.empty() ? "-" : out;
}

} // namespace tarnwick
