// The label with the maker's web address in the window's bottom row.
#pragma once

#include <string>

class QLabel;

namespace tarnwick {

// UI thread: shows `website` in capitals, centred, in blue, with a pointing hand,
// in a font small enough (down to 5 points) for the whole address to fit the
// label's width; the template's label is narrow for a long address, and cutting
// off both ends would leave it unreadable.
void ShowWebsite(QLabel* label, const std::string& website);

} // namespace tarnwick
