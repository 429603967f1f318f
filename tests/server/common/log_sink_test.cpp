/*
 * Runs PrintableForLog over a table of texts and limits and compares each result with the exact
 * text expected.
 */
#include "server/common/log_sink.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(PrintableForLog, EncodesWhatCouldForgeALineAndCutsOnlyWhatIsLong) {
    struct Case {
        const char* name;
        std::string text;
        // The limit counts characters before the dots: at 4, abcd passes whole while abcde becomes
        // abcd... and so ends up longer.
        std::size_t maxLength;
        const char* logged;
    } const cases[] = {
        {"plain", "GET", 10, "GET"},
        {"empty", "", 10, "-"},
        {"line break and blank", "a\r\nb c", 20, "a%0D%0Ab%20c"},
        {"percent and high byte", "%\xFF", 10, "%25%FF"},
        {"exactly the limit", "abcd", 4, "abcd"},
        {"one over the limit", "abcde", 4, "abcd..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrintableForLog(c.text, c.maxLength), c.logged);
    }
}

} // namespace
} // namespace tarnwick
