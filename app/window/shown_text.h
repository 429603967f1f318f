// Texts of the shared state as the window shows them: cut short before Qt sees
// them, since a label or a view lays a text out whole only to elide it, and a
// 20 MB URL froze the window for half a minute that way.
#pragma once

#include <QString>
#include <cstddef>
#include <string_view>

namespace tarnwick {

// Enough for any column, pane or box to fill its width (about 2,000 characters).
inline constexpr std::size_t kMaxShownBytes = 2000;

// `bytes` as the window shows them: cut to kMaxShownBytes on a UTF-8 boundary, with
// "…" after the cut, then decoded as the rest of the window decodes its texts.
QString ShownText(std::string_view bytes);

} // namespace tarnwick
