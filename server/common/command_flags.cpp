/*
 * Splits command-line arguments into name and value and parses numbers strictly, without
 * exceptions for bad input.
 */
#include "server/common/command_flags.h"

#include <charconv>

namespace tarnwick {

FlagArgument SplitFlagArgument(const std::string& argument) {
    const std::size_t eq = argument.find('=');
    if (argument.rfind("--", 0) != 0 || eq == std::string::npos) {
        return {argument, std::nullopt};
    }
    // "--port=" gives an empty value, not nullopt; "--a=b=c" gives "b=c".
    return {argument.substr(0, eq), argument.substr(eq + 1)};
}

bool ParseWholeNumber(std::string_view text, long long low, long long high, long long& value) {
    long long parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars stops quietly at "x" in "80x", so end must be checked; on failure value stays
    // untouched.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || parsed < low ||
        parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

} // namespace tarnwick
