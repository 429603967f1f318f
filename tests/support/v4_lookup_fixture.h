// Pieces that loopback fixtures of the maker's service and the v4 lookup share.
#pragma once

#include <httplib.h>
#include <string>
#include <vector>

namespace tarnwick::test {

// Answers the maker's service request with key "K" and a v4 request format.
void ServeV4RequestFormat(httplib::SSLServer& server);

// The URLs of a v4 threatMatches:find body, in order (as sent, JSON escapes kept).
std::vector<std::string> UrlsInV4Body(const std::string& body);

} // namespace tarnwick::test
