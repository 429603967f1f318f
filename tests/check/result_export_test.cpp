/*
 * Checks how rows leave the program as CSV or JSON Lines, from the encoding of one row to the
 * finished file. RecordOfRow turns a stored row into an ExportRecord, which AppendCsvRecord and
 * AppendJsonLine encode, and ExportRows does the whole job from a RowStore to a path. The encoding
 * tests compare text in memory; those that run ExportRows use a temporary folder and compare file
 * bytes, the reported count or error, and the names left in the folder.
 */
#include "check/result_export.h"
#include "test_files.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

constexpr std::int64_t kMay1st = 1714566896; // 2024-05-01T12:34:56Z

TEST(ResultExport, EncodesEachRowAsCsvAndAsJsonLines) {
    struct Case {
        const char* name;
        // The status decides the verdict: good and check failed stay as they are, an empty status
        // or checking... becomes not checked, and the others here become threat with the status as
        // the types. "MALWARE, SOCIAL_ENGINEERING" is split at the comma into two types.
        RowStore::RowCopy row;
        // A field with a comma, quote, CR or LF is quoted and its own quotes are doubled. The
        // apostrophe before a leading =, +, - or @ is added first, so it stands inside the quotes.
        // Types are joined by semicolons, which need no quoting, and a time of 0 leaves the last
        // field empty.
        std::string csv;
        // Empty where only the CSV is compared. JSON has no apostrophe, escapes the control byte
        // 01 that CSV keeps raw, and gives null for a missing reason or time. In both formats the
        // invalid byte FF becomes EF BF BD, which is U+FFFD in UTF-8.
        std::string json;
    } cases[] = {
        {"good",
         {1, "http://a.example/", "good", "", kMay1st, 0, {}},
         "1,http://a.example/,good,,,2024-05-01T12:34:56Z\r\n",
         R"({"row":1,"url":"http://a.example/","verdict":"good","threat_types":[],)"
         R"("reason":null,"checked_at":"2024-05-01T12:34:56Z"})"
         "\n"},
        {"commas and quotes are quoted",
         {2, "http://a.example/?q=1,2&x=\"y\"", "good", "", kMay1st, 0, {}},
         "2,\"http://a.example/?q=1,2&x=\"\"y\"\"\",good,,,2024-05-01T12:34:56Z\r\n",
         R"({"row":2,"url":"http://a.example/?q=1,2&x=\"y\"","verdict":"good",)"
         R"("threat_types":[],"reason":null,"checked_at":"2024-05-01T12:34:56Z"})"
         "\n"},
        {"CR and LF stay inside one quoted field",
         {3, "http://a.example/a\r\nb\rc", "good", "", kMay1st, 0, {}},
         "3,\"http://a.example/a\r\nb\rc\",good,,,2024-05-01T12:34:56Z\r\n",
         R"({"row":3,"url":"http://a.example/a\r\nb\rc","verdict":"good",)"
         R"("threat_types":[],"reason":null,"checked_at":"2024-05-01T12:34:56Z"})"
         "\n"},
        {"formula prefixes get an apostrophe in CSV only",
         {4, "=HYPERLINK(\"http://x.example\")", "good", "", kMay1st, 0, {}},
         "4,\"'=HYPERLINK(\"\"http://x.example\"\")\",good,,,2024-05-01T12:34:56Z\r\n",
         R"j({"row":4,"url":"=HYPERLINK(\"http://x.example\")","verdict":"good",)j"
         R"("threat_types":[],"reason":null,"checked_at":"2024-05-01T12:34:56Z"})"
         "\n"},
        {"plus",
         {5, "+1.example", "good", "", kMay1st, 0, {}},
         "5,'+1.example,good,,,2024-05-01T12:34:56Z\r\n",
         ""},
        {"minus",
         {6, "-2.example", "good", "", kMay1st, 0, {}},
         "6,'-2.example,good,,,2024-05-01T12:34:56Z\r\n",
         ""},
        {"at",
         {7, "@a.example", "good", "", kMay1st, 0, {}},
         "7,'@a.example,good,,,2024-05-01T12:34:56Z\r\n",
         ""},
        {"a dash inside is no formula",
         {8, "http://a-b.example/", "good", "", kMay1st, 0, {}},
         "8,http://a-b.example/,good,,,2024-05-01T12:34:56Z\r\n",
         ""},
        {"non-ASCII kept, invalid bytes replaced",
         {9,
          "http://b\xC3\xBC"
          "cher.example/\xFF\x01",
          "good",
          "",
          kMay1st,
          0,
          {}},
         "9,http://b\xC3\xBC"
         "cher.example/\xEF\xBF\xBD\x01,good,,,2024-05-01T12:34:56Z\r\n",
         "{\"row\":9,\"url\":\"http://b\xC3\xBC"
         "cher.example/\xEF\xBF\xBD\\u0001\",\"verdict\":"
         "\"good\",\"threat_types\":[],\"reason\":null,\"checked_at\":\"2024-05-01T12:34:56Z\"}\n"},
        {"several threat types",
         {10, "http://evil.example/", "MALWARE, SOCIAL_ENGINEERING", "", kMay1st, 0, {}},
         "10,http://evil.example/,threat,MALWARE;SOCIAL_ENGINEERING,,2024-05-01T12:34:56Z\r\n",
         R"({"row":10,"url":"http://evil.example/","verdict":"threat",)"
         R"("threat_types":["MALWARE","SOCIAL_ENGINEERING"],"reason":null,)"
         R"("checked_at":"2024-05-01T12:34:56Z"})"
         "\n"},
        {"Unknown Threat is a threat of its own file's name",
         {11, "http://u.example/", "Unknown Threat", "", kMay1st, 0, {}},
         "11,http://u.example/,threat,Unknown Threat,,2024-05-01T12:34:56Z\r\n",
         R"({"row":11,"url":"http://u.example/","verdict":"threat",)"
         R"("threat_types":["Unknown Threat"],"reason":null,"checked_at":"2024-05-01T12:34:56Z"})"
         "\n"},
        {"a failure keeps its reason",
         {12, "http://f.example/", "check failed", "HTTP 400: bad \"key\", sorry", kMay1st, 0, {}},
         "12,http://f.example/,check failed,,\"HTTP 400: bad \"\"key\"\", sorry\","
         "2024-05-01T12:34:56Z\r\n",
         R"({"row":12,"url":"http://f.example/","verdict":"check failed","threat_types":[],)"
         R"("reason":"HTTP 400: bad \"key\", sorry","checked_at":"2024-05-01T12:34:56Z"})"
         "\n"},
        {"not checked has no time",
         {13, "http://n.example/", "", "", 0, 0, {}},
         "13,http://n.example/,not checked,,,\r\n",
         R"({"row":13,"url":"http://n.example/","verdict":"not checked","threat_types":[],)"
         R"("reason":null,"checked_at":null})"
         "\n"},
        {"a row out for lookup is not checked",
         {14, "http://c.example/", "checking...", "", 0, 0, {}},
         "14,http://c.example/,not checked,,,\r\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExportRecord record = RecordOfRow(c.row);
        std::string csv;
        AppendCsvRecord(record, csv);
        EXPECT_EQ(csv, c.csv);
        if (!c.json.empty()) {
            std::string json;
            AppendJsonLine(record, json);
            EXPECT_EQ(json, c.json);
        }
    }
}

TEST(ResultExport, FormatFollowsTheExtension) {
    struct Case {
        const char* path;
        // No value means the path names no known format. Letter case does not matter; ".csv" alone
        // is a name without an extension, and "dir.csv/" has no file name after its slash.
        std::optional<ExportFormat> format;
    } cases[] = {
        {"out.csv", ExportFormat::Csv},
        {"/tmp/OUT.CSV", ExportFormat::Csv},
        {"a/b.jsonl", ExportFormat::JsonLines},
        {"x.JsonL", ExportFormat::JsonLines},
        {"out.json", std::nullopt},
        {"out.txt", std::nullopt},
        {".csv", std::nullopt},
        {"dir.csv/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExportFormatOfPath(c.path), c.format);
    }
}

// A store of three rows: one good, one threat, one never checked.
std::unique_ptr<RowStore> ThreeRows() {
    auto store = std::make_unique<RowStore>();
    store->AddRow(0, "http://a.example/");
    store->AddRow(1, "http://evil.example/");
    store->AddRow(2, "http://n.example/");
    // Statuses pair with rows by position, and this call also gives both rows their time of check.
    // Row 2 is not named, so it keeps an empty status and no time.
    store->CommitStatuses(store->Generation(), {0, 1}, {"good", "MALWARE"}, nullptr);
    return store;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no set order, so they are sorted before being compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ResultExport, WritesEveryRowOrTheChosenOnesOverAnOldFile) {
    const test::TempFolder folder;
    const std::unique_ptr<RowStore> store = ThreeRows();
    std::vector<RowStore::RowCopy> copies;
    ASSERT_TRUE(store->CopyRows(store->Generation(), 0, 3, copies));
    const std::string when = Iso8601Utc(copies[0].checkedAt);
    // An empty time would let the expected text match rows that were never given one.
    ASSERT_FALSE(when.empty());

    const std::string csvPath = folder.Write("out.csv", "an older export, longer than the new\n");
    // No row list means the whole store. The count of 3 leaves out the header line.
    const ExportOutcome all = ExportRows(*store, {csvPath, ExportFormat::Csv, std::nullopt});
    EXPECT_TRUE(all.written) << all.error;
    EXPECT_EQ(all.rows, 3);
    EXPECT_EQ(test::ReadFileBytes(csvPath), "row,url,verdict,threat_types,reason,checked_at\r\n"
                                            "1,http://a.example/,good,,," +
                                                when +
                                                "\r\n"
                                                "2,http://evil.example/,threat,MALWARE,," +
                                                when +
                                                "\r\n"
                                                "3,http://n.example/,not checked,,,\r\n");

    const std::string jsonPath = folder.Path("shown.jsonl");
    // Rows are chosen by index from 0 and written in the order given: 2 comes out as row 3, then 0
    // as row 1. Index 7 is skipped without failing the export, and JSON Lines has no header.
    const ExportOutcome some =
        ExportRows(*store, {jsonPath, ExportFormat::JsonLines, std::vector<int>{2, 0, 7}});
    EXPECT_TRUE(some.written) << some.error;
    EXPECT_EQ(some.rows, 2); // row 7 does not exist
    EXPECT_EQ(test::ReadFileBytes(jsonPath),
              R"({"row":3,"url":"http://n.example/","verdict":"not checked","threat_types":[],)"
              R"("reason":null,"checked_at":null})"
              "\n"
              R"({"row":1,"url":"http://a.example/","verdict":"good","threat_types":[],)"
              R"("reason":null,"checked_at":")" +
                  when + "\"}\n");
    // No temporary file is left beside them.
    EXPECT_EQ(FolderNames(folder.Path("")), (std::vector<std::string>{"out.csv", "shown.jsonl"}));
}

TEST(ResultExport, ManyRowsStreamInChunksInListOrder) {
    const test::TempFolder folder;
    RowStore store;
    constexpr int kRows = 9000; // more than two chunks
    for (int i = 0; i < kRows; ++i) {
        store.AddRow(i, "http://h" + std::to_string(i) + ".example/");
    }
    const ExportOutcome outcome =
        ExportRows(store, {folder.Path("many.csv"), ExportFormat::Csv, std::nullopt});
    ASSERT_TRUE(outcome.written) << outcome.error;
    EXPECT_EQ(outcome.rows, kRows);
    const std::string text = test::ReadFileBytes(folder.Path("many.csv"));
    std::size_t lines = 0;
    // Steps 2 bytes past each CR LF. No URL here holds one, so the sum is 9,000 rows + 1 header =
    // 9,001; a row lost or doubled where two chunks meet would change it.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kRows) + 1);
    // Index 8999 is written as number 9000. The leading CR LF ties the match to the start of a
    // line, and ends_with shows that nothing follows the last row.
    EXPECT_TRUE(text.ends_with("\r\n9000,http://h8999.example/,not checked,,,\r\n"));
}

TEST(ResultExport, AFailedExportSaysWhyAndLeavesNoFile) {
    const test::TempFolder folder;
    const std::unique_ptr<RowStore> store = ThreeRows();
    std::filesystem::create_directory(folder.Path("taken.csv"));
    const std::string old = folder.Write("old.csv", "kept as it was\r\n");
    // Set before the export starts, so the result does not depend on timing.
    std::atomic<bool> cancelled{true};
    struct Case {
        const char* name;
        std::string path;
        const std::atomic<bool>* cancel;
        // Compared whole: the path as it was asked for, then the cause, which for a missing folder
        // includes the system's own message.
        std::string error;
    } cases[] = {
        {"no such folder", folder.Path("missing/out.csv"), nullptr,
         folder.Path("missing/out.csv") + ": its folder \"" + folder.Path("missing") +
             "\" cannot be used: No such file or directory"},
        {"the name is a folder", folder.Path("taken.csv"), nullptr,
         folder.Path("taken.csv") + ": it is a folder"},
        {"cancelled over an older file", old, &cancelled, old + ": the export was cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty braces make an optional without a value, which means every row, not an empty
        // choice of rows.
        const ExportOutcome outcome = ExportRows(*store, {c.path, ExportFormat::Csv, {}}, c.cancel);
        EXPECT_FALSE(outcome.written);
        EXPECT_EQ(outcome.error, c.error);
    }
    // The cancelled export was aimed at this file, so its old bytes must survive until a new
    // export is complete.
    EXPECT_EQ(test::ReadFileBytes(old), "kept as it was\r\n");
    // Only the two entries set up above remain: no temporary file is left, and the folder
    // "missing" has not been created.
    EXPECT_EQ(FolderNames(folder.Path("")), (std::vector<std::string>{"old.csv", "taken.csv"}));
}

} // namespace
} // namespace tarnwick
