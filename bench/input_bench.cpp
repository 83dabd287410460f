// Input sharing's latencies on a virtual X server of its own and loopback TLS, against the real control
// server: a mouse button pressed on the PC (through XTest) until the phone has read its mouse_button, and a
// pc_mouse_move frame from the phone until an XInput 2 listener sees the raw motion. Prints p50/p99 of
// each; compare with tls_baseline msgs --rtt run beside it. The X server's own share of each path (an XTest
// event until a bare listener sees it, no program between) is printed first: the rest is the program's.
//
//   input_bench [--n N]

// Before the X headers, whose macros (None, Bool, Status) the server's headers would otherwise meet.
#include "../tests/support/server_fixture.h"
#include "lean_phone.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
// clang-format on

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <thread>

#include "../tests/support/xvfb_session.h"
#include "input/control_loop.h"
#include "input/engine.h"
#include "input/pc_control.h"
#include "platform_linux/x11_input_hooks.h"
#include "platform_linux/x11_input_synthesizer.h"
#include "platform_linux/x11_screen_info.h"
#include "platform_linux/xkb_keyboard_layout.h"

namespace {

using namespace hv::bench;

constexpr int kWarmUp = 200;

struct NoLock final : hv::platform::SessionLocker {
  void lock_session() override {}
};

template <class Message>
Message next_of(TlsPeer& phone) {
  while (true) {
    auto message = phone.next_message();
    if (auto* wanted = std::get_if<Message>(&message)) return std::move(*wanted);
  }
}

// A new connection that hears the raw events `events` of every master device. Each measurement has one of
// its own, closed after it: a listener nobody reads would make the server queue events for it.
Display* raw_listener(const std::string& display, std::initializer_list<int> events) {
  Display* listener = XOpenDisplay(display.c_str());
  if (listener == nullptr) die("X connection");
  std::vector<unsigned char> bits(XIMaskLen(XI_LASTEVENT), 0);
  for (int e : events) XISetMask(bits.data(), e);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(listener, DefaultRootWindow(listener), &mask, 1);
  XSync(listener, False);
  return listener;
}

// Waits for the listener's next raw event of type `wanted`.
void wait_raw(Display* listener, int wanted) {
  while (true) {
    XEvent ev;
    XNextEvent(listener, &ev);
    if (ev.type == GenericEvent && XGetEventData(listener, &ev.xcookie)) {
      const bool found = ev.xcookie.evtype == wanted;
      XFreeEventData(listener, &ev.xcookie);
      if (found) return;
    }
  }
}

// The X server alone: an XTest press, and an XTest move, until a bare listener has the raw event.
void x_server_floor(Display* x, Display* listener, int n) {
  std::vector<double> presses, moves;
  for (int i = 0; i < n + kWarmUp; ++i) {
    auto start = Clock::now();
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XFlush(x);
    wait_raw(listener, XI_RawButtonPress);
    if (i >= kWarmUp) presses.push_back(micros(Clock::now() - start));
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
    wait_raw(listener, XI_RawButtonRelease);
    start = Clock::now();
    XTestFakeRelativeMotionEvent(x, i % 2 == 0 ? 1 : -1, 0, CurrentTime);
    XFlush(x);
    wait_raw(listener, XI_RawMotion);
    if (i >= kWarmUp) moves.push_back(micros(Clock::now() - start));
  }
  std::printf("X server alone: XTest press -> raw press at a listener, n=%d: p50=%.1f us p99=%.1f us\n", n,
              percentile(presses, 0.5), percentile(presses, 0.99));
  std::printf("X server alone: XTest move -> raw motion at a listener, n=%d: p50=%.1f us p99=%.1f us\n", n,
              percentile(moves, 0.5), percentile(moves, 0.99));
}

// XTest press -> hooks -> control loop -> the phone's read.
void button_to_phone(Display* x, TlsPeer& phone, int n) {
  std::vector<double> samples;
  for (int i = 0; i < n + kWarmUp; ++i) {
    const auto start = Clock::now();
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XFlush(x);
    if (!next_of<hv::protocol::MouseButton>(phone).down) die("expected a press");
    if (i >= kWarmUp) samples.push_back(micros(Clock::now() - start));
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
    if (next_of<hv::protocol::MouseButton>(phone).down) die("expected a release");
  }
  std::printf("XTest button press -> mouse_button at the phone, n=%d: p50=%.1f us p99=%.1f us\n", n,
              percentile(samples, 0.5), percentile(samples, 0.99));
}

// The phone's frame -> dispatch -> XTest -> the server's raw motion at a listener.
void move_to_pc(Display* listener, TlsPeer& phone, int n) {
  const std::string right = frame_of(hv::protocol::PcMouseMove{1.0f, 0.0f});
  const std::string left = frame_of(hv::protocol::PcMouseMove{-1.0f, 0.0f});
  std::vector<double> samples;
  for (int i = 0; i < n + kWarmUp; ++i) {
    const auto start = Clock::now();
    phone.write_all(i % 2 == 0 ? right : left);
    wait_raw(listener, XI_RawMotion);
    if (i >= kWarmUp) samples.push_back(micros(Clock::now() - start));
  }
  std::printf("pc_mouse_move frame -> raw motion at an XInput 2 listener, n=%d: p50=%.1f us p99=%.1f us\n", n,
              percentile(samples, 0.5), percentile(samples, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  int n = 5000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--n") == 0) n = std::atoi(argv[++i]);
  }
  std::signal(SIGPIPE, SIG_IGN);
  hv::testing::Xvfb xvfb;
  if (!xvfb.ok()) die("Xvfb did not start");
  const std::string& display = xvfb.display();

  auto settings = hv::testing::test_limits();
  settings.heartbeat_timeout = std::chrono::seconds(50);
  hv::testing::ServerFixture f(settings, 2);
  spdlog::set_level(spdlog::level::err);
  hv::platform::X11InputSynthesizer synthesizer(display.c_str());
  NoLock locker;
  hv::input::PcControl pc(synthesizer, locker);
  f.services->injector = &pc;
  TlsPeer phone = pair(f.port, "bench-phone");

  // Input sharing as the program sets it up, on the fixture's state.
  auto screen = hv::platform::X11ScreenInfo::open(display.c_str());
  auto engine = std::make_shared<hv::input::InputSharingEngine>(*screen, hv::input::monotonic_millis);
  auto layout = std::make_shared<hv::platform::XkbKeyboardLayout>();
  hv::platform::X11InputHooks hooks(layout, display);
  engine->set_capture_listener([&hooks](bool capturing) { hooks.capture_changed(capturing); });
  std::thread hook_thread([&] { hooks.run(*engine); });
  boost::asio::io_context loop_io;
  auto work = boost::asio::make_work_guard(loop_io);
  boost::asio::co_spawn(
      loop_io,
      hv::input::run_input_control_loop(
          engine, std::make_shared<hv::input::StateLoopPorts>(f.state, hv::input::DropzoneHooks{}), layout,
          hv::input::monotonic_millis),
      boost::asio::detached);
  std::thread loop_thread([&] { loop_io.run(); });
  while (!f.state.inner->read()->input_diagnostics.hook_installed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) die("X connection");
  Display* listener = raw_listener(display, {XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion});
  x_server_floor(x, listener, n);
  XCloseDisplay(listener);

  hv::records::InputConfig config;
  config.enabled = true;
  config.edge = "right";
  config.sensitivity = 1.0f;
  engine->apply_input_routing(config, true, 2, 2, false);
  if (!engine->toggle_capture()) die("capture did not start");
  (void)next_of<hv::protocol::InputStart>(phone);

  button_to_phone(x, phone, n);
  engine->release_capture();
  (void)next_of<hv::protocol::InputStop>(phone);
  listener = raw_listener(display, {XI_RawMotion});
  move_to_pc(listener, phone, n);
  XCloseDisplay(listener);
  XCloseDisplay(x);

  hooks.stop();
  hook_thread.join();
  engine->events().close();
  work.reset();
  loop_io.stop();
  loop_thread.join();
  engine->events().set_waker(nullptr);  // it holds the loop's timer, which goes with loop_io
  return 0;
}
