// The lookup-standin program's command line and the files it names.
#pragma once

#include "server/lookup_standin/lookup_standin.h"

#include <string>
#include <vector>

namespace tarnwick {

struct StandinCommandLine {
    StandinOptions options; // everything but the API key and the threats, which come from files
    std::string apiKeyFile;
    std::string threatsFile; // empty: only Google's test pages
    bool help = false;
    std::string error; // set when the command line is unusable
};

// Reads the arguments after the program name. Flags take their value as the next argument
// or after "=" ("--port 8443", "--port=8443"); --fault may be given more than once.
StandinCommandLine ParseStandinCommandLine(const std::vector<std::string>& args);

// The --help text, describing every flag.
std::string StandinUsage();

// Reads the API key file (its first line, without surrounding blanks) and the threats file
// into options. Returns an empty text on success; otherwise what is wrong, one problem a
// line, naming the file and, for the threats file, the line numbers. Never shows the key.
std::string LoadStandinFiles(StandinCommandLine& commandLine);

} // namespace tarnwick
