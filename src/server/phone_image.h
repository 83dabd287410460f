#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard.h"

namespace hv::server {

// Standard Base64 to bytes; none when the text is not Base64.
std::optional<std::string> decode_base64(std::string_view text);

// Decodes the phone's Base64 picture, puts it on the clipboard and answers the preview; when the text or
// the picture's header cannot be read (see picture/picture.h), or the header declares more than the
// picture limits, the given text comes back unchanged.
// Blocking.
std::string put_phone_image_on_clipboard(platform::Clipboard& clipboard, std::string_view base64);

}  // namespace hv::server
