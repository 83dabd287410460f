#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/working_set.h"
#include "platform_linux/linux_host_info.h"
#include "platform_linux/linux_network_adapters.h"
#include "platform_linux/linux_private_files.h"
#include "platform_linux/linux_single_instance.h"
#include "support/missing_facility.h"
#include "support/temp_folder.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;

TEST(LinuxHostInfo, ReportsTheKernelNodeName) {
  utsname uts{};
  ASSERT_EQ(uname(&uts), 0);
  EXPECT_EQ(LinuxHostInfo().host_name(), std::string(uts.nodename));
}

TEST(LinuxNetworkAdapters, ListsLoopbackByInterfaceName) {
  auto adapters = LinuxNetworkAdapters().adapters();
  ASSERT_TRUE(adapters.has_value());
  auto lo = std::find_if(adapters->begin(), adapters->end(), [](const auto& a) { return a.id == "lo"; });
  ASSERT_NE(lo, adapters->end());
  EXPECT_EQ(lo->friendly_name, "lo");
  const auto at = std::find(lo->ipv4.begin(), lo->ipv4.end(), Ipv4Octets{127, 0, 0, 1});
  ASSERT_NE(at, lo->ipv4.end());
  EXPECT_TRUE(lo->loopback);
  ASSERT_EQ(lo->ipv4_prefix.size(), lo->ipv4.size());
  EXPECT_EQ(lo->ipv4_prefix[static_cast<std::size_t>(at - lo->ipv4.begin())], 8);  // 127.0.0.1/8
  // Each interface appears once, however many addresses it has.
  for (const auto& a : *adapters) {
    EXPECT_EQ(std::count_if(adapters->begin(), adapters->end(), [&](const auto& b) { return b.id == a.id; }),
              1);
  }
}

TEST(LinuxNetworkAdapters, DefaultRoutesNameListedAdapters) {
  LinuxNetworkAdapters system;
  auto adapters = system.adapters();
  ASSERT_TRUE(adapters.has_value());
  for (const auto& name : system.default_route_interfaces()) {
    EXPECT_NE(std::find_if(adapters->begin(), adapters->end(), [&](const auto& a) { return a.id == name; }),
              adapters->end())
        << name;
  }
}

// Constant data of the test's own, in a read-only segment of the program: 256 KiB the trim may let go.
constexpr std::size_t kTableWords = 64 * 1024;
constexpr auto kTable = [] {
  std::array<std::uint32_t, kTableWords> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint32_t>(i * 2654435761u);
  return t;
}();
const std::array<std::uint32_t, kTableWords>& constant_table() {
  const auto* p = &kTable;
  asm volatile("" : "+r"(p));  // read from memory, not folded away
  return *p;
}

// The file pages this process has mapped now, in KiB (/proc/self/status).
long file_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssFile:")) return std::stol(line.substr(8));
  }
  ADD_FAILURE() << "no RssFile line";
  return 0;
}

TEST(WorkingSet, TrimLetsGoOfConstantPagesAndKeepsWhatWasWritten) {
  const auto& table = constant_table();
  std::uint64_t sum = 0;
  for (std::uint32_t word : table) sum += word;
  const long before = file_resident_kib();
  std::vector<std::string> written;
  for (int i = 0; i < 1000; ++i) written.push_back(std::string(100 + i, static_cast<char>('a' + i % 26)));

  trim_working_set();

  EXPECT_LT(file_resident_kib(), before);
  // Read again from the file, as it was; what the program wrote is still there; code still runs.
  std::uint64_t again = 0;
  for (std::uint32_t word : constant_table()) again += word;
  EXPECT_EQ(again, sum);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(written[static_cast<std::size_t>(i)], std::string(100 + i, static_cast<char>('a' + i % 26)));
  }
  std::ostringstream text;
  text << "trimmed " << written.size();
  EXPECT_EQ(text.str(), "trimmed 1000");
  trim_working_set();  // twice in a row is fine
  EXPECT_EQ(std::to_string(again), std::to_string(sum));
}

class LinuxPrivateFilesTest : public ::testing::Test {
 protected:
  static unsigned mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  hv::testing::TempFolder temp_;
  const fs::path root_ = temp_.path();
  LinuxPrivateFiles files_;
};

TEST_F(LinuxPrivateFilesTest, CreatesOwnerOnlyFoldersWithParents) {
  ::mode_t old = ::umask(0);  // a permissive umask must not widen what is created
  auto made = files_.create_folder(root_ / "a" / "b");
  ::umask(old);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(root_ / "a" / "b"), 0700u);
  EXPECT_TRUE(files_.create_folder(root_ / "a" / "b").has_value());  // already there
}

TEST_F(LinuxPrivateFilesTest, ReplacesTargetWithOwnerOnlyFile) {
  const fs::path target = root_ / "secret";
  { std::ofstream(target) << "old contents, longer than the new"; }
  fs::permissions(target, fs::perms(0644));

  ::mode_t old = ::umask(0);
  auto written = files_.replace_file(target, root_ / "secret.tmp", bytes("new"));
  ::umask(old);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(root_ / "secret.tmp"));
}

TEST_F(LinuxPrivateFilesTest, FailuresLeaveTargetAndForeignFilesAlone) {
  const fs::path target = root_ / "secret";
  { std::ofstream(target) << "kept"; }

  // A temporary name that is already taken is not written through, nor removed.
  { std::ofstream(root_ / "taken.tmp") << "someone else's"; }
  auto taken = files_.replace_file(target, root_ / "taken.tmp", bytes("new"));
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(read(root_ / "taken.tmp"), "someone else's");

  // A regular file where the folder should be (permission bits do not stop root).
  { std::ofstream(root_ / "plain") << "x"; }
  auto not_dir =
      files_.replace_file(root_ / "plain" / "secret", root_ / "plain" / "secret.tmp", bytes("new"));
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error(), "Not a directory");
  EXPECT_FALSE(files_.create_folder(root_ / "plain" / "sub").has_value());

  // The rename fails (the target is a non-empty folder): the temporary file goes away.
  fs::create_directories(root_ / "dir" / "inner");
  EXPECT_FALSE(files_.replace_file(root_ / "dir", root_ / "dir.tmp", bytes("new")).has_value());
  EXPECT_FALSE(fs::exists(root_ / "dir.tmp"));
  EXPECT_EQ(read(target), "kept");
}

// Only the group's and others' write bits go, from a folder of this user; a link and another user's folder
// keep every bit, and so does what the link names.
TEST_F(LinuxPrivateFilesTest, ClosingAFolderTakesOnlyOthersWriteBitsAndOnlyFromItsOwnersFolder) {
  using Found = FolderClosing::Found;
  struct Case {
    unsigned mode;
    unsigned left;
    Found found;
  };
  const Case cases[] = {
      {0777, 0755, Found::closed_now},     {02775, 02755, Found::closed_now},
      {01777, 01755, Found::closed_now},   {0775, 0755, Found::closed_now},
      {0722, 0700, Found::closed_now},     {0750, 0750, Found::closed_already},
      {0755, 0755, Found::closed_already}, {0700, 0700, Found::closed_already},
  };
  for (const Case& c : cases) {
    const fs::path folder = root_ / ("mode-" + std::to_string(c.mode));
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    auto closed = files_.close_to_others(folder);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(closed->found, c.found) << std::oct << c.mode;
    EXPECT_EQ(closed->mode_before, c.mode) << std::oct << c.mode;
    EXPECT_EQ(closed->mode_after, c.left) << std::oct << c.mode;
    EXPECT_EQ(mode_of(folder), c.left) << std::oct << c.mode;
  }

  const fs::path shared = root_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_directory_symlink(shared, root_ / "link");
  auto linked = files_.close_to_others(root_ / "link");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->found, Found::a_link);
  EXPECT_EQ(mode_of(shared), 01777u);

  const fs::path theirs = root_ / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  if (::chown(theirs.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) != 0)
    HV_MISSING_FACILITY("a folder of another user: chown needs root");
  auto foreign = files_.close_to_others(theirs);
  ASSERT_TRUE(foreign) << foreign.error();
  EXPECT_EQ(foreign->found, Found::anothers);
  EXPECT_EQ(mode_of(theirs), 0777u);

  EXPECT_FALSE(files_.close_to_others(root_ / "missing"));
}

TEST(SingleInstance, SecondCopyAsksTheFirstToShowItsMainWindow) {
  const auto folder = std::filesystem::temp_directory_path() / ("hv-instance-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const InstancePaths paths = instance_paths(std::nullopt, folder);
  EXPECT_EQ(paths.socket, folder / "halvorantis.sock");
  EXPECT_EQ(instance_paths(std::filesystem::path("relative"), folder).lock_file, folder / "halvorantis.lock");

  // The first copy's socket, read by hand.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, paths.socket.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  LinuxSingleInstance first(paths);
  LinuxSingleInstance second(paths);
  EXPECT_TRUE(first.ensure_single_instance());
  EXPECT_FALSE(second.ensure_single_instance());
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  char buffer[64] = {};
  ssize_t n = ::recv(accepted, buffer, sizeof(buffer), MSG_WAITALL);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
            "{\"host\":\"show-main\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(paths.lock_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(accepted);
  ::close(listener);
  std::filesystem::remove_all(folder);
}

// One copy per data folder, whatever its runtime folder, and one per runtime folder, whatever its data
// folder: a copy with a runtime folder of its own would otherwise save into, and tidy, the first one's data.
TEST(SingleInstance, OneCopyPerDataFolderAndOnePerRuntimeFolder) {
  hv::testing::TempFolder root;
  for (const char* sub : {"data", "other-data", "run-1", "run-2"}) fs::create_directory(root.path() / sub);
  const InstancePaths first_paths = instance_paths(root.path() / "run-1", root.path() / "data");
  EXPECT_EQ(first_paths.lock_file, root.path() / "run-1" / "halvorantis.lock");
  EXPECT_EQ(first_paths.data_lock, root.path() / "data" / "halvorantis.lock");
  LinuxSingleInstance first(first_paths);
  ASSERT_TRUE(first.ensure_single_instance());
  struct stat st {};
  ASSERT_EQ(::stat(first_paths.data_lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  LinuxSingleInstance same_data(instance_paths(root.path() / "run-2", root.path() / "data"));
  EXPECT_FALSE(same_data.ensure_single_instance());
  LinuxSingleInstance same_runtime(instance_paths(root.path() / "run-1", root.path() / "other-data"));
  EXPECT_FALSE(same_runtime.ensure_single_instance());
  LinuxSingleInstance neither(instance_paths(root.path() / "run-2", root.path() / "other-data"));
  EXPECT_TRUE(neither.ensure_single_instance());
}

}  // namespace
}  // namespace hv::platform
