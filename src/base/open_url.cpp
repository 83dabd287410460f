/*
 * Screens a link before handing it to the platform opener. It trims the link, bounds its length
 * and rejects control characters and ill-formed UTF-8. It then demands an http or https prefix and
 * checks that the host part is non-empty and free of white space.
 */
#include "base/open_url.h"

#include <unicode/uchar.h>

#include "base/unicode.h"
#include "base/utf8.h"

namespace hv::base {
namespace {

// U+0000..U+001F and U+007F..U+009F. Ill-formed UTF-8 is refused as well: no well-behaved phone sends it.
bool has_control_or_bad_byte(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_char_at(text, i);
    // Both C0 and C1 ranges are refused, e.g. a tab (0x09) or U+0085.
    if (!c.well_formed || c.code_point <= 0x1F || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return true;
    i += c.length;
  }
  return false;
}

bool host_has_white_space(std::string_view host) {
  for (std::size_t i = 0; i < host.size();) {
    const Utf8Char c = utf8_char_at(host, i);
    if (!c.well_formed || u_isUWhiteSpace(static_cast<UChar32>(c.code_point))) return true;
    i += c.length;
  }
  return false;
}

}  // namespace

std::optional<std::string> checked_browser_url(std::string_view url) {
  const std::string_view trimmed = base::trim_white_space(url);
  if (trimmed.empty() || trimmed.size() > kMaxUrlBytes) return std::nullopt;
  if (has_control_or_bad_byte(trimmed)) return std::nullopt;

  std::string_view rest;
  if (trimmed.starts_with("https://")) {
    rest = trimmed.substr(8);
  } else if (trimmed.starts_with("http://")) {
    rest = trimmed.substr(7);
  } else {
    return std::nullopt;
  }
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host_has_white_space(host)) return std::nullopt;
  return std::string(trimmed);
}

void open_url_in_browser(std::string_view url, platform::UrlOpener& opener) {
  if (auto checked = checked_browser_url(url)) opener.open(*checked);
}

}  // namespace hv::base
