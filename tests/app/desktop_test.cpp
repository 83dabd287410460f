// The real program on its desktop host, on an X server of the test's own (Xvfb), on a session bus of its own
// and in a private network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "base/sha256.h"
#include "platform_linux/linux_process_runner.h"
#include "platform_linux/render_node.h"
#include "support/descriptors.h"
#include "support/eventually.h"
#include "support/fake_status_notifier_watcher.h"
#include "support/missing_facility.h"
#include "support/private_network.h"
#include "support/private_session.h"
#include "support/program_process.h"
#include "support/temp_folder.h"
#include "support/x_close_request.h"
#include "support/xvfb.h"

namespace hv::app::testing {
namespace {

using namespace std::chrono_literals;
using hv::testing::eventually;

std::string binary() {
  const char* path = std::getenv("HALVORANTIS_BINARY");
  return path != nullptr ? path : "build/asan/halvorantis";
}

// Runs a tool of the X utilities against the test's display; its standard output, or nothing.
std::optional<std::string> tool(const std::string& display, std::string program,
                                std::vector<std::string> args) {
  platform::LinuxProcessRunner runner;
  platform::ProcessRequest request;
  request.program = std::move(program);
  request.arguments = std::move(args);
  request.environment = {{"DISPLAY", display}};
  request.time_limit = 30s;
  auto result = runner.run(request);
  if (!result || result->exit_code != 0) return std::nullopt;
  return result->standard_output;
}

// How long a test waits for what the desktop shows: far beyond what a loaded machine needs to map a window
// and load its page.
constexpr auto kWindowLimit = 60s;

class DesktopProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_private_network) HV_MISSING_FACILITY("no private network namespace: the program is not started");
    xvfb_ = std::make_unique<hv::testing::Xvfb>(hv::testing::XvfbSettings{.log = root_ / "xvfb.log"});
    ASSERT_TRUE(xvfb_->ok()) << read_file(root_ / "xvfb.log");
    display_ = xvfb_->display();
    if (tray_host_) {
      watcher_.emplace();
      ASSERT_TRUE(watcher_->ready());
    }
    env_ = program_environment(root_, "debug");
    env_.push_back("DISPLAY=" + display_);
    env_.push_back("HALVORANTIS_HOST=desktop");
    // No accessibility bridge: on a loaded machine its registry on the test's bus can take longer than the
    // bridge's blocking calls wait (25 s each), and the program's windows wait behind them.
    env_.push_back("NO_AT_BRIDGE=1");
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      env_.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
  }

  void TearDown() override {
    if (program_) {
      ::kill(*program_, SIGKILL);
      wait_exit(*program_, 10s);
    }
    xvfb_.reset();
    watcher_.reset();
  }

  std::optional<pid_t> start(const std::string& log_name) {
    return app::testing::start_program(binary(), env_, root_ / log_name);
  }

  // The visible window titled exactly `title`, as xdotool names it.
  std::optional<std::string> window(const std::string& title) {
    auto found = tool(display_, "xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
    if (!found || found->empty()) return std::nullopt;
    return found->substr(0, found->find('\n'));
  }

  std::string log() { return read_file(root_ / "program.log"); }

  // How many web engine processes (WebKitWebProcess, WebKitNetworkProcess) the program runs.
  int web_processes() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string stat = read_file(entry.path() / "stat");
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
      const std::string name = stat.substr(open + 1, close - open - 1);
      const pid_t parent = std::atoi(stat.c_str() + close + 4);
      if (parent == *program_ && name.starts_with("WebKit")) ++count;
    }
    return count;
  }

  // Whether the window with this id is on the screen.
  bool mapped(const std::string& id) {
    return tool(display_, "xwininfo", {"-id", id}).value_or("").find("Map State: IsViewable") !=
           std::string::npos;
  }

  void request_close(const std::string& id) {
    ASSERT_TRUE(hv::testing::send_close_request(display_.c_str(), std::stoul(id)));
  }

  // The tray item's menu entry with this label.
  std::optional<int> menu_id(const std::string& label) {
    for (const auto& item : watcher_->menu()) {
      if (item.label == label) return item.id;
    }
    return std::nullopt;
  }

  std::string property(const std::string& id, const std::string& name) {
    return tool(display_, "xprop", {"-id", id, name}).value_or("");
  }

  // A real XDND drag of `files` from another program (tests/support/drag_source), dropped at (x, y). The
  // button goes up only once the source has told that its drag began and that the target under the pointer
  // took it, however long a loaded machine needs for each step.
  void drag_files_to(const std::vector<std::filesystem::path>& files, int x, int y) {
    const char* source_binary = std::getenv("HALVORANTIS_DRAG_SOURCE");
    ASSERT_NE(source_binary, nullptr);
    const std::filesystem::path status = root_ / "drag-status";
    std::filesystem::remove(status);
    // GTK's caches kept to the end are no leaks of the source's.
    const std::vector<std::string> source_env{"DISPLAY=" + display_, "HOME=" + (root_ / "home").string(),
                                              "ASAN_OPTIONS=detect_leaks=0",
                                              "HV_DRAG_STATUS=" + status.string()};
    std::vector<std::string> args{source_binary};
    for (const auto& f : files) args.push_back(f.string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : source_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t source = -1;
    ASSERT_EQ(posix_spawn(&source, source_binary, nullptr, nullptr, argv.data(), envp.data()), 0);
    ASSERT_TRUE(eventually([&] { return window("drag source").has_value(); }, kWindowLimit));
    const auto told = [&](const char* line) { return read_file(status).find(line) != std::string::npos; };
    // Each poll moves the pointer a little, so a step the source or the target missed is offered again.
    bool wiggle = false;
    const auto move_to = [&](int to_x, int to_y) {
      wiggle = !wiggle;
      tool(display_, "xdotool",
           {"mousemove", std::to_string(to_x + (wiggle ? 10 : 0)), std::to_string(to_y + (wiggle ? 10 : 0))});
    };
    EXPECT_TRUE(tool(display_, "xdotool", {"mousemove", "1600", "900", "mousedown", "1"}));
    EXPECT_TRUE(eventually(
        [&] {
          move_to(1640, 940);
          return told("begin");
        },
        kWindowLimit))
        << "the drag did not begin";
    EXPECT_TRUE(eventually(
        [&] {
          move_to(x, y);
          return told("accepted");
        },
        kWindowLimit))
        << "the target did not take the drag";
    EXPECT_TRUE(tool(display_, "xdotool", {"mouseup", "1"}));
    // The source ends after its drop; a drop that went nowhere leaves it for the kill.
    if (!wait_exit(source, 30s)) {
      ::kill(source, SIGTERM);
      wait_exit(source, 10s);
    }
  }

  // Where the window's top-left corner is, as xdotool tells it.
  std::optional<std::pair<int, int>> position(const std::string& id) {
    auto geometry = tool(display_, "xdotool", {"getwindowgeometry", id});
    std::smatch m;
    if (!geometry || !std::regex_search(*geometry, m, std::regex(R"(Position: (-?\d+),(-?\d+))"))) {
      return std::nullopt;
    }
    return std::pair{std::stoi(m[1].str()), std::stoi(m[2].str())};
  }

  // Whether a screenshot of the window holds this colour (ImageMagick's "#RRGGBB").
  bool shows_colour(const std::string& id, const std::string& colour) {
    const std::filesystem::path shot = root_ / "shot.png";
    if (!tool(display_, "import", {"-window", id, shot.string()})) return false;
    auto pixels = tool(display_, "convert", {shot.string(), "-unique-colors", "txt:-"});
    return pixels && pixels->find(colour) != std::string::npos;
  }

  // The middle of the box around every pixel of this colour ("#RRGGBB") in the window, in the window's own
  // coordinates; nothing when the colour is not drawn.
  std::optional<std::pair<int, int>> where_colour(const std::string& id, const std::string& colour) {
    const std::filesystem::path shot = root_ / "find.png";
    if (!tool(display_, "import", {"-window", id, shot.string()})) return std::nullopt;
    auto box = tool(display_, "convert",
                    {shot.string(), "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
                     "-trim", "-format", "%[fx:maxima.r] %w %h %X %Y", "info:"});
    std::smatch m;
    if (!box || !std::regex_search(*box, m, std::regex(R"(^1 (\d+) (\d+) \+(\d+) \+(\d+))")))
      return std::nullopt;
    return std::pair{std::stoi(m[3].str()) + std::stoi(m[1].str()) / 2,
                     std::stoi(m[4].str()) + std::stoi(m[2].str()) / 2};
  }

  // Writes settings in which the PC already trusts the phone kPhoneId (its token kPhoneToken).
  void trust_phone();

  // Whether the session bus has a tray host (set before SetUp).
  bool tray_host_ = true;
  std::optional<hv::testing::FakeStatusNotifierWatcher> watcher_;
  hv::testing::TempFolder temp_;
  const std::filesystem::path root_ = temp_.path();
  std::unique_ptr<hv::testing::Xvfb> xvfb_;
  std::optional<pid_t> program_;
  std::string display_;
  std::vector<std::string> env_;
};

// The token of a phone the PC already trusts, written into the settings before the program starts.
constexpr char kPhoneId[] = "desk-phone";
constexpr char kPhoneToken[] = "4f1c2e9a7b3d5f60182a4c6e8b0d2f4a";

void DesktopProgramTest::trust_phone() {
  const std::filesystem::path data = root_ / "config" / "Halvorantis";
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  std::ofstream(data / "config.json")
      << R"({"deviceId":"5d3f8a52-0c1e-4b7a-9e26-8f4d1c2b3a90","trustedTokens":{")" << kPhoneId << R"(":")"
      << kPhoneToken << R"("}})";
}

// The trusted phone's link, paired; nothing when it could not pair.
std::optional<hv::testing::Phone> paired_phone() {
  auto phone = connect_phone(45871);
  if (!phone) return std::nullopt;
  protocol::PairRequest request;
  request.device_id = kPhoneId;
  request.device_name = "Pixel";
  request.platform = "android";
  request.auth_token = kPhoneToken;
  auto paired = phone->pair(request);
  if (!paired || !paired->accepted) return std::nullopt;
  return phone;
}

TEST_F(DesktopProgramTest, MainWindowPageSecondCopyLightweightCloseTrayAndDropzone) {
  trust_phone();
  program_ = start("program.log");
  ASSERT_TRUE(program_);
  std::optional<std::string> main;
  ASSERT_TRUE(eventually([&] { return (main = window("Halvorantis")).has_value(); }, kWindowLimit)) << log();

  auto geometry = tool(display_, "xdotool", {"getwindowgeometry", *main});
  ASSERT_TRUE(geometry);
  EXPECT_NE(geometry->find("Geometry: 980x680"), std::string::npos) << *geometry;
  auto hints = tool(display_, "xprop", {"-id", *main, "WM_NORMAL_HINTS"});
  ASSERT_TRUE(hints);
  EXPECT_NE(hints->find("minimum size: 820 by 560"), std::string::npos) << *hints;

  // The page itself: the sidebar's colour, and the amber dot of a PC waiting for a phone once the state
  // has come through the bridge.
  const std::filesystem::path shot = root_ / "main.png";
  ASSERT_TRUE(eventually(
      [&] {
        if (!tool(display_, "import", {"-window", *main, shot.string()})) return false;
        auto pixels = tool(display_, "convert", {shot.string(), "-unique-colors", "txt:-"});
        return pixels && pixels->find("#F59E0B") != std::string::npos;
      },
      kWindowLimit))
      << log();
  auto sidebar = tool(display_, "convert", {shot.string(), "-crop", "1x1+20+300", "txt:-"});
  ASSERT_TRUE(sidebar);
  EXPECT_NE(sidebar->find("#121827"), std::string::npos) << *sidebar;

  // A second copy asks the first to show its main window, and goes.
  auto second = start("second.log");
  ASSERT_TRUE(second);
  EXPECT_EQ(wait_exit(*second, 30s), 0) << read_file(root_ / "second.log");
  EXPECT_TRUE(mapped(*main));

  // Lightweight tray mode (the default) without mirroring: closing destroys the main window with its web
  // engine's processes, the program stays.
  EXPECT_GT(web_processes(), 0);
  request_close(*main);
  EXPECT_TRUE(eventually([&] { return log().find("window main gone") != std::string::npos; }, kWindowLimit))
      << log();
  EXPECT_TRUE(eventually([&] { return web_processes() == 0; }, kWindowLimit)) << web_processes();
  EXPECT_FALSE(window("Halvorantis").has_value());
  // Left with its tray, the program trims itself; the tray and the rebuilt window below work after it.
  EXPECT_TRUE(
      eventually([&] { return log().find("working set trimmed") != std::string::npos; }, kWindowLimit))
      << log();
  EXPECT_EQ(wait_exit(*program_, 0ms), std::nullopt);
  // With no GPU (as on this X server) the program never started the GL driver, which would stay loaded.
  if (!hv::platform::has_render_node()) {
    const std::string maps = read_file(std::filesystem::path("/proc") / std::to_string(*program_) / "maps");
    EXPECT_EQ(maps.find("_dri.so"), std::string::npos);
    EXPECT_EQ(maps.find("libLLVM"), std::string::npos);
  }

  // The tray: its item, title and menu as a tray host sees them; its first item rebuilds the main window.
  ASSERT_TRUE(eventually([&] { return watcher_->has_item(); }, kWindowLimit)) << log();
  EXPECT_EQ(watcher_->item_text("Id"), "main-tray");
  EXPECT_EQ(watcher_->item_text("Title"), "Halvorantis - Windows ↔ Android");
  std::vector<std::string> labels;
  for (const auto& item : watcher_->menu()) labels.push_back(item.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Mở Halvorantis", "Bật/Tắt Vùng Thả File Nổi", "Thoát hoàn toàn"}));
  ASSERT_TRUE(menu_id("Mở Halvorantis"));
  ASSERT_TRUE(watcher_->click(*menu_id("Mở Halvorantis")));
  ASSERT_TRUE(eventually([&] { return (main = window("Halvorantis")).has_value(); }, kWindowLimit)) << log();
  geometry = tool(display_, "xdotool", {"getwindowgeometry", *main});
  ASSERT_TRUE(geometry);
  EXPECT_NE(geometry->find("Geometry: 980x680"), std::string::npos) << *geometry;
  EXPECT_NE(property(*main, "WM_NORMAL_HINTS").find("minimum size: 820 by 560"), std::string::npos);

  // A trusted phone connects and tells its battery: the tray's title names it, the page's dot turns green.
  auto phone = connect_phone(45871);
  ASSERT_TRUE(phone);
  protocol::PairRequest request;
  request.device_id = kPhoneId;
  request.device_name = "Pixel";
  request.platform = "android";
  request.auth_token = kPhoneToken;
  auto paired = phone->pair(request);
  ASSERT_TRUE(paired) << paired.error();
  ASSERT_TRUE(paired->accepted) << paired->reason.value_or("");
  protocol::DeviceStatus status;
  status.battery_level = 80;
  status.is_charging = true;
  status.device_name = "Pixel";
  ASSERT_TRUE(phone->send(status));
  EXPECT_TRUE(eventually([&] { return watcher_->item_text("Title") == "Halvorantis • Pixel • Pin 80% ⚡"; },
                         kWindowLimit))
      << watcher_->item_text("Title").value_or("(none)");
  EXPECT_TRUE(eventually([&] { return shows_colour(*main, "#22C55E"); }, kWindowLimit)) << log();

  // The drop zone from the tray: small, above the others, outside the taskbar, undecorated, focused; a close
  // only hides it.
  ASSERT_TRUE(watcher_->click(*menu_id("Bật/Tắt Vùng Thả File Nổi")));
  std::optional<std::string> dropzone;
  ASSERT_TRUE(
      eventually([&] { return (dropzone = window("Halvorantis Drop Zone")).has_value(); }, kWindowLimit))
      << log();
  geometry = tool(display_, "xdotool", {"getwindowgeometry", *dropzone});
  ASSERT_TRUE(geometry);
  EXPECT_NE(geometry->find("Geometry: 250x145"), std::string::npos) << *geometry;
  const std::string state = property(*dropzone, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  // Motif hints: flags 2 (decorations given), decorations 0.
  EXPECT_NE(property(*dropzone, "_MOTIF_WM_HINTS").find("0x2, 0x0, 0x0"), std::string::npos)
      << property(*dropzone, "_MOTIF_WM_HINTS");
  EXPECT_TRUE(eventually(
      [&] { return tool(display_, "xdotool", {"getwindowfocus"}).value_or("") == *dropzone + "\n"; },
      kWindowLimit))
      << tool(display_, "xdotool", {"getwindowfocus"}).value_or("?");
  // Two files dropped on the drop zone go to the phone as sent from the drop zone, not through its page.
  std::filesystem::create_directories(root_ / "files");
  for (const char* name : {"a.txt", "b c.txt"}) std::ofstream(root_ / "files" / name) << name;
  auto place = position(*dropzone);
  ASSERT_TRUE(place);
  drag_files_to({root_ / "files" / "a.txt", root_ / "files" / "b c.txt"}, place->first + 125,
                place->second + 72);
  EXPECT_TRUE(eventually(
      [&] {
        return log().find("2 path(s) dropped on window dropzone") != std::string::npos &&
               log().find("sending 2 dropped file(s), from the drop zone: true") != std::string::npos;
      },
      kWindowLimit))
      << log();
  auto offer = phone->receive_a<protocol::FileOffer>();
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_EQ(offer->files.size(), 2u);

  request_close(*dropzone);
  EXPECT_TRUE(eventually([&] { return !mapped(*dropzone); }, kWindowLimit));
  EXPECT_EQ(log().find("window dropzone gone"), std::string::npos);
  // With a tray host, the program has nothing to warn about.
  EXPECT_EQ(log().find("no tray host"), std::string::npos) << log();

  // The tray's quit item ends the program with 0 (the click's answer may be lost as it goes).
  watcher_->click(*menu_id("Thoát hoàn toàn"));
  EXPECT_EQ(wait_exit(*program_, 30s), 0) << log();
  program_.reset();
}

// Light tray mode once the drop zone has been shown: the drop zone closed with its ×, then the main window
// closed, and no web engine process is left; shown again from the tray with no main window and closed again,
// the same.
TEST_F(DesktopProgramTest, LightTrayModeLetsTheEngineGoOnceNoWindowIsShownWhateverWasOpenedBefore) {
  program_ = start("program.log");
  ASSERT_TRUE(program_);
  std::optional<std::string> main;
  ASSERT_TRUE(eventually([&] { return (main = window("Halvorantis")).has_value(); }, kWindowLimit)) << log();
  ASSERT_TRUE(eventually([&] { return menu_id("Bật/Tắt Vùng Thả File Nổi").has_value(); }, kWindowLimit))
      << log();
  // Shows the drop zone from the tray and, once its page is drawn (its dashed blue border), closes it with
  // the × at its top right, which its page handles.
  const auto show_and_close_dropzone = [&] {
    ASSERT_TRUE(watcher_->click(*menu_id("Bật/Tắt Vùng Thả File Nổi")));
    std::optional<std::string> dropzone;
    ASSERT_TRUE(
        eventually([&] { return (dropzone = window("Halvorantis Drop Zone")).has_value(); }, kWindowLimit))
        << log();
    ASSERT_TRUE(eventually([&] { return shows_colour(*dropzone, "#3B82F6"); }, kWindowLimit)) << log();
    EXPECT_GT(web_processes(), 0);
    ASSERT_TRUE(tool(display_, "xdotool", {"mousemove", "--window", *dropzone, "224", "24", "click", "1"}));
    ASSERT_TRUE(eventually([&] { return !mapped(*dropzone); }, kWindowLimit)) << log();
  };
  const auto count = [&](const std::string& line) {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };

  show_and_close_dropzone();
  // The main window is still shown: everything stays.
  EXPECT_EQ(count("window dropzone gone"), 0u);
  EXPECT_GT(web_processes(), 0);
  request_close(*main);
  EXPECT_TRUE(eventually([&] { return count("window dropzone gone") == 1; }, kWindowLimit)) << log();
  EXPECT_TRUE(eventually([&] { return web_processes() == 0; }, kWindowLimit)) << web_processes() << log();
  EXPECT_EQ(count("web context let go"), 1u);

  show_and_close_dropzone();
  EXPECT_TRUE(eventually([&] { return count("window dropzone gone") == 2; }, kWindowLimit)) << log();
  EXPECT_TRUE(eventually([&] { return web_processes() == 0; }, kWindowLimit)) << web_processes() << log();
  EXPECT_EQ(count("web context let go"), 2u);
  EXPECT_EQ(wait_exit(*program_, 0ms), std::nullopt);
}

// A phone's link open while the main window is let go and built again (light tray mode): the new window's web
// engine processes hold none of the program's sockets, and the page's "Ngắt" ends the link at once.
TEST_F(DesktopProgramTest, ARebuiltMainWindowHoldsNoSocketAndDisconnectEndsTheLink) {
  trust_phone();
  program_ = start("program.log");
  ASSERT_TRUE(program_);
  std::optional<std::string> main;
  ASSERT_TRUE(eventually([&] { return (main = window("Halvorantis")).has_value(); }, kWindowLimit)) << log();
  auto phone = paired_phone();
  ASSERT_TRUE(phone) << log();

  request_close(*main);
  ASSERT_TRUE(eventually([&] { return web_processes() == 0; }, kWindowLimit)) << log();
  ASSERT_TRUE(eventually([&] { return menu_id("Mở Halvorantis").has_value(); }, kWindowLimit)) << log();
  ASSERT_TRUE(watcher_->click(*menu_id("Mở Halvorantis")));
  ASSERT_TRUE(eventually([&] { return (main = window("Halvorantis")).has_value(); }, kWindowLimit)) << log();
  // Drawn with the phone in its list: the green dot of a connected PC.
  ASSERT_TRUE(eventually([&] { return shows_colour(*main, "#22C55E"); }, kWindowLimit)) << log();
  ASSERT_GT(web_processes(), 0);

  // The three listeners, the phone's link and the discovery socket: the program's alone.
  std::set<std::string> sockets = hv::testing::sockets_on_local_port("udp", 45870);
  for (std::uint16_t port : {45871, 45872, 45873})
    sockets.merge(hv::testing::sockets_on_local_port("tcp", port));
  EXPECT_EQ(hv::testing::sockets_on_local_port("tcp", 45871).size(), 2u) << "the listener and the link";
  EXPECT_EQ(sockets.size(), 5u);
  EXPECT_EQ(hv::testing::other_holders(*program_, sockets), std::vector<std::string>{});

  // The phone's card's "Ngắt" (drawn in the button's own red): the program lets the link go, and with no
  // other holder the phone sees it end, long before its reads give up (10 s).
  auto button = where_colour(*main, "#FCA5A5");
  ASSERT_TRUE(button) << log();
  ASSERT_TRUE(tool(display_, "xdotool",
                   {"mousemove", "--window", *main, std::to_string(button->first),
                    std::to_string(button->second), "click", "1"}));
  EXPECT_TRUE(phone->wait_closed()) << log();
  // And the phone is off the program's list: the tray waits for a phone again.
  EXPECT_TRUE(eventually(
      [&] {
        const std::string text = log();
        const auto waiting = text.rfind(R"(tooltip: "Halvorantis - Đang chờ điện thoại...")");
        return waiting != std::string::npos && waiting > text.rfind(R"(tooltip: "Halvorantis • Pixel")");
      },
      kWindowLimit))
      << log();
}

// Lightweight tray mode off: a close only hides the main window; SIGTERM ends the program with 0.
TEST_F(DesktopProgramTest, WithoutLightweightModeACloseHidesAndSigtermEnds) {
  // A first run writes the settings; the second runs with the setting turned off.
  const std::filesystem::path config = root_ / "config" / "Halvorantis" / "config.json";
  program_ = start("first.log");
  ASSERT_TRUE(program_);
  ASSERT_TRUE(eventually(
      [&] {
        return read_file(config).find("lightweightTrayMode") != std::string::npos &&
               read_file(root_ / "first.log").find("tray main-tray created") != std::string::npos;
      },
      kWindowLimit));
  ::kill(*program_, SIGTERM);
  ASSERT_EQ(wait_exit(*program_, 30s), 0);
  std::string text = read_file(config);
  text = std::regex_replace(text, std::regex(R"("lightweightTrayMode": *true)"),
                            R"("lightweightTrayMode":false)");
  ASSERT_NE(text.find(R"("lightweightTrayMode":false)"), std::string::npos) << text;
  {
    std::ofstream out(config, std::ios::trunc);
    out << text;
  }
  program_ = start("program.log");
  ASSERT_TRUE(program_);
  std::optional<std::string> main;
  ASSERT_TRUE(eventually([&] { return (main = window("Halvorantis")).has_value(); }, kWindowLimit)) << log();
  // A real drag of two files from another program, dropped on the main window, reaches the core.
  std::filesystem::create_directories(root_ / "files");
  for (const char* name : {"a.txt", "b c.txt"}) std::ofstream(root_ / "files" / name) << name;
  drag_files_to({root_ / "files" / "a.txt", root_ / "files" / "b c.txt"}, 500, 300);
  EXPECT_TRUE(eventually(
      [&] {
        return log().find("2 path(s) dropped on window main") != std::string::npos &&
               log().find("sending 2 dropped file(s), from the drop zone: false") != std::string::npos;
      },
      kWindowLimit))
      << log();

  request_close(*main);
  EXPECT_TRUE(eventually([&] { return !mapped(*main); }, kWindowLimit)) << log();
  EXPECT_EQ(log().find("window main gone"), std::string::npos);
  // A second copy shows the hidden window again.
  auto second = start("second.log");
  ASSERT_TRUE(second);
  EXPECT_EQ(wait_exit(*second, 30s), 0) << read_file(root_ / "second.log");
  EXPECT_TRUE(eventually([&] { return mapped(*main); }, kWindowLimit)) << log();

  ::kill(*program_, SIGTERM);
  EXPECT_EQ(wait_exit(*program_, 30s), 0) << log();
  program_.reset();
}

// A desktop without a tray host (no StatusNotifierWatcher, no XEmbed tray): the program says so once at
// start, and a main window closed in light tray mode comes back, drawn afresh, when the program is started
// again.
class DesktopWithoutTrayHostTest : public DesktopProgramTest {
 protected:
  DesktopWithoutTrayHostTest() { tray_host_ = false; }
};

TEST_F(DesktopWithoutTrayHostTest, StartingAgainRebuildsAClosedMainWindow) {
  program_ = start("program.log");
  ASSERT_TRUE(program_);
  std::optional<std::string> main;
  ASSERT_TRUE(eventually([&] { return (main = window("Halvorantis")).has_value(); }, kWindowLimit)) << log();
  const std::string warning =
      "[warning] no tray host on this desktop: the tray icon is not shown; a main window that was closed "
      "comes back when Halvorantis is started again";
  ASSERT_TRUE(eventually([&] { return log().find(warning) != std::string::npos; }, kWindowLimit)) << log();

  // How many times the main window has been let go.
  const auto gone = [&] {
    const std::string text = log();
    std::size_t count = 0;
    for (auto at = text.find("window main gone"); at != std::string::npos;
         at = text.find("window main gone", at + 1))
      ++count;
    return count;
  };
  request_close(*main);
  ASSERT_TRUE(eventually([&] { return gone() == 1; }, kWindowLimit)) << log();
  EXPECT_FALSE(window("Halvorantis").has_value());
  // Twice, so a rebuilt window is let go and rebuilt again like the first. The second time with the host left
  // to its default (so the copy opens the display before it finds the first) from a shell whose session bus
  // has gone: GTK's accessibility bridge finds no bus and keeps what it had set up, yet the copy ends with 0
  // and says nothing, in the sanitizer build too.
  std::vector<std::string> without_bus;
  for (const std::string& e : env_) {
    if (!e.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !e.starts_with("NO_AT_BRIDGE=") &&
        !e.starts_with("HALVORANTIS_HOST=")) {
      without_bus.push_back(e);
    }
  }
  without_bus.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "gone-bus").string());
  for (const auto& [output, environment] :
       {std::pair<std::string, std::vector<std::string>>{"second.log", env_}, {"third.log", without_bus}}) {
    SCOPED_TRACE(output);
    auto second = app::testing::start_program(binary(), environment, root_ / output);
    ASSERT_TRUE(second);
    EXPECT_EQ(wait_exit(*second, kWindowLimit), 0) << read_file(root_ / output);
    EXPECT_EQ(read_file(root_ / output), "");
    ASSERT_TRUE(eventually([&] { return (main = window("Halvorantis")).has_value(); }, kWindowLimit))
        << log();
    // Drawn: the amber dot of a PC waiting for a phone, once the new page has its state.
    EXPECT_TRUE(eventually([&] { return shows_colour(*main, "#F59E0B"); }, kWindowLimit)) << log();
    const std::size_t closed = gone();
    request_close(*main);
    ASSERT_TRUE(eventually([&] { return gone() == closed + 1; }, kWindowLimit)) << log();
  }
  const std::string text = log();
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << "warned more than once\n" << text;
  EXPECT_EQ(wait_exit(*program_, 0ms), std::nullopt);
}

// On the headless host with a display, the program's clipboard is the X server's: what send_manual_text
// writes (trimmed), another program reads.
TEST_F(DesktopProgramTest, SendManualTextReachesTheXClipboard) {
  std::erase(env_, std::string("HALVORANTIS_HOST=desktop"));
  env_.push_back("HALVORANTIS_HOST=headless");
  program_ = start("program.log");
  ASSERT_TRUE(program_);
  auto window = connect_main_window(root_ / "run" / "halvorantis.sock", *program_);
  ASSERT_TRUE(window) << log();
  ASSERT_TRUE(window->send_line(
      R"({"id":1,"cmd":"send_manual_text","args":{"text":"  Xin chào từ máy tính \"PC\"\n"}})"));
  std::optional<std::string> answer;
  while ((answer = window->read_line(30s)) && !answer->starts_with(R"({"id":1,)")) {
  }
  ASSERT_TRUE(answer) << log();
  EXPECT_TRUE(answer->starts_with(R"({"id":1,"ok":)")) << *answer;
  EXPECT_EQ(tool(display_, "xclip", {"-o", "-selection", "clipboard"}), "Xin chào từ máy tính \"PC\"")
      << log();
}

// The X clipboard both ways, with the desktop host named by HALVORANTIS_HOST and with it chosen by the
// display: what a phone copies (a one-time code too) is what another program pastes, and what another
// program copies on the PC reaches the phone; the program has nothing to warn about.
TEST_F(DesktopProgramTest, TheXClipboardBothWaysOnTheDesktopHostNamedOrChosen) {
  trust_phone();
  std::vector<std::string> chosen;
  for (const std::string& e : env_) {
    if (!e.starts_with("HALVORANTIS_HOST=")) chosen.push_back(e);
  }
  const std::pair<std::string, std::vector<std::string>> hosts[] = {{"named", env_}, {"chosen", chosen}};
  const auto pasted = [&] { return tool(display_, "xclip", {"-o", "-selection", "clipboard"}); };
  for (const auto& [host, environment] : hosts) {
    SCOPED_TRACE(host);
    const std::filesystem::path output = root_ / (host + ".log");
    const auto text = [&] { return read_file(output); };
    program_ = app::testing::start_program(binary(), environment, output);
    ASSERT_TRUE(program_);
    ASSERT_TRUE(eventually([&] { return window("Halvorantis").has_value(); }, kWindowLimit)) << text();
    auto phone = paired_phone();
    ASSERT_TRUE(phone) << text();

    const std::string from_phone = "Chép từ điện thoại (" + host + ")";
    ASSERT_TRUE(phone->send(protocol::ClipboardText{"clip-" + host, from_phone, "hash-" + host, 1, "Pixel"}));
    EXPECT_TRUE(eventually([&] { return pasted() == from_phone; }, kWindowLimit)) << text();
    ASSERT_TRUE(phone->send(protocol::OtpCode{"482913", "VCB", "Ma OTP: 482913", 2}));
    EXPECT_TRUE(eventually([&] { return pasted() == "482913"; }, kWindowLimit)) << text();

    const std::string from_pc = "Chép trên máy tính (" + host + ")";
    std::ofstream(root_ / "copied") << from_pc;
    ASSERT_TRUE(tool(display_, "xclip", {"-selection", "clipboard", "-i", (root_ / "copied").string()}));
    std::expected<protocol::ClipboardText, std::string> clip;
    while ((clip = phone->receive_a<protocol::ClipboardText>()) && clip->text != from_pc) {
    }
    EXPECT_TRUE(clip) << clip.error() << text();
    EXPECT_EQ(text().find("PC clipboard cannot be reached"), std::string::npos) << text();

    ::kill(*program_, SIGTERM);
    EXPECT_EQ(wait_exit(*program_, 30s), 0) << text();
    program_.reset();
  }
}

// A display named that does not open: the PC clipboard cannot be reached, which the snapshot says, and a
// copy answers that cause without trying, in the words of the page's notice; one warning at start gives the
// system's reason.
TEST_F(DesktopProgramTest, AnUnreachableClipboardFailsEveryWriteAndOneWarningSaysWhy) {
  std::vector<std::string> environment;
  for (const std::string& e : env_) {
    if (!e.starts_with("DISPLAY=") && !e.starts_with("HALVORANTIS_HOST=")) environment.push_back(e);
  }
  environment.push_back("DISPLAY=:4095");
  environment.push_back("HALVORANTIS_HOST=headless");
  program_ = app::testing::start_program(binary(), environment, root_ / "program.log");
  ASSERT_TRUE(program_);
  auto window = connect_main_window(root_ / "run" / "halvorantis.sock", *program_);
  ASSERT_TRUE(window) << log();
  ASSERT_TRUE(window->send_line(R"({"id":1,"cmd":"send_manual_text","args":{"text":"Xin chào"}})"));
  std::optional<std::string> answer;
  while ((answer = window->read_line(30s)) && !answer->starts_with(R"({"id":1,)")) {
  }
  ASSERT_TRUE(answer) << log();
  EXPECT_EQ(*answer, R"({"id":1,"err":"Không truy cập được Clipboard PC: chưa copy được vào Clipboard"})");
  ASSERT_TRUE(window->send_line(R"({"id":2,"cmd":"get_app_state","args":{}})"));
  while ((answer = window->read_line(30s)) && !answer->starts_with(R"({"id":2,)")) {
  }
  ASSERT_TRUE(answer) << log();
  EXPECT_NE(answer->find(R"("clipboardReach":"unreachable")"), std::string::npos) << *answer;
  const std::string warning =
      "[warning] The PC clipboard cannot be reached: cannot open the display; nothing is copied between the "
      "phones and this PC";
  const std::string text = log();
  EXPECT_NE(text.find(warning), std::string::npos) << text;
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;
  EXPECT_EQ(text.find("The clipboard refused a write"), std::string::npos) << text;
}

// X servers that start at once, each in a network namespace of its own as the test processes' are, each get a
// number of their own, and a client in each namespace finds its own server, while all of them run.
TEST(XServers, StartingAtOnceEachIsItsOwn) {
  if (!g_private_network) HV_MISSING_FACILITY("no private network namespace");
  constexpr int kServers = 8;
  std::vector<std::string> displays(kServers), found(kServers);
  std::barrier all_started(kServers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kServers; ++i) {
    threads.emplace_back([&, i] {
      // This thread and what it starts only.
      const bool own = ::unshare(CLONE_NEWNET) == 0;
      std::optional<hv::testing::Xvfb> x;
      if (own) x.emplace(hv::testing::XvfbSettings{.screen = std::to_string(640 + 8 * i) + "x480x24"});
      all_started.arrive_and_wait();
      if (x && x->ok()) {
        displays[i] = x->display();
        found[i] = tool(x->display(), "xdpyinfo", {}).value_or("");
      }
      all_started.arrive_and_wait();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(displays.begin(), displays.end()).size(), std::size_t{kServers});
  for (int i = 0; i < kServers; ++i) {
    EXPECT_NE(found[i].find("dimensions:    " + std::to_string(640 + 8 * i) + "x480 pixels"),
              std::string::npos)
        << displays[i] << "\n"
        << found[i];
  }
}

// The X server ends under the running program (a person logs out, a remote session closes) while a phone is
// connected and sends a file. The headless and browser hosts go on without what needs the display: the
// phone stays, the file arrives, the clipboard becomes unreachable (one warning; the open window is told
// with a new state) and input capture says it ends. The desktop host, whose windows lived there, ends with
// code 0 and a line that says why, its saves written as at SIGTERM.
TEST_F(DesktopProgramTest, ADisplayThatGoesAwayEndsOnlyWhatNeedsIt) {
  trust_phone();
  for (const std::string host : {"headless", "browser", "desktop"}) {
    SCOPED_TRACE(host);
    xvfb_ =
        std::make_unique<hv::testing::Xvfb>(hv::testing::XvfbSettings{.log = root_ / (host + "-xvfb.log")});
    ASSERT_TRUE(xvfb_->ok());
    display_ = xvfb_->display();
    std::vector<std::string> environment;
    for (const std::string& e : env_) {
      if (!e.starts_with("DISPLAY=") && !e.starts_with("HALVORANTIS_HOST=")) environment.push_back(e);
    }
    environment.push_back("DISPLAY=" + display_);
    environment.push_back("HALVORANTIS_HOST=" + host);
    std::filesystem::remove(root_ / "config" / "Halvorantis" / "proven-addresses.txt");
    const std::filesystem::path output = root_ / (host + ".log");
    const auto text = [&] { return read_file(output); };
    const auto logged = [&](const std::string& line) {
      return eventually([&] { return text().find(line) != std::string::npos; }, kWindowLimit);
    };
    program_ = app::testing::start_program(binary(), environment, output);
    ASSERT_TRUE(program_);
    std::unique_ptr<HostClient> page;
    if (host == "headless") {
      page = connect_main_window(root_ / "run" / "halvorantis.sock", *program_);
      ASSERT_TRUE(page) << text();
      ASSERT_TRUE(page->send_line(R"({"id":1,"cmd":"get_app_state","args":{}})"));
      auto answer = page->read_line_with(R"("id":1,)", kWindowLimit);
      ASSERT_TRUE(answer) << text();
      EXPECT_NE(answer->find(R"("clipboardReach":"system")"), std::string::npos) << *answer;
    }
    if (host == "desktop") {
      ASSERT_TRUE(eventually([&] { return window("Halvorantis").has_value(); }, kWindowLimit)) << text();
    }
    ASSERT_TRUE(logged("Win32 low-level hooks installed")) << text();
    auto phone = paired_phone();
    ASSERT_TRUE(phone) << text();

    if (host == "desktop") {
      xvfb_->stop();
      EXPECT_EQ(wait_exit(*program_, kWindowLimit), 0) << text();
      program_.reset();
      EXPECT_NE(text().find("[warning] the display " + display_ +
                            " went away, and the windows with it: Halvorantis ends"),
                std::string::npos)
          << text();
      EXPECT_NE(text().find("[info] quitting"), std::string::npos) << text();
      EXPECT_NE(read_file(root_ / "config" / "Halvorantis" / "proven-addresses.txt").find("127.0.0.1"),
                std::string::npos);
      continue;
    }

    // A file of 64 MiB on its way while the display goes.
    hv::testing::UploadScript script;
    script.request.op = "upload";
    script.request.auth_token = kPhoneToken;
    script.request.transfer_id = script.request.file_id = "gone-" + host;
    script.request.file_name = "gone-" + host + ".bin";
    script.content = std::string(std::size_t{64} << 20, 'x');
    script.request.size = script.content.size();
    script.request.sha256 = base::sha256_hex(script.content);
    std::expected<hv::testing::DataOutcome, std::string> upload = std::unexpected(std::string("not run"));
    std::thread sender([&] { upload = hv::testing::upload_file(45872, script, kWindowLimit); });
    xvfb_->stop();
    sender.join();
    ASSERT_TRUE(upload) << upload.error() << text();
    EXPECT_NE(upload->closing.find(R"("ok":true)"), std::string::npos) << upload->closing;

    const std::string warning = "[warning] The PC clipboard cannot be reached: the display " + display_ +
                                " went away; nothing is copied between the phones and this PC";
    EXPECT_TRUE(logged(warning)) << text();
    EXPECT_TRUE(
        logged("the display " + display_ +
               " went away: input capture ends, and the PC's mouse and keyboard are no longer watched"))
        << text();
    ASSERT_TRUE(phone->send(protocol::Ping{68}));
    auto pong = phone->receive_a<protocol::Pong>();
    ASSERT_TRUE(pong) << pong.error() << text();
    EXPECT_EQ(pong->ts, 68);
    if (page) {
      // The open window is told, and so is one that asks.
      auto told = page->read_line_with(R"("clipboardReach":"unreachable")", kWindowLimit);
      ASSERT_TRUE(told) << text();
      EXPECT_TRUE(told->starts_with(R"({"event":"state-updated")")) << *told;
      ASSERT_TRUE(page->send_line(R"({"id":2,"cmd":"get_app_state","args":{}})"));
      auto answer = page->read_line_with(R"("id":2,)", kWindowLimit);
      ASSERT_TRUE(answer) << text();
      EXPECT_NE(answer->find(R"("clipboardReach":"unreachable")"), std::string::npos) << *answer;
      // Each copy answers the cause, as the page's notice words it.
      ASSERT_TRUE(page->send_line(R"({"id":3,"cmd":"send_manual_text","args":{"text":"Xin chào"}})"));
      answer = page->read_line_with(R"("id":3,)", kWindowLimit);
      ASSERT_TRUE(answer) << text();
      EXPECT_EQ(*answer,
                R"({"id":3,"err":"Không truy cập được Clipboard PC: chưa copy được vào Clipboard"})");
      ASSERT_TRUE(page->send_line(R"({"id":4,"cmd":"copy_otp_code","args":{"code":"123456"}})"));
      answer = page->read_line_with(R"("id":4,)", kWindowLimit);
      ASSERT_TRUE(answer) << text();
      EXPECT_EQ(*answer,
                R"({"id":4,"err":"Không truy cập được Clipboard PC: chưa copy được vào Clipboard"})");
      // The input diagnostics say the hooks went with the display, not that they could not be installed.
      int id = 10;
      EXPECT_TRUE(eventually(
          [&] {
            const std::string asked = std::to_string(++id);
            if (!page->send_line(R"({"id":)" + asked + R"(,"cmd":"get_app_state","args":{}})")) return false;
            auto state = page->read_line_with(R"("id":)" + asked + ",", kWindowLimit);
            return state &&
                   state->find(R"("hookInstalled":false,"rawInputReady":false,)") != std::string::npos &&
                   state->find(R"("displayLost":true})") != std::string::npos;
          },
          kWindowLimit))
          << text();
    }
    EXPECT_EQ(wait_exit(*program_, 0ms), std::nullopt) << text();
    const std::string all = text();
    EXPECT_EQ(all.find(warning), all.rfind(warning)) << all;
    ::kill(*program_, SIGTERM);
    EXPECT_EQ(wait_exit(*program_, 30s), 0) << text();
    program_.reset();
    phone.reset();
  }
}

// Without a display: the desktop host asked for is a start-up failure; unset, the program runs headless.
TEST_F(DesktopProgramTest, WithoutADisplay) {
  std::vector<std::string> no_display;
  for (const std::string& e : env_) {
    if (!e.starts_with("DISPLAY=")) no_display.push_back(e);
  }
  auto forced = app::testing::start_program(binary(), no_display, root_ / "forced.log");
  ASSERT_TRUE(forced);
  EXPECT_EQ(wait_exit(*forced, 60s), 1);
  EXPECT_NE(read_file(root_ / "forced.log").find("error while building Halvorantis: cannot open a display"),
            std::string::npos)
      << read_file(root_ / "forced.log");

  std::erase(no_display, std::string("HALVORANTIS_HOST=desktop"));
  program_ = app::testing::start_program(binary(), no_display, root_ / "program.log");
  ASSERT_TRUE(program_);
  EXPECT_TRUE(
      eventually([&] { return std::filesystem::exists(root_ / "run" / "halvorantis.sock"); }, kWindowLimit))
      << log();
  // The headless host's own account of the tray.
  EXPECT_TRUE(eventually([&] { return log().find("tray main-tray created: tooltip") != std::string::npos; },
                         kWindowLimit))
      << log();
  ::kill(*program_, SIGTERM);
  EXPECT_EQ(wait_exit(*program_, 30s), 0) << log();
  program_.reset();
}

}  // namespace
}  // namespace hv::app::testing

int main(int argc, char** argv) {
  hv::testing::enter_private_dbus_session(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Only for test runs: listing the tests needs no namespace.
  if (!::testing::GTEST_FLAG(list_tests)) {
    auto entered = hv::testing::enter_private_network();
    hv::app::testing::g_private_network = entered.has_value();
    if (!entered) std::fprintf(stderr, "%s\n", entered.error().c_str());
  }
  return hv::testing::run_all_tests();
}
