/*
 * Clips before decoding, so Qt never has to convert or lay out the full text.
 */
#include "app/window/shown_text.h"

#include "codec/text_util.h"
#include "platform/native_text.h"

namespace tarnwick {

QString ShownText(std::string_view bytes) {
    const std::string shown = ClipUtf8(bytes, kMaxShownBytes);
    return platform::QStringOfText(shown);
}

} // namespace tarnwick
