#include "app/window/brindlemark_dlg.h"
#include "check/verdicts.h"
#include "test_files.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace tarnwick {
namespace {

struct VerdictCase {
    const char* name;
    std::vector<std::string> urls;
    std::string answer;
    std::vector<std::string> statuses;
    int red;
    std::map<std::string, std::string> files;
};

const std::string kMalwareA =
    R"({"matches":[{"threatType":"MALWARE","platformType":"ANY_PLATFORM","threat":{"url":"http://a.example/"}}]})";

const VerdictCase kVerdictCases[] = {
    {"EmptyAnswerFailsEveryRow",
     {"http://a.example/", "http://b.example/"},
     "",
     {"check failed", "check failed"},
     0,
     {}},
    {"EmptyObjectIsAllGood",
     {"http://a.example/", "http://b.example/"},
     "{}",
     {"good", "good"},
     0,
     {{"good.txt", "http://a.example/\r\nhttp://b.example/\r\n"}}},
    {"MatchGivesItsThreatType",
     {"http://a.example/", "http://b.example/"},
     kMalwareA,
     {"MALWARE", "good"},
     1,
     {{"MALWARE.txt", "http://a.example/\r\n"}, {"good.txt", "http://b.example/\r\n"}}},
    {"FirstMatchWins",
     {"http://a.example/"},
     R"({"matches":[{"threatType":"SOCIAL_ENGINEERING","threat":{"url":"http://a.example/"}},
                    {"threatType":"MALWARE","threat":{"url":"http://a.example/"}}]})",
     {"SOCIAL_ENGINEERING"},
     1,
     {{"SOCIAL_ENGINEERING.txt", "http://a.example/\r\n"}}},
    {"MatchIgnoresAsciiCase",
     {"HTTP://A.Example/"},
     kMalwareA,
     {"MALWARE"},
     1,
     {{"MALWARE.txt", "HTTP://A.Example/\r\n"}}},
    {"EmptyThreatTypeIsUnknownThreat",
     {"http://a.example/"},
     R"({"matches":[{"threatType":"","threat":{"url":"http://a.example/"}}]})",
     {"Unknown Threat"},
     1,
     {{"Unknown Threat.txt", "http://a.example/\r\n"}}},
    {"MissingOrNonStringThreatTypeIsUnknownThreat",
     {"http://a.example/", "http://b.example/"},
     R"({"matches":[{"threat":{"url":"http://a.example/"}},
                    {"threatType":7,"threat":{"url":"http://b.example/"}}]})",
     {"Unknown Threat", "Unknown Threat"},
     2,
     {{"Unknown Threat.txt", "http://a.example/\r\nhttp://b.example/\r\n"}}},
    {"UrlWithBlankDoesNotMatchItsSentForm",
     {"http://a.exa mple/"},
     R"({"matches":[{"threatType":"MALWARE","threat":{"url":"http://a.example/"}}]})",
     {"good"},
     0,
     {{"good.txt", "http://a.exa mple/\r\n"}}},
    {"TwoRowsWithOneUrlBothMatch",
     {"http://a.example/", "http://A.EXAMPLE/"},
     kMalwareA,
     {"MALWARE", "MALWARE"},
     2,
     {{"MALWARE.txt", "http://a.example/\r\nhttp://A.EXAMPLE/\r\n"}}},
    {"GarbageIsAllGood",
     {"http://a.example/"},
     "<html>busy</html>",
     {"good"},
     0,
     {{"good.txt", "http://a.example/\r\n"}}},
    {"TwoJsonValuesAreGarbage",
     {"http://a.example/"},
     kMalwareA + " {}",
     {"good"},
     0,
     {{"good.txt", "http://a.example/\r\n"}}},
    {"ArrayRootIsAllGood",
     {"http://a.example/"},
     "[" + kMalwareA + "]",
     {"good"},
     0,
     {{"good.txt", "http://a.example/\r\n"}}},
    {"MatchesNotAnArrayIsAllGood",
     {"http://a.example/"},
     R"({"matches":{"threatType":"MALWARE","threat":{"url":"http://a.example/"}}})",
     {"good"},
     0,
     {{"good.txt", "http://a.example/\r\n"}}},
    {"ElementsWithoutUsableUrlMatchNothing",
     {"http://a.example/"},
     R"({"matches":[{"threatType":"MALWARE"}, 5, "x", {"threatType":"MALWARE","threat":"http://a.example/"},
                    {"threatType":"MALWARE","threat":{"url":["http://a.example/"]}}]})",
     {"good"},
     0,
     {{"good.txt", "http://a.example/\r\n"}}},
    {"EmptyRowUrlGetsVerdictButNoLine",
     {""},
     R"({"matches":[{"threatType":"MALWARE"}]})",
     {"MALWARE"},
     1,
     {}},
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class VerdictTable : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTable, SetsStatusesCountsRedAndWritesResultFiles) {
    const VerdictCase& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CBrindlemarkDlg dlg;
    dlg.m_strResultFolder = folder.path().toStdString() + "/";
    std::vector<int> batch;
    for (size_t i = 0; i < c.urls.size(); ++i) {
        dlg.AddRow(static_cast<int>(i), c.urls[i]);
        batch.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(ApplyVerdicts(dlg, batch, c.answer), c.red);
    for (size_t i = 0; i < c.urls.size(); ++i) {
        EXPECT_EQ(dlg.GetRowStatus(static_cast<int>(i)), c.statuses[i]) << "row " << i;
    }
    EXPECT_EQ(test::ReadFolderFiles(dlg.m_strResultFolder), c.files);
}

INSTANTIATE_TEST_SUITE_P(Answers, VerdictTable, ::testing::ValuesIn(kVerdictCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LookupMatches, HugeAndDeeplyNestedAnswersAreHandled) {
    // 100,000 levels deep: no stack overflow, and it is not an object of matches.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    bool red = true;
    EXPECT_EQ(LookupMatches(deep).VerdictFor("http://a.example/", red), "good");
    EXPECT_FALSE(red);

    const std::string deepInside = R"({"x":)" + std::string(100000, '[') +
                                   std::string(100000, ']') + "," + kMalwareA.substr(1);
    EXPECT_EQ(LookupMatches(deepInside).VerdictFor("http://a.example/", red), "MALWARE");

    // A 10 MB answer whose last match is the one that counts.
    std::string big = R"({"matches":[)";
    while (big.size() < 10 * 1024 * 1024) {
        big += R"({"threatType":"MALWARE","threat":{"url":"http://other.example/x"}},)";
    }
    big += R"({"threatType":"UNWANTED_SOFTWARE","threat":{"url":"http://a.example/"}}]})";
    EXPECT_EQ(LookupMatches(big).VerdictFor("http://a.example/", red), "UNWANTED_SOFTWARE");
    EXPECT_TRUE(red);
}

TEST(EqualsIgnoreAsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(EqualsIgnoreAsciiCase("HTTP://X.Y/", "http://x.y/"));
    EXPECT_FALSE(EqualsIgnoreAsciiCase("a", "ab"));
    EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC4", "\xE4")); // Latin-1 letters are not folded
    EXPECT_FALSE(EqualsIgnoreAsciiCase("[", "{")); // nor bytes 0x20 apart that are not letters
}

} // namespace
} // namespace tarnwick
