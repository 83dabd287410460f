/*
 * Checks that open_curl_library fails with a message that names the library file and the cause,
 * both for a file that cannot be loaded and for a library lacking the curl entry point.
 */
#include "google_auth/curl_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hv::google_auth {
namespace {

using ::testing::HasSubstr;

TEST(CurlLibrary, ALibraryThatCannotServeSaysWhichAndWhy) {
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"libhv-no-such-curl.so.4", "libhv-no-such-curl.so.4"},  // not installed
      {"libm.so.6", "libm.so.6 has no curl_global_init"},      // some other library
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto library = open_curl_library(c.file);
    ASSERT_FALSE(library.has_value());
    EXPECT_THAT(library.error(), HasSubstr("cannot load libcurl: "));
    EXPECT_THAT(library.error(), HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace hv::google_auth
