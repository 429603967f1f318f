/*
 * Checks the requests that ask the service about URLs: the JSON body expanded from a format, the
 * v5 GET path with its percent-encoded URLs, and the batches of rows that feed both. Rows are
 * added to an AppState, TakeRows cuts them into batches, and the URLs of a batch become a body or
 * a path. CallFor gets a mode's call by recording it, while one test sends a request to a local
 * server and compares the bytes that arrive. That test begins a run and sets up the network layer
 * before it sends.
 */
#include "check/lookup_mode.h"
#include "check/lookup_request.h"
#include "core/app_state.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The call a mode makes for these URLs, recorded instead of sent.
LookupCall CallFor(const LookupSetup& setup, const std::string& host,
                   const std::vector<std::string>& urls) {
    LookupCall made;
    AppState state;
    RowStore::Batch batch;
    batch.urls = urls;
    // The lambda takes the sender's place and writes to a local by reference, so LookUp has to
    // call it before returning; otherwise made would be returned empty.
    MakeLookupMode(state, setup, host)
        ->LookUp(batch, [&made](const LookupCall& call, const AnswerReader&) {
            made = call;
            return CallResult{};
        });
    return made;
}

// The blanks after the colons and before threatInfo have to be dropped, while the CR LF pairs
// around the placeholder come through.
const std::string kFormat = "{\"client\": {\"clientId\": \"Tarnwick\"},\r\n"
                            " \"threatInfo\": {\"threatEntries\": [\r\n#url_list#\r\n]}}";

TEST(LookupBody, OneRowIsOneEntryWithoutSeparator) {
    EXPECT_EQ(ExpandLookupBody(kFormat, {"http://a.example/"}),
              "{\"client\":{\"clientId\":\"Tarnwick\"},\r\n"
              "\"threatInfo\":{\"threatEntries\":[\r\n{\"url\":\"http://a.example/\"}\r\n]}}");
}

// Blanks and tabs go from the format, never from a URL: the service is asked about the
// row exactly as loaded.
TEST(LookupBody, TwoRowsAreJoinedByCommaCrLfAndKeepTheirBlanks) {
    // The blank and the tab beside the placeholder vanish, but the blank in the first URL stays
    // and the tab in the second becomes a JSON escape.
    EXPECT_EQ(
        ExpandLookupBody("[ #url_list#\t]",
                         {"http://x.example/mal ware.html", "http://b\t.example/"}),
        "[{\"url\":\"http://x.example/mal ware.html\"},\r\n{\"url\":\"http://b\\t.example/\"}]");
}

TEST(LookupBody, PlaceholdersAreExpandedOnceAndNeverRescanned) {
    struct Case {
        const char* name;
        std::string format;
        std::vector<std::string> urls;
        // Escaping keeps the URL with quotes and backslashes one string instead of two entries. In
        // the UTF-8 case FF, C3 before a parenthesis, the surrogate ED A0 80 and the overlong C0
        // AF become %XX byte by byte, while C3 A9 and E2 82 AC are well formed and pass.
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
        // Well-formed UTF-8 goes as it is; other bytes as %XX, so the body stays JSON.
        {"bytes that are not UTF-8 escaped",
         "[#url_list#]",
         {"http://\xC3\xA9.example/\xFF\xC3(\xE2\x82\xAC\xED\xA0\x80\xC0\xAF"},
         "[{\"url\":\"http://\xC3\xA9.example/%FF%C3(\xE2\x82\xAC%ED%A0%80%C0%AF\"}]"},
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
    AppState state;
    state.AddRow(0, "a.example");
    state.AddRow(1, "b.example");
    state.AddRow(2, "c.example");
    // Taking starts at row 1, so row 0 is passed over and keeps its empty status; next then moves
    // to 3, one past the last row taken.
    int next = 1;
    const RowStore::Batch batch =
        state.TakeRows(state.GetListGeneration(), next, {}, "checking...");
    EXPECT_EQ(next, 3);
    EXPECT_EQ(batch.rows, (std::vector<int>{1, 2}));
    state.SetRowStatus(1, "x"); // later changes to the rows do not change the batch
    LookupSetup setup;
    setup.m_strRequestFormat = "[#url_list#]";
    EXPECT_EQ(CallFor(setup, "h", batch.urls).body,
              "[{\"url\":\"b.example\"},\r\n{\"url\":\"c.example\"}]");
    EXPECT_EQ(state.GetRowStatus(0), "");
    EXPECT_EQ(state.GetRowStatus(2), "checking...");
}

TEST(LookupUrl, PutsTheKeyUnchanged) {
    EXPECT_EQ(LookupUrl("127.0.0.1:8443", "AIza-k_y"),
              "https://127.0.0.1:8443/v4/threatMatches:find?key=AIza-k_y");
}

TEST(V5Lookup, EachUrlIsAPercentEncodedQueryValue) {
    struct Case {
        const char* name;
        std::vector<std::string> urls;
        // In these cases letters, digits, dots and ~ stay, and other bytes become % with two
        // capital hex digits: a plus turns into %2B and a blank into %20. The explicit length of 5
        // keeps the NUL, where a plain C string would end.
        std::string path;
    } const cases[] = {
        {"one plain URL",
         {"http://a.example/"},
         "/v5/urls:search?urls=http%3A%2F%2Fa.example%2F&key=K-1_x&alt=json"},
        {"two, in order",
         {"a.example", "b.example"},
         "/v5/urls:search?urls=a.example&urls=b.example&key=K-1_x&alt=json"},
        {"query bytes, blanks, quotes and non-ASCII",
         {"http://x.example/?q=1&r=a+b c#f\"\xC3\xA9~"},
         "/v5/urls:search?urls=http%3A%2F%2Fx.example%2F%3Fq%3D1%26r%3Da%2Bb%20c%23f%22%C3%A9~"
         "&key=K-1_x&alt=json"},
        {"control bytes",
         {std::string("a\r\n\0b", 5)},
         "/v5/urls:search?urls=a%0D%0A%00b&key=K-1_x&alt=json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(V5SearchPath(c.urls, "K-1_x"), c.path);
        size_t cost = 0;
        for (const std::string& url : c.urls) {
            // A URL costs its encoded length plus 6 for "urls=" and "&": a.example gives 9 + 6 =
            // 15, so the pair costs 30. Batches are limited by this sum, so it has to match the
            // real path.
            cost += V5QueryCost(url);
        }
        // What the URLs add: their "urls=...&" parameters, exactly.
        EXPECT_EQ(cost, c.path.size() - std::string("/v5/urls:search?key=K-1_x&alt=json").size());
    }
}

TEST(V5Lookup, RequestBytesAreAGetWithoutBody) {
    test::RawHttpServer server(test::RawReply().Send(test::RawResponse("200 OK", "", "{}")));
    AppState state;
    ASSERT_TRUE(state.BeginRun()); // a lookup goes out only while a run wants it
    const std::string path = V5SearchPath({"http://a.example/x?y=1", "b.example"}, "key1");
    RequestOutcome outcome;
    InitNetworkLayer();
    OpenDefaultInternetHandle();
    EXPECT_EQ(SendLookup(state, {server.Url(path), "GET", ""}, outcome), "{}");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The whole request is compared, header order included; it ends at the blank line, with no
    // body and no Content-Length.
    EXPECT_EQ(server.Requests()[0],
              "GET /v5/urls:search?urls=http%3A%2F%2Fa.example%2Fx%3Fy%3D1&urls=b.example"
              "&key=key1&alt=json HTTP/1.0\r\n"
              "Host: " +
                  server.HostPort() +
                  "\r\n"
                  "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; rv:47.0) Gecko/20100101 "
                  "Firefox/47.0\r\n"
                  "Accept-Encoding: gzip, deflate\r\n"
                  "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                  "Pragma: no-cache\r\n\r\n");

    // The v5 set-up prepares exactly this call for the lookup host.
    LookupSetup setup;
    setup.m_eLookupApi = SafeBrowsingApi::V5;
    setup.m_strLookupKey = "key1";
    const LookupCall call = CallFor(setup, "sb.example:1", {"http://a.example/x?y=1", "b.example"});
    EXPECT_EQ(call.method, "GET");
    EXPECT_EQ(call.body, "");
    EXPECT_EQ(call.url, "https://sb.example:1" + path);
}

TEST(V5Lookup, BatchesHoldAtMost50UrlsAnd8KiBOfQuery) {
    RowStore::BatchLimits limits;
    limits.maxRows = kV5MaxUrls;
    limits.maxCost = kV5MaxQueryBytes;
    limits.cost = &V5QueryCost;
    struct Case {
        const char* name;
        std::vector<std::string> urls;
        // Expected sizes in order. Fifty short URLs cost only 50 * 31 = 1,550, so the count closes
        // their batch; three long ones would cost 9,018, over 8,192. The URL of 9,008 bytes
        // exceeds the cap by itself, yet it must be taken or next would never get past it.
        std::vector<size_t> batches;
    } cases[] = {
        {"short URLs", std::vector<std::string>(120, "http://a.example/"), {50, 50, 20}},
        // 3,000 plain bytes cost 3,006: two fit in 8 KiB, three do not.
        {"long URLs", std::vector<std::string>(5, "h." + std::string(2998, 'x')), {2, 2, 1}},
        {"a URL over the cap goes alone",
         {"a.example", std::string(9000, 'x') + ".example", "b.example"},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        for (size_t i = 0; i < c.urls.size(); ++i) {
            state.AddRow(static_cast<int>(i), c.urls[i]);
        }
        std::vector<size_t> sizes;
        int next = 0;
        // An empty batch ends the loop after at most four calls in these cases; the guard keeps
        // the test from hanging if TakeRows stopped moving next.
        for (int guard = 0; guard < 100; ++guard) {
            const RowStore::Batch batch =
                state.TakeRows(state.GetListGeneration(), next, limits, "checking...");
            if (batch.rows.empty()) {
                break;
            }
            sizes.push_back(batch.rows.size());
        }
        EXPECT_EQ(sizes, c.batches);
    }
}

} // namespace
} // namespace tarnwick
