// HostNameToAscii over ICU's UTS #46 implementation (libicuuc).
#include "urlexpr/idna.h"

#include <climits>
#include <cstdint>
#include <string>
#include <unicode/uidna.h>

namespace tarnwick {
namespace {

// Browsers (the WHATWG URL standard) run UTS #46 with CheckBidi and
// CheckJoiners on, transitional processing off, and neither the STD3 ASCII
// rules nor DNS length checks; the options below are the same.
constexpr std::uint32_t kOptions = UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                                   UIDNA_CHECK_CONTEXTJ;

// The errors browsers ignore, because the name still has one well-defined
// ASCII form: empty labels (the caller joins runs of dots), labels or names
// longer than DNS allows, and hyphens where IDNA2008 forbids them ("-a-",
// "ab--c"). Every other error (a disallowed code point, a leading combining
// mark, broken punycode, a bidirectional or joiner violation) leaves the label
// unconverted in ICU's output, so the name is refused.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One converter for the process, built on first use (a thread-safe static) and
// never closed: ICU's UTS #46 object is immutable and may be shared by threads,
// and leaving it open keeps it valid for a worker still converting at exit.
const UIDNA* Converter() {
    static const UIDNA* const converter = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* opened = uidna_openUTS46(kOptions, &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return converter;
}

} // namespace

std::optional<std::string> HostNameToAscii(std::string_view utf8Name) {
    const UIDNA* const converter = Converter();
    if (converter == nullptr || utf8Name.size() > INT_MAX / 4) {
        return std::nullopt;
    }
    // Mapping may lengthen a name (one code point can map to several, and each
    // label gains "xn--"); a first guess is widened once if ICU asks for more.
    std::string out(utf8Name.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(
            converter, utf8Name.data(), static_cast<int32_t>(utf8Name.size()), out.data(),
            static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || length < 0) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

} // namespace tarnwick
