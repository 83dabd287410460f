#include "base/open_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::base {
namespace {

struct RecordingOpener final : platform::UrlOpener {
  void open(std::string_view url) override { opened.emplace_back(url); }
  std::vector<std::string> opened;
};

TEST(OpenUrlInBrowser, ChecksTable) {
  const std::string long_path = "https://a.b/" + std::string(kMaxUrlBytes - 12, 'x');
  struct Case {
    std::string url;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"https://example.com/a b?c#d", "https://example.com/a b?c#d"},  // a space after the host is fine
      {"  http://example.com \n", "http://example.com"},
      {"http://ví-dụ.vn", "http://ví-dụ.vn"},
      {long_path, long_path},                         // exactly 2048 bytes
      {long_path + "x", std::nullopt},                // 2049 bytes
      {"HTTPS://example.com", std::nullopt},          // the scheme must be lower case
      {"https://", std::nullopt},                     // empty host
      {"https:///path", std::nullopt},                // empty host before the path
      {"https://exa mple.com/", std::nullopt},        // white space in the host
      {"https://exa\u00a0mple.com/", std::nullopt},   // also Unicode white space
      {"https://example.com/\x01", std::nullopt},     // control character
      {"https://example.com/\u0085x", std::nullopt},  // C1 control character
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"myapp://open", std::nullopt},
      {"   ", std::nullopt},
      {"https://bad\xff.com", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    open_url_in_browser(c.url, opener);
    if (c.opened) {
      ASSERT_EQ(opener.opened.size(), 1u) << c.url;
      EXPECT_EQ(opener.opened[0], *c.opened);
    } else {
      EXPECT_TRUE(opener.opened.empty()) << c.url;
    }
  }
}

}  // namespace
}  // namespace hv::base
