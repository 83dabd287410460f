// The file revealer against a real message bus: a session bus started with dbus-run-session for each test,
// a file manager played by this test on it, and a fake "xdg-open" first on the search path.
#include "platform_linux/linux_file_revealer.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform_linux/linux_process_runner.h"
#include "support/fake_adb.h"
#include "support/fake_dbus_service.h"
#include "support/missing_facility.h"
#include "support/temp_folder.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session bus of its own: dbus-run-session keeps it while its child (cat) waits on our pipe.
class SessionBus {
 public:
  // Forks a child whose stdin and stdout are the two pipes and which runs dbus-run-session with a
  // shell that prints the bus address and then blocks in cat. The parent keeps the write end of
  // the first pipe and reads the address line from the second.
  SessionBus() {
    int to_child[2];
    int from_child[2];
    // If a pipe cannot be made, the address stays empty, and every test stops at its check that
    // the address is not empty.
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c",
               "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Holding this write end open is what keeps cat reading, and so keeps the session alive for
    // the whole test.
    stdin_ = to_child[1];
    std::string line;
    char c = 0;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(from_child[0]);
    // The address is the text before the first newline. If exec fails, the child exits with 127
    // without writing anything, the read meets end of file, and the address stays empty.
    address_ = line;
  }
  ~SessionBus() {
    if (stdin_ >= 0) ::close(stdin_);  // cat ends, and the session with it
    // Waits for dbus-run-session to finish after cat has ended, so a test's bus is gone before the
    // next test starts.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string address_;
};

// Both methods take an array of URI strings and a start-up id, and return nothing. This matches
// the "(as&s)" that on_call reads and the empty reply it sends.
constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// The desktop's file manager on the bus, on a thread of its own; keeps every call as
// "{method} {uris joined by blanks} [{start-up id}]".
class FakeFileManager {
 public:
  // This object is passed as the user data, and on_call gets it back as self.
  explicit FakeFileManager(std::string address) {
    service_.emplace(std::move(address), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                     kFileManagerXml, kVtable, this);
  }
  ~FakeFileManager() {
    // The service is ended first. Then each invocation that silent mode held back is released,
    // since it was never answered and so still holds its reference.
    service_.reset();
    for (GDBusMethodInvocation* invocation : unanswered_) g_object_unref(invocation);
  }
  // Takes calls without ever answering them.
  std::atomic<bool> silent{false};

  bool owns_name() const { return service_->ready(); }
  // Returns a copy made under the lock, because on_call appends from the service's thread.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::string call = method;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call += std::string(" ") + uri;
    g_variant_iter_free(uris);
    call += " [" + std::string(startup) + "]";
    auto* manager = static_cast<FakeFileManager*>(self);
    {
      std::lock_guard lock(manager->mutex_);
      manager->calls_.push_back(std::move(call));
      // silent is read under the same lock as the append. A caller whose call is held here waits
      // until its own time limit runs out.
      if (manager->silent) {
        manager->unanswered_.push_back(invocation);  // the caller waits in vain
        return;
      }
    }
    // The reply is sent outside the lock, with no value, because the methods have no output
    // arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // Only method calls are handled; the interface has no properties.
  static constexpr GDBusInterfaceVTable kVtable{on_call, nullptr, nullptr, {}};

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<GDBusMethodInvocation*> unanswered_;
  // This is optional so the destructor can end the service before the held invocations are
  // released.
  std::optional<hv::testing::FakeDbusService> service_;
};

class LinuxFileRevealerTest : public ::testing::Test {
 protected:
  // Skips the whole test when dbus-run-session is absent. It then writes an xdg-open that appends
  // its argument count and each argument to the log; for example, running "xdg-open /t" adds "1"
  // and "/t".
  void SetUp() override {
    if (::system("command -v dbus-run-session >/dev/null 2>&1") != 0)
      HV_MISSING_FACILITY("no dbus-run-session");
    fs::create_directories(bin_);
    std::ofstream script(bin_ / "xdg-open");
    // One line per run: the number of arguments, then each argument on its own line.
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << log_.string() << "'\n";
    script.close();
    // Without the execute bit, the runner could not start the script.
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  }

  // Each run of xdg-open adds its argument count, followed by that many argument lines.
  std::vector<std::string> opened() const { return usb::testing::read_lines(log_); }

  hv::testing::TempFolder temp_;
  // These are declared after temp_, so they are initialised from a folder that already exists.
  const fs::path bin_ = temp_.path() / "bin";
  const fs::path log_ = temp_.path() / "xdg-open.log";
  // bin_ comes ahead of /usr/bin and /bin, so the name xdg-open finds the test's script.
  usb::testing::SearchPath search_path_{bin_.string() + ":/usr/bin:/bin"};
  LinuxProcessRunner runner_;
};

// The file is never created. The space and the quote are percent-encoded as %20 and %22. The
// folder's non-ASCII letter is sent as its UTF-8 bytes, each percent-encoded. An empty start-up id
// is shown as "[]". xdg-open never runs.
TEST_F(LinuxFileRevealerTest, TheFileManagerGetsTheEncodedUriAndAnEmptyStartupId) {
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeFileManager manager(bus.address());
  ASSERT_TRUE(manager.owns_name());
  const fs::path file = temp_.path() / "a b\"c.txt";
  const fs::path receive = temp_.path() / "Nhận";
  fs::create_directories(receive);
  LinuxFileRevealer revealer(runner_, {.time_limit = 5000ms, .bus_address = bus.address()});
  EXPECT_TRUE(revealer.reveal_file(file));
  EXPECT_TRUE(revealer.open_folder(receive));
  const std::string base = "file://" + temp_.path().string();
  EXPECT_EQ(manager.calls(), (std::vector<std::string>{"ShowItems " + base + "/a%20b%22c.txt []",
                                                       "ShowFolders " + base + "/Nh%E1%BA%ADn []"}));
  EXPECT_TRUE(opened().empty());
}

// The first bus has no owner of the file manager name, and the second address names no socket.
// Both fall back to xdg-open. For reveal_file, xdg-open is given the parent folder as its single
// argument.
TEST_F(LinuxFileRevealerTest, WithoutAFileManagerOrABusTheFolderIsOpenedAlone) {
  // The leading "-" and the quotes must reach nothing: xdg-open is given only the parent folder.
  const fs::path file = temp_.path() / "-x \"y\".txt";
  {
    SessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    LinuxFileRevealer revealer(runner_, {.time_limit = 5000ms, .bus_address = bus.address()});
    EXPECT_TRUE(revealer.reveal_file(file));
  }
  LinuxFileRevealer no_bus(
      runner_, {.time_limit = 5000ms, .bus_address = "unix:path=" + (temp_.path() / "no-bus").string()});
  EXPECT_TRUE(no_bus.open_folder(temp_.path() / "folder"));
  EXPECT_EQ(opened(),
            (std::vector<std::string>{"1", temp_.path().string(), "1", (temp_.path() / "folder").string()}));
}

// Nothing opened: no file manager, and xdg-open ends with an error (what it says kept for the log) or is not
// there at all.
TEST_F(LinuxFileRevealerTest, WhenNothingOpensTheCallSaysWhy) {
  // Truncating the file keeps the execute bit that SetUp gave it.
  std::ofstream script(bin_ / "xdg-open", std::ios::trunc);
  script << "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n";
  script.close();
  LinuxFileRevealer revealer(
      runner_, {.time_limit = 5000ms, .bus_address = "unix:path=" + (temp_.path() / "no-bus").string()});
  // The message joins xdg-open's exit code, 3, with what the script wrote to standard error.
  EXPECT_EQ(revealer.open_folder(temp_.path()),
            std::unexpected(std::string("no file manager answered, and xdg-open ended with code 3: xdg-open: "
                                        "no method available for opening")));
  fs::remove(bin_ / "xdg-open");
  // With only bin_ on the path and the script removed, xdg-open cannot be found at all.
  usb::testing::SearchPath only_ours{bin_.string()};
  auto missing = revealer.reveal_file(temp_.path() / "a.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("no file manager answered, and xdg-open could not run: "))
      << missing.error();
}

// The silent manager takes the call but never replies. After the 200 ms limit, the revealer turns
// to xdg-open.
TEST_F(LinuxFileRevealerTest, AFileManagerThatDoesNotAnswerInTimeIsPassedOver) {
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeFileManager manager(bus.address());
  ASSERT_TRUE(manager.owns_name());
  manager.silent = true;
  LinuxFileRevealer revealer(runner_, {.time_limit = 200ms, .bus_address = bus.address()});
  // The result is not checked here; only the single recorded call and the fallback run are
  // checked.
  revealer.open_folder(temp_.path());
  EXPECT_EQ(manager.calls().size(), 1u);
  EXPECT_EQ(opened(), (std::vector<std::string>{"1", temp_.path().string()}));
}

// Relative names that look like options are refused before anything runs, so the log is never
// written.
TEST_F(LinuxFileRevealerTest, RelativePathsAreNotShown) {
  LinuxFileRevealer revealer(runner_, {.time_limit = 5000ms, .bus_address = "unix:path=/nonexistent"});
  EXPECT_FALSE(revealer.reveal_file("--help"));
  EXPECT_FALSE(revealer.open_folder("-folder"));
  EXPECT_TRUE(opened().empty());
}

}  // namespace
}  // namespace hv::platform
