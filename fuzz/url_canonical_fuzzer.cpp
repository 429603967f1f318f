// One line of text through the canonical URL form and its lookup expressions. A
// canonical form is its own canonical form, field by field; it holds no blank, control
// or non-ASCII byte and no "%" that does not start a capital escape; and the
// expressions start with the URL's own, are distinct, at most 30, and each names the
// host or one of its dot-separated suffixes. The common-URL reading, where it takes a
// text, gives the same form field by field, into a form reused from input to input.
#include "fuzz_check.h"
#include "urlexpr/canonical_url.h"
#include "urlexpr/url_expressions.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tarnwick;

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void CheckEscaped(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        FUZZ_CHECK(byte > 0x20 && byte < 0x7F && byte != '#');
        if (byte == '%') {
            FUZZ_CHECK(i + 2 < text.size() && IsUpperHex(text[i + 1]) && IsUpperHex(text[i + 2]));
        }
    }
}

void CheckExpressions(const CanonicalUrl& url) {
    const std::vector<std::string> expressions = UrlExpressions(url);
    FUZZ_CHECK(!expressions.empty() && expressions.size() <= 30);
    FUZZ_CHECK(expressions.front() == url.Expression());
    std::vector<std::string> sorted = expressions;
    std::sort(sorted.begin(), sorted.end());
    FUZZ_CHECK(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    for (const std::string& expression : expressions) {
        const std::size_t slash = expression.find('/');
        FUZZ_CHECK(slash != std::string::npos);
        const std::string_view host = std::string_view(expression).substr(0, slash);
        FUZZ_CHECK(!host.empty() && url.host.ends_with(host));
        FUZZ_CHECK(host.size() == url.host.size() ||
                   url.host[url.host.size() - host.size() - 1] == '.');
        const std::string_view path = std::string_view(expression).substr(slash);
        FUZZ_CHECK(url.Expression().substr(url.host.size()).starts_with(path));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    const auto url = CanonicalizeUrl(text);
    static CanonicalUrl reused;
    if (CanonicalizeCommonUrl(text, reused)) {
        FUZZ_CHECK(url.has_value());
        FUZZ_CHECK(reused.scheme == url->scheme && reused.host == url->host &&
                   reused.path == url->path && reused.query == url->query &&
                   reused.hasQuery == url->hasQuery);
        FUZZ_CHECK(UrlExpressions(reused) == UrlExpressions(*url));
    }
    CanonicalUrl into;
    FUZZ_CHECK(CanonicalizeUrlInto(text, into) == url.has_value());
    if (!url) {
        return 0;
    }
    FUZZ_CHECK(into.Spec() == url->Spec());
    FUZZ_CHECK(!url->scheme.empty() && !url->host.empty() && url->path.starts_with('/'));
    FUZZ_CHECK(url->host.find_first_of("/?@") == std::string::npos);
    FUZZ_CHECK(url->hasQuery || url->query.empty());
    const std::string spec = url->Spec();
    CheckEscaped(spec);

    const auto again = CanonicalizeUrl(spec);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->Spec() == spec);
    FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host &&
               again->path == url->path && again->query == url->query &&
               again->hasQuery == url->hasQuery);

    CheckExpressions(*url);
    return 0;
}
