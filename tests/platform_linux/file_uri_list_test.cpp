/*
 * Checks the conversion between local paths and clipboard text in two forms: a plain uri-list, and
 * the GNOME copied-files form, which puts a copy or cut line before the URIs. Reading
 * percent-decodes each URI and keeps only file URIs with an empty host or localhost.
 */
#include "platform_linux/file_uri_list.h"

#include <gtest/gtest.h>

namespace hv::platform {
namespace {

TEST(ReadCopiedFiles, OnlyLocalFileUrisAreTaken) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> uri_list;
    std::vector<std::string> gnome;
  };
  // The uri-list reader skips # comments, the verb line and CRLF endings. The GNOME reader gives
  // nothing unless the first line is copy or cut.
  const Case cases[] = {
      {"a uri-list with a comment, CRLF and escapes",
       "# copied\r\nfile:///tmp/a%20b%25c%23d\r\nfile://localhost/tmp/%E1%BA%A3nh\r\n",
       {"/tmp/a b%c#d", "/tmp/ảnh"},
       {}},
      {"a copy", "copy\nfile:///tmp/x\nfile:///tmp/y", {"/tmp/x", "/tmp/y"}, {"/tmp/x", "/tmp/y"}},
      {"a cut", "cut\nfile:///tmp/x\n", {"/tmp/x"}, {"/tmp/x"}},
      {"other hosts, other schemes, relative and broken URIs",
       "copy\nfile://server/share/x\nhttp://example.invalid/x\nfile:relative\nfile:///bad%zz\n\n",
       {},
       {}},
      {"no verb", "file:///tmp/x", {"/tmp/x"}, {}},
      {"empty", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_uri_list(c.text), c.uri_list);
    EXPECT_EQ(read_gnome_copied_files(c.text), c.gnome);
  }
}

TEST(WriteCopiedFiles, ReadBackAsGiven) {
  const std::vector<std::filesystem::path> paths{"/nonexistent/a b%c#d", "/nonexistent/ảnh chụp"};
  // Space, percent and hash are escaped, and non-ASCII paths are percent-encoded byte by byte.
  // Each URI ends with CRLF.
  EXPECT_EQ(write_uri_list(paths),
            "file:///nonexistent/a%20b%25c%23d\r\nfile:///nonexistent/%E1%BA%A3nh%20ch%E1%BB%A5p\r\n");
  const std::vector<std::string> texts{"/nonexistent/a b%c#d", "/nonexistent/ảnh chụp"};
  EXPECT_EQ(read_uri_list(write_uri_list(paths)), texts);
  EXPECT_EQ(read_gnome_copied_files(write_gnome_copied_files(paths)), texts);
}

}  // namespace
}  // namespace hv::platform
