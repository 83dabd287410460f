// Input sharing and the phone's control of the PC against a virtual X server of the test's own, with a
// phone paired over TLS to the real control server.
// Before the X headers, whose macros (None, Bool, Status) they would otherwise meet.
#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/phone.h"
#include "support/server_fixture.h"
// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on
#include <X11/Xlib-xcb.h>
#include <gio/gio.h>
#include <poll.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <thread>

#include "input/control_loop.h"
#include "input/engine.h"
#include "input/pc_control.h"
#include "platform_linux/linux_phone_services.h"
#include "platform_linux/linux_process_runner.h"
#include "platform_linux/linux_session_locker.h"
#include "platform_linux/x11_input_hooks.h"
#include "platform_linux/x11_input_synthesizer.h"
#include "platform_linux/x11_keys.h"
#include "platform_linux/x11_screen_info.h"
#include "platform_linux/xkb_keyboard_layout.h"
#include "support/fake_dbus_service.h"
#include "support/fake_input_platform.h"
#include "support/temp_folder.h"
#include "support/xvfb_session.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

// Evdev keycodes.
constexpr std::uint32_t kKeyAe02 = 11, kKeyAe11 = 20, kKeyAe12 = 21;

TEST(XkbLayout, TextOfKeysWithoutAServer) {
  XkbKeyboardLayout us;
  ASSERT_TRUE(us.use_names("us"));
  EXPECT_EQ(us.key_text(65, 0, false), "a");
  EXPECT_EQ(us.key_text(65, 0, true), "A");
  EXPECT_EQ(us.key_text(0, kKeyAe02, true), "@");
  EXPECT_EQ(us.key_text(37, 0, false), std::nullopt);  // an arrow types nothing
  us.set_state(0, true, false);                        // Caps Lock on
  EXPECT_EQ(us.key_text(65, 0, false), "A");
  EXPECT_EQ(us.key_text(65, 0, true), "a");

  XkbKeyboardLayout de;
  ASSERT_TRUE(de.use_names("de"));
  EXPECT_EQ(de.key_text(0, kKeyAe11, false), "ß");
  EXPECT_EQ(de.key_text(0, kKeyAe12, false), std::nullopt);  // dead acute
  EXPECT_EQ(de.key_text(90, 0, false), "z");                 // found wherever the layout puts it

  XkbKeyboardLayout vn;
  ASSERT_TRUE(vn.use_names("vn"));
  EXPECT_EQ(vn.key_text(0, kKeyAe02, false), "â");
}

TEST(XkbLayout, VirtualKeysOfKeysyms) {
  struct Case {
    std::uint32_t keysym;
    std::uint32_t vk;
  };
  const Case cases[] = {
      {XK_a, 65},          {XK_Z, 90},      {XK_7, 55},       {XK_Return, 13},       {XK_Shift_L, 160},
      {XK_Control_R, 163}, {XK_Alt_L, 164}, {XK_Super_L, 91}, {XK_Scroll_Lock, 145}, {XK_Caps_Lock, 20},
      {XK_F5, 116},        {XK_ssharp, 0},  {0x1008FF13, 175} /* XF86AudioRaiseVolume */};
  for (const auto& c : cases) EXPECT_EQ(keysym_to_vk(c.keysym), c.vk) << c.keysym;
}

TEST(X11Screen, XftDpiScale) {
  EXPECT_EQ(xft_dpi_scale("Xft.antialias:\t1\nXft.dpi:\t144\n"), 1.5);
  EXPECT_EQ(xft_dpi_scale("Xft.antialias:\t1\n"), 1.0);
}

// A window of the test's own connection that takes the keyboard focus and keeps what reaches it.
class TestWindow {
 public:
  explicit TestWindow(const std::string& display, int x = 0, int y = 0, int w = 1920, int h = 1080) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), 0, 0, 0);
    XSelectInput(
        display_, window_,
        KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent ev;
    do XWindowEvent(display_, window_, StructureNotifyMask, &ev);
    while (ev.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~TestWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // The next event, waiting up to 10 s.
  std::optional<XEvent> next() {
    while (XPending(display_) == 0) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (::poll(&fd, 1, 10000) <= 0) return std::nullopt;
    }
    XEvent ev;
    XNextEvent(display_, &ev);
    return ev;
  }
  // The next event of one of `types`.
  std::optional<XEvent> next_of(std::initializer_list<int> types) {
    while (auto ev = next()) {
      for (int t : types) {
        if (ev->type == t) return ev;
      }
    }
    return std::nullopt;
  }
  // The text of a key press as a client types it: the server's keymap as it is now, read with the event's
  // modifiers (Ctrl and Alt aside), lock and group, Caps Lock's case change included.
  std::string text_of(const XKeyEvent& key) {
    xcb_connection_t* connection = XGetXCBConnection(display_);
    if (!xkb_ready_) {
      xkb_ready_ = xkb_x11_setup_xkb_extension(
                       connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                       XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) != 0;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(
        context, connection, xkb_x11_get_core_keyboard_device_id(connection), XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string text;
    if (keymap != nullptr) {
      xkb_state* state = xkb_state_new(keymap);
      xkb_state_update_mask(state, key.state & ~(ControlMask | Mod1Mask) & 0xFF, 0, 0, 0, 0,
                            (key.state >> 13) & 3);
      char buffer[16] = {};
      const int n = xkb_state_key_get_utf8(state, key.keycode, buffer, sizeof buffer);
      if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
      xkb_state_unref(state);
      xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
  }
  // Key texts that reach the window up to and including a press of `marker`.
  std::optional<std::string> keys_until(const std::string& marker) {
    std::string typed;
    while (auto ev = next_of({KeyPress})) {
      const std::string text = text_of(ev->xkey);
      if (text == marker) return typed;
      typed += text;
    }
    return std::nullopt;
  }

  Display* display() const { return display_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  bool xkb_ready_ = false;
};

class X11Input : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testing::Xvfb({.screen = "3840x1080x24"});
    ASSERT_TRUE(xvfb_->ok());
    // Two monitors side by side, the left one primary, at 144 dpi.
    ASSERT_EQ(xvfb_->run({"xrandr", "--setmonitor", "*A", "1920/508x1080/286+0+0", "none"}), 0);
    ASSERT_EQ(xvfb_->run({"xrandr", "--setmonitor", "B", "1920/508x1080/286+1920+0", "none"}), 0);
    testing::TempFolder folder;
    const auto resources = folder.path() / "resources";
    std::ofstream(resources) << "Xft.dpi: 144\n";
    ASSERT_EQ(xvfb_->run({"xrdb", "-merge", resources.string()}), 0);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  static const std::string& display() { return xvfb_->display(); }
  static int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return xvfb_->run(args);
  }

  static testing::Xvfb* xvfb_;
};

testing::Xvfb* X11Input::xvfb_ = nullptr;

TEST_F(X11Input, ScreenInfoReadsMonitorsScaleAndCursor) {
  auto screen = X11ScreenInfo::open(display().c_str());
  auto right = screen->nearest_monitor({3000, 500});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->rect, (ScreenRect{1920, 0, 3840, 1080}));
  EXPECT_EQ(right->dpi_scale, 1.5);
  EXPECT_EQ(screen->nearest_monitor({5000, -40})->rect, (ScreenRect{1920, 0, 3840, 1080}));
  EXPECT_EQ(screen->primary_monitor(), (ScreenRect{0, 0, 1920, 1080}));
  EXPECT_TRUE(screen->monitor_at({1921, 10}));
  EXPECT_FALSE(screen->monitor_at({3842, 10}));
  EXPECT_EQ(screen->virtual_screen(), (ScreenRect{0, 0, 3840, 1080}));
  screen->set_cursor({123, 456});
  EXPECT_EQ(screen->cursor(), (ScreenPoint{123, 456}));
}

TEST_F(X11Input, HooksWithoutADisplayReportNothingInstalled) {
  auto layout = std::make_shared<XkbKeyboardLayout>();
  X11InputHooks hooks(layout, ":4242");
  testing::FakeScreen screen({});
  input::InputSharingEngine engine(screen, input::monotonic_millis);
  hooks.run(engine);  // returns at once
  EXPECT_EQ(std::get<input::HooksReady>(*engine.events().try_pop()), (input::HooksReady{false, false}));
}

TEST_F(X11Input, AHotkeyHeldByAnotherProgramIsNotReportedInstalled) {
  Display* other = XOpenDisplay(display().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_Scroll_Lock), AnyModifier, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto screen = X11ScreenInfo::open(display().c_str());
  input::InputSharingEngine engine(*screen, input::monotonic_millis);
  X11InputHooks hooks(std::make_shared<XkbKeyboardLayout>(), display());
  std::thread thread([&] { hooks.run(engine); });
  ASSERT_TRUE(testing::eventually([&] { return !engine.events().empty(); }));
  hooks.stop();
  thread.join();
  XCloseDisplay(other);
  EXPECT_EQ(std::get<input::HooksReady>(*engine.events().try_pop()), (input::HooksReady{false, true}));
}

// Input sharing as the program runs it on the virtual server: the hooks, the engine and the control loop
// over the state of a real control server, whose paired phone reads what the loop sends.
class PairedSharing {
 public:
  explicit PairedSharing(const std::string& display, std::string typing = "telex")
      : screen(X11ScreenInfo::open(display.c_str())),
        engine(std::make_shared<input::InputSharingEngine>(*screen, input::monotonic_millis)),
        layout_(std::make_shared<XkbKeyboardLayout>()),
        hooks_(layout_, display),
        work_(boost::asio::make_work_guard(loop_io_)) {
    records::InputConfig config;
    config.enabled = true;
    config.edge = "right";
    config.sensitivity = 1.2f;
    config.vietnamese_mode = std::move(typing);
    server.state.inner->write()->input_config = config;
    server.services->input_sharing = engine.get();
    engine->set_capture_listener([this](bool capturing) { hooks_.capture_changed(capturing); });
    hook_thread_ = std::thread([this] { hooks_.run(*engine); });
    boost::asio::co_spawn(
        loop_io_,
        input::run_input_control_loop(
            engine, std::make_shared<input::StateLoopPorts>(server.state, input::DropzoneHooks{}), layout_,
            input::monotonic_millis),
        boost::asio::detached);
    // Several threads run the loop's context, as the program's runtime does.
    for (auto& thread : loop_threads_) thread = std::thread([this] { loop_io_.run(); });
  }
  ~PairedSharing() {
    hooks_.stop();
    hook_thread_.join();
    engine->events().close();
    work_.reset();
    loop_io_.stop();
    for (auto& thread : loop_threads_) thread.join();
    engine->events().set_waker(nullptr);  // it holds the loop's timer, which goes with the loop's context
  }

  // The hooks watch the server once the loop has shown their flags.
  bool hooks_installed() {
    return testing::eventually(
        [this] { return server.state.inner->read()->input_diagnostics.hook_installed; });
  }

  // Pairs the phone, which the server then offers input sharing to.
  void pair() {
    auto connected = testing::Phone::connect(server.port);
    ASSERT_TRUE(connected) << connected.error();
    auto reply = connected->pair(testing::pin_request("phone", "123456"));
    ASSERT_TRUE(reply && reply->accepted);
    phone.emplace(std::move(*connected));
    ASSERT_TRUE(phone->receive_a<protocol::MacroDeckSync>());
  }

  // The phone's next message; anything else fails.
  template <class T>
  std::optional<T> next() {
    auto message = phone->receive();
    if (!message) {
      ADD_FAILURE() << message.error();
      return std::nullopt;
    }
    if (auto* wanted = std::get_if<T>(&*message)) return std::move(*wanted);
    ADD_FAILURE() << "another message came first: index " << message->index();
    return std::nullopt;
  }

  std::unique_ptr<X11ScreenInfo> screen;
  std::shared_ptr<input::InputSharingEngine> engine;

 private:
  std::shared_ptr<XkbKeyboardLayout> layout_;
  X11InputHooks hooks_;
  boost::asio::io_context loop_io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread hook_thread_;
  std::thread loop_threads_[4];

 public:
  // Gone before the engine that the server's connections call.
  testing::ServerFixture server;
  std::optional<testing::Phone> phone;
};

TEST_F(X11Input, EdgeCaptureDrivesThePhoneAndNothingReachesTheFocusedWindow) {
  TestWindow window(display());
  PairedSharing sharing(display());
  ASSERT_TRUE(sharing.hooks_installed());

  // Without a phone, Ctrl+Alt+S does nothing and its S never reaches the window.
  ASSERT_EQ(xdotool({"key", "ctrl+alt+s", "x"}), 0);
  EXPECT_EQ(window.keys_until("x"), "");
  EXPECT_FALSE(sharing.engine->capturing());

  ASSERT_NO_FATAL_FAILURE(sharing.pair());
  // The shared edge between the monitors never captures; the outer one does, entered from the phone's left.
  ASSERT_EQ(xdotool({"mousemove", "1800", "270"}), 0);
  ASSERT_EQ(xdotool({"mousemove_relative", "119", "0"}), 0);
  ASSERT_EQ(xdotool({"mousemove", "3800", "540"}), 0);
  ASSERT_EQ(xdotool({"mousemove_relative", "39", "0"}), 0);
  EXPECT_EQ(sharing.next<protocol::InputStart>(), (protocol::InputStart{"left", 0.5f}));
  EXPECT_EQ(sharing.server.state.inner->read()->input_config.target_device_id, "phone");

  // Motion goes to the phone times the speed, before the click; the pointer stays parked on the primary
  // monitor.
  ASSERT_EQ(xdotool({"mousemove_relative", "10", "5"}), 0);
  ASSERT_EQ(xdotool({"mousemove_relative", "--", "-3", "-2"}), 0);
  ASSERT_EQ(xdotool({"click", "1"}), 0);
  float sum_x = 0, sum_y = 0;
  std::vector<std::string> moves;
  std::optional<protocol::MouseButton> press;
  while (auto message = sharing.phone->receive()) {
    if (const auto* move = std::get_if<protocol::MouseMove>(&*message)) {
      sum_x += move->dx;
      sum_y += move->dy;
      moves.push_back(std::to_string(move->dx) + " " + std::to_string(move->dy));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<protocol::MouseButton>(*message)) << message->index();
    press = std::get<protocol::MouseButton>(*message);
    break;
  }
  EXPECT_EQ(press, (protocol::MouseButton{"left", true}));
  EXPECT_EQ(sharing.next<protocol::MouseButton>(), (protocol::MouseButton{"left", false}));
  EXPECT_FLOAT_EQ(sum_x, 7 * 1.2f) << ::testing::PrintToString(moves);
  EXPECT_FLOAT_EQ(sum_y, 3 * 1.2f);
  EXPECT_EQ(sharing.screen->cursor(), (ScreenPoint{960, 540}));

  // Keys: Ctrl+C as an action, "as" through Telex.
  ASSERT_EQ(xdotool({"key", "ctrl+c", "a", "s"}), 0);
  EXPECT_EQ(sharing.next<protocol::KeyAction>(), (protocol::KeyAction{"copy"}));
  EXPECT_EQ(sharing.next<protocol::TextInput>(), (protocol::TextInput{"a", 0}));
  EXPECT_EQ(sharing.next<protocol::TextInput>(), (protocol::TextInput{"á", 1}));

  // Esc Esc ends capture: the first goes to the phone.
  ASSERT_EQ(xdotool({"key", "Escape", "Escape"}), 0);
  EXPECT_EQ(sharing.next<protocol::KeyAction>(), (protocol::KeyAction{"android_back"}));
  EXPECT_TRUE(sharing.next<protocol::InputStop>());
  ASSERT_EQ(xdotool({"key", "x"}), 0);
  EXPECT_EQ(window.keys_until("x"), "");  // none of the captured keys

  // Scroll Lock captures at "center"; the phone's return at 0.5 lands on the crossed edge.
  ASSERT_EQ(xdotool({"key", "Scroll_Lock"}), 0);
  EXPECT_EQ(sharing.next<protocol::InputStart>(), (protocol::InputStart{"center", 0.5f}));
  ASSERT_TRUE(sharing.phone->send(protocol::InputReturn{0.5f}));
  EXPECT_TRUE(sharing.next<protocol::InputStop>());
  EXPECT_EQ(sharing.screen->cursor(), (ScreenPoint{3840 - 24, 540}));
}

// A user going in and out of capture many times, each way out in turn after each way in, typing and moving
// while the phone has the keyboard and the pointer and at the window between: every way out must end the
// capture and give both devices back, every time.
TEST_F(X11Input, EveryWayOutOfACaptureWorksEveryTime) {
  TestWindow window(display());
  PairedSharing sharing(display(), "");
  ASSERT_TRUE(sharing.hooks_installed());
  ASSERT_NO_FATAL_FAILURE(sharing.pair());
  const auto routed = [&] {
    return testing::eventually([&] { return sharing.engine->hook_state().capture_edges.load() != 0; });
  };
  ASSERT_TRUE(routed());

  enum class In { scroll_lock, ctrl_alt_s, edge };
  enum class Out { scroll_lock, ctrl_alt_s, ctrl_alt_shift_s, escape_twice, crossing_back, disconnect };
  const In ins[] = {In::scroll_lock, In::ctrl_alt_s, In::edge};
  const Out outs[] = {Out::scroll_lock,  Out::ctrl_alt_s,    Out::ctrl_alt_shift_s,
                      Out::escape_twice, Out::crossing_back, Out::disconnect};

  const auto go_in = [&](In way) {
    switch (way) {
      case In::scroll_lock:
        ASSERT_EQ(xdotool({"key", "Scroll_Lock"}), 0);
        break;
      case In::ctrl_alt_s:
        ASSERT_EQ(xdotool({"key", "ctrl+alt+s"}), 0);
        break;
      case In::edge:
        // Right after a release the edge does not capture for a moment: push until it does.
        for (int push = 0; push < 50; ++push) {
          ASSERT_EQ(xdotool({"mousemove", "3800", "540"}), 0);
          ASSERT_EQ(xdotool({"mousemove_relative", "39", "0"}), 0);
          if (sharing.phone->readable(200ms)) break;
        }
        break;
    }
    auto start = sharing.next<protocol::InputStart>();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->entry_edge, way == In::edge ? "left" : "center");
  };

  // While captured, a key and a move reach the phone (the move at the speed of 1.2), and the window gets
  // nothing.
  const auto use_the_phone = [&] {
    ASSERT_EQ(xdotool({"mousemove_relative", "10", "0", "key", "a"}), 0);
    bool typed = false;
    float moved = 0;
    while (!typed || moved < 12 - 0.01f) {
      auto message = sharing.phone->receive();
      ASSERT_TRUE(message) << message.error();
      if (const auto* move = std::get_if<protocol::MouseMove>(&*message)) {
        moved += move->dx;
      } else {
        const auto* text = std::get_if<protocol::TextInput>(&*message);
        ASSERT_TRUE(text) << "another message came: index " << message->index();
        EXPECT_EQ(*text, (protocol::TextInput{"a", 0}));
        typed = true;
      }
    }
    EXPECT_FLOAT_EQ(moved, 12);
  };

  const auto go_out = [&](Out way) {
    switch (way) {
      case Out::scroll_lock:
        ASSERT_EQ(xdotool({"key", "Scroll_Lock"}), 0);
        break;
      case Out::ctrl_alt_s:
        ASSERT_EQ(xdotool({"key", "ctrl+alt+s"}), 0);
        break;
      case Out::ctrl_alt_shift_s:
        ASSERT_EQ(xdotool({"key", "ctrl+alt+shift+s"}), 0);
        break;
      case Out::escape_twice:
        ASSERT_EQ(xdotool({"key", "Escape", "Escape"}), 0);
        EXPECT_EQ(sharing.next<protocol::KeyAction>(), (protocol::KeyAction{"android_back"}));
        break;
      case Out::crossing_back:
        ASSERT_TRUE(sharing.phone->send(protocol::InputReturn{0.5f}));
        break;
      case Out::disconnect:
        sharing.phone->close();
        ASSERT_TRUE(testing::eventually(
            [&] { return !sharing.engine->capturing() && !sharing.engine->hook_state().connected.load(); }));
        sharing.phone.reset();
        return;
    }
    EXPECT_TRUE(sharing.next<protocol::InputStop>());
  };

  // Back on the PC: keys reach the focused window, and the pointer moves over it.
  const auto use_the_pc = [&](int x) {
    ASSERT_EQ(xdotool({"key", "h", "i", "x"}), 0);
    ASSERT_EQ(window.keys_until("x"), "hi");
    ASSERT_EQ(xdotool({"mousemove", std::to_string(x), "300"}), 0);
    auto motion = window.next_of({MotionNotify});
    while (motion && motion->xmotion.x_root != x) motion = window.next_of({MotionNotify});
    ASSERT_TRUE(motion) << "the pointer stays taken";
  };

  for (int round = 0; round < 2; ++round) {
    // The second round with Num Lock on.
    if (round == 1) {
      ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);
    }
    for (std::size_t i = 0; i < std::size(outs); ++i) {
      const In in = ins[(i + static_cast<std::size_t>(round)) % std::size(ins)];
      SCOPED_TRACE(::testing::Message() << "round " << round << ", in " << static_cast<int>(in) << ", out "
                                        << static_cast<int>(outs[i]));
      ASSERT_NO_FATAL_FAILURE(go_in(in));
      ASSERT_NO_FATAL_FAILURE(use_the_phone());
      ASSERT_NO_FATAL_FAILURE(go_out(outs[i]));
      ASSERT_FALSE(sharing.engine->capturing());
      ASSERT_NO_FATAL_FAILURE(use_the_pc(400 + static_cast<int>(i)));
      if (!sharing.phone) {
        ASSERT_NO_FATAL_FAILURE(sharing.pair());
        ASSERT_TRUE(routed());
      }
    }
  }
  ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);
}

TEST_F(X11Input, ADeadKeySendsNothing) {
  PairedSharing sharing(display(), "");
  ASSERT_TRUE(sharing.hooks_installed());
  ASSERT_NO_FATAL_FAILURE(sharing.pair());
  ASSERT_EQ(xvfb_->run({"setxkbmap", "de"}), 0);
  ASSERT_EQ(xdotool({"key", "Scroll_Lock"}), 0);
  EXPECT_TRUE(sharing.next<protocol::InputStart>());
  ASSERT_EQ(xdotool({"key", "dead_acute", "ssharp"}), 0);
  EXPECT_EQ(sharing.next<protocol::TextInput>(), (protocol::TextInput{"ß", 0}));
  sharing.engine->release_capture();
  EXPECT_TRUE(sharing.next<protocol::InputStop>());
  ASSERT_EQ(xvfb_->run({"setxkbmap", "us"}), 0);
}

TEST_F(X11Input, PhoneControlReachesAWindow) {
  TestWindow window(display(), 0, 0, 1920, 1080);
  X11InputSynthesizer synthesizer(display().c_str());
  testing::CountingLocker locker;
  input::PcControl pc(synthesizer, locker);
  testing::ServerFixture server;
  server.services->injector = &pc;
  auto phone = testing::Phone::connect(server.port);
  ASSERT_TRUE(phone) << phone.error();
  auto reply = phone->pair(testing::pin_request("phone", "123456"));
  ASSERT_TRUE(reply && reply->accepted);
  auto screen = X11ScreenInfo::open(display().c_str());
  screen->set_cursor({100, 100});
  // The warp and the synthesised move come on two connections: the move only once the warp is seen.
  auto motion = window.next_of({MotionNotify});
  while (motion && motion->xmotion.x_root != 100) motion = window.next_of({MotionNotify});
  ASSERT_TRUE(motion);

  ASSERT_TRUE(phone->send(protocol::PcMouseMove{5.0f, 3.0f}));
  motion = window.next_of({MotionNotify});
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->xmotion.x_root, 105);
  EXPECT_EQ(motion->xmotion.y_root, 103);

  ASSERT_TRUE(phone->send(protocol::PcMouseButton{"right", true}));
  ASSERT_TRUE(phone->send(protocol::PcMouseButton{"right", false}));
  ASSERT_TRUE(phone->send(protocol::PcMouseScroll{0.0f, 240.0f}));
  std::vector<std::pair<int, unsigned>> buttons;
  for (int i = 0; i < 6; ++i) {
    auto ev = window.next_of({ButtonPress, ButtonRelease});
    ASSERT_TRUE(ev);
    buttons.emplace_back(ev->type, ev->xbutton.button);
  }
  EXPECT_EQ(buttons, (std::vector<std::pair<int, unsigned>>{{ButtonPress, 3},
                                                            {ButtonRelease, 3},
                                                            {ButtonPress, 4},
                                                            {ButtonRelease, 4},
                                                            {ButtonPress, 4},
                                                            {ButtonRelease, 4}}));

  ASSERT_TRUE(phone->send(protocol::PcTextInput{"aé😀 Tiếng Việt"}));
  ASSERT_TRUE(phone->send(protocol::PcMacro{"copy"}));
  std::string typed;
  for (;;) {
    auto key = window.next_of({KeyPress});
    ASSERT_TRUE(key);
    if (key->xkey.state & ControlMask) {
      EXPECT_EQ(window.text_of(key->xkey), "c");
      break;
    }
    typed += window.text_of(key->xkey);
  }
  EXPECT_EQ(typed, "aé😀 Tiếng Việt");
  EXPECT_FALSE(server.state.process->injection_failed.load());
}

// The phone's text reaches the window as sent whatever lock and layout group the PC is in, and the PC's
// locks and group are as the user left them afterwards.
TEST_F(X11Input, PhoneTextIsTypedAsSentWhateverTheLocksAndGroup) {
  TestWindow window(display(), 0, 0, 1920, 1080);
  X11InputSynthesizer synthesizer(display().c_str());
  testing::CountingLocker locker;
  input::PcControl pc(synthesizer, locker);
  const auto locks = [&] {
    XkbStateRec state{};
    XkbGetState(window.display(), XkbUseCoreKbd, &state);
    return std::pair<unsigned, int>(state.locked_mods & (LockMask | Mod2Mask), state.locked_group);
  };
  struct Case {
    const char* what;
    std::vector<std::string> set;  // xdotool arguments
    std::vector<std::string> layout;
    int group;
    std::pair<unsigned, int> locked;
  };
  const Case cases[] = {
      {"Caps Lock", {"key", "Caps_Lock"}, {}, 0, {LockMask, 0}},
      {"Num Lock", {"key", "Num_Lock"}, {}, 0, {Mod2Mask, 0}},
      {"second group", {}, {"setxkbmap", "-layout", "us,ru"}, 1, {0, 1}},
      {"Caps Lock in the second group",
       {"key", "Caps_Lock"},
       {"setxkbmap", "-layout", "us,ru"},
       1,
       {LockMask, 1}},
  };
  // As an earlier test may have left them.
  XkbLockModifiers(window.display(), XkbUseCoreKbd, LockMask | Mod2Mask, 0);
  XkbLockGroup(window.display(), XkbUseCoreKbd, 0);
  XSync(window.display(), False);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.layout.empty()) {
      ASSERT_EQ(xvfb_->run(c.layout), 0);
    }
    if (!c.set.empty()) {
      ASSERT_EQ(xdotool(c.set), 0);
    }
    if (c.group != 0) {
      XkbLockGroup(window.display(), XkbUseCoreKbd, static_cast<unsigned>(c.group));
      XSync(window.display(), False);
    }
    ASSERT_EQ(locks(), c.locked);
    ASSERT_EQ(pc.type_text("abc Việt Q7.#"), true);
    EXPECT_EQ(window.keys_until("#"), "abc Việt Q7.");
    EXPECT_EQ(locks(), c.locked);
    if (!c.set.empty()) {
      ASSERT_EQ(xdotool(c.set), 0);
    }
    if (c.group != 0) XkbLockGroup(window.display(), XkbUseCoreKbd, 0);
    if (!c.layout.empty()) {
      ASSERT_EQ(xvfb_->run({"setxkbmap", "-layout", "us"}), 0);
    }
    ASSERT_EQ(locks(), (std::pair<unsigned, int>(0, 0)));
  }
}

TEST(X11InputAlone, WithoutXtestNothingIsInsertedAndTheFlagRises) {
  testing::Xvfb xvfb({.screen = "1280x720x24", .extra = {"-extension", "XTEST"}});
  ASSERT_TRUE(xvfb.ok());
  X11InputSynthesizer synthesizer(xvfb.display().c_str());
  testing::CountingLocker locker;
  input::PcControl pc(synthesizer, locker);
  EXPECT_EQ(pc.move_pointer(4.0f, 0.0f), false);
  EXPECT_EQ(pc.run_builtin_macro("copy"), false);
}

TEST(X11InputAlone, LinksAndTheSessionLockGoToTheDesktopTools) {
  testing::TempFolder folder;
  const auto bin = folder.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto write_tool = [&](const char* name) {
    const auto path = bin / name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" << (folder.path() / name).string()
                        << ".out\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  write_tool("xdg-open");
  write_tool("xdg-screensaver");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder.path() / "no-bus").string()).c_str(), 1);

  LinuxProcessRunner runner;
  LinuxUrlOpener(runner).open("https://e.x/a b?q=$(id)");
  LinuxSessionLocker(runner).lock_session();  // no session bus: the tool
  ::setenv("PATH", old_path.c_str(), 1);

  const auto read = [&](const char* name) {
    std::ifstream in(folder.path() / (std::string(name) + ".out"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read("xdg-open"), "1|https://e.x/a b?q=$(id)|");
  EXPECT_EQ(read("xdg-screensaver"), "1|lock|");
}

TEST(X11InputAlone, TheSessionLockAsksTheScreenSaver) {
  testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  // A screen saver that answers Lock, served from a thread of its own.
  static std::atomic<int> locks{0};
  static const GDBusInterfaceVTable vtable{
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
         GDBusMethodInvocation* invocation, gpointer) {
        if (std::string_view(method) == "Lock") ++locks;
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  testing::FakeDbusService screensaver(
      bus.address(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
      "<node><interface name='org.freedesktop.ScreenSaver'><method name='Lock'/></interface></node>", vtable,
      nullptr);
  ASSERT_TRUE(screensaver.ready());

  struct NoTools : ProcessRunner {
    std::expected<ProcessResult, ProcessFailure> run(const ProcessRequest&) const override {
      ++runs;
      return ProcessResult{};
    }
    std::optional<std::filesystem::path> own_executable() const override { return std::nullopt; }
    mutable int runs = 0;
  } runner;
  LinuxSessionLocker(runner).lock_session();
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(runner.runs, 0);
}

}  // namespace
}  // namespace hv::platform
