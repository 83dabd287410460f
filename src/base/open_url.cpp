#include "base/open_url.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/unicode.h"

namespace hv::base {
namespace {

// U+0000..U+001F and U+007F..U+009F. Ill-formed UTF-8 is refused as well: no well-behaved phone sends it.
bool has_control_or_bad_byte(std::string_view text) {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0 || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

bool host_has_white_space(std::string_view host) {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(host.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(host.data(), i, length, c);
    if (c < 0 || u_isUWhiteSpace(c)) return true;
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
