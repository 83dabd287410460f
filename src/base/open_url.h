#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url_opener.h"

namespace hv::base {

// Longest address we open, in UTF-8 bytes.
inline constexpr std::size_t kMaxUrlBytes = 2048;

// The trimmed address when a link may be opened: 1 to 2048 bytes, no control characters, a lower-case
// "http://" or "https://" and a host that is neither empty nor holds white space. Anything else (a file
// path, a custom scheme) is refused, so a phone can only ever open a web page.
std::optional<std::string> checked_browser_url(std::string_view url);

// Opens the link after the checks above; a refused link is ignored without a report. Blocking.
void open_url_in_browser(std::string_view url, platform::UrlOpener& opener);

}  // namespace hv::base
