// The URL file as the loader thread reads it: ReadUrlFileText on a real file descriptor
// (an in-memory file, reached by path as any file is), then ForEachUrlInText, one URL a
// line and as CSV. The window and its loader thread are not involved; these are the
// functions that turn file bytes into rows. A usable text has no NULs and passes
// TextRefusal; each URL is trimmed of every Unicode blank (TrimLine gives it back whole),
// holds a "." or is an absolute http(s) URL, and fits in 8 KiB, and a line's URL is a
// piece of the text with no line end in it; UTF-16 always converts to valid UTF-8.
#include "fuzz_check.h"
#include "urlexpr/url_with_host.h"
#include "urllist/url_file_loader.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarnwick;

// Length of the well-formed UTF-8 sequence at text[i] (RFC 3629), 0 if there is none.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned b = byte(k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

bool IsTrimmedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An in-memory file that ReadUrlFileText opens by path, as it opens the user's file.
class MemoryFile {
public:
    MemoryFile() : m_fd(memfd_create("tarnwick-url-file", MFD_CLOEXEC)) { FUZZ_CHECK(m_fd >= 0); }
    ~MemoryFile() { close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::string Hold(std::string_view bytes) {
        FUZZ_CHECK(ftruncate(m_fd, 0) == 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            FUZZ_CHECK(n > 0);
            done += static_cast<std::size_t>(n);
        }
        return "/proc/self/fd/" + std::to_string(m_fd);
    }

private:
    int m_fd;
};

std::vector<std::string> Urls(std::string_view text) {
    std::vector<std::string> urls;
    ForEachUrlInText(text, UrlListLayout::Lines,
                     [&urls](std::string_view url, int) { urls.emplace_back(url); });
    return urls;
}

std::string WithCrLf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

void CheckUrls(std::string_view text, UrlListLayout layout) {
    int expected = 0;
    const UrlListCount count = ForEachUrlInText(text, layout, [&](std::string_view url, int index) {
        FUZZ_CHECK(index == expected++);
        FUZZ_CHECK(!url.empty() &&
                   (url.find('.') != std::string_view::npos || IsAbsoluteHttpUrl(url)));
        FUZZ_CHECK(url.size() <= kMaxUrlBytes);
        FUZZ_CHECK(!IsTrimmedSpace(url.front()) && !IsTrimmedSpace(url.back()));
        FUZZ_CHECK(TrimLine(url).size() == url.size());
        if (layout == UrlListLayout::Lines) {
            FUZZ_CHECK(url.find_first_of("\r\n") == std::string_view::npos);
            FUZZ_CHECK(url.data() >= text.data() &&
                       url.data() + url.size() <= text.data() + text.size());
        }
    });
    FUZZ_CHECK(count.urls == expected && count.longLines >= 0);
}

void CheckUrls(std::string_view text) {
    CheckUrls(text, UrlListLayout::Lines);
    CheckUrls(text, UrlListLayout::Csv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    const std::string_view bytes = fuzz::AsText(data, size);

    const UrlFileText loaded = ReadUrlFileText(file.Hold(bytes));
    if (loaded.refusal.empty()) {
        FUZZ_CHECK(loaded.text.find('\0') == std::string::npos);
        FUZZ_CHECK(TextRefusal(loaded.text).empty());
        FUZZ_CHECK(!loaded.text.starts_with("\xEF\xBB\xBF") ||
                   bytes.starts_with("\xEF\xBB\xBF\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
                   bytes.starts_with("\xFE\xFF"));
        if (IsUtf8(bytes) && !bytes.starts_with("\xEF\xBB\xBF")) {
            FUZZ_CHECK(loaded.text == bytes);
        }
    } else {
        FUZZ_CHECK(loaded.text.empty());
    }
    CheckUrls(loaded.text);
    CheckUrls(bytes);
    // CR LF line ends give the same rows as LF ones, and a UTF-8 byte-order mark changes
    // nothing (unless the bytes after it start with a mark of their own).
    FUZZ_CHECK(Urls(WithCrLf(bytes)) == Urls(bytes));
    if (!bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF") &&
        !bytes.starts_with("\xEF\xBB\xBF")) {
        const UrlFileText marked = ReadUrlFileText(file.Hold("\xEF\xBB\xBF" + std::string(bytes)));
        FUZZ_CHECK(marked.text == loaded.text && marked.refusal == loaded.refusal);
    }

    for (const bool bigEndian : {false, true}) {
        const std::string utf8 = Utf16ToUtf8(bytes, bigEndian);
        FUZZ_CHECK(IsUtf8(utf8));
        FUZZ_CHECK(utf8.size() <= bytes.size() / 2 * 3);
    }
    return 0;
}
