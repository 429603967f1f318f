/*
 * Runs tables of command lines and check counts through the two functions that decide what the
 * program does and what status it ends with. ParseCommandLine turns the arguments into a
 * CommandLine holding an action, an exit code, a text to print and either a URL file or a check
 * command. The first table covers runs, help, version and refused input, the second the values
 * that --check collects, and the last maps finished counts to a status through CheckExitStatus.
 * The tests share no state, and each row is traced by its name or its counts, so a failure points
 * at its row.
 */
#include "app/command_line.h"
#include "app/command_line_check.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using Action = CommandLine::Action;

// The order of precedence shows in the rows: a bad option beats --help, and --help beats a file
// name. After "--" an argument is a file name even if it looks like an option, so a second "--"
// there counts as a second file.
TEST(CommandLine, ParsesEachFormOfTheCommandLine) {
    struct Case {
        const char* name;
        // The first element is the program's own path, as in argv, so {"tarnwick", "a.txt"} gives
        // one file and {"tarnwick"} gives none.
        std::vector<std::string> arguments;
        Action action;
        // In this table 2 goes with UsageError and 0 with the other actions.
        int exitCode;
        // Stays empty unless the action is Run: "-h urls.txt" shows the help and drops the file.
        std::string urlFile;
        std::vector<std::string> textHas; // pieces the printed text must hold
    } cases[] = {
        {"no arguments", {"tarnwick"}, Action::Run, 0, "", {}},
        {"one file", {"tarnwick", "urls.txt"}, Action::Run, 0, "urls.txt", {}},
        {"file after --", {"tarnwick", "--", "-urls.txt"}, Action::Run, 0, "-urls.txt", {}},
        {"--help after -- is a file", {"tarnwick", "--", "--help"}, Action::Run, 0, "--help", {}},
        {"lone dash is a file", {"tarnwick", "-"}, Action::Run, 0, "-", {}},
        {"file name bytes kept", {"tarnwick", "caf\xe9.txt"}, Action::Run, 0, "caf\xe9.txt", {}},
        {"--help",
         {"tarnwick", "--help"},
         Action::ShowHelp,
         0,
         "",
         {"Usage: tarnwick [options] [FILE]\n", "-h, --help", "-v, --version", "FILE"}},
        {"-h with a file", {"tarnwick", "-h", "urls.txt"}, Action::ShowHelp, 0, "", {"Usage: "}},
        {"usage names the program, not its folder",
         {"/usr/bin/tarnwick", "--help"},
         Action::ShowHelp,
         0,
         "",
         {"Usage: tarnwick [options]"}},
        {"--version", {"tarnwick", "--version"}, Action::ShowVersion, 0, "", {"tarnwick "}},
        {"-v", {"tarnwick", "-v"}, Action::ShowVersion, 0, "", {"tarnwick "}},
        {"unknown option",
         {"tarnwick", "--bogus"},
         Action::UsageError,
         2,
         "",
         {"tarnwick: Unknown option 'bogus'.\n", "Usage: tarnwick [options] [FILE]"}},
        {"unknown option wins over --help",
         {"tarnwick", "--help", "--bogus"},
         Action::UsageError,
         2,
         "",
         {"'bogus'"}},
        {"Qt's own options are not taken",
         {"tarnwick", "-platform", "offscreen"},
         Action::UsageError,
         2,
         "",
         {"Unknown option"}},
        {"value given to --version",
         {"tarnwick", "--version=2"},
         Action::UsageError,
         2,
         "",
         {"Usage: "}},
        {"two files",
         {"tarnwick", "a.txt", "b.txt"},
         Action::UsageError,
         2,
         "",
         {"only one FILE", "a.txt, b.txt", "Usage: "}},
        {"two files after --",
         {"tarnwick", "--", "a.txt", "--"},
         Action::UsageError,
         2,
         "",
         {"only one FILE"}},
        {"empty file name", {"tarnwick", ""}, Action::UsageError, 2, "", {"empty"}},
        {"--check with a file after it",
         {"tarnwick", "--check", "a.txt", "b.txt"},
         Action::UsageError,
         2,
         "",
         {"--check takes the list as its value; also got b.txt"}},
        {"--check with an empty name",
         {"tarnwick", "--check="},
         Action::UsageError,
         2,
         "",
         {"empty"}},
        {"--export of another kind",
         {"tarnwick", "--check", "a.txt", "--export", "out.xlsx"},
         Action::UsageError,
         2,
         "",
         {"must end in .csv or .jsonl, got \"out.xlsx\""}},
        {"--results alone",
         {"tarnwick", "--results", "r"},
         Action::UsageError,
         2,
         "",
         {"--results is only taken with --check"}},
        {"--failed-again with --resume",
         {"tarnwick", "--check", "a.txt", "--resume", "--failed-again"},
         Action::UsageError,
         2,
         "",
         {"--resume and --failed-again: give one of them"}},
        {"--failed-again over standard input",
         {"tarnwick", "--check", "-", "--failed-again"},
         Action::UsageError,
         2,
         "",
         {"--failed-again needs a list file"}},
        {"--failed-again alone",
         {"tarnwick", "--failed-again"},
         Action::UsageError,
         2,
         "",
         {"--failed-again is only taken with --check"}},
        {"--help names --check",
         {"tarnwick", "--help"},
         Action::ShowHelp,
         0,
         "",
         {"--check <FILE>", "--export <OUT>", "--failed-again", "130, 143", "a threat over 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine parsed = ParseCommandLine(c.arguments);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.exitCode, c.exitCode);
        EXPECT_EQ(parsed.urlFile, c.urlFile);
        // Run rows list no pieces in textHas, so without this check stray output on a normal start
        // would go unnoticed.
        if (c.action == Action::Run) {
            EXPECT_EQ(parsed.text, "");
        }
        // rfind with position 0 matches at the very start or not at all. Help opens with the usage
        // line, whereas a usage error puts its message first, as in "tarnwick: Unknown option
        // 'bogus'."
        if (c.action == Action::ShowHelp) {
            EXPECT_EQ(parsed.text.rfind("Usage: ", 0), 0u) << parsed.text;
        }
        // Pieces may stand anywhere and in any order, so the wording around them can change
        // without breaking a row.
        for (const std::string& piece : c.textHas) {
            EXPECT_NE(parsed.text.find(piece), std::string::npos)
                << "missing \"" << piece << "\" in:\n"
                << parsed.text;
        }
    }
}

// The byte \xe9 followed by a dot is not valid UTF-8, so a name that passed through a Unicode
// string on its way would come back changed. The "o.JSONL" row also shows that the export ending
// is matched without regard to case.
TEST(CommandLine, CheckTakesItsOptionsAsTheirBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // The braces fill the list file, the results folder, the export file and the quiet flag in
        // that order; a field put in front of these would shift each row's values.
        CheckCommand check;
    } cases[] = {
        {"list only", {"tarnwick", "--check", "urls.txt"}, {"urls.txt", "", "", false}},
        {"standard input", {"tarnwick", "--check", "-"}, {"-", "", "", false}},
        {"every option",
         {"tarnwick", "--quiet", "--check=l\xe9.txt", "--results", "/r", "--export", "o.JSONL"},
         {"l\xe9.txt", "/r", "o.JSONL", true}},
        {"the last one wins",
         {"tarnwick", "--check", "a.txt", "--check", "b.txt", "--export=x.csv"},
         {"b.txt", "", "x.csv", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine parsed = ParseCommandLine(c.arguments);
        // Stops the whole test at the first row that is not a check, since its fields would mean
        // nothing, and prints the parser's message as the reason.
        ASSERT_EQ(parsed.action, Action::Check) << parsed.text;
        EXPECT_EQ(parsed.check.listFile, c.check.listFile);
        EXPECT_EQ(parsed.check.resultsFolder, c.check.resultsFolder);
        EXPECT_EQ(parsed.check.exportFile, c.check.exportFile);
        EXPECT_EQ(parsed.check.quiet, c.check.quiet);
    }
}

// The rows fix the order of precedence: a threat first, then a failed export, then rows left
// unchecked or failed, and success last. For example {2, 2, 1, 1} with a failed export still
// reports the threat, while {2, 2, 0, 1} with one reports that it cannot check.
TEST(CheckExitStatus, AThreatIsNeverHiddenByAFailedExport) {
    struct Case {
        // Judging by the rows, the second count falling short of the first means not everything
        // was checked, a third above zero means a threat, and a fourth above zero means failed
        // rows.
        CheckCounts counts;
        bool exportFailed;
        int status;
    } cases[] = {
        {{2, 2, 0, 0}, false, kExitAllGood},       {{2, 2, 0, 0}, true, kExitCannotCheck},
        {{2, 2, 1, 1}, true, kExitThreatFound},    {{2, 2, 1, 0}, false, kExitThreatFound},
        {{2, 2, 0, 1}, true, kExitCannotCheck},    {{2, 2, 0, 1}, false, kExitNotAllChecked},
        {{2, 1, 0, 0}, false, kExitNotAllChecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CheckCountsText(c.counts) + (c.exportFailed ? " export failed" : ""));
        EXPECT_EQ(CheckExitStatus(c.counts, c.exportFailed), c.status);
    }
}

} // namespace
} // namespace tarnwick
