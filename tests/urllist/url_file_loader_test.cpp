#include "core/app_state.h"
#include "pane_recorder.h"
#include "urllist/url_file_loader.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// `ascii` as UTF-16 with its byte-order mark.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

std::vector<std::string> HundredUrls() {
    std::vector<std::string> urls;
    for (int i = 0; i < 99; ++i) {
        urls.push_back("h" + std::to_string(i) + ".example");
    }
    return urls;
}

std::string HundredLinesWithOneBad() {
    std::string bytes = "caf\xE9 latin-1 line\n"; // not UTF-8, and no dot: not kept
    for (const std::string& url : HundredUrls()) {
        bytes += url + "\n";
    }
    return bytes;
}

class UrlFile : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = m_folder.path().toStdString() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::vector<std::string> Urls(const std::string& path) {
        std::vector<std::string> urls;
        const UrlListCount count = ForEachUrlInFile(path, [&](std::string_view url, int index) {
            EXPECT_EQ(index, static_cast<int>(urls.size()));
            urls.emplace_back(url);
        });
        EXPECT_EQ(count.urls, static_cast<int>(urls.size()));
        return urls;
    }
    QTemporaryDir m_folder;
};

TEST_F(UrlFile, LinesAreTrimmedAndKeptWhenTheyHoldADot) {
    using UrlVec = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string bytes;
        UrlVec urls;
    } const cases[] = {
        {"four lines", "a.example\n\n  b.example  \nword\n", {"a.example", "b.example"}},
        {"crlf", "a.example\r\nb.example\r\n", {"a.example", "b.example"}},
        {"lone cr ends a line",
         "a.example\rb.example\rc.example",
         {"a.example", "b.example", "c.example"}},
        {"last line without lf", "a.example\nb.example", {"a.example", "b.example"}},
        {"duplicates stay", "a.example\na.example\n", {"a.example", "a.example"}},
        {"every whitespace trimmed", "\t\v\f a.example \r\n", {"a.example"}},
        {"utf-8 byte-order mark dropped",
         "\xEF\xBB\xBF"
         "a.example\n",
         {"a.example"}},
        {"utf-16 le with its mark",
         Utf16("a.example\r\n  b.example\nword\n", false),
         {"a.example", "b.example"}},
        {"utf-16 be with its mark",
         Utf16("a.example\nb.example", true),
         {"a.example", "b.example"}},
        {"utf-8 beyond ascii kept",
         "http://b\xC3\xBC"
         "cher.example/\n",
         {"http://b\xC3\xBC"
          "cher.example/"}},
        {"one bad line in a hundred kept", HundredLinesWithOneBad(), HundredUrls()},
        {"no dot anywhere", "alpha\nbeta\n\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Urls(Write("list.txt", c.bytes)), c.urls);
    }
}

TEST_F(UrlFile, CsvByNameOrShapeGivesOnlyTheUrlColumn) {
    struct Case {
        const char* name;
        const char* file;
        std::string bytes;
        std::vector<std::string> urls;
    } const cases[] = {
        {".csv without a header",
         "list.csv",
         "http://bad.example/,Known bad test page\r\n",
         {"http://bad.example/"}},
        {".csv with a header",
         "list.csv",
         "name,url\nBad,http://bad.example/\n",
         {"http://bad.example/"}},
        {".txt of url and words",
         "list.txt",
         "http://bad.example/,Known bad test page\n",
         {"http://bad.example/"}},
        {".txt urls with commas",
         "list.txt",
         "http://a.example/?q=1,2\n",
         {"http://a.example/?q=1,2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Urls(Write(c.file, c.bytes)), c.urls);
    }
}

TEST_F(UrlFile, MissingFileGivesNothing) {
    EXPECT_TRUE(Urls(m_folder.path().toStdString() + "/gone.txt").empty());
}

TEST_F(UrlFile, FilesThatAreNoTextListAreRefusedWithAReason) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        binary += static_cast<char>((i * 7919) % 256);
    }
    std::string twoBadLines = HundredLinesWithOneBad() + "\x01\x02.example\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } const cases[] = {
        {"binary", binary, "NUL bytes"},
        {"nul in a line", std::string("a.example\nb\0.example\n", 22), "NUL bytes"},
        {"utf-16 without its mark", Utf16("a.example\n", false).substr(2), "NUL bytes"},
        {"utf-16 holding a nul", Utf16(std::string("a.example\0\n", 11), true), "NUL bytes"},
        {"invalid utf-8", "\xFF\xFD.example\n", "1 of its 1 line is"},
        {"two bad lines in 101", twoBadLines, "2 of its 101 lines"},
        {"overlong utf-8", "\xC0\xAE.example\n", "neither valid UTF-8"},
        {"utf-8 surrogate", "\xED\xA0\x80.example\n", "neither valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UrlFileText file = ReadUrlFileText(Write("list.txt", c.bytes));
        EXPECT_NE(file.refusal.find(c.reason), std::string::npos) << file.refusal;
        EXPECT_TRUE(file.text.empty());
    }
    const UrlFileText folder = ReadUrlFileText(m_folder.path().toStdString());
    EXPECT_EQ(folder.refusal, "Is a directory");
}

// Endless or giant input is judged as it is read: refused after its first bytes or
// lines, or held to a bounded size, never read to the end of memory.
TEST_F(UrlFile, EndlessAndGiantInputIsRefusedOrBoundedAsItIsRead) {
    constexpr std::size_t kLineCap = 16 * 1024;
    const std::string longLine(4 * 1024 * 1024, 'x');
    // A sparse file: ten bytes of text, then 2 GiB of zeros that take no disk space.
    const std::string sparse = Write("sparse.txt", "a.example\n");
    std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);
    struct Case {
        const char* name;
        std::string path;
        std::size_t maxLines;
        const char* refusal; // "" for a usable text
        std::vector<std::string> urls;
        int longLines;
    } const cases[] = {
        {"/dev/zero", "/dev/zero", 1000, "NUL bytes", {}, 0},
        {"text, then a 2 GiB hole", sparse, 1000, "NUL bytes", {}, 0},
        {"a 4 MiB line",
         Write("long.txt", "a.example\n" + longLine + ".\nb.example"),
         1000,
         "",
         {"a.example", "b.example"},
         1},
        {"blanks after a URL, then more",
         Write("blanks.txt", "a.example" + std::string(20000, ' ') + "x\nb.example\n"),
         1000,
         "",
         {"b.example"},
         1},
        // The field's closing quote is in the part of the line that is dropped...
        {"a long quoted CSV field",
         Write("notes.csv", "url,note\na.example,\"" + longLine + "\",y\nb.example,x\n"),
         1000,
         "",
         {"a.example", "b.example"},
         0},
        // ... or on the next line, which closes it as it did before.
        {"a long CSV field over two lines",
         Write("notes2.csv", "url,note\na.example,\"" + longLine + "\"\"\n\"\nb.example,x\n"),
         1000,
         "",
         {"a.example", "b.example"},
         0},
        {"at the line limit",
         Write("three.txt", "a.example\n\nb.example\n"),
         3,
         "",
         {"a.example", "b.example"},
         0},
        {"one line over it",
         Write("four.txt", "a.example\n\nb.example\nc.example"),
         3,
         "it has more than 3 lines, the most a list may have",
         {},
         0},
        {"crlf is one line end",
         Write("crlf.txt", "a.example\r\nb.example\r\n\r\n"),
         3,
         "",
         {"a.example", "b.example"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UrlFileText file = ReadUrlFileText(c.path, {c.maxLines, kLineCap});
        EXPECT_NE(file.refusal.find(c.refusal), std::string::npos) << file.refusal;
        EXPECT_EQ(file.refusal.empty(), std::string(c.refusal).empty()) << file.refusal;
        EXPECT_LE(file.bytesRead, std::uint64_t{8} << 20);
        EXPECT_LT(file.text.size(), 2 * kLineCap + 100);
        std::vector<std::string> urls;
        const UrlListCount count =
            ForEachUrlInText(file.text, LayoutOfUrlList(c.path, file.text),
                             [&urls](std::string_view url, int) { urls.emplace_back(url); });
        EXPECT_EQ(urls, c.urls);
        EXPECT_EQ(count.longLines, c.longLines);
    }
}

// UTF-16 is decoded piece by piece as it is read; a pair split between two reads
// stays one character.
TEST_F(UrlFile, Utf16SurrogatePairAcrossReadsStaysOneCharacter) {
    // The pair's high surrogate ends the first 64 KiB read, its low one starts the next.
    std::string bytes = Utf16("a.example\n" + std::string(32766 - 10, 'x'), false);
    ASSERT_EQ(bytes.size(), 65534u);
    bytes += std::string("\x3D\xD8\x00\xDE", 4) + Utf16("\nb.example\n", false).substr(2);
    const UrlFileText file = ReadUrlFileText(Write("wide.txt", bytes));
    ASSERT_EQ(file.refusal, "");
    EXPECT_TRUE(file.text.ends_with("x\xF0\x9F\x98\x80\nb.example\n"));
}

TEST(Utf16, SurrogatePairsAndLoneSurrogates) {
    // U+1F600 as a pair, then a lone high surrogate, then "a".
    EXPECT_EQ(Utf16ToUtf8(std::string("\x3D\xD8\x00\xDE\x3D\xD8\x61\x00", 8), false),
              "\xF0\x9F\x98\x80\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(Utf16ToUtf8(std::string("\x00\xE9\x20\xAC\x00", 5), true),
              "\xC3\xA9\xE2\x82\xAC"); // odd last byte dropped
}

// The loader thread, driven directly: rows, panes, the Load button and the total.
class Loader : public UrlFile {
protected:
    Loader() { m_state.SetObserver(&m_panes); }
    void Load(const std::string& path) {
        ASSERT_TRUE(StartLoadingUrlFile(m_state, path));
        ASSERT_TRUE(m_state.WaitForThreads(std::chrono::seconds(60)));
    }
    std::vector<std::string> PaneTexts(Pane pane) const { return m_panes.History(pane); }
    // The messages the loader left for the window to show, oldest first.
    std::vector<std::string> Messages() {
        std::vector<std::string> messages;
        std::string text;
        while (m_state.TakeMessage(text)) {
            messages.push_back(text);
        }
        return messages;
    }

    test::PaneRecorder m_panes;
    AppState m_state;
};

TEST_F(Loader, ReportsProgressEveryThousandRows) {
    std::string bytes;
    for (int i = 0; i < 2500; ++i) {
        bytes += "http://h" + std::to_string(i) + ".example/\n";
    }
    m_state.EnableButton(Button::Start, true);
    Load(Write("urls.txt", bytes));
    EXPECT_EQ(
        PaneTexts(Pane::State),
        (std::vector<std::string>{"1000 urls loaded.", "2000 urls loaded.", "2500 urls loaded."}));
    EXPECT_EQ(m_state.GetRowCount(), 2500);
    EXPECT_EQ(m_state.GetTotal(), 2500);
    EXPECT_TRUE(m_state.IsButtonEnabled(Button::Load));
    EXPECT_TRUE(m_state.IsButtonEnabled(Button::Start)); // a load leaves Start alone
    EXPECT_FALSE(m_state.IsLoading());
}

TEST_F(Loader, SecondLoadReplacesRowsAndClearsTheSummary) {
    Load(Write("one.txt", "a.example\nb.example\nc.example\n"));
    m_state.SetStatusText(Pane::Summary, "total:3  checked:3  red:0");
    m_state.SetRowStatus(0, "good");
    Load(Write("two.txt", "d.example\n"));
    EXPECT_EQ(m_state.GetRowCount(), 1);
    EXPECT_EQ(m_state.GetRowUrl(0), "d.example");
    EXPECT_EQ(m_state.GetRowStatus(0), "");
    EXPECT_EQ(m_state.StatusText(Pane::Summary), "");
    EXPECT_EQ(m_state.StatusText(Pane::State), "1 url loaded.");
}

TEST_F(Loader, OverLongLinesAreSkippedAndTheMessageCountsThem) {
    const std::string huge(20 * 1024 * 1024, 'x');
    Load(Write("urls.txt", "a.example\nhttp://b.example/" + huge + "\r" + huge + ".\nc.example"));
    EXPECT_EQ(m_state.GetRowCount(), 2);
    EXPECT_EQ(m_state.GetRowUrl(1), "c.example");
    EXPECT_EQ(m_state.StatusText(Pane::State),
              "2 urls loaded (2 lines longer than 8 KiB skipped).");
    EXPECT_EQ(m_state.GetTotal(), 2);
}

TEST_F(Loader, FileWithoutAUrlKeepsTheListAndItsRunAndSaysSo) {
    for (const char* text : {"", " \n\t\r\n", "no dot here\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        Load(Write("one.txt", "a.example\nb.example\n"));
        m_state.SetRowStatus(1, "MALWARE");
        ASSERT_TRUE(m_state.BeginRun());
        const std::string empty = Write("empty.txt", text);
        Load(empty);
        EXPECT_EQ(Messages(),
                  std::vector<std::string>{"No URL in " + empty + ". The list was kept as it is."});
        EXPECT_EQ(m_state.GetRowCount(), 2);
        EXPECT_EQ(m_state.GetRowStatus(1), "MALWARE");
        EXPECT_TRUE(m_state.KeepRunning());
        EXPECT_TRUE(m_state.IsButtonEnabled(Button::Load));
        EXPECT_FALSE(m_state.IsLoading());
        m_state.EndRun();
    }
}

// Repeated URLs are loaded as rows (the list shows what the file holds), and the
// message says how many distinct URLs a run will look up; each repeat follows the
// first row with its URL.
TEST_F(Loader, RepeatedUrlsAreCountedAndFollowTheirFirstRow) {
    std::string bytes;
    for (int i = 0; i < 100; ++i) {
        bytes += "http://h" + std::to_string(i % 20) + ".example/\n";
    }
    Load(Write("urls.txt", bytes));
    EXPECT_EQ(m_state.GetRowCount(), 100);
    EXPECT_EQ(m_state.StatusText(Pane::State), "100 urls loaded (20 distinct).");
    int next = 0;
    const RowStore::Batch batch = m_state.TakeRows(m_state.GetListGeneration(), next, {}, "x");
    ASSERT_EQ(batch.rows.size(), 20u);
    EXPECT_EQ(batch.rows.back(), 19);
    std::vector<int> repeats;
    ASSERT_TRUE(m_state.CommitRowStatuses(batch.generation, {7}, {"MALWARE"}, nullptr, &repeats));
    EXPECT_EQ(repeats, std::vector<int>{4});
    EXPECT_EQ(m_state.GetRowStatus(87), "MALWARE");
    EXPECT_EQ(m_state.CountRowsWithStatus("MALWARE"), 5);
}

TEST_F(Loader, RefusedOrUnreadableFileKeepsTheListAndSaysWhyInABox) {
    std::string binary = "\x7F"
                         "ELF";
    for (int i = 0; i < 2000; ++i) {
        binary += static_cast<char>(i % 256);
    }
    const std::string gone = m_folder.path().toStdString() + "/deleted.txt";
    const std::string folder = m_folder.path().toStdString();
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    } const cases[] = {
        {"binary", Write("program.bin", binary), "NUL bytes"},
        {"endless zeros", "/dev/zero", "NUL bytes"},
        {"gone after it was picked", gone, "No such file or directory"},
        {"a folder (unreadable even for root)", folder, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(Write("one.txt", "a.example\nb.example\n"));
        m_state.SetRowStatus(1, "MALWARE");
        Load(c.path);
        const std::vector<std::string> messages = Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(c.path), std::string::npos);
        EXPECT_NE(messages[0].find(c.reason), std::string::npos) << messages[0];
        EXPECT_EQ(m_state.GetRowCount(), 2);
        EXPECT_EQ(m_state.GetRowStatus(1), "MALWARE");
        EXPECT_EQ(m_state.StatusText(Pane::State), "2 urls loaded.");
        EXPECT_EQ(m_state.GetTotal(), 2);
        EXPECT_TRUE(m_state.IsButtonEnabled(Button::Load));
        EXPECT_FALSE(m_state.IsLoading());
    }
}

TEST_F(UrlFile, LoaderRefusesAListOverTheLineLimitAndKeepsTheOldOne) {
    Settings settings;
    settings.listRead.maxLines = 2;
    AppState state(settings);
    const auto load = [&state](const std::string& path) {
        ASSERT_TRUE(StartLoadingUrlFile(state, path));
        ASSERT_TRUE(state.WaitForThreads(std::chrono::seconds(60)));
    };
    load(Write("two.txt", "a.example\nb.example\n"));
    const std::string three = Write("three.txt", "c.example\nd.example\ne.example\n");
    load(three);
    std::string message;
    ASSERT_TRUE(state.TakeMessage(message));
    EXPECT_EQ(message, "Cannot load the URL file \"" + three +
                           "\": it has more than 2 lines, the most a list may have "
                           "(TARNWICK_MAX_ROWS sets the limit). The list was kept as it is.");
    EXPECT_EQ(state.GetRowCount(), 2);
    EXPECT_EQ(state.GetRowUrl(1), "b.example");
    EXPECT_EQ(state.GetTotal(), 2);
}

#ifndef _WIN32 // Windows has no mode that denies its owner reading
TEST_F(Loader, FileWithoutReadPermissionIsRefused) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads a file whatever its permissions";
    }
    const std::string path = Write("secret.txt", "a.example\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    Load(Write("one.txt", "b.example\n"));
    Load(path);
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Permission denied"), std::string::npos);
    EXPECT_EQ(m_state.GetRowUrl(0), "b.example");
}
#endif

TEST_F(Loader, Utf16ListLoadsAsUtf8Rows) {
    Load(Write("wide.txt", Utf16("http://a.example/\r\nhttp://b.example/\r\n", false)));
    ASSERT_EQ(m_state.GetRowCount(), 2);
    EXPECT_EQ(m_state.GetRowUrl(1), "http://b.example/");
}

} // namespace
} // namespace tarnwick
