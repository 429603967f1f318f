// Which rows the filter above the URL list lets through: by the status a row shows,
// and by text the URL holds.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The filter above the list.
enum class RowFilter { All, Threats, CheckFailed, Good, NotChecked };

// True when a row that shows `status` passes `filter`. "Not checked" takes rows
// with no verdict yet: no status, or "checking..." while their batch is out.
bool StatusPassesFilter(RowFilter filter, const std::string& status);

// True when `needle` occurs in `haystack`, ASCII letters matching in either case;
// an empty needle occurs everywhere.
bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle);

} // namespace tarnwick
