/*
 * Decides whether a row stays in the list, by the look LookOfStatus gives its status and by a
 * substring search that folds ASCII case. The two tests share no state and can be called in either
 * order.
 */
#include "app/window/row_filter.h"

#include "app/window/verdict_colours.h"

#include <algorithm>

namespace tarnwick {
namespace {

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool StatusPassesFilter(RowFilter filter, const std::string& status) {
    switch (filter) {
    case RowFilter::All:
        return true;
    case RowFilter::Threats:
        return LookOfStatus(status) == StatusLook::Threat;
    case RowFilter::CheckFailed:
        return LookOfStatus(status) == StatusLook::Failed;
    case RowFilter::Good:
        return status == "good";
    case RowFilter::NotChecked:
        return status.empty() || LookOfStatus(status) == StatusLook::Checking;
    }
    // Reached only by a value outside the enumerators, which then hides no row.
    return true;
}

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    // Bytes outside A-Z are compared as they are, so accented letters must match exactly.
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
    return it != haystack.end();
}

} // namespace tarnwick
