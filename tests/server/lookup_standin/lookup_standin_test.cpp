// The stand-in served over HTTPS in-process, spoken to by a cpp-httplib client that trusts
// only the test CA.
#include "server/lookup_standin/lookup_standin.h"
#include "test_pki.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <optional>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "test-key-4711";
constexpr const char* kFind = "/v4/threatMatches:find";
constexpr const char* kSearch = "/v5/urls:search";
constexpr const char* kMalwarePage = "http://testsafebrowsing.appspot.com/s/malware.html";
// The default of LookupBody, so a lookup asks for all four types unless a test narrows it.
const std::vector<std::string> kAllTypes = {"MALWARE", "SOCIAL_ENGINEERING", "UNWANTED_SOFTWARE",
                                            "POTENTIALLY_HARMFUL_APPLICATION"};

// A request body in the client's form, built with a JSON writer so any URL is escaped.
std::string LookupBody(const std::vector<std::string>& urls,
                       const std::vector<std::string>& threatTypes = kAllTypes,
                       const std::string& platform = "ANY_PLATFORM") {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    // The length is passed along, so the string is written whole whatever bytes it holds. The
    // writer escapes quotes, backslashes and control characters, and by default passes a byte such
    // as \xe9 through without checking the encoding.
    const auto str = [&](const std::string& s) {
        w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    };
    w.StartObject();
    w.Key("client");
    w.StartObject();
    w.Key("clientId");
    w.String("tarnwick-tests");
    w.Key("clientVersion");
    w.String("1.0");
    w.EndObject();
    w.Key("threatInfo");
    w.StartObject();
    w.Key("threatTypes");
    w.StartArray();
    for (const std::string& t : threatTypes) {
        str(t);
    }
    w.EndArray();
    w.Key("platformTypes");
    w.StartArray();
    str(platform);
    w.EndArray();
    w.Key("threatEntryTypes");
    w.StartArray();
    w.String("URL");
    w.EndArray();
    w.Key("threatEntries");
    w.StartArray();
    for (const std::string& url : urls) {
        w.StartObject();
        w.Key("url");
        str(url);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    w.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

// What the client saw of one exchange, kept even when the exchange failed. The head fields and the
// body are filled in while the answer arrives, so a cut answer can show status 200 together with
// an error.
struct Reply {
    httplib::Error error = httplib::Error::Unknown;
    int status = 0; // 0: no answer head arrived
    std::string contentType;
    std::string contentLength;
    std::string location;
    std::string retryAfter;
    std::string allow;
    std::string body; // the bytes received, even when the body was cut short
    std::chrono::steady_clock::duration elapsed{};
};

// Sends the target exactly as given (no encoding by the client). With a deadline, gives up
// receiving the body once it has passed, as a client with an overall time limit does.
Reply Send(int port, const std::string& method, const std::string& target, const std::string& body,
           std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(tarnwick::test::GetTestPki().caFile.c_str());
    client.enable_server_certificate_verification(true);
    // Far above the stall limits of 50 ms and 200 ms used below, so in those tests the server ends
    // the stall and not this timeout.
    client.set_read_timeout(60, 0);
    // With encoding on, the client could rewrite the target, and cases such as "%zz", "%2b" or a
    // bare '+' would not reach the server as written.
    client.set_url_encode(false);
    const auto start = std::chrono::steady_clock::now();
    httplib::Request req;
    req.method = method;
    req.path = target;
    req.body = body;
    req.set_header("Content-Type", "application/json");
    Reply reply;
    // Runs once the head has been read and before the body. The fields are copied here because a
    // failed send returns an error without a response. If no head arrives this never runs, and
    // status stays 0.
    req.response_handler = [&](const httplib::Response& res) {
        reply.status = res.status;
        reply.contentType = res.get_header_value("Content-Type");
        reply.contentLength = res.get_header_value("Content-Length");
        reply.location = res.get_header_value("Location");
        reply.retryAfter = res.get_header_value("Retry-After");
        reply.allow = res.get_header_value("Allow");
        return true;
    };
    // Returning false makes the client give up with an error. The deadline is looked at only when
    // bytes arrive, after they have been added to the body, so a silent server is bounded by the
    // read timeout instead.
    req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        reply.body.append(data, size);
        return !deadline || std::chrono::steady_clock::now() - start < *deadline;
    };
    reply.error = client.send(req).error();
    reply.elapsed = std::chrono::steady_clock::now() - start;
    return reply;
}

// The key is put into the query without escaping, so it must consist of characters that may stand
// there as they are.
Reply Find(int port, const std::string& body, const std::string& key = kKey) {
    return Send(port, "POST", std::string(kFind) + "?key=" + key, body);
}

// GET /v5/urls:search with the query as given, key and all.
Reply Search(int port, const std::string& query) {
    return Send(port, "GET", std::string(kSearch) + "?" + query, "");
}

// The whole normal answer to a lookup of the malware test page alone.
std::string MalwareAnswer(LookupApi api) {
    // V4 gives one element per match, each with its own cacheDuration, while V5 lists the types
    // under the URL and has one cacheDuration for the whole answer. The text must be exact to the
    // byte: the fault checks compare with it, take its size as the expected Content-Length and
    // test for prefixes of it.
    return api == LookupApi::V4
               ? std::string(R"({"matches":[{"threatType":"MALWARE","platformType":"ANY_PLATFORM",)"
                             R"("threatEntryType":"URL","threat":{"url":")") +
                     kMalwarePage + R"("},"cacheDuration":"300s"}]})"
               : std::string(R"({"threats":[{"url":")") + kMalwarePage +
                     R"(","threatTypes":["MALWARE"]}],"cacheDuration":"300s"})";
}

// Also the text that a downgrade redirect must repeat in its Location header, query and key
// included, so the order of the parameters matters here.
std::string MalwareTarget(LookupApi api) {
    return api == LookupApi::V4 ? std::string(kFind) + "?key=" + kKey
                                : std::string(kSearch) + "?urls=" + kMalwarePage + "&key=" + kKey;
}

// V4 carries the URL in a POST body and V5 in the query of a GET, so the V5 request is sent with
// an empty body.
Reply LookUpMalwarePage(int port, LookupApi api) {
    return api == LookupApi::V4 ? Send(port, "POST", MalwareTarget(api), LookupBody({kMalwarePage}))
                                : Send(port, "GET", MalwareTarget(api), "");
}

// The parts of a V4 match that differ between answers. MatchesOf checks the constant parts itself,
// and the defaulted comparison lets whole lists be compared in order.
struct Match {
    std::string threatType;
    std::string platformType;
    std::string url;
    bool operator==(const Match&) const = default;
};

// googletest finds this by its name and argument type, and a failed comparison then prints
// readable matches.
void PrintTo(const Match& m, std::ostream* os) {
    *os << m.threatType << "/" << m.platformType << " " << m.url;
}

// The "matches" of an answer, after checking that each element has exactly Google's members.
std::vector<Match> MatchesOf(const std::string& body) {
    rapidjson::Document doc;
    doc.Parse(body.c_str(), body.size());
    std::vector<Match> matches;
    EXPECT_FALSE(doc.HasParseError()) << body;
    // An answer of "{}" gives an empty list, which is how no match looks. A body that does not
    // parse has already failed the test above, but EXPECT does not leave the function, so it must
    // return before the document is indexed.
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("matches")) {
        return matches;
    }
    EXPECT_EQ(doc.MemberCount(), 1u);
    for (const auto& m : doc["matches"].GetArray()) {
        // Together with the members read below, the count makes an extra member in an element fail
        // as well as a missing one.
        EXPECT_EQ(m.MemberCount(), 5u);
        EXPECT_STREQ(m["threatEntryType"].GetString(), "URL");
        EXPECT_STREQ(m["cacheDuration"].GetString(), "300s");
        EXPECT_EQ(m["threat"].MemberCount(), 1u);
        const auto& url = m["threat"]["url"];
        matches.push_back({m["threatType"].GetString(), m["platformType"].GetString(),
                           std::string(url.GetString(), url.GetStringLength())});
    }
    return matches;
}

// Gives each test its own server. A test takes Options(), changes what it needs, calls Start and
// then sends to m_port. The server is a member, so it is destroyed with the fixture at the latest,
// also when an assertion ends the test early.
class LookupStandinTest : public ::testing::Test {
protected:
    // The working minimum: certificate, its key and the API key that Find and the targets use. The
    // port is left alone, and Start reads back the one in use.
    static StandinOptions Options() {
        const auto& pki = tarnwick::test::GetTestPki();
        StandinOptions o;
        o.certFile = pki.certFile;
        o.keyFile = pki.keyFile;
        o.apiKey = kKey;
        return o;
    }
    void Start(StandinOptions options) {
        m_standin = std::make_unique<LookupStandin>(std::move(options));
        // The port is asked for only after a successful start, and the message of a failed one
        // goes into the test output.
        ASSERT_TRUE(m_standin->Start()) << m_standin->StartError();
        m_port = m_standin->Port();
    }
    std::unique_ptr<LookupStandin> m_standin;
    int m_port = 0;
};

// No threats are set, yet the malware test page is listed by default, as the other tests show by
// finding it without naming it in options.threats. The last three URLs here are near misses of
// that page.
TEST_F(LookupStandinTest, NothingListedAnswersAnEmptyObject) {
    Start(Options());
    // Matching is exact: other letter case, a trailing slash or another scheme is not listed.
    const Reply reply =
        Find(m_port, LookupBody({"http://example.com/",
                                 "HTTP://TESTSAFEBROWSING.APPSPOT.COM/s/malware.html",
                                 std::string(kMalwarePage) + "/",
                                 "https://testsafebrowsing.appspot.com/s/malware.html"}));
    EXPECT_EQ(reply.error, httplib::Error::Success);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json; charset=UTF-8");
    EXPECT_EQ(reply.body, "{}");
}

TEST_F(LookupStandinTest, ListedUrlsAnswerInGoogleShape) {
    StandinOptions options = Options();
    // Holds quotes, a backslash, a control byte and a byte that is not valid UTF-8 in this place.
    // The URL must match its listing and come back unchanged, which tests the escaping in both
    // directions.
    const std::string odd = "http://odd.example/\"quoted\"\\path\x01\xe9";
    options.threats = {{"MALWARE", "http://evil.example/a"},
                       {"SOCIAL_ENGINEERING", "http://evil.example/a"},
                       {"UNWANTED_SOFTWARE", odd}};
    Start(options);

    // The path names a platform. The request asks for WINDOWS, so this URL matches, while its
    // LINUX twin at the end of the request does not.
    const std::string apiTest = "http://testsafebrowsing.appspot.com/apiv4/WINDOWS/MALWARE/URL/";
    const Reply reply =
        Find(m_port, LookupBody({"http://clean.example/", "http://evil.example/a", kMalwarePage,
                                 "http://testsafebrowsing.appspot.com/s/phishing.html",
                                 "http://testsafebrowsing.appspot.com/s/unwanted.html",
                                 "http://testsafebrowsing.appspot.com/s/harmful.html", odd, apiTest,
                                 "http://testsafebrowsing.appspot.com/apiv4/LINUX/MALWARE/URL/"},
                                kAllTypes, "WINDOWS"));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json; charset=UTF-8");
    // The matches follow the order of the request. Of nine URLs the clean one and the LINUX one
    // drop out, and evil.example counts twice because it is listed under two types: 9 - 2 + 1 = 8.
    const std::vector<Match> expected = {
        {"MALWARE", "WINDOWS", "http://evil.example/a"},
        {"SOCIAL_ENGINEERING", "WINDOWS", "http://evil.example/a"},
        {"MALWARE", "WINDOWS", kMalwarePage},
        {"SOCIAL_ENGINEERING", "WINDOWS", "http://testsafebrowsing.appspot.com/s/phishing.html"},
        {"UNWANTED_SOFTWARE", "WINDOWS", "http://testsafebrowsing.appspot.com/s/unwanted.html"},
        {"POTENTIALLY_HARMFUL_APPLICATION", "WINDOWS",
         "http://testsafebrowsing.appspot.com/s/harmful.html"},
        {"UNWANTED_SOFTWARE", "WINDOWS", odd},
        {"MALWARE", "WINDOWS", apiTest},
    };
    EXPECT_EQ(MatchesOf(reply.body), expected);
}

TEST_F(LookupStandinTest, OnlyRequestedThreatTypesMatch) {
    StandinOptions options = Options();
    // One URL under two types: a request for SOCIAL_ENGINEERING must report it once, under that
    // type, and leave out its MALWARE listing.
    options.threats = {{"MALWARE", "http://both.example/"},
                       {"SOCIAL_ENGINEERING", "http://both.example/"}};
    Start(options);
    const std::vector<std::string> urls = {kMalwarePage,
                                           "http://testsafebrowsing.appspot.com/s/phishing.html",
                                           "http://both.example/"};

    const Reply phishingOnly = Find(m_port, LookupBody(urls, {"SOCIAL_ENGINEERING"}));
    const std::vector<Match> expected = {
        {"SOCIAL_ENGINEERING", "ANY_PLATFORM",
         "http://testsafebrowsing.appspot.com/s/phishing.html"},
        {"SOCIAL_ENGINEERING", "ANY_PLATFORM", "http://both.example/"},
    };
    EXPECT_EQ(MatchesOf(phishingOnly.body), expected);
    // None of the three URLs is listed as UNWANTED_SOFTWARE, so the answer is the same empty
    // object as for unlisted URLs.
    EXPECT_EQ(Find(m_port, LookupBody(urls, {"UNWANTED_SOFTWARE"})).body, "{}");
}

TEST_F(LookupStandinTest, ErrorsComeInGoogleShape) {
    StandinOptions options = Options();
    // 65536 bytes, the number that the 413 message must name. The body sent against it is one byte
    // longer. The lookup with 501 entries takes roughly 15 KB, so it stays below this limit and
    // fails on its entry count.
    options.maxBodyBytes = 64 * 1024;
    Start(options);
    const std::string find = std::string(kFind) + "?key=" + kKey;
    const std::vector<std::string> fiveHundred(500, "http://example.com/");
    const std::vector<std::string> fiveHundredOne(501, "http://example.com/");
    // The rows also fix which check wins. A missing key is 403, while a wrong or empty one is 400.
    // The unknown path gets 404 although its key is wrong too, so the path is judged before the
    // key.
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::string body;
        int status;
        const char* googleStatus;
        const char* message; // exact, or a prefix when it ends in "..."
    } cases[] = {
        {"wrong key", "POST", std::string(kFind) + "?key=nope", "{}", 400, "INVALID_ARGUMENT",
         "API key not valid. Please pass a valid API key."},
        {"empty key", "POST", std::string(kFind) + "?key=", "{}", 400, "INVALID_ARGUMENT",
         "API key not valid. Please pass a valid API key."},
        {"no key", "POST", kFind, "{}", 403, "PERMISSION_DENIED",
         "Method doesn't allow unregistered callers..."},
        {"invalid JSON", "POST", find, "{\"threatInfo\": {", 400, "INVALID_ARGUMENT",
         "Invalid JSON payload received...."},
        {"501 entries", "POST", find, LookupBody(fiveHundredOne), 400, "INVALID_ARGUMENT",
         "Too many threat entries: 501..."},
        {"body over the limit", "POST", find, std::string(64 * 1024 + 1, ' '), 413,
         "INVALID_ARGUMENT", "Request payload size exceeds the limit: 65536 bytes."},
        {"GET", "GET", find, "", 405, "INVALID_ARGUMENT", "Method GET is not allowed..."},
        {"other path", "POST", "/v4/threatLists?key=x", "{}", 404, "NOT_FOUND",
         "Requested entity was not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = Send(m_port, c.method, c.target, c.body);
        ASSERT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.contentType, "application/json; charset=UTF-8");
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str(), reply.body.size());
        ASSERT_FALSE(doc.HasParseError()) << reply.body;
        ASSERT_EQ(doc.MemberCount(), 1u);
        const auto& error = doc["error"];
        // Exactly code, message and status. The code in the body must repeat the HTTP status.
        EXPECT_EQ(error.MemberCount(), 3u);
        EXPECT_EQ(error["code"].GetInt(), c.status);
        EXPECT_STREQ(error["status"].GetString(), c.googleStatus);
        const std::string message = error["message"].GetString();
        const std::string expected = c.message;
        if (expected.ends_with("...")) {
            // Drops the three dots and compares the rest. "Invalid JSON payload received...." has
            // four, so the expected prefix still ends with a full stop.
            EXPECT_TRUE(message.starts_with(expected.substr(0, expected.size() - 3))) << message;
        } else {
            EXPECT_EQ(message, expected);
        }
    }
    // The limit itself is fine.
    EXPECT_EQ(Find(m_port, LookupBody(fiveHundred)).status, 200);
}

TEST_F(LookupStandinTest, UrlsSearchAnswersEachRequestCase) {
    StandinOptions options = Options();
    // The '+' and the '&' in these URLs are there for the decoding cases below, where a wrong
    // order of splitting and decoding would lose the match.
    options.threats = {{"MALWARE", "http://evil.example/a+b"},
                       {"SOCIAL_ENGINEERING", "http://evil.example/a+b"},
                       {"UNWANTED_SOFTWARE", "http://odd.example/?q=1&r=2"}};
    Start(options);
    // Starts with '&' so that it can be appended to a query. The rows use key.substr(1) where the
    // key comes first or follows a list that already ends in '&'.
    const std::string key = std::string("&key=") + kKey;
    std::string fifty, fiftyOne;
    // Numbers 0 to 49 go into fifty and number 50 goes into fiftyOne, which gets the first fifty
    // put in front afterwards. The two rows thus lie on both sides of the limit, and each URL is
    // different.
    for (int i = 0; i < 51; ++i) {
        (i < 50 ? fifty : fiftyOne) += "urls=http://example.com/" + std::to_string(i) + "&";
    }
    fiftyOne = fifty + fiftyOne;
    const std::string malware = std::string(R"({"threats":[{"url":")") + kMalwarePage +
                                R"(","threatTypes":["MALWARE"]}],"cacheDuration":"300s"})";
    // V5 gathers the types of one URL in a single entry, where V4 would give two matches.
    const std::string evil = R"({"threats":[{"url":"http://evil.example/a+b","threatTypes":)"
                             R"(["MALWARE","SOCIAL_ENGINEERING"]}],"cacheDuration":"300s"})";
    // The query is split before it is decoded: %26 becomes an '&' inside one URL and does not
    // begin a new parameter. A '+' stays a '+', unlike in form encoding, so "a+b" and "a%2bb"
    // match while "a%20b" does not. In the row with a repeated URL four are sent, but the answer
    // has two entries, as the repeated page is reported once and the clean one not at all.
    struct Case {
        const char* name;
        std::string query;
        int status;
        std::string body; // the whole body of a 200; Google's status name of an error
    } cases[] = {
        {"no match", "urls=http://clean.example/" + key, 200, "{}"},
        {"match", "urls=" + std::string(kMalwarePage) + key, 200, malware},
        {"match with alt=json", "alt=json&urls=" + std::string(kMalwarePage) + key, 200, malware},
        {"several types, '+' kept", "urls=http://evil.example/a+b" + key, 200, evil},
        {"several types, %2B decoded", "urls=http://evil.example/a%2bb" + key, 200, evil},
        {"'+' is not a space", "urls=http://evil.example/a%20b" + key, 200, "{}"},
        {"escaped & and = inside a URL", "urls=http%3A%2F%2Fodd.example%2F%3Fq%3D1%26r%3D2" + key,
         200,
         R"({"threats":[{"url":"http://odd.example/?q=1&r=2","threatTypes":)"
         R"(["UNWANTED_SOFTWARE"]}],"cacheDuration":"300s"})"},
        {"same URL twice among others",
         "urls=" + std::string(kMalwarePage) + "&urls=http://clean.example/&urls=" + kMalwarePage +
             "&urls=http://evil.example/a+b" + key,
         200,
         std::string(R"({"threats":[{"url":")") + kMalwarePage +
             R"(","threatTypes":["MALWARE"]},{"url":"http://evil.example/a+b","threatTypes":)"
             R"(["MALWARE","SOCIAL_ENGINEERING"]}],"cacheDuration":"300s"})"},
        {"50 urls", fifty + key.substr(1), 200, "{}"},
        {"51 urls", fiftyOne + key.substr(1), 400, "INVALID_ARGUMENT"},
        {"no urls", key.substr(1), 400, "INVALID_ARGUMENT"},
        {"no query at all", "", 403, "PERMISSION_DENIED"},
        {"bad key", "urls=http://a.example/&key=nope", 400, "INVALID_ARGUMENT"},
        {"no key", "urls=http://a.example/", 403, "PERMISSION_DENIED"},
        {"bad escape", "urls=http://a.example/%zz" + key, 400, "INVALID_ARGUMENT"},
        {"escape cut short", key.substr(1) + "&urls=http://a.example/%4", 400, "INVALID_ARGUMENT"},
        {"alt=proto", "alt=proto&urls=http://a.example/" + key, 400, "INVALID_ARGUMENT"},
        {"unknown parameter", "url=http://a.example/" + key, 400, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = Search(m_port, c.query);
        EXPECT_EQ(reply.error, httplib::Error::Success);
        ASSERT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.contentType, "application/json; charset=UTF-8");
        if (c.status == 200) {
            EXPECT_EQ(reply.body, c.body);
            continue;
        }
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str(), reply.body.size());
        ASSERT_FALSE(doc.HasParseError()) << reply.body;
        EXPECT_EQ(doc["error"]["code"].GetInt(), c.status);
        // c.body is a std::string, so this compares the text and not two pointers.
        EXPECT_EQ(doc["error"]["status"].GetString(), c.body);
    }

    const Reply post = Send(m_port, "POST", std::string(kSearch) + "?urls=x" + key, "");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.allow, "GET");
    // The 400 and 403 answers are counted as requests, but the 405 just before is not, so the
    // count equals the number of rows.
    EXPECT_EQ(m_standin->RequestCount(), static_cast<int>(std::size(cases)));
}

TEST_F(LookupStandinTest, EveryApiSharesOneRequestCount) {
    StandinOptions options = Options();
    // The numbers run over all APIs together. The V5 lookup is the second request and gets 503,
    // though it is the first of its own kind; with a count per API it would have got 200. The
    // hashList request is the fourth and the repeated V4 lookup the sixth.
    options.faults = {*ParseFaultRule("status=503@2,4,6").rule};
    Start(options);
    const std::string key = std::string("key=") + kKey;
    const std::string lists = "/v5/hashLists:batchGet?names=mw-4b&" + key;
    const std::string search = "/v5/hashes:search?hashPrefixes=AAAAAA%3D%3D&" + key;
    const struct Step {
        const char* name;
        std::string method;
        std::string target;
        int status;
    } steps[] = {
        {"v4", "POST", MalwareTarget(LookupApi::V4), 200},
        {"v5", "GET", MalwareTarget(LookupApi::V5), 503},
        {"batchGet", "GET", lists, 200},
        {"hashList", "GET", "/v5/hashList/se-4b?" + key, 503},
        {"hashes:search", "GET", search, 200},
        {"v4 again", "POST", MalwareTarget(LookupApi::V4), 503},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string body = step.method == "POST" ? LookupBody({kMalwarePage}) : "";
        EXPECT_EQ(Send(m_port, step.method, step.target, body).status, step.status);
    }
    // Neither wrong methods nor other paths count as requests.
    EXPECT_EQ(Send(m_port, "GET", MalwareTarget(LookupApi::V4), "").status, 405);
    const Reply post = Send(m_port, "POST", search, "");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.allow, "GET");
    EXPECT_EQ(Send(m_port, "GET", "/v5/threatLists?" + key, "").status, 404);
    // Six steps were sent and then three strays, two answered with 405 and one with 404. The count
    // must still be six.
    EXPECT_EQ(m_standin->RequestCount(), static_cast<int>(std::size(steps)));
}

TEST_F(LookupStandinTest, AccessLogNamesEachRequestButNeverTheKey) {
    std::vector<std::string> lines;
    StandinOptions options = Options();
    // The callback writes to a local vector by reference, so the server must be stopped before the
    // vector is read or goes out of scope.
    options.accessLog = [&lines](const std::string& line) { lines.push_back(line); };
    // The numbers are those of the log lines. Request 2 counts although its key is wrong, so the
    // stall hits the first "{}" with the good key and the cut hits the second.
    options.faults = {*ParseFaultRule("stall@3").rule, *ParseFaultRule("cut@4").rule};
    // Nothing else ends the stall here, since this client has no deadline and waits up to 60
    // seconds.
    options.stallLimit = 50ms;
    Start(options);
    Find(m_port, LookupBody({kMalwarePage, "http://example.com/"}));
    Find(m_port, "{}", "wrong-key");
    Find(m_port, "{}");
    Find(m_port, "{}");
    Search(m_port, "urls=" + std::string(kMalwarePage) + "&urls=http://a.example/&key=" + kKey);
    Send(m_port, "GET", "/status?key=" + std::string(kKey), "");
    Send(m_port, "GET", "/v5/hashList/mw-4b?version=AAAA&key=" + std::string(kKey), "");
    Send(m_port, "GET", "/v5/hashes:search?hashPrefixes=AAAAAA%3D%3D&key=" + std::string(kKey), "");
    m_standin->Stop();

    // A stalled request has "-" for its status because no answer was sent, while a cut one keeps
    // the 200 that went out in its head. The 404 line has no number, and the next request goes on
    // with #6. Paths are logged without their query, so neither the key nor the version parameter
    // shows up.
    const std::vector<std::string> expected = {
        "#1 POST /v4/threatMatches:find 200 entries=2 matches=1",
        "#2 POST /v4/threatMatches:find 400 entries=0 matches=0",
        "#3 POST /v4/threatMatches:find - fault=stall",
        "#4 POST /v4/threatMatches:find 200 entries=0 matches=0 fault=cut",
        "#5 GET /v5/urls:search 200 entries=2 matches=1",
        "GET /status 404",
        "#6 GET /v5/hashList/mw-4b 200 entries=1 matches=1",
        "#7 GET /v5/hashes:search 200 entries=1 matches=0",
    };
    EXPECT_EQ(lines, expected);
}

// Checks one answer to LookUpMalwarePage against what the rule should make of it;
// `faulted` false means the normal answer.
void ExpectAnswer(const Reply& reply, const FaultRule& rule, bool faulted, LookupApi api,
                  int port) {
    const std::string normal = MalwareAnswer(api);
    if (!faulted) {
        EXPECT_EQ(reply.error, httplib::Error::Success);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, normal);
        return;
    }
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added.
    switch (rule.kind) {
    case FaultKind::Status: {
        EXPECT_EQ(reply.status, rule.status);
        // The client gives an empty string for a header that is not there, so a rule without a
        // delay also proves that no Retry-After was sent.
        EXPECT_EQ(reply.retryAfter,
                  rule.retryAfterSeconds ? std::to_string(*rule.retryAfterSeconds) : "");
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str(), reply.body.size());
        ASSERT_FALSE(doc.HasParseError()) << reply.body;
        EXPECT_EQ(doc["error"]["code"].GetInt(), rule.status);
        // Any status but 429 is held to UNAVAILABLE, which fits the 503 rows. A rule with a status
        // that goes by another name needs its own branch here.
        EXPECT_STREQ(doc["error"]["status"].GetString(),
                     rule.status == 429 ? "RESOURCE_EXHAUSTED" : "UNAVAILABLE");
        break;
    }
    case FaultKind::BadJson: {
        EXPECT_EQ(reply.error, httplib::Error::Success);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentType, "application/json; charset=UTF-8");
        // An empty body would fail to parse as well, so it is ruled out first. The transfer itself
        // must succeed, and the damage must lie in the text alone.
        EXPECT_FALSE(reply.body.empty());
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str(), reply.body.size());
        EXPECT_TRUE(doc.HasParseError()) << reply.body;
        break;
    }
    case FaultKind::Cut:
        EXPECT_NE(reply.error, httplib::Error::Success);
        EXPECT_EQ(reply.status, 200);
        EXPECT_FALSE(reply.body.empty());
        // The head promises the full length while fewer bytes follow, which is how the client can
        // tell that the answer was cut. What did arrive must be a true beginning of the normal
        // answer, not other text.
        EXPECT_EQ(reply.contentLength, std::to_string(normal.size()));
        EXPECT_LT(reply.body.size(), normal.size());
        EXPECT_TRUE(normal.starts_with(reply.body)) << reply.body;
        break;
    case FaultKind::Stall:
        EXPECT_NE(reply.error, httplib::Error::Success);
        // Status 0 means that the response handler in Send never ran, so the connection ended
        // before any head arrived.
        EXPECT_EQ(reply.status, 0) << "an answer arrived: " << reply.body;
        break;
    case FaultKind::Html:
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.contentType.starts_with("text/html")) << reply.contentType;
        EXPECT_TRUE(reply.body.starts_with("<!DOCTYPE html>")) << reply.body;
        break;
    case FaultKind::ErrorObject:
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentType, "application/json; charset=UTF-8");
        EXPECT_EQ(reply.body, R"({"error":{"code":500,"message":"Internal error encountered.",)"
                              R"("status":"INTERNAL"}})");
        break;
    case FaultKind::MatchesObject:
        // Valid JSON with status 200, but with an object where the normal answer has an array.
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, api == LookupApi::V4 ? R"({"matches":{"threatType":"MALWARE"}})"
                                                   : R"({"threats":{"threatTypes":["MALWARE"]}})");
        break;
    case FaultKind::DowngradeRedirect:
        // 307 asks for the same method and body again, here over plain HTTP on the same port. The
        // client does not follow redirects by default, so the redirect itself is what Reply holds.
        EXPECT_EQ(reply.status, 307);
        EXPECT_EQ(reply.location, "http://127.0.0.1:" + std::to_string(port) + MalwareTarget(api));
        break;
    case FaultKind::DetailType:
    case FaultKind::DetailAttribute:
    case FaultKind::NoDetails:
    case FaultKind::ShortHash:
    case FaultKind::NoChecksum:
    case FaultKind::BadChecksum:
        // Rewrites of the local-list answers leave the lookups' answers alone.
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, normal);
        break;
    case FaultKind::SlowDrip:
        EXPECT_EQ(reply.error, httplib::Error::Success);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, normal);
        // A body of n bytes sent one at a time has n - 1 pauses between them. The V5 answer has
        // 123 bytes, so at 1 ms each the exchange must take at least 122 ms. There is no upper
        // bound, as a busy machine may be slower.
        EXPECT_GE(reply.elapsed, rule.dripInterval * static_cast<int>(normal.size() - 1));
        break;
    }
}

TEST_F(LookupStandinTest, FaultsHitExactlyTheChosenRequestsOfEitherApi) {
    // The numbers after '@' pick requests counted from 1, and rate=1 picks each one. In
    // "status=503,retry-after=30@1,3" the first comma joins two parts of the fault and the second
    // joins two request numbers. The length of the list is also how many requests are sent.
    struct Case {
        const char* spec;
        std::vector<bool> faulted; // per request, in order
    } cases[] = {
        {"status=503@2", {false, true, false}},
        {"status=503@rate=1", {true, true}},
        {"retry-after=7@2", {false, true}},
        {"status=503,retry-after=30@1,3", {true, false, true}},
        {"badjson@2", {false, true, false}},
        {"badjson@rate=1", {true, true}},
        {"cut@2", {false, true, false}},
        {"cut@rate=1", {true, true}},
        {"stall@2", {false, true, false}},
        {"stall@rate=1", {true, true}},
        {"html@2", {false, true, false}},
        {"error-object@1", {true, false}},
        {"matches-object@2", {false, true}},
        {"downgrade-redirect@rate=1", {true, true}},
        {"slow-drip=1@2", {false, true, false}},
    };
    for (const LookupApi api : {LookupApi::V4, LookupApi::V5}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.spec) + (api == LookupApi::V4 ? " v4" : " v5"));
            StandinOptions options = Options();
            const FaultRuleParse parsed = ParseFaultRule(c.spec);
            // Stops the test with the parser's message before the rule is dereferenced below.
            ASSERT_TRUE(parsed.rule) << parsed.error;
            options.faults = {*parsed.rule};
            options.stallLimit = 200ms;
            // Each row gets a new server, so its requests are numbered from 1 again and no rule is
            // left over from the row before.
            Start(options);
            for (size_t i = 0; i < c.faulted.size(); ++i) {
                SCOPED_TRACE("request " + std::to_string(i + 1));
                ExpectAnswer(LookUpMalwarePage(m_port, api), *parsed.rule, c.faulted[i], api,
                             m_port);
            }
            // Faulted requests count like the others, even a stalled one that got no answer.
            EXPECT_EQ(m_standin->RequestCount(), static_cast<int>(c.faulted.size()));
            m_standin.reset();
        }
    }
}

TEST_F(LookupStandinTest, SlowDripOutlastsAClientDeadlineMidBody) {
    StandinOptions options = Options();
    // The V5 answer has 123 bytes, so at 100 ms each the whole would take about 12 seconds. The
    // client gives up after one second with roughly 10 bytes, well below the bound of half the
    // answer, which is 61.
    options.faults = {*ParseFaultRule("slow-drip=100@1").rule};
    Start(options);
    const std::string normal = MalwareAnswer(LookupApi::V5);
    const Reply reply = Send(m_port, "GET", MalwareTarget(LookupApi::V5), "", 1000ms);
    EXPECT_NE(reply.error, httplib::Error::Success);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentLength, std::to_string(normal.size()));
    // Some bytes, about one per 100 ms, arrived before the client gave up, never the
    // whole answer (how many depends on how busy the machine is).
    EXPECT_GE(reply.body.size(), 1u);
    EXPECT_LT(reply.body.size(), normal.size() / 2);
    EXPECT_TRUE(normal.starts_with(reply.body)) << reply.body;
    // Shows that the client left at its deadline and did not sit out the 12 seconds.
    EXPECT_LT(reply.elapsed, 5s);
}

TEST_F(LookupStandinTest, StopEndsAStallWithoutAnAnswer) {
    StandinOptions options = Options();
    options.faults = {*ParseFaultRule("stall@1").rule};
    options.stallLimit = std::chrono::hours(1);
    Start(options);
    Reply stalled;
    // The lookup gets no answer until the server stops, so it needs a thread of its own while the
    // test goes on.
    std::thread client([&] { stalled = Find(m_port, LookupBody({kMalwarePage})); });
    // Waits until the server has counted the request, for at least 10 seconds before giving up.
    // Stopping earlier could refuse the connection, and the test would pass without a stall ever
    // having begun.
    for (int i = 0; i < 10000 && m_standin->RequestCount() == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(m_standin->RequestCount(), 1);
    m_standin->Stop(); // would wait for the hour if the stall ignored it
    // The thread writes to stalled, so it has to be joined before the fields are read.
    client.join();
    EXPECT_NE(stalled.error, httplib::Error::Success);
    EXPECT_EQ(stalled.status, 0);
}

TEST_F(LookupStandinTest, LatencyDelaysEveryAnswer) {
    StandinOptions options = Options();
    options.latency = 250ms;
    Start(options);
    // Two rounds, so a delay that hits the first request alone would fail.
    for (int i = 0; i < 2; ++i) {
        // Started before the connection is made, so the handshake is in the measured time. That is
        // why only the lower bound is checked.
        const auto start = std::chrono::steady_clock::now();
        const Reply reply = Find(m_port, LookupBody({kMalwarePage}));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(MatchesOf(reply.body).size(), 1u);
        EXPECT_GE(elapsed, 250ms);
    }
}

TEST_F(LookupStandinTest, ServesSeveralClientsAtOnce) {
    Start(Options());
    // The largest number of entries a lookup may have, with one listed page among them, so each
    // answer must hold exactly one match.
    std::vector<std::string> urls(500, "http://example.com/");
    urls[123] = kMalwarePage;
    const std::string body = LookupBody(urls);
    std::vector<std::thread> clients;
    // Four threads add to it, so it must be atomic. It counts answers that are right in full, not
    // just those that arrived.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                const Reply reply = Find(m_port, body);
                if (reply.status == 200 && MatchesOf(reply.body).size() == 1) {
                    ++good;
                }
            }
        });
    }
    // The clients use the body, the counter and the port by reference, so all are joined before
    // anything is compared.
    for (std::thread& t : clients) {
        t.join();
    }
    // Four clients with five lookups each. The server's count must come to the same 20, so no
    // request is lost or counted twice.
    EXPECT_EQ(good.load(), 20);
    EXPECT_EQ(m_standin->RequestCount(), 20);
}

TEST_F(LookupStandinTest, HeadersOverTheLimitGet431InGoogleShape) {
    StandinOptions options = Options();
    // The eight extra headers alone use up the limit, and the Host header that the client adds
    // takes the request over it.
    options.limits.maxHeaderLines = 8;
    Start(options);
    // Built by hand because Send has no way to add headers.
    httplib::SSLClient client("127.0.0.1", m_port);
    client.set_ca_cert_path(tarnwick::test::GetTestPki().caFile.c_str());
    client.enable_server_certificate_verification(true);
    httplib::Headers headers;
    for (int i = 0; i < 8; ++i) {
        headers.emplace("X-Extra-" + std::to_string(i), "v");
    }
    const auto refused = client.Post(std::string(kFind) + "?key=" + kKey, headers,
                                     LookupBody({kMalwarePage}), "application/json");
    ASSERT_TRUE(refused) << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 431);
    rapidjson::Document doc;
    doc.Parse(refused->body.c_str(), refused->body.size());
    ASSERT_FALSE(doc.HasParseError()) << refused->body;
    EXPECT_EQ(doc["error"]["code"].GetInt(), 431);
    // The request was refused on its headers, so it does not count, although path, method and key
    // were right.
    EXPECT_EQ(m_standin->RequestCount(), 0);

    // Within the limit the same request is answered.
    EXPECT_EQ(Find(m_port, LookupBody({kMalwarePage})).status, 200);
}

TEST_F(LookupStandinTest, StartFailsWithAMessageOnAMissingCertificate) {
    StandinOptions options = Options();
    options.certFile = "/nonexistent/cert.pem";
    // Made directly, as the fixture's Start would fail the test when the server does not come up.
    // The failure must come as a false result with the path in the message.
    LookupStandin standin(options);
    EXPECT_FALSE(standin.Start());
    EXPECT_NE(standin.StartError().find("/nonexistent/cert.pem"), std::string::npos);
}

} // namespace
} // namespace tarnwick
