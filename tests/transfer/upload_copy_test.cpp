// The copy of a verified upload to another disk: made new under a name no one can tell, removed only while
// its name still holds it, by a failure, a quit or the next start after a kill.

#include "transfer/upload_copy.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "base/hex.h"
#include "support/eventually.h"
#include "support/failing_disk.h"
#include "support/temp_folder.h"
#include "transfer/copy_fixture.h"
#include "transfer/received_name.h"

namespace hv::transfer {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Whatever is at a name the copy might take (a hard link to another file, a file another user made, a link,
// dangling or not, a folder) is passed over and left as it is; the copy takes the next free name.
TEST_F(CopyToAnotherDisk, TakenNamesArePassedOverAndLeftAsTheyAre) {
  fs::create_directories(other);
  // Name i is made of the byte i, for i = 0, 1, ...
  std::uint8_t next = 0;
  const base::RandomFill fill = [&next](std::span<std::uint8_t> out) { std::ranges::fill(out, next++); };
  const auto name = [&](std::uint8_t i) {
    const std::array<std::uint8_t, 16> bytes = [i] {
      std::array<std::uint8_t, 16> b{};
      b.fill(i);
      return b;
    }();
    return other / (".halvorantis-" + base::to_hex(bytes) + ".part");
  };
  write_file(other / "unrelated.txt", "unrelated");
  fs::create_hard_link(other / "unrelated.txt", name(0));
  write_file(name(1), "theirs");
  ASSERT_EQ(::chown(name(1).c_str(), 65534, 65534), 0);
  fs::create_symlink(other / "nowhere", name(2));
  write_file(other / "linked.txt", "linked");
  fs::create_symlink(other / "linked.txt", name(3));
  fs::create_directory(name(4));

  auto stored = copy(fill);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(*stored, other / "photo.jpg");
  EXPECT_TRUE(read_file(*stored) == content);
  EXPECT_EQ(read_file(other / "unrelated.txt"), "unrelated");
  EXPECT_EQ(fs::hard_link_count(other / "unrelated.txt"), 2u);
  EXPECT_EQ(read_file(name(1)), "theirs");
  struct stat theirs {};
  ASSERT_EQ(::lstat(name(1).c_str(), &theirs), 0);
  EXPECT_EQ(theirs.st_uid, 65534u);
  EXPECT_EQ(fs::read_symlink(name(2)), other / "nowhere");
  EXPECT_EQ(fs::read_symlink(name(3)), other / "linked.txt");
  EXPECT_EQ(read_file(other / "linked.txt"), "linked");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(name(4))));
  EXPECT_EQ(names_in(other).size(), 8u);  // the five, the two files they point at, the stored file
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(names_in(records), std::vector<std::string>{});
}

// A copy that fails once made is taken back only while its name still holds it: a file someone put in its
// place meanwhile (before the copy took its final name, or after) stays. The partial file stays whole, the
// record goes.
TEST_F(CopyToAnotherDisk, AFailureRemovesOnlyTheFileItMade) {
  struct Case {
    const char* name;
    bool at_final_name;  // the folder's flush fails, once the copy has its final name
    bool replaced;       // someone put their file in its place meanwhile
  };
  const Case cases[] = {
      {"the copy's flush fails", false, false},
      {"the copy's flush fails, the copy replaced", false, true},
      {"the folder's flush fails", true, false},
      {"the folder's flush fails, the file replaced", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(other);
    fs::create_directories(other);
    const auto replace = [&](const fs::path& at) {
      if (!c.replaced) return;
      write_file(other / "theirs.tmp", "theirs");
      fs::rename(other / "theirs.tmp", at);
    };
    disk.before_sync = [&](const fs::path& path) -> std::optional<std::error_code> {
      if (c.at_final_name || path.parent_path() != other) return std::nullopt;
      replace(path);
      return platform::os_error(EIO);
    };
    disk.before_sync_folder = [&]() -> std::optional<std::error_code> {
      if (!c.at_final_name) return std::nullopt;
      replace(other / "photo.jpg");
      return platform::os_error(EIO);
    };
    auto stored = copy();
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), std::errc::io_error);
    const std::vector<std::string> left = names_in(other);
    if (c.replaced) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(read_file(other / left[0]), "theirs");
    } else {
      EXPECT_EQ(left, std::vector<std::string>{});
    }
    EXPECT_TRUE(read_file(part) == content);
    EXPECT_EQ(names_in(records), std::vector<std::string>{"x.part"});
  }
}

// A record names only a hidden copy: one that names another file of the user's, with its true identity (as
// someone who can write in the receive folder could plant), removes nothing but itself.
TEST_F(CopyToAnotherDisk, ARecordThatNamesAnythingButAHiddenCopyRemovesNothing) {
  fs::create_directories(other);
  fs::create_directories(records);
  const fs::path mine = other / "thesis.odt";
  write_file(mine, "mine");
  struct stat info {};
  ASSERT_EQ(::stat(mine.c_str(), &info), 0);
  write_file(records / "0123456789abcdef0123456789abcdef.copy",
             "halvorantis copy\n" + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + "\n" +
                 mine.string());
  remove_leftover_copies(disk, receive);
  EXPECT_EQ(read_file(mine), "mine");
  EXPECT_EQ(names_in(records), std::vector<std::string>{"x.part"});
}

// A copy in progress is recorded before its first byte, and a start meanwhile (another program's) leaves it
// alone. A quit removes it and its record, whether it stands in its bytes or in its record's flush (which a
// busy disk can hold for seconds), and no copy begins after.
TEST_F(CopyToAnotherDisk, AQuitRemovesTheCopiesInProgress) {
  enum class Stall { kRecordFlush, kBytes };
  for (const Stall stall : {Stall::kRecordFlush, Stall::kBytes}) {
    SCOPED_TRACE(stall == Stall::kBytes ? "in its bytes" : "in its record's flush");
    fs::remove_all(other);
    fs::create_directories(other);
    CopiesInProgress in_progress;
    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    std::vector<std::string> recorded_before_first_byte;
    std::atomic<bool> waiting{false};
    const auto wait_here = [&] {
      waiting = true;
      gate.wait();
    };
    disk.before_sync = [&](const fs::path& path) -> std::optional<std::error_code> {
      if (stall == Stall::kRecordFlush && path.parent_path() == records) wait_here();
      return std::nullopt;
    };
    std::atomic<int> calls{0};
    disk.before_copy = [&]() -> std::optional<std::error_code> {
      if (++calls == 1) {
        recorded_before_first_byte = names_in(records);
        if (stall == Stall::kBytes) wait_here();
      }
      return std::nullopt;
    };
    std::promise<std::expected<fs::path, std::error_code>> result;
    std::thread copying([&] {
      result.set_value(copy_verified_upload(disk, in_progress, part, other / "photo.jpg", receive));
    });
    bool opened = false;
    const auto open = [&] {
      if (!std::exchange(opened, true)) open_gate.set_value();
      if (copying.joinable()) copying.join();
    };
    const std::unique_ptr<void, std::function<void(void*)>> on_return(&opened, [&](void*) { open(); });
    ASSERT_TRUE(testing::eventually([&] { return waiting.load(); }));
    const fs::path copy_in_progress = hidden_copy_in(other);
    ASSERT_FALSE(copy_in_progress.empty());

    remove_leftover_copies(disk, receive);
    EXPECT_TRUE(fs::exists(copy_in_progress));
    EXPECT_EQ(names_in(records).size(), 2u);  // the partial file and the copy's record

    in_progress.remove_all(disk);
    EXPECT_EQ(names_in(other), std::vector<std::string>{});
    EXPECT_EQ(names_in(records), std::vector<std::string>{"x.part"});
    open();
    const auto copied = result.get_future().get();
    ASSERT_FALSE(copied.has_value());  // before its bytes, refused; after, its move finds nothing to move
    EXPECT_EQ(copied.error(), stall == Stall::kRecordFlush ? std::errc::operation_canceled
                                                           : std::errc::no_such_file_or_directory);
    EXPECT_EQ(names_in(other), std::vector<std::string>{});
    EXPECT_EQ(names_in(records), std::vector<std::string>{"x.part"});
    EXPECT_TRUE(read_file(part) == content);
    if (stall == Stall::kBytes) {
      EXPECT_EQ(recorded_before_first_byte.size(), 2u);
    }

    disk.before_copy = testing::FailingDisk::Hook{};
    disk.before_sync = testing::FailingDisk::PathHook{};
    auto after = copy_verified_upload(disk, in_progress, part, other / "photo.jpg", receive);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), std::errc::operation_canceled);
    EXPECT_EQ(names_in(other), std::vector<std::string>{});
    EXPECT_EQ(names_in(records), std::vector<std::string>{"x.part"});
  }
}

}  // namespace
}  // namespace hv::transfer
