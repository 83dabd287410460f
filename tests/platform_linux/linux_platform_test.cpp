#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/working_set.h"
#include "platform_linux/linux_host_info.h"
#include "platform_linux/linux_network_adapters.h"
#include "platform_linux/linux_private_files.h"
#include "platform_linux/linux_single_instance.h"
#include "support/local_socket.h"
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

// After the closing, whether anyone besides the folder's owner, this user and root may still write in it or
// move it away, and through which folder: the folder itself (a sticky bit is no help there), or a folder on
// its way, through links too, that others may write in (unless sticky) or that another user owns.
TEST_F(LinuxPrivateFilesTest, AFolderOthersMayWriteInOrMoveAwayIsNamedWithTheFolderThatLetsThem) {
  using Cause = OpenFolder::Cause;
  if (::geteuid() != 0) HV_MISSING_FACILITY("folders of another user: chown needs root");
  const auto folder_at = [this](const std::string& name, unsigned mode, uid_t owner = 0) {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    EXPECT_EQ(::chown(folder.c_str(), owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    return folder;
  };
  struct Case {
    const char* name;
    std::function<fs::path()> stage;  // answers the data folder's path
    std::optional<std::string> open;  // relative to the root, with its mode and cause
    unsigned mode;
    Cause cause;
  };
  const Case cases[] = {
      {"own folder, 0775, closed", [&] { return folder_at("own", 0775); }, std::nullopt, 0, Cause::writable},
      {"link to 0777",
       [&] {
         folder_at("shared", 0777);
         fs::create_directory_symlink(root_ / "shared", root_ / "link");
         return root_ / "link";
       },
       "shared", 0777, Cause::writable},
      {"link to 1777",
       [&] {
         folder_at("sticky", 01777);
         fs::create_directory_symlink(root_ / "sticky", root_ / "link");
         return root_ / "link";
       },
       "sticky", 01777, Cause::writable},
      {"link to a group-writable folder",
       [&] {
         folder_at("group", 02775);
         fs::create_directory_symlink("group", root_ / "link");
         return root_ / "link";
       },
       "group", 02775, Cause::writable},
      {"another user's 0755", [&] { return folder_at("theirs", 0755, 4242); }, std::nullopt, 0,
       Cause::writable},
      {"another user's 0755 in their own folder",
       [&] {
         folder_at("home-4242", 0755, 4242);
         return folder_at("home-4242/data", 0755, 4242);
       },
       std::nullopt, 0, Cause::writable},
      {"in a folder others may write in",
       [&] {
         folder_at("open", 0777);
         return folder_at("open/data", 0700);
       },
       "open", 0777, Cause::writable},
      {"in a sticky folder of root",
       [&] {
         folder_at("tmp", 01777);
         return folder_at("tmp/data", 0700);
       },
       std::nullopt, 0, Cause::writable},
      {"in a sticky folder of another user",
       [&] {
         folder_at("their-tmp", 01777, 4242);
         return folder_at("their-tmp/data", 0700);
       },
       "their-tmp", 01777, Cause::owner},
      {"in another user's folder",
       [&] {
         folder_at("their-home", 0755, 4242);
         return folder_at("their-home/data", 0700);
       },
       "their-home", 0755, Cause::owner},
      {"a link in a folder others may write in",
       [&] {
         folder_at("safe", 0700);
         folder_at("open", 0777);
         fs::create_directory_symlink(root_ / "safe", root_ / "open" / "link");
         return root_ / "open" / "link";
       },
       "open", 0777, Cause::writable},
      {"reached through the .. of a folder others may write in, which they cannot change",
       [&] {
         folder_at("open", 0777);
         folder_at("safe", 0700);
         return root_ / "open" / ".." / "safe";
       },
       std::nullopt, 0, Cause::writable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    const fs::path data = c.stage();
    auto closed = files_.close_to_others(data);
    ASSERT_TRUE(closed) << closed.error();
    ASSERT_EQ(closed->open.has_value(), c.open.has_value());
    if (!c.open) continue;
    EXPECT_EQ(closed->open->folder, root_ / *c.open);
    EXPECT_EQ(closed->open->mode, c.mode) << std::oct << closed->open->mode;
    EXPECT_EQ(closed->open->cause, c.cause);
  }
}

TEST(SingleInstance, SecondCopyAsksTheFirstToShowItsMainWindow) {
  const auto folder = std::filesystem::temp_directory_path() / ("hv-instance-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const InstancePaths paths = instance_paths(std::nullopt, folder);
  EXPECT_EQ(paths.socket, folder / "halvorantis.sock");
  EXPECT_EQ(instance_paths(std::filesystem::path("relative"), folder).lock_file, folder / "halvorantis.lock");

  // The first copy's socket, read by hand.
  int listener = hv::testing::bind_local_socket(paths.socket);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  LinuxSingleInstance first(paths);
  LinuxSingleInstance second(paths);
  EXPECT_EQ(first.ensure_single_instance().outcome, InstanceCheck::Outcome::only_copy);
  EXPECT_EQ(second.ensure_single_instance().outcome, InstanceCheck::Outcome::another_copy);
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
  ASSERT_EQ(first.ensure_single_instance().outcome, InstanceCheck::Outcome::only_copy);
  struct stat st {};
  ASSERT_EQ(::stat(first_paths.data_lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  LinuxSingleInstance same_data(instance_paths(root.path() / "run-2", root.path() / "data"));
  EXPECT_EQ(same_data.ensure_single_instance().outcome, InstanceCheck::Outcome::another_copy);
  LinuxSingleInstance same_runtime(instance_paths(root.path() / "run-1", root.path() / "other-data"));
  EXPECT_EQ(same_runtime.ensure_single_instance().outcome, InstanceCheck::Outcome::another_copy);
  LinuxSingleInstance neither(instance_paths(root.path() / "run-2", root.path() / "other-data"));
  EXPECT_EQ(neither.ensure_single_instance().outcome, InstanceCheck::Outcome::only_copy);
}

std::string expected_problem(const fs::path& lock, const std::string& found,
                             const std::string& remedy = "remove what stands there") {
  return "Halvorantis cannot take its lock " + lock.string() + ": " + found + ". It does not start; " +
         remedy + " and start it again";
}

// Whatever stands in place of either lock file, the copy does not start and says what and where; it holds
// neither lock then, so the next copy, the cause removed, starts.
TEST(SingleInstance, WhatStandsInPlaceOfALockIsSaidAndTheCopyDoesNotStart) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock, const fs::path& root)> stage;
    std::function<std::string(const fs::path& root)> found;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
       [](const fs::path&) { return std::string("a folder stands there"); }},
      {"a socket",
       [](const fs::path& lock, const fs::path&) {
         const int fd = hv::testing::bind_local_socket(lock);
         ASSERT_GE(fd, 0);
         ::close(fd);
       },
       [](const fs::path&) { return std::string("a socket stands there"); }},
      {"a named pipe",
       [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       [](const fs::path&) { return std::string("a named pipe stands there"); }},
      {"a link to a file",
       [](const fs::path& lock, const fs::path& root) {
         hv::testing::write_file(root / "elsewhere", "x");
         fs::create_symlink(root / "elsewhere", lock);
       },
       [](const fs::path& root) {
         return "a symbolic link to \"" + (root / "elsewhere").string() + "\" stands there";
       }},
      {"a dangling link",
       [](const fs::path& lock, const fs::path& root) { fs::create_symlink(root / "gone", lock); },
       [](const fs::path& root) {
         return "a symbolic link to \"" + (root / "gone").string() + "\" stands there, which names nothing";
       }},
  };
  for (const Case& c : cases) {
    for (const bool data_lock : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (data_lock ? " at the data folder's lock" : " at the runtime lock"));
      hv::testing::TempFolder root;
      for (const char* sub : {"data", "run"}) fs::create_directory(root.path() / sub);
      const InstancePaths paths = instance_paths(root.path() / "run", root.path() / "data");
      const fs::path lock = data_lock ? paths.data_lock : paths.lock_file;
      c.stage(lock, root.path());
      LinuxSingleInstance copy(paths);
      const InstanceCheck check = copy.ensure_single_instance();
      EXPECT_EQ(check.outcome, InstanceCheck::Outcome::no_lock);
      EXPECT_EQ(check.problem, expected_problem(lock, c.found(root.path())));
      fs::remove(lock);
      LinuxSingleInstance next(paths);
      EXPECT_EQ(next.ensure_single_instance().outcome, InstanceCheck::Outcome::only_copy);
    }
  }
}

// Runs `body` in a child process as user and group 4242, and answers what it wrote; nothing without root.
std::optional<std::string> as_another_user(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return std::nullopt;
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(3);
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// What a copy of user 4242 answers, as text: the outcome's number, then the problem or the warnings.
std::string check_text(const InstancePaths& paths) {
  LinuxSingleInstance copy(paths);
  const InstanceCheck check = copy.ensure_single_instance();
  std::string text = std::to_string(static_cast<int>(check.outcome)) + " " + check.problem;
  for (const std::string& warning : check.warnings) text += warning;
  return text;
}

// A lock file left by a start as root, in the user's own data folder that takes writes, is no folder that
// takes no writes: the copy does not start, and says whose file stands there. A data folder that takes no
// writes needs no lock; a runtime folder that takes none cannot hold the socket either.
TEST(SingleInstance, ARootLockFileInAWritableFolderStopsTheStartAndOnlyAFolderWithoutWritesNeedsNoLock) {
  hv::testing::TempFolder root;
  for (const char* sub : {"data", "run", "read-only"}) {
    fs::create_directory(root.path() / sub);
    ASSERT_EQ(::chown((root.path() / sub).c_str(), 4242, 4242), 0) << "chown needs root";
  }
  ASSERT_EQ(::chmod((root.path() / "read-only").c_str(), 0555), 0);
  const InstancePaths paths = instance_paths(root.path() / "run", root.path() / "data");
  hv::testing::write_file(paths.data_lock, "");
  ASSERT_EQ(::chmod(paths.data_lock.c_str(), 0600), 0);
  const auto only_copy = std::to_string(static_cast<int>(InstanceCheck::Outcome::only_copy)) + " ";
  const auto no_lock = std::to_string(static_cast<int>(InstanceCheck::Outcome::no_lock)) + " ";

  auto root_file = as_another_user([&] { return check_text(paths); });
  if (!root_file) HV_MISSING_FACILITY("another user: setuid needs root");
  EXPECT_EQ(*root_file,
            no_lock + expected_problem(paths.data_lock,
                                       "a file of root (uid 0) (mode 0600) stands there, which this user "
                                       "cannot open (Permission denied)"));

  const InstancePaths read_only_data = instance_paths(root.path() / "run", root.path() / "read-only");
  EXPECT_EQ(as_another_user([&] { return check_text(read_only_data); }), only_copy);
  const InstancePaths read_only_runtime = instance_paths(root.path() / "read-only", root.path() / "data");
  EXPECT_EQ(
      as_another_user([&] { return check_text(read_only_runtime); }),
      no_lock + expected_problem(read_only_runtime.lock_file,
                                 "its folder " + (root.path() / "read-only").string() +
                                     " takes no writes, and the host socket belongs there too",
                                 "let the user write in that folder, or set XDG_RUNTIME_DIR to a folder "
                                 "of the user's,"));
}

// A file system that offers no locks (ENOLCK: a network home whose server has none) lets the copy run, with
// one warning that names both locks.
TEST(SingleInstance, AFileSystemWithoutLocksLetsTheCopyRunWithOneWarning) {
  hv::testing::TempFolder root;
  for (const char* sub : {"data", "run"}) fs::create_directory(root.path() / sub);
  const InstancePaths paths = instance_paths(root.path() / "run", root.path() / "data");
  LinuxSingleInstance copy(paths, [](int, int) {
    errno = ENOLCK;
    return -1;
  });
  const InstanceCheck check = copy.ensure_single_instance();
  EXPECT_EQ(check.outcome, InstanceCheck::Outcome::only_copy);
  EXPECT_EQ(check.warnings, std::vector<std::string>{
                                "The file system offers no locks for " + paths.lock_file.string() + " and " +
                                paths.data_lock.string() +
                                " (No locks available): Halvorantis runs without, so another copy started "
                                "with the same folders is not stopped"});
}

}  // namespace
}  // namespace hv::platform
