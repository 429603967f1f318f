/*
 * Builds a ResponseHead from header lines, one call per line, and gathers body text piece by
 * piece. The caller owns the head and passes the same one for each line of an answer, because the
 * state between calls lives there. Values are copied out of the received views, so the head does
 * not depend on the buffers they came from.
 */
#include "net/response_text.h"

#include "codec/text_util.h"

#include <algorithm>

namespace tarnwick {
namespace {

std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    return line;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Gives the value of a header line whose name is `name` (any letter case);
// false when the line is another header.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value) {
    // The length test keeps the index in range, and the colon must directly follow the name, so
    // "Location-Id: 7" is not read as Location.
    if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name)) {
        return false;
    }
    value = TrimBlanks(line.substr(name.size() + 1));
    return true;
}

} // namespace

bool ReadHeaderLine(ResponseHead& head, std::string_view line) {
    line = TrimLineEnd(line);
    if (StartsWithNoCase(line, "HTTP/")) {
        head = ResponseHead{};
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view code = line.substr(space + 1);
            // "HTTP/1.1 404 Not Found" leaves "404"; without a second blank the whole rest is the
            // code.
            code = code.substr(0, code.find(' '));
            head.statusCode = std::string(code);
        }
        return false;
    }
    if (line.empty()) {
        if (StatusClass(head) == '1') {
            head = ResponseHead{};
            return false;
        }
        head.complete = true;
        return true;
    }
    std::string_view value;
    if (HeaderValue(line, "Location", value)) {
        // Only the first Location counts; one that is too long leaves the head without one.
        if (!head.locationSeen && value.size() <= kMaxLocationLength) {
            head.location = std::string(value);
        }
        head.locationSeen = true;
    } else if (HeaderValue(line, "Set-Cookie", value)) {
        head.setCookies.emplace_back(value);
    } else if (HeaderValue(line, "Content-Type", value)) {
        // Emptiness is the test here, so a first line with an empty value lets a later one count,
        // unlike Location with its flag.
        if (head.contentType.empty()) {
            head.contentType = std::string(value.substr(0, 128));
        }
    } else if (HeaderValue(line, "Retry-After", value)) {
        if (head.retryAfter.empty()) {
            head.retryAfter = std::string(value.substr(0, 64));
        }
    }
    return false;
}

char StatusClass(const ResponseHead& head) {
    return head.statusCode.empty() ? '\0' : head.statusCode.front();
}

void AppendBodyText(std::string& body, std::string_view received) {
    while (!received.empty()) {
        // Pieces are counted from the start of each call's bytes: 25000 bytes give 10239, 10239
        // and 4522. After a zero byte, text resumes at the next piece.
        const std::string_view piece = received.substr(0, kBodyPieceLength);
        received.remove_prefix(piece.size());
        body.append(piece.substr(0, piece.find('\0')));
    }
}

} // namespace tarnwick
