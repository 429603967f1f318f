/*
 * Checks how an answer from the lookup service becomes row statuses, counts and lines in the
 * result files. Most tests take rows out of an AppState as a batch, parse an answer with
 * LookupMatches, let JudgeUrls match its entries to the batch's URLs, and hand the outcome to
 * ApplyVerdicts. They then compare the statuses and the contents of a temporary result folder. An
 * answer that does not parse never reaches JudgeUrls: ApplyVerdicts gets no verdicts and fails the
 * rows instead. The batch carries the list generation it was taken from, so rows must be taken
 * before verdicts are applied, and a list replaced in between is left alone.
 */
#include "check/verdicts.h"
#include "core/app_state.h"
#include "test_files.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace tarnwick {
namespace {

// One answer to one batch and all it must lead to. The statuses stand in the order of the urls,
// one for each. The red count is of rows, not of types or lines: a URL matched as two types adds 1
// to red but a line to each of two files. The files map is the whole folder, name to exact
// contents, so an empty map means that not even good.txt may appear.
struct VerdictCase {
    const char* name;
    std::vector<std::string> urls;
    std::string answer;
    std::vector<std::string> statuses;
    int red;
    std::map<std::string, std::string> files;
};

// A complete answer with one match, also used as raw material: cases cut it short, wrap it or
// append to it. Code that takes substr(1) of it relies on its first character being the opening
// brace.
const std::string kMalwareA =
    R"({"matches":[{"threatType":"MALWARE","platformType":"ANY_PLATFORM","threat":{"url":"http://a.example/"}}]})";

// The test body compares expected statuses with this to decide whether a row must also carry a
// failure reason, so a case that expects a failed row has to use exactly this text.
const std::string kFailed = "check failed";

// The table is built at program start from kMalwareA and kFailed, so both must stay defined above
// it: objects in one source file are initialised in the order they are written. Each name becomes
// part of a test name and must be unique, made of letters and digits. The zero byte case passes
// its length, 5, because a string built from the bare literal would end at the zero and leave
// "{}", a valid answer that makes every row good.
const VerdictCase kVerdictCases[] = {
    {"EmptyObjectIsAllGood",
     {"http://a.example/", "http://b.example/"},
     "{}",
     {"good", "good"},
     0,
     {{"good.txt", "http://a.example/\r\nhttp://b.example/\r\n"}}},
    {"EmptyMatchesIsAllGood",
     {"http://a.example/"},
     R"({"matches":[]})",
     {"good"},
     0,
     {{"good.txt", "http://a.example/\r\n"}}},
    {"MatchGivesItsThreatType",
     {"http://a.example/", "http://b.example/"},
     kMalwareA,
     {"MALWARE", "good"},
     1,
     {{"MALWARE.txt", "http://a.example/\r\n"}, {"good.txt", "http://b.example/\r\n"}}},
    // Every match of a URL counts: its status names each type once, each type's file
    // gets a line, and the row counts once as red.
    {"EveryMatchOfAUrlCounts",
     {"http://a.example/"},
     R"({"matches":[{"threatType":"SOCIAL_ENGINEERING","threat":{"url":"http://a.example/"}},
                    {"threatType":"MALWARE","threat":{"url":"http://a.example/"}},
                    {"threatType":"SOCIAL_ENGINEERING","threat":{"url":"http://a.example/"}}]})",
     {"SOCIAL_ENGINEERING, MALWARE"},
     1,
     {{"SOCIAL_ENGINEERING.txt", "http://a.example/\r\n"},
      {"MALWARE.txt", "http://a.example/\r\n"}}},
    {"ThreatTypesAreTrimmedBeforeTheyAreJudged",
     {"http://a.example/", "http://b.example/"},
     R"({"matches":[{"threatType":"good ","threat":{"url":"http://a.example/"}},
                    {"threatType":" MALWARE\t","threat":{"url":"http://b.example/"}}]})",
     {"Unknown Threat", "MALWARE"},
     2,
     {{"Unknown Threat.txt", "http://a.example/\r\n"}, {"MALWARE.txt", "http://b.example/\r\n"}}},
    {"MatchIgnoresAsciiCase",
     {"HTTP://A.Example/", "HTTP://TESTSAFEBROWSING.APPSPOT.COM/S/UNWANTED.HTML"},
     R"({"matches":[{"threatType":"MALWARE","threat":{"url":"http://a.example/"}},
                    {"threatType":"UNWANTED_SOFTWARE",
                     "threat":{"url":"http://testsafebrowsing.appspot.com/s/unwanted.html"}}]})",
     {"MALWARE", "UNWANTED_SOFTWARE"},
     2,
     {{"MALWARE.txt", "HTTP://A.Example/\r\n"},
      {"UNWANTED_SOFTWARE.txt", "HTTP://TESTSAFEBROWSING.APPSPOT.COM/S/UNWANTED.HTML\r\n"}}},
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
    // A type that reads like one of our own statuses would hide the threat.
    {"OwnStatusAsThreatTypeIsUnknownThreat",
     {"http://a.example/", "http://b.example/", "http://c.example/", "http://d.example/"},
     R"({"matches":[{"threatType":"GOOD","threat":{"url":"http://a.example/"}},
                    {"threatType":"Check Failed","threat":{"url":"http://b.example/"}},
                    {"threatType":"checking...","threat":{"url":"http://c.example/"}},
                    {"threatType":"Not A URL","threat":{"url":"http://d.example/"}}]})",
     {"Unknown Threat", "Unknown Threat", "Unknown Threat", "Unknown Threat"},
     4,
     {{"Unknown Threat.txt",
       "http://a.example/\r\nhttp://b.example/\r\nhttp://c.example/\r\nhttp://d.example/\r\n"}}},
    {"UrlWithABlankMatchesAsSent",
     {"http://x.example/mal ware.html", "http://x.example/malware.html"},
     R"({"matches":[{"threatType":"MALWARE","threat":{"url":"http://x.example/mal ware.html"}}]})",
     {"MALWARE", "good"},
     1,
     {{"MALWARE.txt", "http://x.example/mal ware.html\r\n"},
      {"good.txt", "http://x.example/malware.html\r\n"}}},
    {"TwoRowsWithOneUrlBothMatch",
     {"http://a.example/", "http://A.EXAMPLE/"},
     kMalwareA,
     {"MALWARE", "MALWARE"},
     2,
     {{"MALWARE.txt", "http://a.example/\r\nhttp://A.EXAMPLE/\r\n"}}},
    {"LineBreaksInsideAUrlCannotSplitItsLine",
     {"http://a.example/\rx", "http://b.example/\ny"},
     "{}",
     {"good", "good"},
     0,
     {{"good.txt", "http://a.example/%0Dx\r\nhttp://b.example/%0Ay\r\n"}}},
    // Anything but a complete, valid answer judges nothing: every row fails, no line.
    {"EmptyAnswerFails", {"http://a.example/"}, "", {kFailed}, 0, {}},
    {"HtmlPageFails", {"http://a.example/"}, "<html>busy</html>", {kFailed}, 0, {}},
    {"AnswerCutShortFails", {"http://a.example/"}, kMalwareA.substr(0, 40), {kFailed}, 0, {}},
    {"ZeroByteInsideFails", {"http://a.example/"}, std::string("{}\0{}", 5), {kFailed}, 0, {}},
    {"TwoJsonValuesFail", {"http://a.example/"}, kMalwareA + " {}", {kFailed}, 0, {}},
    {"ArrayRootFails", {"http://a.example/"}, "[" + kMalwareA + "]", {kFailed}, 0, {}},
    {"ErrorObjectFails",
     {"http://a.example/"},
     R"({"error":{"code":500,"message":"Internal error encountered.","status":"INTERNAL"}})",
     {kFailed},
     0,
     {}},
    {"MatchesNotAnArrayFails",
     {"http://a.example/"},
     R"({"matches":{"threatType":"MALWARE","threat":{"url":"http://a.example/"}}})",
     {kFailed},
     0,
     {}},
    {"AnElementWithoutAStringUrlFailsTheBatch",
     {"http://a.example/", "http://b.example/"},
     R"({"matches":[{"threatType":"MALWARE","threat":{"url":"http://b.example/"}},
                    {"threatType":"MALWARE","threat":{"url":["http://a.example/"]}}]})",
     {kFailed, kFailed},
     0,
     {}},
    // Only the answer's own shape judges: another top-level member, a member given twice
    // or the other API's shape could each hide a match from one reader or another.
    {"AnotherTopLevelMemberFails",
     {"http://a.example/"},
     R"({"data":)" + kMalwareA + "}",
     {kFailed},
     0,
     {}},
    {"ARepeatedMemberFails",
     {"http://a.example/"},
     R"({"matches":[],"matches":[{"threatType":"MALWARE","threat":{"url":"http://a.example/"}}]})",
     {kFailed},
     0,
     {}},
    {"ARepeatedMemberInsideAMatchFails",
     {"http://a.example/"},
     R"({"matches":[{"threatType":"MALWARE","threat":{"url":"http://b.example/","url":"http://a.example/"}}]})",
     {kFailed},
     0,
     {}},
    {"AV5ShapeFails",
     {"http://a.example/"},
     R"({"threats":[{"url":"http://a.example/","threatTypes":["MALWARE"]}]})",
     {kFailed},
     0,
     {}},
    {"NonObjectElementFails",
     {"http://a.example/"},
     R"({"matches":[5, {"threatType":"MALWARE","threat":{"url":"http://a.example/"}}]})",
     {kFailed},
     0,
     {}},
};

// Googletest finds this by the type of its argument, so it has to stay in the namespace of
// VerdictCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds nothing of its own: every case runs as a separate test with its own folder and AppState,
// so lines appended by one case cannot turn up in the files of another.
class VerdictTable : public ::testing::TestWithParam<VerdictCase> {};

// Valid and refused answers take the same way through ApplyVerdicts; only the optional verdicts
// differ. For kMalwareA and the rows a.example and b.example, the first row reads MALWARE, the
// second good, red is 1 and each row has its line in a file of its own. For the same answer cut
// after 40 bytes, the row reads "check failed" and the folder stays empty.
TEST_P(VerdictTable, SetsStatusesCountsRedAndWritesResultFiles) {
    const VerdictCase& c = GetParam();
    // The folder is deleted with this object at the end of the test, so it has to outlive every
    // read of the result files.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    AppState state;
    // path() has no slash at its end, while the result folders set in these tests carry one, so it
    // is added here.
    state.SetResultFolder(folder.path().toStdString() + "/");
    for (size_t i = 0; i < c.urls.size(); ++i) {
        state.AddRow(static_cast<int>(i), c.urls[i]);
    }
    int next = 0;
    // The batch keeps its own copy of what was taken: row numbers, URLs as loaded and the list
    // generation. JudgeUrls works on these URLs alone, and ApplyVerdicts uses the batch to find
    // the rows again.
    const RowStore::Batch batch =
        state.TakeRows(state.GetListGeneration(), next, {}, "checking...");
    const std::optional<LookupMatches> matches = LookupMatches::Parse(c.answer);
    // Stays empty when the answer was refused. That is different from verdicts that found no
    // match: the first fails every row, the second makes every row good.
    std::optional<BatchVerdicts> verdicts;
    if (matches) {
        verdicts = JudgeUrls(*matches, batch.urls);
        // A parsed answer can still fail as a whole when it names a URL that was not sent. No case
        // in this table does so; the AnswerEntries test covers that.
        EXPECT_EQ(verdicts->failure, "");
    }
    // The last argument is the reason given to the rows when there are no verdicts. It is passed
    // for valid answers too, and the check of the row failures below shows that it does not stick
    // to judged rows.
    const std::optional<AppliedVerdicts> applied =
        ApplyVerdicts(state, batch, verdicts, kInvalidAnswer);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->red, c.red);
    // Failed rows count as judged as well, so this equals the batch size for refused answers too.
    EXPECT_EQ(applied->judged, static_cast<int>(c.urls.size()));
    for (size_t i = 0; i < c.urls.size(); ++i) {
        const int row = static_cast<int>(i);
        EXPECT_EQ(state.GetRowStatus(row), c.statuses[i]) << "row " << i;
        // A reason belongs to failed rows only: a good or a listed row must have an empty one.
        EXPECT_EQ(state.GetRowFailure(row), c.statuses[i] == kFailed ? kInvalidAnswer : "");
    }
    // Comparing the whole folder also catches a file too many, such as a good.txt written for a
    // failed batch. The line ends are part of the comparison.
    EXPECT_EQ(test::ReadFolderFiles(state.ResultFolder()), c.files);
}

// Row numbers start again at 0 in a new list, so a number alone cannot tell the old row from the
// new one. The generation in the batch does: once the list is replaced, a late answer is dropped
// without a status or a line.
TEST(ApplyVerdicts, ABatchOfAReplacedListChangesNothing) {
    QTemporaryDir folder;
    AppState state;
    state.SetResultFolder(folder.path().toStdString() + "/");
    state.AddRow(0, "http://a.example/");
    int next = 0;
    const RowStore::Batch batch =
        state.TakeRows(state.GetListGeneration(), next, {}, "checking...");
    // Makes sure the batch really holds the old row; an empty batch would change nothing anyway
    // and the test would prove nothing.
    ASSERT_EQ(batch.urls, std::vector<std::string>{"http://a.example/"});

    // A new list arrives while the batch is out; the old answer must not judge it.
    state.ClearRows();
    // The new row takes the same number, 0, as the one in the batch. Without the generation check
    // it would read good on the strength of an answer about a.example.
    state.AddRow(0, "http://b.example/");
    // Parse may be dereferenced unchecked here because "{}" is a valid answer without matches. It
    // would make the row good, so a verdict wrongly applied would show in the status and in
    // good.txt.
    EXPECT_FALSE(
        ApplyVerdicts(state, batch, JudgeUrls(*LookupMatches::Parse("{}"), batch.urls), ""));
    EXPECT_EQ(state.GetRowStatus(0), "");
    EXPECT_TRUE(test::ReadFolderFiles(state.ResultFolder()).empty());

    // Nor does a batch taken for the old generation take rows of the new list.
    next = 0;
    // The old generation yields no rows, and the position must stay at 0 as well: had it moved on,
    // a later take for the new list would skip rows that were never checked.
    EXPECT_TRUE(state.TakeRows(batch.generation, next, {}, "checking...").rows.empty());
    EXPECT_EQ(next, 0);
}

// Names each test after its case, for example
// Answers/VerdictTable.SetsStatusesCountsRedAndWritesResultFiles/EmptyObjectIsAllGood. Without the
// last argument the cases would only be numbered, and the numbers would shift when one is
// inserted.
INSTANTIATE_TEST_SUITE_P(Answers, VerdictTable, ::testing::ValuesIn(kVerdictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// v5 answers: a URL's types joined in its status, one line in each type's file.
TEST(V5Verdicts, TypesJoinedAndFiledPerType) {
    QTemporaryDir folder;
    AppState state;
    state.SetResultFolder(folder.path().toStdString() + "/");
    // The second URL is loaded with capitals but answered in small letters: it must match and
    // still be written to the files as loaded.
    const std::vector<std::string> urls = {"http://a.example/", "HTTP://B.example/",
                                           "http://c.example/", "http://d.example/"};
    for (size_t i = 0; i < urls.size(); ++i) {
        state.AddRow(static_cast<int>(i), urls[i]);
    }
    int next = 0;
    const RowStore::Batch batch =
        state.TakeRows(state.GetListGeneration(), next, {}, "checking...");
    // The second entry repeats MALWARE, which must count once. c.example is named twice, once
    // without types and once with a type that reads like the program's own status; both come to
    // Unknown Threat, which the row shows once and gets one line for. d.example is not named at
    // all, so it is good.
    const auto matches = LookupMatches::ParseV5(R"({"threats":[
        {"url":"http://a.example/","threatTypes":["MALWARE"]},
        {"url":"http://b.example/","threatTypes":["MALWARE","SOCIAL_ENGINEERING","MALWARE"]},
        {"url":"http://c.example/"},
        {"url":"http://c.example/","threatTypes":["good"]}],
        "cacheDuration":"300s"})");
    ASSERT_TRUE(matches);
    // Three rows are red although the threat files hold four lines, since the second row is filed
    // under two types.
    EXPECT_EQ(ApplyVerdicts(state, batch, JudgeUrls(*matches, batch.urls), "")->red, 3);
    EXPECT_EQ(state.GetRowStatus(0), "MALWARE");
    EXPECT_EQ(state.GetRowStatus(1), "MALWARE, SOCIAL_ENGINEERING");
    EXPECT_EQ(state.GetRowStatus(2), "Unknown Threat");
    EXPECT_EQ(state.GetRowStatus(3), "good");
    EXPECT_EQ(test::ReadFolderFiles(state.ResultFolder()),
              (std::map<std::string, std::string>{
                  {"MALWARE.txt", "http://a.example/\r\nHTTP://B.example/\r\n"},
                  {"SOCIAL_ENGINEERING.txt", "HTTP://B.example/\r\n"},
                  {"Unknown Threat.txt", "http://c.example/\r\n"},
                  {"good.txt", "http://d.example/\r\n"}}));
}

// Tests the parser alone; no URL is matched. Both top-level members may be absent, but each must
// have its right type, may stand only once, and no other is accepted: even an empty nextPageToken
// refuses the answer. An entry needs a string url, while its threatTypes must be an array if
// given.
TEST(V5Verdicts, OnlyAValidAnswerJudges) {
    // The protobuf case splits its literal in two on purpose: a, b and c are hex digits, so in one
    // literal they would be read as part of the \x03 escape.
    struct Case {
        const char* answer;
        bool valid;
    } const cases[] = {
        {"{}", true},
        {R"({"threats":[]})", true},
        {R"({"cacheDuration":"300s"})", true},
        {R"({"threats":[{"url":"u","threatTypes":[]}]})", true},
        {R"({"threats":{}})", false},
        {R"({"threats":[{"threatTypes":["MALWARE"]}]})", false},
        {R"({"threats":[{"url":5}]})", false},
        {R"({"threats":[{"url":"u","threatTypes":"MALWARE"}]})", false},
        {R"({"threats":[7]})", false},
        {R"({"matches":[]})", false},
        {R"({"threats":[],"threats":[{"url":"u"}]})", false},
        {R"({"threats":[{"url":"u","url":"v"}]})", false},
        {R"({"threats":[],"cacheDuration":"300s","nextPageToken":""})", false},
        {R"({"error":{"code":400,"message":"x"}})", false},
        {"\x0a\x05\x0a\x03"
         "abc",
         false}, // protobuf, not JSON
        {"", false},
        {"[]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(LookupMatches::ParseV5(c.answer).has_value(), c.valid);
    }
}

// An answer entry may name a sent URL as sent, by its canonical form or by one of its
// expressions, with or without a scheme; it marks every row it names, and an entry that
// names none fails the batch rather than being dropped.
TEST(AnswerEntries, ReachEveryRowTheyName) {
    struct Case {
        const char* name;
        std::vector<std::string> urls;
        std::string threats; // the v5 "threats" array
        // Empty when the batch fails: then no row gets a status, not even one that another entry
        // named correctly.
        std::vector<std::string> statuses;
        std::string failure;
    } const cases[] = {
        {"a host suffix marks a deeper URL",
         {"http://a.evil.example/x.html", "http://evil.example.org/"},
         R"([{"url":"http://evil.example/","threatTypes":["MALWARE"]}])",
         {"MALWARE", "good"},
         ""},
        {"a path prefix without a scheme marks the URL below it",
         {"http://evil2.example/dir/sub/p.html?q=1", "http://evil2.example/other/"},
         R"([{"url":"evil2.example/dir/","threatTypes":["SOCIAL_ENGINEERING"]}])",
         {"SOCIAL_ENGINEERING", "good"},
         ""},
        {"the canonical form marks the URL as loaded",
         {"HTTP://WWW.Evil.example:8080/a/./b/../c#frag"},
         R"([{"url":"https://www.evil.example/a/c","threatTypes":["MALWARE"]}])",
         {"MALWARE"},
         ""},
        {"the URL as sent matches in any letter case",
         {"HTTP://TESTSAFEBROWSING.APPSPOT.COM/S/UNWANTED.HTML", "http://evil.example/Path",
          "http://evil.example/path", "http://evil.example/other"},
         R"([{"url":"http://testsafebrowsing.appspot.com/s/unwanted.html",
              "threatTypes":["UNWANTED_SOFTWARE"]},
             {"url":"http://EVIL.example/PATH","threatTypes":["MALWARE"]}])",
         {"UNWANTED_SOFTWARE", "MALWARE", "MALWARE", "good"},
         ""},
        {"an expression's host case is ignored, its path case is not",
         {"http://EVIL.example/Dir/page.html", "http://evil.example/dir/page.html"},
         R"([{"url":"evil.example/Dir/","threatTypes":["MALWARE"]}])",
         {"MALWARE", "good"},
         ""},
        {"an expression in another path case names no row",
         {"http://evil.example/Dir/page.html"},
         R"([{"url":"evil.example/dir/","threatTypes":["MALWARE"]}])",
         {},
         "answer lists a URL that was not asked: evil.example/dir/"},
        {"one row takes the types of every entry naming it",
         {"http://a.b.example/1/2.html"},
         R"([{"url":"b.example/","threatTypes":["MALWARE"]},
             {"url":"http://a.b.example/1/2.html","threatTypes":["SOCIAL_ENGINEERING"]}])",
         {"MALWARE, SOCIAL_ENGINEERING"},
         ""},
        {"a row's types keep the answer's order",
         {"http://a.b.example/1/2.html", "http://b.example/"},
         R"([{"url":"http://a.b.example/1/2.html","threatTypes":["SOCIAL_ENGINEERING"]},
             {"url":"b.example/","threatTypes":["MALWARE","SOCIAL_ENGINEERING"]}])",
         {"SOCIAL_ENGINEERING, MALWARE", "MALWARE, SOCIAL_ENGINEERING"},
         ""},
        {"a URL that cannot be canonicalised still matches as sent",
         {"http://"},
         R"([{"url":"http://","threatTypes":["MALWARE"]}])",
         {"MALWARE"},
         ""},
        {"an entry for a URL not asked fails the batch",
         {"http://a.example/"},
         R"([{"url":"http://a.example/","threatTypes":["MALWARE"]},
             {"url":"http://not-sent.example/","threatTypes":["MALWARE"]}])",
         {},
         "answer lists a URL that was not asked: http://not-sent.example/"},
        {"a host suffix marks by the canonical host: escaped, deep or an address",
         {"http://notevil.example/x", "http://EVIL%2Eexample/z", "http://a.b.c.evil.example/y",
          "http://10.0.0.1/a/b", "http://110.0.0.1/a/b"},
         R"([{"url":"evil.example/","threatTypes":["MALWARE"]},
             {"url":"10.0.0.1/a/","threatTypes":["SOCIAL_ENGINEERING"]}])",
         {"good", "MALWARE", "MALWARE", "SOCIAL_ENGINEERING", "good"},
         ""},
        {"a deeper URL does not mark its parent",
         {"http://evil.example/"},
         R"([{"url":"http://evil.example/deeper/page.html","threatTypes":["MALWARE"]}])",
         {},
         "answer lists a URL that was not asked: http://evil.example/deeper/page.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing succeeds for every case, also those that end in failure, because the parser does
        // not know which URLs were sent. Only JudgeUrls can tell that an entry names none of them.
        const auto matches = LookupMatches::ParseV5(R"({"threats":)" + c.threats + "}");
        ASSERT_TRUE(matches);
        const BatchVerdicts verdicts = JudgeUrls(*matches, c.urls);
        EXPECT_EQ(verdicts.failure, c.failure);
        EXPECT_EQ(verdicts.statuses, c.statuses);

        // The same with the canonical hosts read as the rows were taken, as a run does.
        RowStore::Batch batch;
        // A batch made by hand, without an AppState. The row numbers all stay 0, as only their
        // count has to agree with the URLs here.
        batch.urls = c.urls;
        batch.rows.resize(c.urls.size());
        BatchVerdicts unsent;
        UrlHosts hosts;
        // The second pass runs only if no row was set aside as naming no URL. Then there is one
        // host for each URL of the case, which JudgeUrls needs to pair the two.
        if (TakeRowsNamingNoUrl(batch, unsent, &hosts).rows.empty()) {
            ASSERT_EQ(hosts.size(), c.urls.size());
            // Handing over the hosts saves reading them again but must not change any outcome, so
            // the expectations are those of the first pass.
            const BatchVerdicts withHosts = JudgeUrls(*matches, c.urls, &hosts);
            EXPECT_EQ(withHosts.failure, c.failure);
            EXPECT_EQ(withHosts.statuses, c.statuses);
        }
    }

    // The URL in the failure is cut to 200 bytes.
    const std::string longUrl = "http://other.example/" + std::string(500, 'x');
    const auto matches = LookupMatches::ParseV5(R"({"threats":[{"url":")" + longUrl + R"("}]})");
    ASSERT_TRUE(matches);
    // The URL has 521 bytes, 21 up to the slash and 500 x, of which the failure keeps the first
    // 200 after the fixed text. The cut keeps an answer from putting a text of any length into the
    // failure.
    EXPECT_EQ(JudgeUrls(*matches, {"http://a.example/"}).failure,
              std::string(kUnaskedUrl) + longUrl.substr(0, 200));
}

// A row whose result line cannot be written reads "check failed" with the reason, so
// that checking failed rows again writes it; the other rows are judged and written.
TEST(ApplyVerdicts, ARowWhoseLineIsNotWrittenFails) {
    // The match itself is sound, so only the write can fail the first row. The second row goes to
    // another file and shows that one failed write does not stop the rest of the batch.
    QTemporaryDir folder;
    AppState state;
    state.SetResultFolder(folder.path().toStdString() + "/");
    state.AddRow(0, "http://a.example/");
    state.AddRow(1, "http://b.example/");
    // A folder where MALWARE.txt should be: that file cannot be opened for appending.
    ASSERT_TRUE(std::filesystem::create_directory(folder.path().toStdString() + "/MALWARE.txt"));
    int next = 0;
    const RowStore::Batch batch =
        state.TakeRows(state.GetListGeneration(), next, {}, "checking...");
    const auto matches = LookupMatches::Parse(kMalwareA);
    ASSERT_TRUE(matches);
    const auto applied = ApplyVerdicts(state, batch, JudgeUrls(*matches, batch.urls), "");
    ASSERT_TRUE(applied);
    // The row was matched as MALWARE but does not count as red, because its final status is a
    // failure. Counting it now would count it twice once it is checked again.
    EXPECT_EQ(applied->red, 0);
    EXPECT_EQ(applied->failed, 1);
    EXPECT_EQ(state.GetRowStatus(0), kFailed);
    // The end of the reason is the system's own text for the error met when a folder is opened for
    // writing.
    EXPECT_EQ(state.GetRowFailure(0), "result not written: Is a directory");
    EXPECT_EQ(state.GetRowStatus(1), "good");
    // ReadFolderFiles leaves out the folder named MALWARE.txt, so only the good row's file is
    // compared.
    EXPECT_EQ(test::ReadFolderFiles(state.ResultFolder()),
              (std::map<std::string, std::string>{{"good.txt", "http://b.example/\r\n"}}));
}

TEST(LookupMatches, HugeAndDeeplyNestedAnswersAreHandled) {
    const std::vector<std::string> urls = {"http://a.example/"};
    // 100,000 levels deep: no stack overflow, and it is not an object of matches.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // A parser that calls itself once for each level could use up the stack on this input and end
    // the program, instead of returning no value.
    EXPECT_FALSE(LookupMatches::Parse(deep));
    // Nor is an answer that hides its matches behind a deep member of its own.
    const std::string deepInside = R"({"x":)" + std::string(100000, '[') +
                                   std::string(100000, ']') + "," + kMalwareA.substr(1);
    // substr(1) drops the opening brace of kMalwareA, so that its matches follow x in the same
    // object. The brackets all balance: the answer is refused for its extra member and depth, not
    // for being cut short.
    EXPECT_FALSE(LookupMatches::Parse(deepInside));

    // A 10 MB answer whose last match is the one that counts.
    std::string big = R"({"matches":[)";
    // Each entry is 67 bytes long, so this adds about 156,000 of them. Each ends in a comma, which
    // is why the array is closed only by the final entry below.
    while (big.size() < 10 * 1024 * 1024) {
        big += R"({"threatType":"MALWARE","threat":{"url":"http://other.example/x"}},)";
    }
    big += R"({"threatType":"UNWANTED_SOFTWARE","threat":{"url":"http://a.example/"}}]})";
    const auto matches = LookupMatches::Parse(big);
    ASSERT_TRUE(matches);
    // Both URLs have to be passed as sent: with a.example alone, the entries for other.example
    // would name a URL that was not asked and fail the batch.
    const std::vector<std::string> sent = {"http://a.example/", "http://other.example/x"};
    // The status of the second row names MALWARE once, although about 156,000 entries give it that
    // type.
    EXPECT_EQ(JudgeUrls(*matches, sent).statuses,
              (std::vector<std::string>{"UNWANTED_SOFTWARE", "MALWARE"}));
}

} // namespace
} // namespace tarnwick
