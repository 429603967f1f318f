// Pieces of command-line parsing that both companion programs use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct FlagArgument {
    std::string name;                       // "--port" for both "--port=1" and "--port"
    std::optional<std::string> inlineValue; // the text after "=", when the value came so
};

// Splits an argument that starts with "--" at its first "="; any other argument is
// returned whole as the name.
FlagArgument SplitFlagArgument(const std::string& argument);

// A whole decimal number from low to high with nothing around it.
bool ParseWholeNumber(std::string_view text, long long low, long long high, long long& value);

} // namespace tarnwick
