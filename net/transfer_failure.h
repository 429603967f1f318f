// The words for a transfer that failed before a whole answer came (refused, reset,
// timed out, cut short, refused by the proxy, stopped), and which failures are worth
// sending again.
#pragma once

#include "net/curl_exchange.h"
#include "net/http_request.h"

#include <chrono>
#include <string>

namespace tarnwick {

// "60 s" for whole seconds, "250 ms" otherwise.
std::string DurationText(std::chrono::milliseconds duration);

// Why a transfer that libcurl ended with an error failed, and whether sending it
// again may help.
void DescribeTransportFailure(const Exchange& exchange, std::chrono::milliseconds deadline,
                              RequestOutcome& outcome);

// 429, 500, 502, 503 and 504: a busy or failing server that may answer a repeat.
bool IsRetryableStatus(int status);

} // namespace tarnwick
