/*
 * Checks how the service turns its command line into options and how it loads the lookup key and
 * the request format from files. ParseServiceFlags works on an argument list that begins with the
 * program name and returns options, a help mark and an error text. The two loaders return a value
 * and an error, and a refused file leaves the value empty. In all of them an empty error means
 * success, so the tests look at it before or beside the values. Messages have to name the problem
 * without repeating secrets.
 */
#include "server/tarnwick_service/service_config.h"
#include "tarnwick/build_settings.h"
#include "test_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace tarnwick {
namespace {

using test::TempFolder;

TEST(ParseServiceFlags, ReadsEveryFlagInBothForms) {
    // The blank after the first comma in the position list is accepted. The last position, 31, is
    // the highest that passes, since the refusals below include 32. The cap of fifteen nines is
    // the largest accepted and doesn't fit in 32 bits.
    const ParsedFlags parsed = ParseServiceFlags({"tarnwick-service",
                                                  "--listen",
                                                  "::1",
                                                  "--port=8443",
                                                  "--cert",
                                                  "c.pem",
                                                  "--private-key=k.pem",
                                                  "--lookup-key-file",
                                                  "key.txt",
                                                  "--format-file=f.json",
                                                  "--signature-positions",
                                                  "1, 2,3,4,5,6,7,8,9,31",
                                                  "--check-threads=16",
                                                  "--lookup-api",
                                                  "v5",
                                                  "--calls-per-minute=600",
                                                  "--extended-coverage",
                                                  "yes",
                                                  "--calls-this-month",
                                                  "0",
                                                  "--max-calls=999999999999999"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.help);
    const ServiceOptions& o = parsed.options;
    EXPECT_EQ(o.listenAddress, "::1");
    EXPECT_EQ(o.port, 8443);
    EXPECT_EQ(o.certFile, "c.pem");
    EXPECT_EQ(o.privateKeyFile, "k.pem");
    EXPECT_EQ(o.lookupKeyFile, "key.txt");
    EXPECT_EQ(o.formatFile, "f.json");
    EXPECT_EQ(o.positions, (std::array<int, 10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 31}));
    EXPECT_EQ(o.checkThreads, 16);
    EXPECT_EQ(o.lookupApi, "v5");
    EXPECT_EQ(o.webRisk.callsPerMinute, 600);
    EXPECT_TRUE(o.webRisk.extendedCoverage);
    // An explicit 0 is a real value here and differs from the default, which is an empty optional.
    EXPECT_EQ(o.webRisk.callsThisMonth, 0);
    EXPECT_EQ(o.webRisk.maxCalls, 999999999999999);
}

// Gives only the three required flags, so the other options show their defaults. The empty format
// file is meaningful: LoadRequestFormat takes an empty path as a request for the built-in format.
TEST(ParseServiceFlags, DefaultsToLoopbackAndBuiltInPositions) {
    const ParsedFlags parsed = ParseServiceFlags(
        {"tarnwick-service", "--cert", "c", "--private-key", "k", "--lookup-key-file", "f"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.listenAddress, "127.0.0.1");
    EXPECT_EQ(parsed.options.port, kDefaultServicePort);
    EXPECT_EQ(parsed.options.formatFile, "");
    EXPECT_EQ(parsed.options.positions, built_in::kSignaturePositions);
    EXPECT_EQ(parsed.options.checkThreads, 4);
    EXPECT_EQ(parsed.options.lookupApi, "v4");
    EXPECT_EQ(parsed.options.webRisk.callsThisMonth, std::nullopt); // no line is sent
    EXPECT_EQ(parsed.options.webRisk.maxCalls, 0);
    EXPECT_TRUE(ParseServiceFlags({"tarnwick-service", "--help"}).help);
}

TEST(ParseServiceFlags, RefusesBadCommandLinesWithoutEchoingValues) {
    // A command line that is valid by itself: the program name, then pairs of flag and value. The
    // loop at the end of this test relies on that layout.
    const std::vector<std::string> base = {"tarnwick-service",  "--cert", "c", "--private-key", "k",
                                           "--lookup-key-file", "f"};
    // The extra arguments go after the valid base, so the error comes from them. Limits are tested
    // from outside: 0 and 17 threads, port 65536, nine and eleven positions, and a cap of sixteen
    // digits. API names must match exactly, so V5 and "v5 " with a blank are refused.
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        const char* errorPart;
    } cases[] = {
        {"key given as a flag", {"--lookup-key=SECRET123"}, "unknown flag --lookup-key"},
        {"stray argument", {"SECRET123"}, "unexpected argument"},
        {"flag without value", {"--port"}, "--port needs a value"},
        {"empty value", {"--listen="}, "--listen needs a value"},
        {"port out of range", {"--port", "65536"}, "--port needs a number"},
        {"port not a number", {"--port", "-1"}, "--port needs a number"},
        {"nine positions", {"--signature-positions", "1,2,3,4,5,6,7,8,9"}, "ten"},
        {"eleven positions", {"--signature-positions", "1,2,3,4,5,6,7,8,9,10,11"}, "ten"},
        {"position 32", {"--signature-positions", "1,2,3,4,5,6,7,8,9,32"}, "ten"},
        {"empty position", {"--signature-positions", "1,2,3,4,5,6,7,8,,9"}, "ten"},
        {"flag twice", {"--port", "1", "--port", "2"}, "--port is given twice"},
        {"no check threads",
         {"--check-threads", "0"},
         "--check-threads needs a number from 1 "
         "to 16"},
        {"17 check threads", {"--check-threads=17"}, "--check-threads needs a number"},
        {"check threads with a sign", {"--check-threads", "+4"}, "--check-threads needs"},
        {"check threads not a number", {"--check-threads", "four"}, "--check-threads needs"},
        {"empty check threads", {"--check-threads="}, "--check-threads needs a value"},
        {"lookup api v3",
         {"--lookup-api", "v3"},
         "--lookup-api needs v4, v5, v5-local, webrisk or webrisk-local"},
        {"lookup api in capitals",
         {"--lookup-api=V5"},
         "--lookup-api needs v4, v5, v5-local, webrisk or webrisk-local"},
        {"lookup api with a blank",
         {"--lookup-api", "v5 "},
         "--lookup-api needs v4, v5, v5-local, webrisk or webrisk-local"},
        {"lookup api twice", {"--lookup-api", "v4", "--lookup-api", "v5"}, "given twice"},
        {"no calls a minute", {"--calls-per-minute", "0"}, "--calls-per-minute needs a number"},
        {"coverage as 1", {"--extended-coverage=1"}, "--extended-coverage needs yes or no"},
        {"month's count with a sign",
         {"--calls-this-month", "-1"},
         "--calls-this-month needs a number from 0 to 999999999999999"},
        {"a cap of none", {"--max-calls", "0"}, "--max-calls needs a number from 1"},
        {"a cap too long", {"--max-calls", "1000000000000000"}, "--max-calls needs a number"},
        {"a cap in words", {"--max-calls=SECRET123"}, "--max-calls needs a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = base;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ParsedFlags parsed = ParseServiceFlags(args);
        EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
        // Someone may pass the key itself by mistake, and error texts end up in terminals and
        // logs. An unknown flag is therefore named only up to its equals sign, and a stray
        // argument is not quoted at all.
        EXPECT_EQ(parsed.error.find("SECRET123"), std::string::npos);
    }
    for (const char* required : {"--cert", "--private-key", "--lookup-key-file"}) {
        SCOPED_TRACE(required);
        std::vector<std::string> args = {"tarnwick-service"};
        // Starts after the program name and steps by two to copy whole pairs except the one under
        // test. Without --cert, for example, the list keeps --private-key k and --lookup-key-file
        // f, and the error must be exactly that --cert is required.
        for (std::size_t i = 1; i < base.size(); i += 2) {
            if (base[i] != required) {
                args.insert(args.end(), {base[i], base[i + 1]});
            }
        }
        EXPECT_EQ(ParseServiceFlags(args).error, std::string(required) + " is required");
    }
}

TEST(ServiceHelpText, DescribesEveryFlag) {
    const std::string help = ServiceHelpText();
    // The list is written out by hand, so a new flag is covered only once it is added here.
    for (const char* flag :
         {"--listen", "--port", "--cert", "--private-key", "--lookup-key-file", "--format-file",
          "--signature-positions", "--check-threads", "--lookup-api", "--calls-per-minute",
          "--extended-coverage", "--calls-this-month", "--max-calls", "--help"}) {
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
    }
}

// One line break at the end, LF or CRLF, is dropped; nothing else is trimmed, so a blank before
// the line break makes the key invalid. Characters such as &, # and % are refused because they
// have a meaning of their own in a URL and would change the request, not just the key.
TEST(LoadLookupKey, DropsTheLineBreakAndRefusesWhatCannotStandInAUrl) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::string content;
        std::string key; // empty: refused
    } cases[] = {
        {"plain", "AIza-Key_0.9~z", "AIza-Key_0.9~z"},
        {"LF", "AIzaKey\n", "AIzaKey"},
        {"CRLF", "AIzaKey\r\n", "AIzaKey"},
        {"empty", "", ""},
        {"only a line break", "\n", ""},
        {"blank inside", "AIza Key", ""},
        {"trailing blank", "AIzaKey \n", ""},
        {"ampersand", "AIzaKey&x=1", ""},
        {"hash", "AIzaKey#x", ""},
        {"percent", "AIza%41Key", ""},
        {"two lines", "AIzaKey\nSecond\n", ""},
        {"high byte", "AIza\xC3\xA9Key", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadedText loaded = LoadLookupKey(folder.Write("key.txt", c.content));
        EXPECT_EQ(loaded.value, c.key);
        // Both sides are booleans: there must be an error exactly when the row expects no key.
        EXPECT_EQ(loaded.error.empty(), !c.key.empty()) << loaded.error;
        // The rows with a key-like text begin with AIza, so finding that in the message would mean
        // part of the file was echoed.
        EXPECT_EQ(loaded.error.find("AIza"), std::string::npos) << loaded.error;
    }
    const LoadedText missing = LoadLookupKey(folder.Path("missing.txt"));
    EXPECT_NE(missing.error.find("cannot read the lookup key file"), std::string::npos);
}

// The parts are searched for as exact text, including the blank after each colon, so reformatting
// the built-in default breaks this test even if the JSON stays equal.
TEST(LoadRequestFormat, BuiltInDefaultIsCompleteAndValid) {
    const LoadedText loaded = LoadRequestFormat("");
    ASSERT_EQ(loaded.error, "");
    const std::string& format = loaded.value;
    for (const char* part :
         {"\"clientId\": \"Tarnwick\"", "\"clientVersion\": \"1.0\"", "\"MALWARE\"",
          "\"SOCIAL_ENGINEERING\"", "\"UNWANTED_SOFTWARE\"", "\"POTENTIALLY_HARMFUL_APPLICATION\"",
          "\"platformTypes\": [\"ANY_PLATFORM\"]", "\"threatEntryTypes\": [\"URL\"]"}) {
        EXPECT_NE(format.find(part), std::string::npos) << part;
    }
    const std::size_t entries = format.find("\"threatEntries\": [");
    const std::size_t placeholder = format.find("#url_list#");
    // Both positions must exist before the arithmetic below, because adding to npos wraps round to
    // a small offset.
    ASSERT_NE(entries, std::string::npos);
    ASSERT_NE(placeholder, std::string::npos);
    EXPECT_LT(entries, placeholder);
    // 18 is the length of the text "threatEntries": [ with its quotes, so the search starts right
    // after the bracket. The first character there that is not a blank or line break must be the
    // placeholder, which puts it first in the array.
    EXPECT_EQ(format.find_first_not_of(" \r\n", entries + 18), placeholder);
}

TEST(LoadRequestFormat, RefusesFormatsTheProgramCannotUse) {
    // The placeholder is not JSON itself, yet a format is judged as JSON around it: inside
    // brackets it passes, directly after the colon it doesn't. The root must be an object, so a
    // bare array is refused. The two closing tags are refused even inside a JSON string.
    struct Case {
        const char* name;
        const char* format;
        const char* errorPart;
    } cases[] = {
        {"no placeholder", R"({"threatEntries": []})", "#url_list#"},
        {"closes the format block", R"({"a": "[/format]", "e": [#url_list#]})", "[/format]"},
        {"closes the answer", R"({"a": "[/get_request_formatOK]", "e": [#url_list#]})",
         "[/get_request_formatOK]"},
        {"placeholder not in an array", R"({"threatEntries": #url_list#})", "JSON object"},
        {"not JSON", "threatEntries: [#url_list#]", "JSON object"},
        {"JSON array", "[#url_list#]", "JSON object"},
        {"truncated", R"({"threatEntries": [#url_list#])", "JSON object"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same text is checked twice, directly and through a file, because the loader has to
        // add the file name to the error and return no value.
        EXPECT_NE(CheckRequestFormat(c.format).find(c.errorPart), std::string::npos);
        const LoadedText loaded = LoadRequestFormat(folder.Write("format.json", c.format));
        EXPECT_EQ(loaded.value, "");
        EXPECT_NE(loaded.error.find("format.json"), std::string::npos);
    }
    // An accepted format comes back byte for byte, with its indentation and final line break.
    const std::string good = "{\n \"threatEntries\": [\n  #url_list#\n ]\n}\n";
    EXPECT_EQ(LoadRequestFormat(folder.Write("good.json", good)).value, good);
    EXPECT_NE(LoadRequestFormat(folder.Path("missing.json")).error.find("cannot read"),
              std::string::npos);
}

} // namespace
} // namespace tarnwick
