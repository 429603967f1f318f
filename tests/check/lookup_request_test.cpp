#include "app/window/brindlemark_dlg.h"
#include "check/lookup_request.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const std::string kFormat = "{\"client\": {\"clientId\": \"Tarnwick\"},\r\n"
                            " \"threatInfo\": {\"threatEntries\": [\r\n#url_list#\r\n]}}";

TEST(LookupBody, OneRowIsOneEntryWithoutSeparator) {
    EXPECT_EQ(ExpandLookupBody(kFormat, {"http://a.example/"}),
              "{\"client\":{\"clientId\":\"Tarnwick\"},\r\n"
              "\"threatInfo\":{\"threatEntries\":[\r\n{\"url\":\"http://a.example/\"}\r\n]}}");
}

TEST(LookupBody, TwoRowsAreJoinedByCommaCrLfWithBlanksAndTabsRemoved) {
    EXPECT_EQ(ExpandLookupBody("[#url_list#]", {"http://a.exa mple/", "http://b\t.example/"}),
              "[{\"url\":\"http://a.example/\"},\r\n{\"url\":\"http://b.example/\"}]");
}

TEST(LookupBody, PlaceholdersAreExpandedOnceAndNeverRescanned) {
    struct Case {
        const char* name;
        std::string format;
        std::vector<std::string> urls;
        std::string body;
    } const cases[] = {
        {"placeholder twice",
         "#url_list#|#url_list#",
         {"a.example"},
         "{\"url\":\"a.example\"}|{\"url\":\"a.example\"}"},
        {"no placeholder", "{\"threatEntries\": []}", {"a.example"}, "{\"threatEntries\":[]}"},
        {"url holding #url#",
         "[#url_list#]",
         {"x#url#y.example", "#url_list#.example"},
         "[{\"url\":\"x#url#y.example\"},\r\n{\"url\":\"#url_list#.example\"}]"},
        {"empty format", "", {"a.example"}, ""},
        {"quote and backslash escaped",
         "[#url_list#]",
         {"a\".example\\\"},{\"url\":\"x"},
         "[{\"url\":\"a\\\".example\\\\\\\"},{\\\"url\\\":\\\"x\"}]"},
        {"control bytes escaped",
         "[#url_list#]",
         {std::string("a\r\x01\0.example", 12)},
         "[{\"url\":\"a\\r\\u0001\\u0000.example\"}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExpandLookupBody(c.format, c.urls), c.body);
    }
}

TEST(LookupBody, LongUrlGoesInWhole) {
    const std::string url = "http://a.example/" + std::string(100 * 1024, 'x');
    const std::string body = ExpandLookupBody("#url_list#", {url});
    EXPECT_EQ(body, "{\"url\":\"" + url + "\"}");
}

TEST(LookupBody, TakenRowsAreMarkedCheckingAndTheirUrlsKeptAsSent) {
    CBrindlemarkDlg dlg;
    dlg.m_strRequestFormat = "[#url_list#]";
    dlg.AddRow(0, "a.example");
    dlg.AddRow(1, "b.example");
    dlg.AddRow(2, "c.example");
    int next = 1;
    const RowStore::Batch batch = dlg.TakeRows(dlg.GetListGeneration(), next, {}, "checking...");
    EXPECT_EQ(next, 3);
    EXPECT_EQ(batch.rows, (std::vector<int>{1, 2}));
    dlg.SetRowStatus(1, "x"); // later changes to the rows do not change the batch
    EXPECT_EQ(BuildLookupBody(dlg, batch.urls),
              "[{\"url\":\"b.example\"},\r\n{\"url\":\"c.example\"}]");
    EXPECT_EQ(dlg.GetRowStatus(0), "");
    EXPECT_EQ(dlg.GetRowStatus(2), "checking...");
}

TEST(LookupUrl, PutsTheKeyUnchanged) {
    EXPECT_EQ(LookupUrl("127.0.0.1:8443", "AIza-k_y"),
              "https://127.0.0.1:8443/v4/threatMatches:find?key=AIza-k_y");
}

} // namespace
} // namespace tarnwick
