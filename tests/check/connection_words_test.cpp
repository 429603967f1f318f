// The words "Test connection" gives for each outcome of its test lookup.
#include "check/connection_test.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// One result of a test lookup, paired with what the report must say about it. A status of 0 stands
// for no HTTP answer, and then the failure text alone decides the wording.
struct OutcomeCase {
    int status;
    const char* failure;
    // Whether the answer's body could be understood. A 200 with an unreadable body is still not
    // OK, as the second case shows.
    bool readable;
    bool ok;
    // Only a part of the report, so wording around it can change without breaking the case.
    const char* words; // must appear in the text
};

// Feeds made-up outcomes straight to the describing function, so no network is needed. With status
// 0 the start of the failure matters: "TLS: certificate not trusted" becomes "TLS problem with
// sb.example: certificate not trusted", without the prefix, while "connection refused" is reported
// as an unreachable host and "connection reset" as a plain failure.
TEST(ConnectionWords, SayWhatHappenedInPlainWords) {
    const OutcomeCase cases[] = {
        {200, "", true, true, "OK: sb.example answered"},
        {200, "", false, false, "not as the Safe Browsing API does"},
        {400, "HTTP 400: API key not valid. Please pass a valid API key.", false, false,
         "The key was refused (HTTP 400): check the API key file (API key not valid"},
        {401, "HTTP 401", false, false, "The key was refused (HTTP 401)"},
        {403, "HTTP 403: Safe Browsing API has not been used in project 1", false, false,
         "the Safe Browsing API is not enabled"},
        {429, "HTTP 429", false, false, "quota is used up (HTTP 429)"},
        {404, "HTTP 404", false, false, "has no Safe Browsing API (HTTP 404)"},
        {503, "HTTP 503", false, false, "had a fault (HTTP 503): try again later"},
        {302, "unexpected redirect", false, false, "answered HTTP 302"},
        {0, "host not found", false, false, "Host unreachable: sb.example (host not found)"},
        {0, "connection refused", false, false, "Host unreachable: sb.example (connection"},
        {0, "timed out after 20 s", false, false, "Host unreachable"},
        {0, "TLS: certificate not trusted", false, false,
         "TLS problem with sb.example: certificate not trusted. Check the CA file"},
        {0, "TLS: handshake failed", false, false, "TLS problem"},
        {0, "connection reset", false, false, "failed: connection reset"},
    };
    for (const OutcomeCase& c : cases) {
        RequestOutcome outcome;
        outcome.status = c.status;
        outcome.failure = c.failure;
        const ConnectionReport report =
            DescribeConnectionOutcome("sb.example", outcome, c.readable);
        EXPECT_EQ(report.ok, c.ok) << c.status << " " << c.failure;
        // The status and failure are printed because all cases share this one line, which alone
        // would not tell which of them failed.
        EXPECT_NE(report.text.find(c.words), std::string::npos)
            << c.status << " " << c.failure << ": " << report.text;
    }
}

// The settings name a host but no key. The exact text shows that the missing key is reported ahead
// of any connection error for that host.
TEST(ConnectionWords, NoKeySendsNothing) {
    Settings settings;
    settings.safeBrowsingHost = "127.0.0.1:1";
    const ConnectionReport report = TestLookupConnection(settings);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.text, "No API key: name your key file first.");
}

} // namespace
} // namespace tarnwick
