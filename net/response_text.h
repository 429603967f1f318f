// Pure text work of HttpRequest on the answer side: reading the response head
// line by line as libcurl hands it over, and taking body text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Longest Location value that is read; a longer one counts as absent.
inline constexpr std::size_t kMaxLocationLength = 10239;

// Body text is taken in pieces of at most this many bytes, each up to its
// first zero byte.
inline constexpr std::size_t kBodyPieceLength = 10239;

// What one response head says, gathered from its lines.
struct ResponseHead {
    std::string statusCode;              // the code of the last status line, as text
    std::string location;                // the first Location value, if not too long
    bool locationSeen = false;           // a Location line was read (later ones are ignored)
    std::vector<std::string> setCookies; // every Set-Cookie value, in order
    std::string retryAfter;              // the first Retry-After value, if any
    std::string contentType;             // the first Content-Type value, if any
    bool complete = false;               // the blank line after a final (not 1xx) status was seen
};

// Reads one header line, with or without its line end. A status line starts a
// new head (so an interim 1xx head leaves nothing behind); the blank line ends
// the head unless its status is 1xx. Returns head.complete.
bool ReadHeaderLine(ResponseHead& head, std::string_view line);

// The first character of the status code: '2' success, '3' redirect; 0 when
// there is none.
char StatusClass(const ResponseHead& head);

// Appends received body bytes: split into pieces of kBodyPieceLength, each
// taken up to its first zero byte. The answers are text; a zero byte ends what
// is taken of its piece.
void AppendBodyText(std::string& body, std::string_view received);

} // namespace tarnwick
