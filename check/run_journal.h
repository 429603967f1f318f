// The saved progress of an unfinished run: which list file it checks, where its
// result files are and how long each was, and every row's verdict and reason so far.
//
// One file, written whole to a temporary name and renamed, so that a crash leaves
// either the old or the new one. Its text is a header of named fields, then the
// rows as runs of equal verdicts, then the SHA-256 of everything before it:
//
//   tarnwick unfinished run 1
//   list 21:/home/me/lists/urls.txt      byte strings are "<length>:<bytes>"
//   list-size 1234
//   list-modified 1700000000123456789    nanoseconds since the epoch
//   list-sha256 <64 hex digits>          of the list file's contents
//   results 38:/home/me/Result_2026-12-16/
//   rows 1500
//   file 8:good.txt 26500                a result file and its length in bytes
//   text 7:MALWARE                       texts 1, 2, ...; text 0 is ""
//   run 1000 1 0                         1000 rows with status text 1, reason text 0
//   run 500 0 0                          500 rows without a verdict
//   sha256 <64 hex digits>
//
// Anything else (another program's file, a file cut short, a changed byte) is refused
// with the reason: a damaged file never gives a row a verdict.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

// The list file a run checks.
struct ListFileIdentity {
    std::string path; // absolute
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::string sha256; // 64 lower-case hex digits of the contents; "" when not taken
    bool operator==(const ListFileIdentity&) const = default;
};

// The rows' verdicts as indexes into one table of texts, so that a million rows cost
// eight bytes each however long their statuses and reasons are.
struct SavedRows {
    std::vector<std::string> texts{std::string()}; // texts[0] is "": no status, no reason
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows; // (status, reason) per row
};

struct UnfinishedRun {
    ListFileIdentity list;
    std::string resultFolder; // ends in "/"
    // Every result file of the folder (by name) and its length once the saved verdicts
    // were written: what lies past it belongs to rows that are not saved as judged.
    std::map<std::string, std::int64_t> resultFiles;
    SavedRows verdicts;
};

// The file's bytes for `run`.
std::string EncodeUnfinishedRun(const UnfinishedRun& run);

// `run` from the file's bytes, or the reason it is refused in `refusal`.
std::optional<UnfinishedRun> DecodeUnfinishedRun(std::string_view bytes, std::string& refusal);

// Writes `bytes` to `path` through a temporary file in the same folder (made when
// missing), flushed and renamed; "" or why it could not be written.
std::string WriteFileAtomically(const std::string& path, const std::string& bytes);

// What is at `path`: nothing, a usable run, or a file that is refused (why in `refusal`).
enum class SavedRunState { None, Found, Refused };
SavedRunState ReadUnfinishedRun(const std::string& path, UnfinishedRun& run, std::string& refusal);

// Size and modification time of `path`, without its hash; nullopt (with the system's
// reason in `error`) when it cannot be looked at or is not a regular file.
std::optional<ListFileIdentity> StatListFile(const std::string& path, std::string& error);
// The same with the SHA-256 of its contents, read a block at a time. The file is
// looked at again after the read: one that changed meanwhile gives nullopt.
std::optional<ListFileIdentity> IdentifyListFile(const std::string& path, std::string& error);

// Why a run over `saved` cannot go on with the list file as it is now ("" when it can):
// the file is missing or unreadable, or its size, time or contents changed.
std::string ListFileChange(const ListFileIdentity& saved);

} // namespace tarnwick
