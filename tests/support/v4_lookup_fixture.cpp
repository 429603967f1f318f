/*
 * Serves a canned key and request format, and gets URLs back out of a lookup body by plain text
 * search, without a JSON parser.
 */
#include "v4_lookup_fixture.h"

namespace tarnwick::test {

void ServeV4RequestFormat(httplib::SSLServer& server) {
    server.Post("/Tarnwick/main.php", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("[get_request_formatOK]key=K\r\n[format]{\"threatEntries\":"
                        "[#url_list#]}[/format][/get_request_formatOK]",
                        "text/plain");
    });
}

std::vector<std::string> UrlsInV4Body(const std::string& body) {
    static const std::string kEntry = "{\"url\":\"";
    std::vector<std::string> urls;
    // With {"url":"a"},{"url":"b"} the first hit gives a, and searching on from at + 1 gives b.
    for (size_t at = body.find(kEntry); at != std::string::npos; at = body.find(kEntry, at + 1)) {
        const size_t start = at + kEntry.size();
        urls.push_back(body.substr(start, body.find('"', start) - start));
    }
    return urls;
}

} // namespace tarnwick::test
