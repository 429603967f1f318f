/*
 * Turns the end of a failed transfer into a short reason and a decision on whether to send it
 * again. The flags and the proxy status noted in the Exchange are looked at first, and libcurl's
 * result code counts only when none of them explains the end. Each branch returns at once, so the
 * order of the tests decides which cause is reported when several hold.
 */
#include "net/transfer_failure.h"

#include "codec/text_util.h"

#include <cerrno>

namespace tarnwick {

// 60000 ms gives "60 s" and 1500 ms gives "1500 ms"; zero divides evenly and gives "0 s".
std::string DurationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000) + " s";
    }
    return std::to_string(duration.count()) + " ms";
}

void DescribeTransportFailure(const Exchange& exchange, std::chrono::milliseconds deadline,
                              RequestOutcome& outcome) {
    // Retrying is the default. A branch must clear the flag to make its failure final, so a new
    // branch that leaves it alone is retried.
    outcome.retryable = true;
    // A stop wins over every other cause, and only this branch sets cancelled.
    if (exchange.cancelled) {
        outcome.failure = "stopped";
        outcome.cancelled = true;
        outcome.retryable = false;
        return;
    }
    if (exchange.bodyTooLong) {
        outcome.failure = "answer too large";
        outcome.retryable = false;
        return;
    }
    if (exchange.stalled) {
        outcome.failure = "timed out after " + DurationText(exchange.stallGuard);
        return;
    }
    // A status below 300, zero included, is no refusal and falls through to libcurl's code.
    if (exchange.proxyStatus >= 300) {
        // Its own refusal (403 by policy, 407 for credentials): sending again will not help.
        outcome.failure =
            "the proxy refused the tunnel (HTTP " + std::to_string(exchange.proxyStatus) + ")";
        outcome.retryable = false;
        return;
    }
    switch (exchange.result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        outcome.failure = "host not found";
        return;
    case CURLE_COULDNT_CONNECT:
        // libcurl has one code for a failed connect; the saved errno tells a refusal from the
        // other reasons.
        outcome.failure =
            exchange.osErrno == ECONNREFUSED ? "connection refused" : "could not connect";
        return;
    case CURLE_OPERATION_TIMEDOUT:
        // A deadline above zero is the time named, connected or not: 30000 ms gives "timed out
        // after 30 s". Without one, a connected transfer names the connect timeout, and "timed out
        // connecting" remains for a transfer that never connected.
        outcome.failure = exchange.connected || deadline.count() > 0
                              ? "timed out after " +
                                    DurationText(deadline.count() > 0
                                                     ? deadline
                                                     : std::chrono::milliseconds(kConnectTimeoutMs))
                              : "timed out connecting";
        return;
    case CURLE_PEER_FAILED_VERIFICATION:
        outcome.failure = "TLS: certificate not trusted";
        outcome.retryable = false;
        return;
    case CURLE_SSL_CONNECT_ERROR:
        outcome.failure = "TLS: handshake failed";
        return;
    case CURLE_RECV_ERROR:
        // libcurl reports a broken chunked framing as a receive error; its words tell it
        // from a reset connection.
        outcome.failure = ToLowerAscii(exchange.errorText).find("chunk") != std::string::npos
                              ? "answer damaged in transfer"
                              : "connection reset";
        return;
    case CURLE_SEND_ERROR:
        outcome.failure = "connection reset";
        return;
    case CURLE_PARTIAL_FILE:
        outcome.failure = "answer cut short";
        return;
    case CURLE_BAD_CONTENT_ENCODING:
        outcome.failure = "answer could not be decompressed";
        return;
    case CURLE_GOT_NOTHING:
        outcome.failure = "no answer";
        return;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        outcome.failure = "not an HTTP answer";
        outcome.retryable = false;
        return;
    default:
        // A code without words of its own gets libcurl's text and is final.
        outcome.failure = curl_easy_strerror(exchange.result);
        outcome.retryable = false;
        return;
    }
}

// Not the whole 5xx range: 501 and 505, for example, are not sent again.
bool IsRetryableStatus(int status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

} // namespace tarnwick
