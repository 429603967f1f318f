/*
 * Groups judged URLs by verdict and appends them to one text file per verdict in a dated folder.
 * PrepareResultFolder settles that folder, whose trailing slash lets the writer join folder and
 * file name directly. Lines then pass through two stages: PrepareResultText builds each file's
 * bytes in memory, and WriteResultText appends them while holding the caller's mutex. The index of
 * each line travels with its text through both stages, so a file that fails can be traced back to
 * the lines it should have held.
 */
#include "check/result_files.h"

#include "core/app_state.h"
#include "platform/file.h"
#include "platform/local_time.h"
#include "platform/program_folder.h"
#include "platform/user_folders.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace tarnwick {
namespace {

// Room for ".txt" within the 255-byte name limit of common file systems.
constexpr size_t kMaxVerdictNameBytes = 200;

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 names, do not compare as negative
// and fall under the 0x20 test.
bool IsForbiddenInFileName(unsigned char c) {
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return c < 0x20 || c == 0x7F;
    }
}

// True when the folder exists afterwards: one already there counts as success, while a plain file
// of that name is a failure.
bool MakeFolder(const std::string& path) {
    if (const std::optional<platform::FileStatus> info = platform::StatusOf(path)) {
        return info->kind == platform::FileKind::Directory;
    }
    return platform::MakeDirectory(path);
}

bool IsWritableFolder(const std::string& path) {
    return platform::CanWriteInFolder(path);
}

} // namespace

std::string ResultFolderName(const std::tm& localDate) {
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof buffer, "Result_%Y-%m-%d/", &localDate);
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the
    // string is built from the returned length.
    return std::string(buffer, n);
}

// Different verdicts can give one name: "a/b" and "a:b" both become "a_b.txt", so files must be
// matched by this name and not by the verdict.
std::string ResultFileName(const std::string& verdict) {
    std::string name = verdict.substr(0, kMaxVerdictNameBytes);
    for (char& c : name) {
        if (IsForbiddenInFileName(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name + ".txt";
}

std::string PrepareResultFolder(const std::string& programFolder, std::string* moved) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    platform::LocalTime(now, local);
    const std::string name = ResultFolderName(local);

    const std::string path = programFolder + name;
    // The order matters: the tests of the program folder come before MakeFolder, so nothing is
    // created in a system folder. The day's folder is tested too, as it may already exist with
    // other permissions.
    if (!IsSystemFolder(programFolder) && IsWritableFolder(programFolder) && MakeFolder(path) &&
        IsWritableFolder(path)) {
        return path;
    }
    // An installed program's folder is not writable, or is a system folder where no
    // user would look for results (even when root may write there): use the per-user
    // folder for them (the data folder on Linux, Documents\Tarnwick on Windows).
    const QString dataFolder = QString::fromStdString(platform::FallbackResultsFolder("Tarnwick"));
    // Without a usable per-user folder the first path is returned after all, and `moved` stays
    // untouched.
    if (dataFolder.isEmpty() || !QDir().mkpath(dataFolder)) {
        return path;
    }
    const std::string fallback = QDir(dataFolder).absolutePath().toStdString() + "/" + name;
    MakeFolder(fallback);
    if (moved != nullptr) {
        *moved = "The results folder \"" + programFolder + "\" " +
                 (IsSystemFolder(programFolder) ? "is a system folder" : "cannot be written") +
                 ": the results go to \"" + fallback + "\" instead.";
    }
    return fallback;
}

bool IsSystemFolder(const std::string& folder) {
    return platform::IsSystemProgramFolder(folder);
}

void AppendResultLineText(std::string& out, std::string_view url) {
    // A line break inside a URL is rare: two memchr scans find it faster than a search
    // for either byte, which goes byte by byte.
    const auto firstBreak = [](std::string_view text) {
        const void* cr = std::memchr(text.data(), '\r', text.size());
        const void* lf = std::memchr(text.data(), '\n', text.size());
        if (cr == nullptr && lf == nullptr) {
            return std::string_view::npos;
        }
        // Both pointers lie in the same text, so the smaller one is the earlier break.
        const char* first =
            static_cast<const char*>(cr == nullptr ? lf : (lf == nullptr ? cr : std::min(cr, lf)));
        return static_cast<std::size_t>(first - text.data());
    };
    // Each turn copies up to one break and escapes it: "a\r\nb" gives "a%0D", then "%0A", then
    // "b". The loop condition also keeps memchr from being given an empty view.
    while (!url.empty()) {
        const std::size_t end = firstBreak(url);
        out.append(url.substr(0, end));
        if (end == std::string_view::npos) {
            return;
        }
        out += url[end] == '\r' ? "%0D" : "%0A";
        url.remove_prefix(end + 1);
    }
}

ResultText PrepareResultText(const std::vector<ResultLine>& lines) {
    ResultText text;
    // A batch's lines mostly go to one file: the first file takes room for all of them
    // at once rather than growing by doubling.
    std::size_t allBytes = 0;
    for (const ResultLine& line : lines) {
        // The 2 is for "\r\n". An escaped break takes three bytes instead of one, so this is an
        // estimate and the text may still grow.
        allBytes += line.url.size() + 2;
    }
    // Lines of a batch mostly share one verdict: its file is looked up once a run of them.
    std::string_view lastVerdict;
    // Points into text.files, where an insert can move the elements; it is set again at every
    // insert, so it never dangles.
    ResultText::File* into = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ResultLine& line = lines[i];
        // Skipped lines still use up their index, so the stored indexes keep matching the caller's
        // vector.
        if (line.verdict.empty() || line.url.empty()) {
            continue;
        }
        if (into == nullptr || line.verdict != lastVerdict) {
            std::string name = ResultFileName(std::string(line.verdict));
            // Inserting at the lower bound keeps the files sorted and finds the existing entry
            // when another verdict maps to the same name.
            const auto at =
                std::lower_bound(text.files.begin(), text.files.end(), name,
                                 [](const ResultText::File& file, const std::string& key) {
                                     return file.name < key;
                                 });
            if (at == text.files.end() || at->name != name) {
                into = &*text.files.insert(at, ResultText::File{std::move(name), {}, {}});
                if (text.files.size() == 1) {
                    into->bytes.reserve(allBytes);
                    into->lines.reserve(lines.size());
                }
            } else {
                into = &*at;
            }
            lastVerdict = line.verdict;
        }
        AppendResultLineText(into->bytes, line.url);
        into->bytes += "\r\n";
        into->lines.push_back(i);
    }
    return text;
}

WriteFailures WriteResultText(const std::string& folder, std::mutex& fileLock,
                              const ResultText& text) {
    WriteFailures failures;
    // Must run at most once per file, or its lines would be counted twice.
    const auto fail = [&failures](const ResultText::File& file, int error) {
        failures.lines += static_cast<int>(file.lines.size());
        failures.reason = std::strerror(error);
        failures.lineIndexes.insert(failures.lineIndexes.end(), file.lines.begin(),
                                    file.lines.end());
    };
    std::lock_guard lock(fileLock);
    for (const ResultText::File& file : text.files) {
        const std::string path = folder + file.name;
        platform::File out = platform::File::Open(path, platform::OpenMode::Append);
        if (!out.IsOpen()) {
            fail(file, errno);
            continue;
        }
        // The length to return to if the write fails. With 1000 bytes before and 120 of 300 new
        // ones written, the file is cut back to 1000.
        const std::optional<platform::FileStatus> before = out.Status();
        const bool written = out.WriteAll(file.bytes);
        if (!written) {
            // Saved before Truncate, which may change errno; EIO stands in for 0 so that the
            // reason does not read as success.
            const int error = errno != 0 ? errno : EIO;
            // Cut back what got in, so the file never ends in a torn line.
            if (before) {
                static_cast<void>(out.Truncate(before->size));
            }
            fail(file, error);
        }
        // Asked after any cut, so the size is the one the file is left with, for a failed write
        // too.
        if (const std::optional<platform::FileStatus> after = out.Status()) {
            failures.sizes.emplace_back(file.name, after->size);
        }
        // `written` keeps a file whose write already failed from being counted again.
        if (!out.Close() && written) {
            fail(file, errno);
        }
    }
    std::sort(failures.lineIndexes.begin(), failures.lineIndexes.end());
    return failures;
}

WriteFailures AppendResults(const std::string& folder, std::mutex& fileLock,
                            const std::vector<ResultLine>& lines) {
    // The argument is evaluated before the call, so the text is complete before the lock is taken.
    return WriteResultText(folder, fileLock, PrepareResultText(lines));
}

void AppendResult(AppState& state, const std::string& verdict, const std::string& line) {
    const WriteFailures failures =
        AppendResults(state.ResultFolder(), state.ResultFileLock(), {{verdict, line}});
    // An empty verdict or line is skipped without being a failure, so it adds nothing to the
    // tally.
    if (failures.lines > 0) {
        state.Tally().AddUnwrittenLines(failures.lines, failures.reason);
    }
}

} // namespace tarnwick
