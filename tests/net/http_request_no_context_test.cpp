/*
 * Checks HttpRequest after InitNetworkLayer but without a call to OpenDefaultInternetHandle: a
 * direct request returns empty and never reaches the server, while one that names its own proxy
 * goes through.
 */
#include "net/http_request.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::RawResponse;

TEST(HttpRequestWithoutContext, OnlyRequestsWithAProxyAreMade) {
    unsetenv("http_proxy");
    unsetenv("all_proxy");
    ASSERT_TRUE(InitNetworkLayer());
    RawHttpServer server(RawReply().Send(RawResponse("200 OK", "", "ok")));
    CookieList cookies;
    EXPECT_EQ(HttpRequest(server.Url("/"), cookies), "");
    EXPECT_TRUE(server.Requests().empty());

    // The server plays the proxy here and answers in place of port 1.
    EXPECT_EQ(HttpRequest("http://127.0.0.1:1/x", cookies, "", nullptr, 0, nullptr,
                          "HTTP=" + server.HostPort()),
              "ok");
    EXPECT_EQ(server.Requests().size(), 1u);
}

} // namespace
} // namespace tarnwick
