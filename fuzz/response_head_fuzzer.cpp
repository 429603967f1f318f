// The transport's reading of a response head, line by line as libcurl hands it over,
// and of body bytes. The head must come out the same whether lines end in LF or CR LF,
// its values must keep to their limits, and the cookies it carries must never bring a
// line break into the next request.
#include "fuzz_check.h"
#include "net/cookie_list.h"
#include "net/response_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;

bool SameHead(const ResponseHead& a, const ResponseHead& b) {
    return a.statusCode == b.statusCode && a.location == b.location &&
           a.locationSeen == b.locationSeen && a.setCookies == b.setCookies &&
           a.retryAfter == b.retryAfter && a.complete == b.complete;
}

bool HasOuterBlank(std::string_view value) {
    return !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                              value.back() == ' ' || value.back() == '\t');
}

// Reads the lines of `text` up to the end of a final head, each given the line end
// `lineEnd` in place of its LF.
ResponseHead ReadHead(std::string_view text, std::string_view lineEnd) {
    ResponseHead head;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string line(text.substr(0, lf));
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        line += lineEnd;
        const bool complete = ReadHeaderLine(head, line);
        FUZZ_CHECK(complete == head.complete);
        FUZZ_CHECK(head.statusCode.find(' ') == std::string::npos);
        FUZZ_CHECK(head.location.size() <= kMaxLocationLength);
        FUZZ_CHECK(head.location.empty() || head.locationSeen);
        FUZZ_CHECK(head.retryAfter.size() <= 64);
        // Retry-After is cut to 64 bytes, which may end on a blank inside the value.
        FUZZ_CHECK(!HasOuterBlank(head.location) && !HasOuterBlank(head.retryAfter.substr(0, 1)));
        if (complete) {
            // libcurl hands over no more header lines once a final head is complete.
            FUZZ_CHECK(StatusClass(head) != '1');
            break;
        }
    }
    return head;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsText(data, size);

    const ResponseHead head = ReadHead(text, "\n");
    FUZZ_CHECK(SameHead(head, ReadHead(text, "\r\n")));
    FUZZ_CHECK(SameHead(head, ReadHead(text, "")));
    for (const std::string& value : head.setCookies) {
        FUZZ_CHECK(!HasOuterBlank(value));
    }
    CookieList cookies;
    CollectSetCookies(head.setCookies, cookies);
    for (const std::string& cookie : cookies) {
        FUZZ_CHECK(cookie.find_first_of("\r\n") == std::string::npos);
    }

    std::string body = "kept";
    AppendBodyText(body, text);
    FUZZ_CHECK(body.starts_with("kept") && body.size() <= 4 + text.size());
    FUZZ_CHECK(body.find('\0') == std::string::npos);
    if (text.find('\0') == std::string_view::npos) {
        FUZZ_CHECK(body.substr(4) == text);
    }
    return 0;
}
