// Result files: one text file per verdict in a folder named after the day the
// run started, each judged URL appended as one "\r\n"-ended line.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

class AppState;

// "Result_%Y-%m-%d/" for the given local date; "" if it cannot be formatted.
std::string ResultFolderName(const std::tm& localDate);

// The verdict as a file name directly in the result folder: separators, the
// drive colon, the other characters file systems forbid and control bytes
// become "_", and the name is kept short enough for every file system.
std::string ResultFileName(const std::string& verdict);

// True for a folder where installed programs live (under /usr; Program Files or the
// Windows folder): results never go there.
bool IsSystemFolder(const std::string& folder);

// The result folder of a run started now, created when missing: under
// `programFolder` (ending in a separator) when that is writable and not a system
// folder, otherwise under the user's data folder, so that results are never
// silently lost and are easy to find. When it takes the data folder and `moved` is
// given, `moved` gets the sentence that says so and why, for the user to see now.
std::string PrepareResultFolder(const std::string& programFolder, std::string* moved = nullptr);

// Appends a URL as one result line, without its line end: CR and LF inside it become
// "%0D" and "%0A", so that no URL can split a line or add one.
void AppendResultLineText(std::string& out, std::string_view url);

// One line to write: views into texts that outlive the AppendResults call.
struct ResultLine {
    std::string_view verdict;
    std::string_view url;
};

// Lines that AppendResults could not write, and the last reason.
struct WriteFailures {
    int lines = 0;
    std::string reason;
    std::vector<std::size_t> lineIndexes; // into the lines given, ascending
    // Each file opened, by name, with its length once this call was done with it.
    std::vector<std::pair<std::string, std::int64_t>> sizes;
};

// Appends every line with "\r\n" to its verdict's file in `folder`, under `fileLock`,
// with one open, write and close per file. Lines with an empty verdict or URL are
// skipped. A file that cannot be opened or written keeps nothing of this call (it is cut
// back to its size before the write, so it never ends in a torn line), and its lines
// are counted in the result, with their indexes.
WriteFailures AppendResults(const std::string& folder, std::mutex& fileLock,
                            const std::vector<ResultLine>& lines);

// The bytes AppendResults writes, built ahead of time: one text a result file, by file
// name (so that concurrent writers open files in one order), with the indexes of the
// lines each holds. Building it takes no lock, so a worker builds its batch's text
// before it takes the run's shared locks and only writes it under them.
struct ResultText {
    struct File {
        std::string name;
        std::string bytes;
        std::vector<std::size_t> lines;
    };
    std::vector<File> files; // sorted by name
};
ResultText PrepareResultText(const std::vector<ResultLine>& lines);
// Writes what PrepareResultText built, as AppendResults does.
WriteFailures WriteResultText(const std::string& folder, std::mutex& fileLock,
                              const ResultText& text);

// One line into the run's result folder under its result-file lock; a line that
// cannot be written is counted in the run's tally with its reason.
void AppendResult(AppState& state, const std::string& verdict, const std::string& line);

} // namespace tarnwick
