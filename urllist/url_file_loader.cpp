#include "urllist/url_file_loader.h"

#include "core/app_state.h"
#include "platform/native_text.h"
#include "urllist/list_text_builder.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

namespace tarnwick {
namespace {

// The share of lines (1%) that may be neither valid UTF-8 nor printable before a
// file is taken for something other than a list.
constexpr std::size_t kMaxBadLinesPerHundred = 1;

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the valid UTF-8 sequence that starts at text[i] (a byte >= 0x80); 0 when
// it is not one (overlong forms, surrogates and code points past U+10FFFF are not).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    const unsigned lead = at(0);
    const auto cont = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        const unsigned b = at(k);
        return b >= low && b <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return cont(1, low, high) && cont(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return cont(1, low, high) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Printable ASCII takes the fast path; other bytes must form valid UTF-8.
bool IsTextLine(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            ++i;
            continue;
        }
        if (c < 0x80) {
            return false;
        }
        const std::size_t n = Utf8SequenceLength(line, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string SystemReason(int error) {
    return std::generic_category().message(error);
}

} // namespace

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    const auto unit = [&](std::size_t i) -> char16_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    const std::size_t end = bytes.size() & ~static_cast<std::size_t>(1);
    for (std::size_t i = 0; i < end; i += 2) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 2 < end) {
            const char16_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                    (static_cast<char32_t>(low) - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : char32_t{u});
    }
    return out;
}

std::string TextRefusal(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return kNulRefusal;
    }
    std::size_t lines = 0;
    std::size_t bad = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        ++lines;
        if (!IsTextLine(NextLine(text, pos))) {
            ++bad;
        }
    }
    if (bad * 100 > lines * kMaxBadLinesPerHundred) {
        return std::to_string(bad) + " of its " + std::to_string(lines) +
               (lines == 1 ? " line is"
                : bad == 1 ? " lines is"
                           : " lines are") +
               " neither valid UTF-8 nor printable text";
    }
    return {};
}

namespace {} // namespace

UrlFileText ReadUrlFileText(const std::string& path, const ListReadSettings& limits,
                            platform::WaitHandle stop) {
    UrlFileText file;
    // Non-blocking, so that opening a FIFO does not wait for its writer: poll does.
    platform::File in = platform::File::Open(path, platform::OpenMode::ReadNonBlocking);
    if (!in.IsOpen()) {
        file.refusal = SystemReason(errno);
        return file;
    }
    try {
        if (const std::optional<platform::FileStatus> info = in.Status()) {
            if (info->kind == platform::FileKind::Directory) {
                file.refusal = SystemReason(EISDIR);
                return file;
            }
            if (info->kind == platform::FileKind::Regular) {
                try {
                    file.text.reserve(static_cast<std::size_t>(info->size));
                } catch (const std::bad_alloc&) {
                    // Grown as it is read instead; a file that does not fit fails then.
                }
            }
        }
        ListTextBuilder builder(file.text, limits);
        std::vector<char> buffer(1 << 16);
        bool refused = false;
        for (;;) {
            if (!in.WaitReadable(stop)) {
                file.stopped = true;
                break;
            }
            const std::int64_t n = in.Read(buffer.data(), buffer.size());
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            if (n < 0) {
                file.refusal = SystemReason(errno);
                break;
            }
            if (n == 0) {
                refused = !builder.Finish();
                break;
            }
            file.bytesRead += static_cast<std::uint64_t>(n);
            if (!builder.Add(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
                refused = true;
                break;
            }
        }
        if (refused) {
            file.refusal = builder.Refusal();
        }
        if (file.refusal.empty() && !file.stopped) {
            file.refusal = TextRefusal(file.text);
        }
    } catch (const std::bad_alloc&) {
        file.refusal = "there is not enough memory to hold its text (" +
                       std::to_string(file.bytesRead >> 20) + " MiB read)";
    }
    in.Close();
    if (!file.refusal.empty() || file.stopped) {
        std::string().swap(file.text);
    }
    return file;
}

UrlListCount ForEachUrlInFile(const std::string& path, const UrlSink& onUrl) {
    const UrlFileText file = ReadUrlFileText(path);
    if (!file.refusal.empty()) {
        return {};
    }
    return ForEachUrlInText(file.text, LayoutOfUrlList(path, file.text), onUrl);
}

ListSource ListSourceOf(const std::string& path) {
    const std::optional<platform::FileStatus> info = platform::StatusOf(path);
    if (!info || info->kind != platform::FileKind::Regular) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(platform::FsPath(path), error);
    if (error) {
        return {};
    }
    return {platform::PathOfFs(absolute), info->size, info->modifiedNs};
}

void AddListRow(AppState& state, std::string_view url, int index, const UrlOrigin& origin,
                std::vector<std::string_view>& scratch) {
    RowStore::RowOrigin rowOrigin{origin.record, nullptr};
    if (origin.csv != nullptr) {
        scratch.clear();
        for (std::size_t i = 0; i < origin.csv->Size(); ++i) {
            scratch.push_back(origin.csv->Field(i));
        }
        rowOrigin.fields = &scratch;
    }
    state.AddRow(index, std::string(url), rowOrigin);
}

bool StartLoadingUrlFile(AppState& state, const std::string& path) {
    if (path.empty() || !state.BeginLoad()) {
        return false;
    }
    state.StartThread([&state, path] { LoadUrlFile(state, path); });
    return true;
}

void RepeatedRowFinder::Add(std::string_view url, int row) {
    m_hashes.emplace_back(std::hash<std::string_view>{}(url), row);
}

std::vector<std::pair<int, int>> RepeatedRowFinder::TakeRepeats(const AppState& state) {
    // Sorting the rows' URL hashes finds the repeats in one pass.
    std::vector<std::pair<std::size_t, int>> hashes;
    hashes.swap(m_hashes);
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::pair<int, int>> repeats;
    for (std::size_t start = 0; start < hashes.size();) {
        std::size_t end = start + 1;
        while (end < hashes.size() && hashes[end].first == hashes[start].first) {
            ++end;
        }
        if (end - start > 1) {
            // Equal hashes: compare the URLs themselves; the first row of each is the one
            // looked up.
            std::vector<std::pair<std::string, int>> firsts;
            for (std::size_t i = start; i < end; ++i) {
                const int row = hashes[i].second;
                std::string url = state.GetRowUrl(row);
                const auto first = std::find_if(firsts.begin(), firsts.end(),
                                                [&url](const auto& f) { return f.first == url; });
                if (first == firsts.end()) {
                    firsts.emplace_back(std::move(url), row);
                } else {
                    repeats.emplace_back(row, first->second);
                }
            }
        }
        start = end;
    }
    return repeats;
}

void RepeatedRowFinder::Clear() {
    std::vector<std::pair<std::size_t, int>>().swap(m_hashes);
}

int LoadUrlFile(AppState& state, const std::string& path, const std::function<void()>& onLoaded) {
    state.EnableButton(Button::Load, false);
    // The file is judged whole before anything changes: a refused file leaves the
    // list, and a run on it, as they are. Looked at before the read, so that a change
    // during it shows as a changed file later.
    const ListSource source = ListSourceOf(path);
    UrlFileText file = ReadUrlFileText(path, state.GetSettings().listRead);
    const auto refuse = [&state, &path](const std::string& reason, const char* outcome) {
        state.ShowMessageLater("Cannot load the URL file \"" + path + "\": " + reason + ". " +
                               outcome);
        state.EnableButton(Button::Load, true);
        state.EndLoad();
        return 0;
    };
    if (!file.refusal.empty()) {
        return refuse(file.refusal, "The list was kept as it is.");
    }
    // A new list ends a run on the old one, as Stop would. Its verdicts cannot land on
    // the new rows in any case (a batch is judged only on the list it was taken from);
    // waiting for the run's end keeps its "Stopped" from showing over the new count.
    // Both happen at the file's first URL: a file without one keeps the list and its run.
    bool replaced = false;
    const UrlListLayout layout = LayoutOfUrlList(path, file.text);
    RepeatedRowFinder finder;
    UrlListCount count;
    std::vector<std::pair<int, int>> repeats;
    std::vector<std::string> header;
    std::vector<std::string_view> fields;
    try {
        count = ForEachUrlWithOrigin(
            file.text, layout,
            [&state, &replaced, &finder, &source, &fields](std::string_view url, int row,
                                                           const UrlOrigin& origin) {
                if (!replaced) {
                    replaced = true;
                    if (state.IsRunActive()) {
                        state.RequestStop();
                        state.WaitForRunEnd(std::chrono::seconds(30));
                    }
                    // The old list's unfinished run cannot go on over the new rows.
                    state.DiscardRunProgress();
                    // Taken by a worker while it judges a batch: the batch lands wholly before.
                    state.WithCounters([&state](RunCounters&) { state.ClearRows(); });
                    state.SetListSource(source);
                }
                finder.Add(url, row);
                AddListRow(state, url, row, origin, fields);
                if ((row + 1) % 1000 == 0) {
                    state.SetStatusText(Pane::State, LoadedText({row + 1, 0, 0}));
                }
            },
            &header);
        if (replaced) {
            repeats = finder.TakeRepeats(state);
            state.Rows().SetSourceColumns(std::move(header));
        }
    } catch (const std::bad_alloc&) {
        // The rows that fit are no list the user gave: none is kept.
        finder.Clear();
        std::string().swap(file.text);
        if (!replaced) {
            return refuse("there is not enough memory to hold its rows",
                          "The list was kept as it is.");
        }
        state.WithCounters([&state](RunCounters&) { state.ClearRows(); });
        state.SetListSource({});
        state.SetTotal(0);
        state.SetStatusText(Pane::State, LoadedText({}));
        return refuse("there is not enough memory to hold its rows", "The list is now empty.");
    }
    if (!replaced) {
        state.ShowMessageLater("No URL in " + path + ". The list was kept as it is.");
        state.EnableButton(Button::Load, true);
        state.EndLoad();
        return 0;
    }
    state.Rows().SetRepeatedRows(repeats);
    count.distinct = count.urls - static_cast<int>(repeats.size());
    state.SetStatusText(Pane::State, LoadedText(count));
    state.SetStatusText(Pane::Summary, "");
    state.SetStatusText(Pane::Detail, "");
    state.Tally().SetEndNote("");
    state.SetTotal(count.urls);
    state.SetRowsLeftUnchecked(false);
    if (onLoaded) {
        onLoaded();
    }
    state.EnableButton(Button::Load, true);
    state.EndLoad();
    return 0;
}

} // namespace tarnwick
