/*
 * Exercises HttpRequest end to end, mostly against loopback servers that replay scripted raw
 * replies, so that the exact bytes sent and the reaction to malformed, slow or cut-off answers can
 * both be checked. The fixture clears the proxy variables once and reopens the default context
 * before each test, which undoes options such as a short stall guard set by the test before. Many
 * tests walk a table of cases and compare the returned body, the cookies, the final URL or the
 * RequestOutcome. A failed call returns an empty string, so tests that care about the reason pass
 * an outcome to be filled in.
 */
#include "https_test_server.h"
#include "net/http_request.h"
#include "raw_http_server.h"
#include "test_pki.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdexcept>
#include <thread>
#include <zlib.h>

namespace tarnwick {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::RawResponse;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Requests through the default context carry this agent, even when the environment names a proxy;
// a proxy passed with the call brings in kProxyAgent instead.
constexpr const char* kDefaultAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64; rv:47.0) Gecko/20100101 Firefox/47.0";
constexpr const char* kProxyAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";
constexpr const char* kAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
const std::string kFormType = "Content-Type: application/x-www-form-urlencoded\r\n";

// The head of a request made through the default context, with `lines`
// after the fixed headers.
std::string Head(const std::string& requestLine, const std::string& host,
                 const std::string& lines) {
    // Whole requests are compared as strings, so the order of the headers is part of the
    // expectation. Each entry in `lines` must bring its own line break, because only the blank
    // line that ends the head is added after them.
    return requestLine + "\r\nHost: " + host + "\r\nUser-Agent: " + kDefaultAgent +
           "\r\nAccept-Encoding: gzip, deflate\r\n" + kAccept + "Pragma: no-cache\r\n" + lines +
           "\r\n";
}

// Header lines are passed complete with their line breaks, or as an empty string when there are
// none.
RawReply Answer(const std::string& statusLine, const std::string& headerLines,
                const std::string& body) {
    return RawReply().Send(RawResponse(statusLine, headerLines, body));
}

// Compresses the text in a single deflate call. windowBits also picks the wrapper: 15 gives a zlib
// stream, and 31 (15 + 16) gives gzip.
std::string Compress(const std::string& text, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound is the worst case for this stream's settings, so the one Z_FINISH call below
    // has room to reach Z_STREAM_END.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Cuts the buffer from the worst-case size down to the bytes written. The stream is released
    // before the result is checked, so that the throw below does not leak its state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

// Starts with an empty cookie list and throws it away afterwards, for tests that look only at the
// body and the final URL.
std::string Get(const std::string& url, std::string* finalUrl = nullptr) {
    CookieList cookies;
    return HttpRequest(url, cookies, "", nullptr, 0, nullptr, "", 0, finalUrl);
}

// `proxy` has the form "HTTP=host:port", where the part before the = says which scheme the proxy
// is named for.
std::string GetThroughProxy(const std::string& url, const std::string& proxy) {
    CookieList cookies;
    return HttpRequest(url, cookies, "", nullptr, 0, nullptr, proxy);
}

// The proxy variables are cleared only once, before the first test, so a test that sets one must
// unset it again itself.
class HttpRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The default context follows the proxy variables; these tests talk to loopback only.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(name);
        }
        ASSERT_TRUE(InitNetworkLayer());
    }
    void SetUp() override { OpenDefaultInternetHandle(); }
};

// Each case states the whole expected request, so a header that is added, dropped or moved fails
// the test. An empty method goes out as GET. A body brings a Content-Length with it, and a POST
// sends that line even when the length is 0.
TEST_F(HttpRequestTest, SendsTheRequestHeadAndBodyAsComposed) {
    RawHttpServer server(Answer("200 OK", "", "ok"));
    const std::string host = server.HostPort();
    struct Case {
        const char* name;
        std::string url;
        std::string method;
        std::string body;
        // Lines may end in \r\n, \n, \r or nothing at all, and each goes out with \r\n. In the
        // last case "X-B: 2\nX-C: 3\r" becomes two proper header lines.
        const char* extraHeaders;
        CookieList cookies;
        std::string request;
    } cases[] = {
        {"plain GET",
         server.Url("/a/b?x=1"),
         "",
         "",
         nullptr,
         {},
         Head("GET /a/b?x=1 HTTP/1.0", host, "")},
        {"scheme in capitals and no path",
         "HTTP://" + host,
         "",
         "",
         nullptr,
         {},
         Head("GET / HTTP/1.0", host, "")},
        {"no scheme: plain HTTP on the named port",
         host + "/q?a=b/c",
         "",
         "",
         nullptr,
         {},
         Head("GET /q?a=b/c HTTP/1.0", host, "")},
        {"POST gets the form type",
         server.Url("/f"),
         "POST",
         "k=v&x=1",
         nullptr,
         {},
         Head("POST /f HTTP/1.0", host, kFormType + "Content-Length: 7\r\n") + "k=v&x=1"},
        {"lower-case post is sent as given",
         server.Url("/f"),
         "post",
         "k=v",
         nullptr,
         {},
         Head("post /f HTTP/1.0", host, kFormType + "Content-Length: 3\r\n") + "k=v"},
        {"POST without a body",
         server.Url("/f"),
         "POST",
         "",
         nullptr,
         {},
         Head("POST /f HTTP/1.0", host, kFormType + "Content-Length: 0\r\n")},
        {"a JSON POST keeps its one type",
         server.Url("/j"),
         "POST",
         "{}",
         "Content-Type: application/json\r\n",
         {},
         Head("POST /j HTTP/1.0", host, "Content-Type: application/json\r\nContent-Length: 2\r\n") +
             "{}"},
        {"a lower-case content-type gets the form type as well",
         server.Url("/j"),
         "POST",
         "{}",
         "content-type: application/json\r\n",
         {},
         Head("POST /j HTTP/1.0", host,
              "content-type: application/json\r\n" + kFormType + "Content-Length: 2\r\n") +
             "{}"},
        {"an open extra line before the cookies", server.Url("/c"), "", "", "X-Test: 1",
         CookieList{"a=1", "b=2"},
         Head("GET /c HTTP/1.0", host, "X-Test: 1\r\nCookie: a=1; b=2\r\n")},
        {"a POST with cookies", server.Url("/c"), "POST", "k", nullptr, CookieList{"a=1"},
         Head("POST /c HTTP/1.0", host, kFormType + "Cookie: a=1\r\nContent-Length: 1\r\n") + "k"},
        {"a GET with a body sends it",
         server.Url("/g"),
         "GET",
         "abc",
         nullptr,
         {},
         Head("GET /g HTTP/1.0", host, "Content-Length: 3\r\n") + "abc"},
        {"extra lines go out one by one",
         server.Url("/h"),
         "",
         "",
         "X-A: 1\r\nX-Empty:\r\nX-B: 2\nX-C: 3\r",
         {},
         Head("GET /h HTTP/1.0", host, "X-A: 1\r\nX-Empty:\r\nX-B: 2\r\nX-C: 3\r\n")},
    };
    // All cases share one server, so its log grows by one request per case and index picks the one
    // just made.
    std::size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CookieList cookies = c.cookies;
        // An empty body is passed as a null pointer with length 0, which for a POST still has to
        // produce "Content-Length: 0".
        const char* body = c.body.empty() ? nullptr : c.body.c_str();
        EXPECT_EQ(HttpRequest(c.url, cookies, c.method, body,
                              static_cast<std::uint32_t>(c.body.size()), c.extraHeaders),
                  "ok");
        // The log must hold this case's request before it is indexed. ASSERT ends the test here,
        // where EXPECT would go on to read past the end.
        ASSERT_TRUE(server.WaitForRequests(index + 1, 5s));
        EXPECT_EQ(server.Requests()[index++], c.request);
    }
}

// Both the interim 100 and the 404 carry a Set-Cookie line, yet neither cookie reaches the list.
// The 302 without a Location does leave its cookie there, although the call returns nothing.
TEST_F(HttpRequestTest, OnlyA2xxBodyIsReadAndOnly2xxOr3xxCookiesKept) {
    // Answers other than 2xx promise a body that never comes: reading it would
    // hang until the stall guard, which is longer than this test may take.
    const std::string head5 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    struct Case {
        const char* name;
        RawReply reply;
        std::string result;
        CookieList cookies;
        // The default lets every case but HEAD leave the method out.
        std::string method = "";
    } cases[] = {
        {"200 gives its body", Answer("200 OK", "Set-Cookie: s=1\r\n", "body"), "body", {"s=1"}},
        {"an empty 2xx body", Answer("200 OK", "", ""), "", {}},
        {"204 gives empty",
         RawReply().Send("HTTP/1.1 204 No Content\r\nSet-Cookie: s=1\r\n\r\n"),
         "",
         {"s=1"}},
        {"404 with a body gives empty",
         RawReply()
             .Send("HTTP/1.1 404 Not Found\r\nSet-Cookie: s=1\r\nContent-Length: 100\r\n\r\nno")
             .Stall(),
         "",
         {}},
        {"500 with a body gives empty",
         RawReply().Send("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\nerror").Stall(),
         "",
         {}},
        {"302 without Location gives empty",
         RawReply()
             .Send("HTTP/1.1 302 Found\r\nSet-Cookie: s=1\r\nContent-Length: 9\r\n\r\n")
             .Stall(),
         "",
         {"s=1"}},
        {"a 1.0 body runs until the close",
         RawReply().Send("HTTP/1.0 200 OK\r\n\r\nuntil close"),
         "until close",
         {}},
        {"an interim 100 is skipped",
         RawReply().Send("HTTP/1.1 100 Continue\r\nSet-Cookie: early=1\r\n\r\n"
                         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
         "ok",
         {}},
        {"no status line", RawReply().Send("hello\r\n\r\nworld"), "", {}},
        {"a HEAD answer has no body", RawReply().Send(head5).Stall(), "", {}, "HEAD"},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(c.reply);
        CookieList cookies;
        EXPECT_EQ(HttpRequest(server.Url("/"), cookies, c.method), c.result);
        EXPECT_EQ(cookies, c.cookies);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// The second request is compared whole: the POST's body, form type and Content-Length are gone,
// and the cookie set by the 301 already stands in the Cookie line behind the one the caller had.
TEST_F(HttpRequestTest, RelativeRedirectRepeatsAsGetWithTheNewCookies) {
    RawHttpServer server(std::vector<RawReply>{
        Answer("301 Moved", "Location: next?x=2\r\nSet-Cookie: sid=7; Path=/\r\n", ""),
        Answer("200 OK", "", "arrived")});
    CookieList cookies{"pre=1"};
    std::string finalUrl;
    const char body[] = "k=v";
    EXPECT_EQ(HttpRequest(server.Url("/dir/file?q=1"), cookies, "POST", body, 3, nullptr, "", 0,
                          &finalUrl),
              "arrived");
    // The relative Location replaces the last path segment together with the old query:
    // /dir/file?q=1 becomes /dir/next?x=2.
    EXPECT_EQ(finalUrl, server.Url("/dir/next?x=2"));
    EXPECT_EQ(cookies, (CookieList{"pre=1", "sid=7"}));
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1],
              Head("GET /dir/next?x=2 HTTP/1.0", server.HostPort(), "Cookie: pre=1; sid=7\r\n"));
}

TEST_F(HttpRequestTest, RedirectTargetsForEachLocationForm) {
    RawHttpServer other(Answer("200 OK", "", "other server"));
    // The handler holds `other` by reference. As `other` is declared first, it is destroyed after
    // this server and stays valid for as long as the handler can run.
    RawHttpServer server([&other](const std::string& request, std::size_t) {
        const auto location = [](const std::string& value) {
            return Answer("302 Found", "Location: " + value + "\r\n", "");
        };
        // The blank after the path marks the end of the request target, so only this exact path
        // matches. The follow-up for /page matches none of the three and falls through to the 200
        // at the end.
        if (request.starts_with("GET /no-path-redirect ")) {
            return location("page");
        }
        if (request.starts_with("GET /elsewhere ")) {
            return location(other.Url("/there"));
        }
        if (request.starts_with("GET /ftp ")) {
            return location("ftp://127.0.0.1/file");
        }
        return Answer("200 OK", "", "same server");
    });
    struct Case {
        const char* name;
        std::string url;
        std::string result;
        std::string finalUrl;
    } cases[] = {
        {"relative on a URL without path", server.Url("") + "/no-path-redirect", "same server",
         server.Url("/page")},
        {"a full URL of another server", server.Url("/elsewhere"), "other server",
         other.Url("/there")},
        {"another scheme is not followed", server.Url("/ftp"), "", "http://127.0.0.1/file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string finalUrl;
        EXPECT_EQ(Get(c.url, &finalUrl), c.result);
        if (!c.result.empty()) {
            EXPECT_EQ(finalUrl, c.finalUrl);
        }
    }
    EXPECT_EQ(other.Requests().size(), 1u);
    // Two requests for the relative redirect, one for /elsewhere and one for /ftp make 4. Had the
    // ftp address been tried on this server, there would be a fifth.
    EXPECT_EQ(server.Requests().size(), 4u);

    // Without a path, the Location is put behind a "/".
    RawHttpServer bare(std::vector<RawReply>{Answer("302 Found", "Location: page\r\n", ""),
                                             Answer("200 OK", "", "bare")});
    std::string finalUrl;
    EXPECT_EQ(Get(bare.Url(""), &finalUrl), "bare");
    EXPECT_EQ(finalUrl, bare.Url("/page"));
}

TEST_F(HttpRequestTest, LeadingSlashLocationKeepsThePort) {
    // Seen through a proxy, so that the follow-up never leaves the test.
    RawHttpServer proxy(std::vector<RawReply>{Answer("302 Found", "Location: /next?a=1\r\n", ""),
                                              Answer("200 OK", "", "via proxy")});
    CookieList cookies;
    std::string finalUrl;
    EXPECT_EQ(HttpRequest("http://127.0.0.1:1/start", cookies, "", nullptr, 0, nullptr,
                          "HTTP=" + proxy.HostPort(), 0, &finalUrl),
              "via proxy");
    // Only the path and query are replaced. Losing the ":1" would point the follow-up at port 80,
    // the default for http.
    EXPECT_EQ(finalUrl, "http://127.0.0.1:1/next?a=1");
    ASSERT_EQ(proxy.Requests().size(), 2u);
    EXPECT_TRUE(proxy.Requests()[1].starts_with("GET http://127.0.0.1:1/next?a=1 HTTP/1.0\r\n"))
        << proxy.Requests()[1];
}

// A binary answer (protobuf) keeps its zero bytes; a text answer is taken up to them.
TEST_F(HttpRequestTest, BinaryBodiesKeepTheirZeroBytes) {
    // The explicit length is needed because the literal contains zero bytes; without it the string
    // would end after the first byte.
    const std::string bytes("\x0a\x00\x12\x00z", 5);
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        RawHttpServer server(Answer("200 OK", "Content-Type: application/x-protobuf\r\n", bytes));
        CookieList cookies;
        RequestControl control;
        control.binaryBody = binary;
        RequestOutcome outcome;
        const std::string body = HttpRequest(server.Url("/"), cookies, "", nullptr, 0, nullptr, "",
                                             0, nullptr, &control, &outcome);
        // Text mode keeps what stands before the first zero byte, here the single byte 0x0a, and
        // zeroBytesDropped tells the caller that something was lost. Binary mode returns all five
        // bytes and leaves the flag false.
        EXPECT_EQ(body, binary ? bytes : std::string("\x0a"));
        EXPECT_EQ(outcome.zeroBytesDropped, !binary);
        EXPECT_EQ(outcome.contentType, "application/x-protobuf");
    }
}

// An API that never redirects: a 3xx fails the call instead of turning a POST into a GET.
TEST_F(HttpRequestTest, RedirectNotFollowedWhenTheCallSaysSo) {
    // By the HTTP rules a 307 repeats the request with its method while a 302 may turn it into a
    // GET. With followRedirects off, both end the call in the same way.
    for (const char* status : {"302 Found", "307 Temporary Redirect"}) {
        SCOPED_TRACE(status);
        RawHttpServer server(Answer(status, "Location: /elsewhere\r\n", ""));
        CookieList cookies;
        RequestControl control;
        control.followRedirects = false;
        RequestOutcome outcome;
        const std::string body = "{}";
        EXPECT_EQ(HttpRequest(server.Url("/find"), cookies, "POST", body.data(), 2, nullptr, "", 0,
                              nullptr, &control, &outcome),
                  "");
        EXPECT_EQ(outcome.failure, "unexpected redirect");
        // Unlike a redirect from https to http, which is final, this failure is reported as one
        // where sending again may help.
        EXPECT_TRUE(outcome.retryable);
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

TEST_F(HttpRequestTest, FollowsSixRedirectsAndNoMore) {
    struct Case {
        const char* name;
        int redirects; // the server redirects /rN to rN+1 while N is below this
        std::string result;
    } cases[] = {
        {"six redirects", 6, "final"},
        {"seven redirects", 7, ""},
        {"a loop", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler keeps no state of its own: the next step is worked out from the number in
        // the request path, so the redirects advance only as far as the client follows them.
        RawHttpServer server([&c](const std::string& request, std::size_t) {
            if (c.redirects < 0) {
                return Answer("302 Found", "Location: loop\r\n", "");
            }
            // atoi starts behind the six characters "GET /r" and stops at the blank, so "GET /r3
            // HTTP/1.0" gives 3 and leads to r4.
            const int step = std::atoi(request.c_str() + 6); // "GET /r<step> ..."
            if (step < c.redirects) {
                return Answer("302 Found", "Location: r" + std::to_string(step + 1) + "\r\n", "");
            }
            return Answer("200 OK", "", "final");
        });
        std::string finalUrl;
        EXPECT_EQ(Get(server.Url("/r0"), &finalUrl), c.result);
        // One first request plus six followed redirects make 7 in all three cases. With six
        // redirects the seventh answer is the final one; in the other two cases it is another
        // redirect, which is not followed.
        EXPECT_EQ(server.Requests().size(), 7u);
        // The final URL is the last address that was requested. With seven redirects it stays at
        // /r6 and does not move on to the /r7 named by the last answer.
        EXPECT_EQ(finalUrl, server.Url(c.redirects < 0 ? "/loop" : "/r6"));
    }
}

TEST_F(HttpRequestTest, OverlongLocationOrSetCookie) {
    const std::string huge(20000, 'x');
    RawHttpServer redirect(Answer("302 Found", "Location: /" + huge + "\r\n", ""));
    EXPECT_EQ(Get(redirect.Url("/")), "");
    // The Location is not cut to fit: a shortened address would have led to a second request.
    EXPECT_EQ(redirect.Requests().size(), 1u);

    RawHttpServer cookieServer(Answer(
        "200 OK", "Set-Cookie: a=1\r\nSet-Cookie: big=" + huge + "\r\nSet-Cookie: c=3\r\n", "ok"));
    CookieList cookies;
    EXPECT_EQ(HttpRequest(cookieServer.Url("/"), cookies), "ok");
    // The overlong cookie does not fail the call, which still returns the body. It does end the
    // collecting, so c=3 behind it is not stored.
    EXPECT_EQ(cookies, CookieList{"a=1"});
}

TEST_F(HttpRequestTest, DecodesGzipAndDeflateBodies) {
    std::string text;
    // The lines add up to 46,890 bytes, 20 per line plus the digits of i. No two are the same, so
    // a lost, repeated or swapped stretch of output shows in the comparison.
    for (int i = 0; i < 2000; ++i) {
        text += "line " + std::to_string(i) + " of the answer\n";
    }
    struct Case {
        const char* coding;
        // The HTTP coding named "deflate" is a zlib stream, hence 15 and not the negative value
        // that zlib takes for raw deflate data.
        int windowBits;
    } cases[] = {{"gzip", 31}, {"deflate", 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coding);
        RawHttpServer server(Answer("200 OK", std::string("Content-Encoding: ") + c.coding + "\r\n",
                                    Compress(text, c.windowBits)));
        EXPECT_EQ(Get(server.Url("/")), text);
    }
}

TEST_F(HttpRequestTest, ZeroByteEndsWhatIsTakenOfItsChunk) {
    // The s suffix keeps the whole literal, including the zero byte inside "ab\0cd". As a plain
    // char pointer the reply would end there.
    RawHttpServer server(RawReply().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "5\r\nab\0cd\r\n2\r\nef\r\n0\r\n\r\n"s));
    // The first chunk gives "ab" and loses "cd"; the second chunk is taken afresh and adds "ef".
    // The zero byte therefore does not end the body as a whole.
    EXPECT_EQ(Get(server.Url("/")), "abef");
}

// In each case the server closes while the client still expects more: a status line, the rest of
// the head, 93 of the 100 promised bytes, or 6 of the 9 bytes of a chunk.
TEST_F(HttpRequestTest, ServerClosingEarly) {
    struct Case {
        const char* name;
        std::string sent;
        std::string result;
    } cases[] = {
        {"before answering", "", ""},
        {"in the head", "HTTP/1.1 200 OK\r\nContent-Len", ""},
        // Part of an answer is never taken for all of it.
        {"in the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", ""},
        {"in a chunked body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n9\r\nwor", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(RawReply().Send(c.sent));
        EXPECT_EQ(Get(server.Url("/")), c.result);
    }
}

// What a failed call reports: the words a user sees and whether sending again may help.
TEST_F(HttpRequestTest, FailuresSayWhyAndWhetherToRetry) {
    // Only error.message is taken from this JSON and put behind the status code; the inner code
    // and status word do not appear in the failure text.
    const std::string badKey = R"({"error":{"code":400,"message":"API key not valid. Please )"
                               R"(pass a valid API key.","status":"INVALID_ARGUMENT"}})";
    struct Case {
        const char* name;
        RawReply reply;
        // A line break in the server's message is shown as a blank, so the JSON text "a\nb" is
        // reported as "a b". Without a usable message the text is just the status, as in "HTTP
        // 429".
        std::string failure;
        // True for 429, for the 5xx answers and for answers that are missing or damaged on the
        // way. False for 400, 404 and a reply that is not HTTP.
        bool retryable;
        // Stays 0 when no status line could be read. An answer that fails later, in its body,
        // still reports the 200 it began with.
        int status;
    } cases[] = {
        {"Google's error message", Answer("400 Bad Request", "", badKey),
         "HTTP 400: API key not valid. Please pass a valid API key.", false, 400},
        {"quota", Answer("429 Too Many Requests", "", "{}"), "HTTP 429", true, 429},
        {"server errors", Answer("503 Service Unavailable", "", "busy"), "HTTP 503", true, 503},
        {"other client errors", Answer("404 Not Found", "", ""), "HTTP 404", false, 404},
        {"a message with control bytes", Answer("500 Oops", "", R"({"error":{"message":"a\nb"}})"),
         "HTTP 500: a b", true, 500},
        {"an error body that stalls still fails at once",
         RawReply().Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 50\r\n\r\n{").Stall(),
         "HTTP 502", true, 502},
        {"cut short", RawReply().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"matches\""),
         "answer cut short", true, 200},
        {"a broken chunked body",
         RawReply().Send(
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"),
         "answer damaged in transfer", true, 200},
        {"gzip that does not inflate",
         RawReply().Send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\n"
                         "notgzip!"),
         "answer could not be decompressed", true, 200},
        {"nothing at all", RawReply().Send(""), "no answer", true, 0},
        {"not HTTP", RawReply().Send("hello\r\n\r\nworld"), "not an HTTP answer", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(c.reply);
        CookieList cookies;
        RequestOutcome outcome;
        EXPECT_EQ(HttpRequest(server.Url("/"), cookies, "", nullptr, 0, nullptr, "", 0, nullptr,
                              nullptr, &outcome),
                  "");
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_EQ(outcome.retryable, c.retryable);
        EXPECT_EQ(outcome.status, c.status);
    }

    // A closed port, and a certificate no store trusts.
    RequestOutcome refused;
    CookieList cookies;
    // The server exists only inside the lambda. Once it is destroyed, its port number is left with
    // nothing listening on it, which is what the refused connection needs.
    const int closedPort = [] {
        RawHttpServer gone(RawReply{});
        return gone.Port();
    }();
    HttpRequest("http://127.0.0.1:" + std::to_string(closedPort) + "/", cookies, "", nullptr, 0,
                nullptr, "", 0, nullptr, nullptr, &refused);
    EXPECT_EQ(refused.failure, "connection refused");
    EXPECT_TRUE(refused.retryable);

    test::HttpsTestServer untrusted;
    untrusted.Server().Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secret", "text/plain");
    });
    ASSERT_GT(untrusted.Start(), 0);
    RequestOutcome tls;
    // The fixture opened the context without an extra CA, so the handshake fails before the
    // request is sent and "secret" is not returned.
    EXPECT_EQ(HttpRequest("https://" + untrusted.HostPort() + "/", cookies, "", nullptr, 0, nullptr,
                          "", 0, nullptr, nullptr, &tls),
              "");
    EXPECT_EQ(tls.failure, "TLS: certificate not trusted");
    EXPECT_FALSE(tls.retryable);
}

TEST_F(HttpRequestTest, AnHttpsAnswerIsNeverFollowedToPlainHttp) {
    RawHttpServer plain(Answer("200 OK", "", "{}"));
    InternetOptions options;
    // The extra CA lets the https request succeed. Without it the call would fail on the
    // certificate and never get to see the redirect.
    options.extraCaFile = test::GetTestPki().caFile;
    OpenDefaultInternetHandle(options);
    test::HttpsTestServer secure;
    const std::string target = plain.Url("/v4/threatMatches:find");
    secure.Server().Post("/find", [&](const httplib::Request&, httplib::Response& response) {
        // A 307 asks for the POST to be repeated with its body, so following it would send that
        // body over an unencrypted connection.
        response.status = 307;
        response.set_header("Location", target);
    });
    ASSERT_GT(secure.Start(), 0);
    CookieList cookies;
    RequestOutcome outcome;
    EXPECT_EQ(HttpRequest("https://" + secure.HostPort() + "/find", cookies, "POST", "{}", 2,
                          nullptr, "", 0, nullptr, nullptr, &outcome),
              "");
    EXPECT_EQ(outcome.failure, "redirected from https to http");
    EXPECT_FALSE(outcome.retryable);
    // The reported failure alone would not prove enough: the plain server must not have been
    // contacted at all.
    EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(HttpRequestTest, DeadlineSizeLimitAndStopEndACall) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    RawReply drip = RawReply().Send(head);
    // One byte every 100 ms for 2 seconds. The connection is never silent for long, so it takes a
    // limit on the whole call, and not one on silence, to end it early.
    for (int i = 0; i < 20; ++i) {
        drip.Pause(100ms).Send("x");
    }
    {
        SCOPED_TRACE("deadline");
        RawHttpServer server(drip);
        RequestControl control;
        control.deadline = 400ms;
        RequestOutcome outcome;
        CookieList cookies;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(HttpRequest(server.Url("/"), cookies, "", nullptr, 0, nullptr, "", 0, nullptr,
                              &control, &outcome),
                  "");
        // The drip alone takes 2 seconds, so staying under 1.5 shows that the call was cut off and
        // did not just wait for the server to finish.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
        EXPECT_EQ(outcome.failure, "timed out after 400 ms");
        EXPECT_TRUE(outcome.retryable);
    }
    {
        SCOPED_TRACE("size");
        RawHttpServer server(Answer("200 OK", "", std::string(2000, 'a')));
        RequestControl control;
        // Half the size of the body. This limit belongs to the one call, while the limit in
        // InternetOptions belongs to the context.
        control.maxBodyBytes = 1000;
        RequestOutcome outcome;
        CookieList cookies;
        EXPECT_EQ(HttpRequest(server.Url("/"), cookies, "", nullptr, 0, nullptr, "", 0, nullptr,
                              &control, &outcome),
                  "");
        EXPECT_EQ(outcome.failure, "answer too large");
        EXPECT_FALSE(outcome.retryable);
    }
    {
        SCOPED_TRACE("stop");
        RawHttpServer server(RawReply().Send(head).Stall());
        // Atomic because the stopper thread writes it while keepGoing reads it for the running
        // request.
        std::atomic<bool> running{true};
        RequestControl control;
        // The server falls silent after the head, so this has to be asked during the wait for
        // data; asking only when data arrives would never notice the stop.
        control.keepGoing = [&running] { return running.load(); };
        RequestOutcome outcome;
        std::thread stopper([&running] {
            std::this_thread::sleep_for(200ms);
            running = false;
        });
        CookieList cookies;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(HttpRequest(server.Url("/"), cookies, "", nullptr, 0, nullptr, "", 0, nullptr,
                              &control, &outcome),
                  "");
        // A std::thread that is still joinable when it is destroyed terminates the program. The
        // checks before this line are EXPECTs, which do not return early, so the join is always
        // reached.
        stopper.join();
        // The flag drops after 200 ms, which leaves 1.3 seconds for the call to notice it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
        EXPECT_EQ(outcome.failure, "stopped");
        EXPECT_TRUE(outcome.cancelled);
    }
}

// The current time is passed in, so the results do not depend on when the test runs. Plain numbers
// above the cap are lowered and not refused: 121 and 99999999999999 both give 120.
TEST(RetryAfter, SecondsOrAnHttpDateCappedAtTwoMinutes) {
    const std::time_t now = 1'780'000'000; // a Thursday in 2026
    struct Case {
        const char* value;
        // nullopt marks a value that could not be used. It is not the same as 0, which is a valid
        // answer meaning no wait.
        std::optional<long> seconds;
    } const cases[] = {
        {"0", 0},
        {"30", 30},
        {"120", 120},
        {"121", 120},
        {"99999999999999", 120},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto parsed = ParseRetryAfter(c.value, now);
        // Past this line both sides hold a value or neither does, so c.seconds can be read
        // whenever parsed is set.
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->count(), *c.seconds);
        }
    }
    // Dates: ahead, past, and far ahead (capped).
    const auto httpDate = [](std::time_t when) {
        char date[64];
        std::tm utc{};
        // UTC and not local time, because the format string ends in a literal "GMT".
        gmtime_r(&when, &utc);
        // %a and %b follow the C library's locale. The default "C" locale gives the English day
        // and month names that HTTP dates require.
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        return std::string(date);
    };
    EXPECT_EQ(ParseRetryAfter(httpDate(now + 45), now), std::chrono::seconds(45));
    // A date that has passed gives a wait of 0 and not nullopt: the value was understood, and its
    // time has already come.
    EXPECT_EQ(ParseRetryAfter(httpDate(now - 45), now), std::chrono::seconds(0));
    EXPECT_EQ(ParseRetryAfter(httpDate(now + 86400), now), std::chrono::seconds(120));
}

TEST_F(HttpRequestTest, StallGuardEndsSilentServers) {
    InternetOptions options;
    // The slow case pauses three times for 200 ms, 600 ms in all and thus longer than this guard.
    // It still succeeds because the guard measures each silence and not the whole call, and no
    // single pause reaches 500 ms.
    options.stallGuard = 500ms;
    OpenDefaultInternetHandle(options);
    // The 12 bytes are filled exactly by "hello " and "world!". In the stalling case "hello"
    // leaves 7 bytes outstanding, so the client has to go on waiting.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n";
    struct Case {
        const char* name;
        RawReply reply;
        std::string result;
    } cases[] = {
        {"never answers", RawReply().Stall(), ""},
        {"stalls in the head", RawReply().Send("HTTP/1.1 200 OK\r\nContent-Le").Stall(), ""},
        {"stalls in the body", RawReply().Send(head + "hello").Stall(), ""},
        {"slow but never silent for long",
         RawReply().Pause(200ms).Send(head).Pause(200ms).Send("hello ").Pause(200ms).Send("world!"),
         "hello world!"},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(c.reply);
        EXPECT_EQ(Get(server.Url("/")), c.result);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(HttpRequestTest, BodyLongerThanTheLimitGivesEmpty) {
    InternetOptions options;
    // Set on the context, so it applies to the calls below without a RequestControl.
    options.maxBodyBytes = 1000;
    OpenDefaultInternetHandle(options);
    struct Case {
        const char* name;
        std::string body;
        // A body over the limit gives nothing at all, not its first 1000 bytes, while exactly 1000
        // bytes are still accepted.
        std::string result;
    } cases[] = {
        {"at the limit", std::string(1000, 'a'), std::string(1000, 'a')},
        {"one byte over", std::string(1001, 'a'), ""},
        {"zero bytes count too", std::string(5000, '\0'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(Answer("200 OK", "", c.body));
        EXPECT_EQ(Get(server.Url("/")), c.result);
    }
}

TEST_F(HttpRequestTest, UnusableRequestsFailWithoutConnecting) {
    RawHttpServer server(Answer("200 OK", "", "ok"));
    // Puts the live server behind the "user@" in one of the cases. A client that merely dropped
    // the user name would reach it and show up in its log.
    const std::string port = std::to_string(server.Port());
    struct Case {
        const char* name;
        std::string url;
        // A line break in the method could add header lines of its own to the request, so that
        // call must fail before anything is sent.
        std::string method;
    } cases[] = {
        {"no host", "http:///x", ""},
        {"empty URL", "", ""},
        {"port out of range", "http://127.0.0.1:99999/", ""},
        {"port of letters", "http://127.0.0.1:abc/", ""},
        {"empty port", "http://127.0.0.1:/", ""},
        {"user name in the host", "http://user@127.0.0.1:" + port + "/", ""},
        {"not a URL", "mailto:someone@example.com", ""},
        {"method with a line break", server.Url("/"), "GET / HTTP/1.1\r\nX-Injected: 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CookieList cookies;
        std::string finalUrl;
        EXPECT_EQ(HttpRequest(c.url, cookies, c.method, nullptr, 0, nullptr, "", 0, &finalUrl), "");
        // finalUrl is filled in for failed calls too, with the URL just as it was given.
        EXPECT_EQ(finalUrl, c.url);
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpRequestTest, ProxyGetsTheAbsoluteUriFromThePrivateContext) {
    RawHttpServer proxy(Answer("200 OK", "", "from proxy"));
    EXPECT_EQ(GetThroughProxy("http://127.0.0.1:1/p?q=1", "HTTP=" + proxy.HostPort()),
              "from proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // Compared whole, because this context differs from the default one in its agent and in the
    // Proxy-Connection line. The request line carries the full URL, and Host names the target with
    // its port, not the proxy.
    EXPECT_EQ(proxy.Requests()[0], std::string("GET http://127.0.0.1:1/p?q=1 HTTP/1.0\r\n"
                                               "Host: 127.0.0.1:1\r\n"
                                               "User-Agent: ") +
                                       kProxyAgent +
                                       "\r\nAccept-Encoding: gzip, deflate\r\n"
                                       "Proxy-Connection: Keep-Alive\r\n" +
                                       kAccept + "Pragma: no-cache\r\n\r\n");
}

TEST_F(HttpRequestTest, ProxyListPicksTheProxyPerScheme) {
    // Refusing the tunnel is enough here: the CONNECT line shows which proxy was picked, and no
    // TLS server is needed behind it.
    RawHttpServer proxy(RawReply().Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"));
    RawHttpServer origin(Answer("200 OK", "", "direct"));

    // A proxy named for HTTP serves HTTPS too, through a tunnel.
    EXPECT_EQ(GetThroughProxy("https://127.0.0.1:1/secret", "HTTP=" + proxy.HostPort()), "");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // The proxy learns only the host and port, not the path /secret. CONNECT goes out as HTTP/1.1,
    // while the ordinary requests in these tests use 1.0.
    EXPECT_TRUE(proxy.Requests()[0].starts_with("CONNECT 127.0.0.1:1 HTTP/1.1\r\n"))
        << proxy.Requests()[0];

    // A proxy named only for HTTPS leaves a plain request direct.
    EXPECT_EQ(GetThroughProxy(origin.Url("/d"), "HTTPS=" + proxy.HostPort()), "direct");
    EXPECT_EQ(origin.Requests().size(), 1u);
    // Still the one CONNECT from above, so the plain request went past the proxy.
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(HttpRequestTest, DefaultContextFollowsTheSystemProxySetting) {
    RawHttpServer proxy(Answer("200 OK", "", "system proxy"));
    // SetUp has already opened the default context at this point, so the variable has to take
    // effect when the request is made and not only when the context is opened.
    ASSERT_EQ(setenv("http_proxy", proxy.Url("").c_str(), 1), 0);
    const std::string result = Get("http://127.0.0.1:1/env");
    // Unset before the checks, because a failing ASSERT returns at once and would leave the
    // variable set for the tests that follow.
    unsetenv("http_proxy");
    EXPECT_EQ(result, "system proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(proxy.Requests()[0].starts_with("GET http://127.0.0.1:1/env HTTP/1.0\r\n"));
    EXPECT_NE(proxy.Requests()[0].find(kDefaultAgent), std::string::npos);
}

TEST_F(HttpRequestTest, HttpsTrustsTheSystemStorePlusTheExtraCa) {
    const test::TestPki& pki = test::GetTestPki();
    struct Case {
        const char* name;
        // An empty string adds no CA and leaves only the system store.
        std::string extraCaFile;
        // The wrong-name case keeps the extra CA of the first case and changes only the server's
        // certificate and key.
        std::string certFile;
        std::string keyFile;
        std::string result;
    } cases[] = {
        {"certificate from the extra CA", pki.caFile, pki.certFile, pki.keyFile, "secure hello"},
        {"system store only", "", pki.certFile, pki.keyFile, ""},
        {"another extra CA", pki.otherCaFile, pki.certFile, pki.keyFile, ""},
        {"unreadable extra CA file", pki.folder + "/missing.pem", pki.certFile, pki.keyFile, ""},
        {"certificate for another name", pki.caFile, pki.wrongNameCertFile, pki.wrongNameKeyFile,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InternetOptions options;
        options.extraCaFile = c.extraCaFile;
        // The CA file is an option of the context and not of a single request, so each case has to
        // reopen it.
        OpenDefaultInternetHandle(options);
        test::HttpsTestServer server(c.certFile, c.keyFile);
        server.Server().Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secure hello", "text/plain");
        });
        ASSERT_GT(server.Start(), 0);
        // Scheme in capitals, no path: TLS on the named port, path "/".
        EXPECT_EQ(Get("HTTPS://127.0.0.1:" + std::to_string(server.Port())), c.result);
    }
}

TEST_F(HttpRequestTest, ConcurrentRequestsWhileTheContextIsReopened) {
    RawHttpServer server(Answer("200 OK", "Set-Cookie: t=1\r\n", "ok"));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads use the server and the counter by reference, which holds because they are
        // joined before either is destroyed.
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                // The call writes into the list it is given, so no two requests may share one
                // here. Starting empty also makes the expected size exactly 1, for the cookie t=1.
                CookieList cookies;
                if (HttpRequest(server.Url("/"), cookies) == "ok" && cookies.size() == 1) {
                    ++good;
                }
            }
        });
    }
    // Runs alongside the worker threads, so the context may be replaced while their requests are
    // under way, and none of them may fail because of it.
    for (int i = 0; i < 5; ++i) {
        OpenDefaultInternetHandle();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 4 threads with 5 requests each make 20. The threads only count their successes, and the one
    // check is made here after all of them have ended.
    EXPECT_EQ(good.load(), 20);
}

} // namespace
} // namespace tarnwick
