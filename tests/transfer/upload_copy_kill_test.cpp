// What a kill leaves of a copy to another disk, and the next start. A process of its own is killed, which
// the ThreadSanitizer tree does not run (a forked child of a process with threads may not run there).

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "transfer/copy_fixture.h"
#include "transfer/upload_copy.h"

namespace hv::transfer {
namespace {

using testing::read_file;
using testing::write_file;

// A kill half-way through a copy leaves it and its record; the next start removes the copy only while its
// name holds the file recorded, and keeps the record while the copy's folder cannot be reached (a disk not
// plugged in) for a start after.
TEST_F(CopyToAnotherDisk, WhatAKillLeftIsRemovedAtTheNextStartOnlyWhileItIsTheFileRecorded) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& copy)> meanwhile;
    std::vector<std::string> left;  // in the copy's folder, after the start
    std::size_t records_left;
  };
  const Case cases[] = {
      {"as it was left", [](const fs::path&) {}, {}, 0},
      {"another file in its place",
       [&](const fs::path& at) {
         write_file(other / "theirs.tmp", "theirs");
         fs::rename(other / "theirs.tmp", at);
       },
       {"theirs"},
       0},
      {"moved on by a person",
       [&](const fs::path& at) { fs::rename(at, other / "kept.bin"); },
       {"kept.bin"},
       0},
      {"its disk not there", [&](const fs::path&) { fs::rename(other, folder.path() / "unplugged"); }, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(other);
    fs::remove_all(folder.path() / "unplugged");
    fs::create_directories(other);
    // The child copies half of the file, then is gone at once, as a kill would leave it.
    disk.most_per_copy = content.size() / 2;
    int calls = 0;
    disk.before_copy = [&calls]() -> std::optional<std::error_code> {
      if (++calls == 2) std::_Exit(0);
      return std::nullopt;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)copy();
      std::_Exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const fs::path left_copy = hidden_copy_in(other);
    ASSERT_FALSE(left_copy.empty());
    EXPECT_EQ(fs::file_size(left_copy), content.size() / 2);
    ASSERT_EQ(names_in(records).size(), 2u);

    c.meanwhile(left_copy);
    remove_leftover_copies(disk, receive);
    std::vector<std::string> left;
    for (const std::string& name : names_in(other))
      left.push_back(name == left_copy.filename() ? read_file(other / name) : name);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(names_in(records).size(), 1 + c.records_left);
    EXPECT_TRUE(read_file(part) == content);
    if (c.records_left > 0) {
      // The disk is back: the next start removes the copy and its record.
      fs::rename(folder.path() / "unplugged", other);
      remove_leftover_copies(disk, receive);
      EXPECT_EQ(names_in(other), std::vector<std::string>{});
      EXPECT_EQ(names_in(records), std::vector<std::string>{"x.part"});
    }
  }
}

}  // namespace
}  // namespace hv::transfer
