// The GTK clipboard against another X11 program (xclip, or a small GTK owner), on an Xvfb of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "clipboard/clipboard_access.h"
#include "clipboard/clipboard_watch.h"
#include "clipboard/picture_codec.h"
#include "platform_linux/gtk_clipboard.h"
#include "platform_linux/linux_process_runner.h"
#include "support/eventually.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

// posix_spawnp needs the parent's environment so that the child sees the same DISPLAY and PATH.
extern char** environ;

// GTK's libraries have no frame pointers: full stacks are needed for the suppressions below to match.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

// GTK keeps some of what it sets up for the life of the process (the accessibility bridge, selection
// buffers); none of it is ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:atk_bridge_adaptor_init\nleak:libgdk-3.so\nleak:libgtk-3.so\n";
}

namespace hv::clipboard {
namespace {

using namespace std::chrono_literals;
using hv::testing::eventually;

// Starts a program found through PATH, optionally with its standard output sent to out_fd. The pid
// is returned without waiting, and -1 is returned if the spawn fails.
pid_t spawn(const std::vector<std::string>& argv, int out_fd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void end(pid_t pid) {
  // Continues the process in case a test stopped it, kills it and reaps it, so no zombie stays
  // behind. A pid of 0 or below means spawn failed and is ignored.
  if (pid <= 0) return;
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// How long a test waits for the X server and the other clipboard clients.
constexpr auto kClipboardLimit = 20s;

// One Xvfb, GTK thread and GTK clipboard for the whole process (GTK opens its display once).
class X11 : public ::testing::Environment {
 public:
  // The display is chosen before GtkThread::start, because GTK opens its display only once per
  // process.
  void SetUp() override {
    xvfb_ = std::make_unique<hv::testing::Xvfb>(hv::testing::XvfbSettings{.screen = "320x240x24"});
    ASSERT_TRUE(hv::testing::use_display(*xvfb_));
    gtk = platform::GtkThread::start();
    ASSERT_TRUE(gtk);
    // Reads here wait long enough for a loaded machine; the stopped-owner case uses the real limit.
    auto made = platform::GtkClipboardBackend::create(gtk->context(), {.read_limit = 20s});
    ASSERT_TRUE(made) << made.error();
    backend = std::move(*made);
  }
  // Teardown runs in reverse order of creation: the backend uses the GTK thread's context, and the
  // thread uses the X server.
  void TearDown() override {
    backend.reset();
    gtk.reset();
    xvfb_.reset();
  }

  // Static so that the free helpers and every test reach the one shared backend without a fixture.
  static inline std::unique_ptr<platform::GtkThread> gtk;
  static inline std::unique_ptr<platform::GtkClipboardBackend> backend;

 private:
  std::unique_ptr<hv::testing::Xvfb> xvfb_;
};

// googletest takes ownership of the environment and runs its SetUp before the first test.
[[maybe_unused]] auto* const kX11 = ::testing::AddGlobalTestEnvironment(new X11);

struct Run {
  int exit_code = -1;
  std::string out;
};

// Every call targets the CLIPBOARD selection with a 10 s limit. If the runner cannot run xclip,
// the default Run comes back with exit code -1 and empty output.
Run xclip(std::vector<std::string> args) {
  platform::ProcessRequest request;
  request.program = "xclip";
  request.arguments = {"-selection", "clipboard"};
  request.arguments.insert(request.arguments.end(), args.begin(), args.end());
  request.time_limit = 10s;
  auto result = platform::LinuxProcessRunner().run(request);
  if (!result) return {};
  return {result->exit_code, std::move(result->standard_output)};
}

// Another program copies the bytes (as `target`) and keeps serving them in the background.
void outside_copy(const std::string& bytes, const std::string& target, hv::testing::TempFolder& folder) {
  // The bytes go through a file so that xclip -i reads them exactly, including large or non-text
  // data.
  const auto file = folder.path() / "copy";
  std::ofstream(file, std::ios::binary) << bytes;
  const auto before = X11::backend->change_count();
  ASSERT_EQ(xclip({"-t", target, "-i", file.string()}).exit_code, 0);
  // The test waits until the backend has seen the owner change, so later reads see the new owner
  // and not the previous one.
  ASSERT_TRUE(eventually([&] { return X11::backend->change_count() != before; }, kClipboardLimit));
}

std::string outside_paste(const std::string& target) {
  return xclip({"-o", "-t", target}).out;
}

// Fills the colour bytes with a varying pattern so that a swapped or shifted channel would change
// the result, then forces every fourth byte (alpha) to 255.
RgbaPicture gradient(std::uint32_t width, std::uint32_t height) {
  RgbaPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
  for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  return picture;
}

struct Watched {
  // phone is initialised in the initialiser list before the body starts the watch, so messages
  // from the first tick reach it.
  Watched() : phone(ts.add_phone("p1")) { watch.start(); }
  // Drains every queued message for the phone and labels each text message with its text and each
  // image message as "image", so a test can check exactly what was sent.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (auto message = state::testing::next_message(phone)) {
      if (auto* text = std::get_if<protocol::ClipboardText>(&*message)) out.push_back("text " + text->text);
      if (std::holds_alternative<protocol::ClipboardImage>(*message)) out.push_back("image");
    }
    return out;
  }
  state::testing::TestState ts;
  state::OutboxReceiver phone;
  // access and watch are declared after ts and phone, so they are built after the state and
  // receiver they use.
  ClipboardAccess access{*X11::backend};
  ClipboardWatch watch{ts.state, access};
};

TEST(X11Clipboard, VietnameseTextBothWays) {
  hv::testing::TempFolder folder;
  const std::string text = "Tiếng Việt: đường phố, ảnh chụp — ✓";
  outside_copy(text, "UTF8_STRING", folder);
  const auto read = X11::backend->read_text();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, text);
  ASSERT_TRUE(X11::backend->write_text("Xin chào các bạn"));
  EXPECT_EQ(outside_paste("UTF8_STRING"), "Xin chào các bạn");
}

TEST(X11Clipboard, TextUpToTheCapIsTakenOneByteMoreIsNot) {
  hv::testing::TempFolder folder;
  ClipboardAccess access(*X11::backend);
  // 2'097'152 bytes (2 × 1024 × 1024) is at the cap and is captured as text; one byte more makes
  // the watch step take nothing.
  outside_copy(std::string(2'097'152, 'x'), "UTF8_STRING", folder);
  EXPECT_TRUE(std::holds_alternative<TextCapture>(clipboard_watch_step(access)));
  outside_copy(std::string(2'097'153, 'x'), "UTF8_STRING", folder);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(clipboard_watch_step(access)));
}

TEST(X11Clipboard, PngBothWaysPixelExact) {
  hv::testing::TempFolder folder;
  const auto picture = gradient(37, 23);
  const auto png = *encode_png(picture);
  outside_copy(std::string(png.begin(), png.end()), "image/png", folder);
  const auto read = X11::backend->read_image();
  ASSERT_TRUE(read);
  // The bytes read back are the PNG exactly as served, so decoding them must give the original
  // pixels.
  const auto decoded = picture::decode_picture(read->encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, picture.pixels);

  // Writing offers raw RGBA that the backend encodes as image/png; the pasted bytes must decode to
  // the same pixels.
  ASSERT_TRUE(X11::backend->write_image(picture.width, picture.height, picture.pixels));
  const auto pasted = outside_paste("image/png");
  const auto back =
      picture::decode_picture({reinterpret_cast<const std::uint8_t*>(pasted.data()), pasted.size()});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 37u);
  EXPECT_EQ(back->pixels, picture.pixels);
}

TEST(X11Clipboard, OurFileListAsUriListAndGnomeCopiedFiles) {
  hv::testing::TempFolder folder;
  const auto a = folder.path() / "a b%c#d.txt";
  const auto b = folder.path() / "ảnh chụp.png";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  const std::string missing = "/nonexistent/x y";
  ASSERT_TRUE(X11::backend->write_files({a, b, missing}));
  const std::string base = "file://" + folder.path().string();
  // Each path is percent-encoded: space is %20, % is %25, # is %23, and the UTF-8 bytes of
  // non-ASCII letters are encoded too. Every uri-list line ends in CRLF, including the last. A
  // path that does not exist is still offered.
  EXPECT_EQ(outside_paste("text/uri-list"),
            base + "/a%20b%25c%23d.txt\r\n" + base +
                "/%E1%BA%A3nh%20ch%E1%BB%A5p.png\r\nfile:///nonexistent/x%20y\r\n");
  // The copied-files form starts with the word copy and separates lines with a bare newline, with
  // no newline after the last entry.
  EXPECT_EQ(outside_paste("x-special/gnome-copied-files"),
            "copy\n" + base + "/a%20b%25c%23d.txt\n" + base +
                "/%E1%BA%A3nh%20ch%E1%BB%A5p.png\nfile:///nonexistent/x%20y");
  EXPECT_TRUE(X11::backend->has_files());
  EXPECT_EQ(X11::backend->read_files(), (std::vector<std::string>{a.string(), b.string(), missing}));
}

TEST(X11Clipboard, AFileManagersCopyIsPublishedNotSent) {
  hv::testing::TempFolder folder;
  Watched w;
  outside_copy("copy\nfile:///tmp/one%20two\nfile:///tmp/three", "x-special/gnome-copied-files", folder);
  w.watch.tick();
  // The URIs are decoded back to paths (%20 becomes a space) and published in the state for the
  // user, while nothing goes to the phone.
  EXPECT_EQ(w.ts.state.inner->read()->clipboard_files_detected,
            (std::vector<std::string>{"/tmp/one two", "/tmp/three"}));
  EXPECT_TRUE(w.sent().empty());
}

TEST(X11Clipboard, OurOwnWritesAreNotSentAndTheFilesWePutThereAreOnOffer) {
  Watched w;
  const auto picture = gradient(8, 8);
  ASSERT_TRUE(w.access.write_clipboard_text("ours"));
  w.watch.tick();
  ASSERT_TRUE(w.access.write_clipboard_image_base64(base::encode_base64(*encode_png(picture))));
  w.watch.tick();
  ASSERT_TRUE(w.access.set_clipboard_files({"/tmp"}));
  w.watch.tick();
  // Owner changes GTK reports later for our own writes must not count either. The X server queues them
  // for us before the request of a program that pastes after our writes, and GTK handles its events in
  // order: once that paste is answered, they have all been handled.
  EXPECT_EQ(outside_paste("text/uri-list"), "file:///tmp\r\n");
  w.watch.tick();
  // Once the paste has been answered, every owner change from our own writes has been handled, so
  // the sequence of our own writes matches the backend's change count.
  EXPECT_EQ(w.access.own_write_sequence(), X11::backend->change_count());
  EXPECT_TRUE(w.sent().empty());
  // A received file put there by the program is the user's to send on, as a file manager's copy is.
  EXPECT_EQ(w.ts.state.inner->read()->clipboard_files_detected, (std::vector<std::string>{"/tmp"}));
}

TEST(X11Clipboard, AOneTimeCodeOffersTheHintAndAHintedOutsideTextIsNotTaken) {
  // A secret write offers a password-manager hint target next to the text, and other programs can
  // still paste the text itself.
  ASSERT_TRUE(X11::backend->write_secret_text("123456"));
  EXPECT_EQ(outside_paste("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(outside_paste("UTF8_STRING"), "123456");

  Watched w;
  const auto before = X11::backend->change_count();
  // A separate GTK program owns the clipboard with both the text and the "secret" hint. The test
  // first waits for the owner change and then for its text to be pasteable, so the privacy read
  // below sees this owner.
  const pid_t owner = spawn({HV_GTK_CLIPBOARD_OWNER, "mật khẩu", "secret"});
  ASSERT_GT(owner, 0);
  ASSERT_TRUE(eventually([&] { return X11::backend->change_count() != before; }, kClipboardLimit));
  ASSERT_TRUE(eventually([&] { return outside_paste("UTF8_STRING") == "mật khẩu"; }, kClipboardLimit));
  EXPECT_TRUE(X11::backend->read_privacy().exclude_from_monitor);
  w.watch.tick();
  EXPECT_TRUE(w.sent().empty());
  end(owner);
}

TEST(X11Clipboard, AStoppedOwnerGivesNothingInTimeAndTheWatcherGoesOn) {
  hv::testing::TempFolder folder;
  const auto file = folder.path() / "stopped";
  std::ofstream(file) << "frozen";
  // This uses a second backend with the default read limit, not the 20 s one used by the shared
  // backend, so the test measures the real timeout.
  auto made = platform::GtkClipboardBackend::create(X11::gtk->context());
  ASSERT_TRUE(made) << made.error();
  auto& backend = *made;
  ClipboardAccess access(*backend);
  state::testing::TestState ts;
  auto phone = ts.add_phone("p1");
  ClipboardWatch watch(ts.state, access);
  watch.start();
  const auto before = backend->change_count();
  // -quiet keeps xclip in the foreground as a child that can be stopped and killed by pid.
  const pid_t owner = spawn({"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()});
  ASSERT_GT(owner, 0);
  ASSERT_TRUE(eventually([&] { return backend->change_count() != before; }, kClipboardLimit));
  // SIGSTOP leaves the program as the owner while it answers no requests, so every read has to
  // wait for its limit.
  ASSERT_EQ(::kill(owner, SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(backend->read_text());
  EXPECT_TRUE(backend->read_files().empty());
  EXPECT_TRUE(backend->read_privacy().exclude_from_monitor);  // no answer: treated as private
  // Three reads of at most 1 s each, and the tick's own.
  watch.tick();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_FALSE(state::testing::next_message(phone));
  end(owner);
}

TEST(X11Clipboard, CompareAndClearSparesANewerOutsideCopy) {
  hv::testing::TempFolder folder;
  outside_copy("first", "UTF8_STRING", folder);
  const auto seen = X11::backend->read_text();
  ASSERT_TRUE(seen);
  outside_copy("second", "UTF8_STRING", folder);
  // The sequence from the first read is stale after the second copy, so clearing is refused and
  // the newer text stays.
  EXPECT_EQ(X11::backend->clear_if_unchanged(seen->sequence), false);
  EXPECT_EQ(outside_paste("UTF8_STRING"), "second");

  const auto now = X11::backend->read_text();
  ASSERT_TRUE(now);
  // With the current sequence the clear happens, and a text read then finds nothing.
  EXPECT_EQ(X11::backend->clear_if_unchanged(now->sequence), true);
  EXPECT_FALSE(X11::backend->read_text());
}

}  // namespace
}  // namespace hv::clipboard
