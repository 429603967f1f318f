#include "urllist/csv_record.h"
#include "urllist/url_list_text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using Strings = std::vector<std::string>;

TEST(NextLine, EndsAtLfCrLfOrALoneCr) {
    struct Case {
        const char* name;
        std::string text;
        Strings lines;
    } const cases[] = {
        {"lf", "a\nb\n", {"a", "b"}},
        {"crlf is one end", "a\r\nb\r\n", {"a", "b"}},
        {"lone cr", "a\rb\rc", {"a", "b", "c"}},
        {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"cr cr lf is two ends", "a\r\r\nb", {"a", "", "b"}},
        {"lf cr is two ends", "a\n\rb", {"a", "", "b"}},
        {"empty lines kept", "\n\n", {"", ""}},
        {"no line end", "a", {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings lines;
        for (std::size_t pos = 0; pos < c.text.size();) {
            lines.emplace_back(NextLine(c.text, pos));
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(CsvRecord, SplitsFieldsAsRfc4180) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Strings> records;
        bool wellFormed;
    } const cases[] = {
        {"plain", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, true},
        {"empty fields", ",a,\n", {{"", "a", ""}}, true},
        {"quoted comma", "\"a,b\",c\r\n", {{"a,b", "c"}}, true},
        {"doubled quotes", "\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}, true},
        {"quoted line breaks",
         "\"l1\nl2\r\nl3\",x\ny,z",
         {{"l1\nl2\r\nl3", "x"}, {"y", "z"}},
         true},
        {"lone cr ends a record", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}, true},
        {"quote inside an unquoted field", "a\"b,c", {{"a\"b", "c"}}, true},
        {"bytes after a closing quote", "\"a\"b,c", {{"ab", "c"}}, false},
        {"quote never closed", "\"a,b\nc", {{"a,b\nc"}}, false},
        {"empty line", "\n", {{""}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Strings> records;
        bool wellFormed = true;
        CsvRecord record;
        for (std::size_t pos = 0; NextCsvRecord(c.text, pos, record);) {
            Strings fields;
            for (std::size_t i = 0; i < record.Size(); ++i) {
                fields.emplace_back(record.Field(i));
            }
            records.push_back(fields);
            wellFormed = wellFormed && record.WellFormed();
        }
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(wellFormed, c.wellFormed);
    }
}

TEST(UrlListLayout, CsvByNameOrWhenNoLineCanBeAUrlWithCommas) {
    constexpr auto Csv = UrlListLayout::Csv;
    constexpr auto Lines = UrlListLayout::Lines;
    struct Case {
        const char* name;
        const char* path;
        std::string text;
        UrlListLayout layout;
    } const cases[] = {
        {".csv name", "/l/urls.CSV", "http://a.example/\n", Csv},
        {"plain list", "/l/urls.txt", "http://a.example/\nhttp://b.example/\n", Lines},
        {"urls holding commas", "/l/urls.txt", "http://a.example/?q=1,2\nb.example/x,y\n", Lines},
        {"one line without a comma", "/l/urls.txt", "a.example, bad page\nb.example\n", Lines},
        {"every line a url then words", "/l/urls.txt",
         "http://a.example/,Known bad page\n\nhttp://b.example/, fine\n", Csv},
        {"quoted fields", "/l/urls", "\"http://a.example/\",x\n", Csv},
        {"header names the column", "/l/urls.txt", "Name,URL\nx,http://a.example/\n", Csv},
        {"first field not url-like", "/l/urls.txt", "Example site,http://a.example/\n", Lines},
        {"quote never closed", "/l/urls.txt", "\"a.example, b\n", Lines},
        {"empty", "/l/urls.txt", "", Lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayoutOfUrlList(c.path, c.text), c.layout);
    }
}

TEST(ForEachUrlInText, KeepsOnlyTheUrlColumnAndCountsSkippedLines) {
    constexpr auto Csv = UrlListLayout::Csv;
    constexpr auto Lines = UrlListLayout::Lines;
    const std::string longUrl = "http://a.example/" + std::string(kMaxUrlBytes, 'x');
    const std::string fitting = "http://a.example/" + std::string(kMaxUrlBytes - 17, 'x');
    struct Case {
        const char* name;
        UrlListLayout layout;
        std::string text;
        Strings urls;
        int longLines;
        int noDotLines = 0;
    } const cases[] = {
        {"lines keep their commas",
         Lines,
         " http://a.example/?q=1,2 \nword\n \t\n",
         {"http://a.example/?q=1,2"},
         0,
         2},
        {"cr-only lines",
         Lines,
         "a.example\rb.example\rc.example",
         {"a.example", "b.example", "c.example"},
         0},
        {"crlf and mixed",
         Lines,
         "a.example\r\nb.example\rc.example\n",
         {"a.example", "b.example", "c.example"},
         0},
        {"over-long line skipped and counted",
         Lines,
         "a.example\n  " + longUrl + "  \n" + fitting + "\nnodot" + std::string(9000, 'y'),
         {"a.example", fitting},
         2},
        {"first column without a header",
         Csv,
         "http://bad.example/,Known bad test page\nhttp://b.example/,x\n",
         {"http://bad.example/", "http://b.example/"},
         0},
        {"header row without a dot skipped",
         Csv,
         "site,category\na.example,x\n",
         {"a.example"},
         0,
         1},
        {"header names the column",
         Csv,
         "name, Address ,note\nA. Person,http://a.example/,x.y\n\nB,b.example\nC\n",
         {"http://a.example/", "b.example"},
         0},
        {"header names link", Csv, "LINK,n\na.example,1\n", {"a.example"}, 0},
        {"quoted commas, quotes and line breaks",
         Csv,
         "url,note\n\"http://a.example/?q=1,2\",\"line\nbreak.\"\n\"b.example/"
         "\"\"q\"\"\",\"x\"\r\n",
         {"http://a.example/?q=1,2", "b.example/\"q\""},
         0},
        {"cr-only csv", Csv, "url,n\ra.example,1\rb.example,2", {"a.example", "b.example"}, 0},
        {"over-long url field counted, long note kept",
         Csv,
         "url,note\n" + longUrl + ",x\na.example," + std::string(9000, 'n') + "\n",
         {"a.example"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings urls;
        const UrlListCount count =
            ForEachUrlInText(c.text, c.layout, [&](std::string_view url, int index) {
                EXPECT_EQ(index, static_cast<int>(urls.size()));
                urls.emplace_back(url);
            });
        EXPECT_EQ(urls, c.urls);
        EXPECT_EQ(count.urls, static_cast<int>(c.urls.size()));
        EXPECT_EQ(count.longLines, c.longLines);
        EXPECT_EQ(count.noDotLines, c.noDotLines);
    }
}

// What a list line becomes: the URL the row stores, or nothing (skipped) when what is
// left after trimming and unwrapping has no "." and is no absolute http(s) URL.
TEST(ForEachUrlInText, TrimsUnicodeBlanksUnwrapsOnePairAndKeepsDotlessWebUrls) {
    struct Case {
        const char* name;
        std::string line;
        const char* url; // nullptr: skipped as blank or without a "."
    } const cases[] = {
        {"no-break space", "\u00A0http://a.example/", "http://a.example/"},
        {"zero-width space", "\u200Bhttp://a.example/", "http://a.example/"},
        {"byte-order mark inside the file", "\uFEFFhttp://a.example/", "http://a.example/"},
        {"ideographic space both ends", "\u3000http://a.example/\u3000", "http://a.example/"},
        {"mixed blanks", " \u2028\u00A0\u200D\t a.example/x \u202F\u2060", "a.example/x"},
        {"next line and en quad", "\u0085\u2000a.example\u1680", "a.example"},
        {"single guillemets", "\u2039http://a.example/\u203A", "http://a.example/"},
        {"angle brackets", "<http://a.example/>", "http://a.example/"},
        {"double quotes, blanks inside", "\" http://a.example/ \"", "http://a.example/"},
        {"single quotes", "'a.example/x'", "a.example/x"},
        {"parentheses", "(http://a.example/)", "http://a.example/"},
        {"square brackets", "[http://a.example/]", "http://a.example/"},
        {"typographic quotes", "\u201Chttp://a.example/\u201D", "http://a.example/"},
        {"only one pair comes off", "<<http://a.example/>>", "<http://a.example/>"},
        {"unmatched pair stays", "<http://a.example/)", "<http://a.example/)"},
        {"half a wrapper stays", "<http://a.example/", "<http://a.example/"},
        {"bracketed IPv6 host alone", "[2001:db8::1]", nullptr},
        {"IPv6 host with a path is not wrapped", "[::1]/x", nullptr},
        {"IPv6 URL wrapped", "<http://[::1]/>", "http://[::1]/"},
        {"decimal IPv4 host", "http://3279880203/p9", "http://3279880203/p9"},
        {"hex IPv4 host", "http://0xC37F000B/p10", "http://0xC37F000B/p10"},
        {"IPv6 host", "http://[::1]/", "http://[::1]/"},
        {"dotless name over https", "HTTPS://localhost/", "HTTPS://localhost/"},
        {"dotless without a scheme", "localhost/x", nullptr},
        {"dotless other scheme", "ftp://localhost/", nullptr},
        {"dotless junk host", "http://a b/", nullptr},
        {"nothing but a wrapper", "<>", nullptr},
        {"nothing but blanks", "\u00A0\u3000\uFEFF", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings urls;
        const UrlListCount count =
            ForEachUrlInText("x.example\n" + c.line + "\n", UrlListLayout::Lines,
                             [&](std::string_view url, int) { urls.emplace_back(url); });
        Strings expected{"x.example"};
        if (c.url != nullptr) {
            expected.emplace_back(c.url);
        }
        EXPECT_EQ(urls, expected);
        EXPECT_EQ(count.noDotLines, c.url == nullptr ? 1 : 0);
    }
}

TEST(LoadedText, NamesSkippedLinesOnlyWhenThereAreSome) {
    struct Case {
        UrlListCount count;
        const char* text;
    } const cases[] = {
        {{2500, 0, 0}, "2500 urls loaded."},
        {{3, 2, 0}, "3 urls loaded (2 lines longer than 8 KiB skipped)."},
        {{3, 0, 4}, "3 urls loaded (4 lines skipped: no \".\" or blank)."},
        {{3, 1, 4},
         "3 urls loaded (4 lines skipped: no \".\" or blank; 1 line longer than 8 KiB "
         "skipped)."},
        {{1, 0, 1}, "1 url loaded (1 line skipped: no \".\" or blank)."},
        {{100, 0, 0, 20}, "100 urls loaded (20 distinct)."},
        {{100, 0, 0, 100}, "100 urls loaded."},
        {{5, 1, 2, 3},
         "5 urls loaded (3 distinct; 2 lines skipped: no \".\" or blank; 1 line longer "
         "than 8 KiB skipped)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LoadedText(c.count), c.text);
    }
}

} // namespace
} // namespace tarnwick
