#include "app/window/shown_text.h"

#include "codec/text_util.h"

namespace tarnwick {

QString ShownText(std::string_view bytes) {
    const std::string shown = ClipUtf8(bytes, kMaxShownBytes);
    return QString::fromLocal8Bit(shown.data(), static_cast<qsizetype>(shown.size()));
}

} // namespace tarnwick
