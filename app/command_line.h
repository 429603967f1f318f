// The program's command line: `tarnwick [--help | --version] [FILE]`.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

struct CommandLine {
    enum class Action {
        Run,         // open the window (and load urlFile once it shows)
        ShowHelp,    // print text to standard output, exit with exitCode (0)
        ShowVersion, // print text to standard output, exit with exitCode (0)
        UsageError,  // print text to standard error, exit with exitCode (2)
    };
    Action action = Action::Run;
    std::string urlFile; // Run: the URL file to load at start-up; "" for none
    int exitCode = 0;
    std::string text;
};

// Parses the program's arguments as main received them (the first one is the
// program's path). Pure: it neither prints, nor exits, nor looks at the file,
// and needs no QCoreApplication, so it can run before anything that wants a
// display. Qt's own options (-platform, -style, ...) are not among those it
// knows: Qt never sees the command line (see RunTarnwick).
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

} // namespace tarnwick
