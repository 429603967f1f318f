// Loading a URL file into the list: reading and checking the file's text, and
// the loader thread. Splitting the text into URLs is in url_list_text.h.
#pragma once

#include "core/app_state.h"
#include "core/settings.h"
#include "platform/file.h"
#include "urllist/url_list_text.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

// A URL file's text as UTF-8, or why it cannot be a URL list.
struct UrlFileText {
    std::string text;
    std::string refusal;         // "" when the text is usable
    bool stopped = false;        // the read was ended by `stop`; text and refusal are empty
    std::uint64_t bytesRead = 0; // of the file, as read (before any decoding)
};

// Reads the whole file. A UTF-8 byte-order mark is dropped; UTF-16 (LE or BE) with
// its mark is turned into UTF-8. A file that cannot be read, holds NUL bytes (after
// decoding), has more than `limits.maxLines` lines or has more than 1% of its lines
// neither valid UTF-8 nor printable is refused, the refusal saying why in words for
// the user; so is a file whose text does not fit in memory. The text is judged as it
// is read: a NUL byte or the line limit refuses the file at once, so that /dev/zero
// or an endless pipe is refused after its first bytes or lines, not at the end of
// memory. A line keeps at most `limits.maxLineBytes` bytes, followed by a "~" (and a
// '"' when its dropped part opened or closed a quoted CSV field), so that it stays
// over kMaxUrlBytes and is skipped and counted as a long line.
// The file is opened without blocking and read only when poll says so, so that a
// FIFO without a writer or an idle standard input waits in poll; when `stop` (a file
// descriptor, or an event on Windows; kNoWaitHandle for none) becomes ready there,
// the read ends with `stopped` set. Nothing is read from `stop`.
UrlFileText ReadUrlFileText(const std::string& path, const ListReadSettings& limits = {},
                            platform::WaitHandle stop = platform::kNoWaitHandle);

// UTF-16 code units (after the byte-order mark) as UTF-8; a lone surrogate
// becomes U+FFFD and an odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

// Why `text` is not a list of lines ("" when it is): NUL bytes, or more than
// 1% of its lines (as NextLine splits them) not valid UTF-8 or holding control bytes other than
// tab, VT, FF and CR.
std::string TextRefusal(std::string_view text);

// ReadUrlFileText, then ForEachUrlInText with the layout LayoutOfUrlList picks for
// `path`; a refused file gives nothing.
UrlListCount ForEachUrlInFile(const std::string& path, const UrlSink& onUrl);

// The source that `path` is for the rows read from it now: its absolute path, size and
// modification time; an empty path for anything but a regular file (standard input, a
// pipe), whose rows no later run could find again.
ListSource ListSourceOf(const std::string& path);

// Finds the rows that repeat an earlier row's URL, byte for byte, as a load adds
// them. The window's load and `--check` both mark them in the store
// (RowStore::SetRepeatedRows), so that a run looks each URL up once and writes it to
// a result file once, and the rows that repeat it take its verdict.
class RepeatedRowFinder {
public:
    // The row `row` that `state` now holds reads `url`.
    void Add(std::string_view url, int row);
    // Each row added whose URL an earlier row holds, with the first such row; the rows
    // added are forgotten. Their URLs are read back from `state`.
    std::vector<std::pair<int, int>> TakeRepeats(const AppState& state);
    // Forgets the rows added and frees their memory.
    void Clear();

private:
    std::vector<std::pair<std::size_t, int>> m_hashes; // of each row's URL, and the row
};

// Adds `url` as row `index` with where it was found: its line or record number, and for
// a CSV list the record's fields, which an export that keeps the list's columns writes.
// `scratch` is reused from row to row.
void AddListRow(AppState& state, std::string_view url, int index, const UrlOrigin& origin,
                std::vector<std::string_view>& scratch);

// Any thread: starts a loader thread for `path`, as the Load button does for the
// file picked in its dialog; false, doing nothing, when `path` is empty or a load
// is under way.
bool StartLoadingUrlFile(AppState& state, const std::string& path);

// The loader thread's body, once StartLoadingUrlFile has begun the load: replaces
// the rows with the URLs of `path` and reports progress in the state pane. A refused
// file keeps the list as it is and has the window show why (in a box, on the UI
// thread), and so does a file without a URL ("No URL in <file>."). A run on the old
// list is stopped before the first row changes, and its saved progress discarded.
// `onLoaded`, when given, runs once the new rows are in, before the load ends, so that
// no run can start in between. Ends the load; returns 0.
int LoadUrlFile(AppState& state, const std::string& path,
                const std::function<void()>& onLoaded = {});

} // namespace tarnwick
