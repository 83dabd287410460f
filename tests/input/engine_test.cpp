/*
 * Tests for the input sharing engine, which watches pointer, button, wheel and key hooks, decides
 * whether each is passed to the PC or swallowed, and queues hook events for the control loop. A
 * fixture builds the engine over a fake screen with a hand-driven clock, reports hooks as ready
 * and drains the event queue after each step. Tests cover where an outer edge counts as crossed,
 * capture start and end with cursor parking and return, motion filtering while capturing, hotkeys,
 * double Escape, a 350 ms cooldown, drag drop zones and routing settings. Routing must be applied
 * before capture can start.
 */
#include "input/engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/fake_input_platform.h"

namespace hv::input {
namespace {

using platform::ScreenPoint;
using platform::ScreenRect;

// Edge bit flags for the capture and drop masks passed to routing and edge detection.
constexpr std::uint8_t kRight = 2, kLeft = 4, kTop = 8, kBottom = 16;

// Two side-by-side 1920x1080 monitors; the left one is primary.
std::vector<platform::MonitorInfo> two_monitors() {
  // Left monitor at scale 1.0, right one at scale 1.5; their shared edge is at x = 1920.
  return {{{0, 0, 1920, 1080}, 1.0}, {{1920, 0, 3840, 1080}, 1.5}};
}

struct EngineFixture {
  // The clock lambda reads `now` through `this`, so tests change the engine's time by changing
  // `now`.
  explicit EngineFixture(std::vector<platform::MonitorInfo> monitors = two_monitors())
      : screen(std::move(monitors)), engine(screen, [this] { return now; }) {
    // Hooks are reported installed and the resulting queue event is drained, so tests start with
    // an empty queue.
    engine.hooks_ready(true, true);
    drain();
  }

  void connect(std::uint8_t edges, bool drag_drop = true) {
    records::InputConfig config;
    config.enabled = true;
    config.edge = "right";
    config.sensitivity = 1.2f;
    config.edge_drag_drop = drag_drop;
    // Passes the same mask as both drop edges and capture edges.
    engine.apply_input_routing(config, true, edges, edges, false);
  }

  // Pops every queued event without waiting.
  std::vector<HookEvent> drain() {
    std::vector<HookEvent> out;
    while (auto e = engine.events().try_pop()) out.push_back(std::move(*e));
    return out;
  }

  bool capturing() { return engine.hook_state().capturing.load(); }

  // Fixture start time; tests move it forward to cross time windows.
  std::uint64_t now = 1'000'000;
  testing::FakeScreen screen;
  InputSharingEngine engine;
};

TEST(EdgeCrossing, FindsOnlyOuterEdgesAwayFromCorners) {
  testing::FakeScreen screen(two_monitors());
  const ScreenRect left_monitor{0, 0, 1920, 1080};
  const ScreenRect right_monitor{1920, 0, 3840, 1080};
  struct Case {
    const char* what;
    std::uint8_t mask;
    ScreenRect rect;
    ScreenPoint at;
    std::optional<state::ScreenEdge> edge;
    float ratio;
    ScreenPoint back;
  };
  // The ratio is the position along the crossed edge, y / 1080 for side edges: 270 gives 0.25.
  // Points within 24 pixels of the top or 25 of the bottom are corner zones. Just outside them the
  // ratio is clamped to 0.05..0.95, so 25 / 1080 becomes 0.05. The return point is 24 pixels
  // inside the edge: 3839 - 24 = 3815, and 1078 at the bottom gives 1055.
  const Case cases[] = {
      {"the shared edge never captures", kRight | kLeft, left_monitor, {1919, 500}, std::nullopt, 0, {}},
      {"outer right edge at a quarter",
       kRight,
       right_monitor,
       {3839, 270},
       state::ScreenEdge::right,
       0.25f,
       {3815, 270}},
      {"outer left edge", kLeft, left_monitor, {0, 540}, state::ScreenEdge::left, 0.5f, {24, 540}},
      {"top edge", kTop, left_monitor, {960, 1}, state::ScreenEdge::top, 0.5f, {960, 24}},
      {"bottom edge", kBottom, left_monitor, {480, 1078}, state::ScreenEdge::bottom, 0.25f, {480, 1055}},
      {"within 24 pixels of the top corner", kRight, right_monitor, {3839, 24}, std::nullopt, 0, {}},
      {"within 25 pixels of the bottom corner", kRight, right_monitor, {3839, 1055}, std::nullopt, 0, {}},
      {"just outside the corner zone, ratio clamped",
       kRight,
       right_monitor,
       {3839, 25},
       state::ScreenEdge::right,
       0.05f,
       {3815, 25}},
      {"ratio clamped to 0.95",
       kRight,
       right_monitor,
       {3839, 1054},
       state::ScreenEdge::right,
       0.95f,
       {3815, 1054}},
      {"three pixels from the edge is not a crossing",
       kRight,
       right_monitor,
       {3837, 500},
       std::nullopt,
       0,
       {}},
      {"an edge not in the mask", kLeft, right_monitor, {3839, 500}, std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto crossing = detect_edge_crossing(c.mask, c.at, c.rect, screen);
    ASSERT_EQ(crossing.has_value(), c.edge.has_value());
    if (!crossing) continue;
    EXPECT_EQ(crossing->crossed.edge, *c.edge);
    EXPECT_FLOAT_EQ(crossing->crossed.ratio, c.ratio);
    // The return point is where the cursor goes when capture later ends without a ratio.
    EXPECT_EQ((ScreenPoint{crossing->return_x, crossing->return_y}), c.back);
  }
}

TEST(EdgeCrossing, DpiScaleIsHeldBetweenOneAndFour) {
  // A missing monitor gives 1.0, and scales are clamped to 1..4.
  EXPECT_EQ(monitor_dpi_scale(std::nullopt), 1.0);
  EXPECT_EQ(monitor_dpi_scale(platform::MonitorInfo{{}, 0.75}), 1.0);
  EXPECT_EQ(monitor_dpi_scale(platform::MonitorInfo{{}, 1.5}), 1.5);
  EXPECT_EQ(monitor_dpi_scale(platform::MonitorInfo{{}, 6.0}), 4.0);
}

TEST(Engine, CrossingTheOuterEdgeCapturesAndParksTheCursor) {
  EngineFixture f;
  f.connect(kRight);
  // x = 1919 is the shared edge between the monitors, so it is passed even though the right bit is
  // set.
  EXPECT_EQ(f.engine.pointer_moved({1919, 500}, false), Verdict::pass);  // shared edge
  EXPECT_EQ(f.engine.pointer_moved({3839, 270}, false), Verdict::swallow);
  ASSERT_TRUE(f.capturing());
  auto events = f.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<CaptureStarted>(events[0]),
            (CaptureStarted{CrossedEdge{state::ScreenEdge::right, 0.25f}}));
  // While capturing, the cursor is parked at the primary monitor's centre; the hook state keeps
  // the park point for measuring deltas.
  EXPECT_EQ(f.screen.placements().back(), (ScreenPoint{960, 540}));
  EXPECT_EQ(f.engine.hook_state().park_x.load(), 960);

  // Without a ratio the cursor goes back 24 pixels inside the crossed edge.
  f.engine.release_capture();
  EXPECT_EQ(f.screen.placements().back(), (ScreenPoint{3815, 270}));
  EXPECT_EQ(std::get<CaptureEnded>(f.drain().at(0)), CaptureEnded{});
}

TEST(Engine, ReturnCaptureAtPlacesTheCursorOnTheRememberedEdge) {
  struct Case {
    const char* what;
    std::function<void(EngineFixture&)> start;
    float ratio;
    ScreenPoint expected;
  };
  // The hotkey case starts capture with no crossing, yet the cursor returns to the right monitor's
  // right edge from the earlier crossing. With no crossing at all, the default edge of the whole
  // virtual screen is used. A ratio of -1 is clamped to 0.05, giving y = 0.05 x 1080 = 54.
  const Case cases[] = {
      {"after a right-edge crossing: the crossed monitor",
       [](EngineFixture& f) {
         f.engine.pointer_moved({3839, 270}, false);
       },
       0.5f,
       {3840 - 24, 540}},
      {"after a hotkey: the last crossing's edge and monitor",
       [](EngineFixture& f) {
         f.engine.pointer_moved({3839, 270}, false);
         f.engine.release_capture();
         // Moves past the 350 ms cooldown so the hotkey can start capture again.
         f.now += 1000;
         f.engine.key(145, 70, true);
       },
       0.5f,
       {3840 - 24, 540}},
      {"before any crossing: the default edge on the virtual screen",
       [](EngineFixture& f) { f.engine.toggle_capture(); },
       0.5f,
       {3840 - 24, 540}},
      {"a ratio below 0.05 is clamped",
       [](EngineFixture& f) { f.engine.toggle_capture(); },
       -1.0f,
       {3840 - 24, 54}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture f;
    f.connect(kRight);
    c.start(f);
    ASSERT_TRUE(f.capturing());
    f.engine.return_capture_at(c.ratio);
    EXPECT_FALSE(f.capturing());
    const auto placed = f.screen.placements();
    ASSERT_GE(placed.size(), 2u);
    EXPECT_EQ(placed.back(), c.expected);
    // The same point is placed twice in a row.
    EXPECT_EQ(placed[placed.size() - 2], c.expected);  // placed twice
  }
}

TEST(Engine, ReturnCaptureAtDoesNothingWhenIdle) {
  EngineFixture f;
  f.connect(kRight);
  f.engine.return_capture_at(0.5f);
  // With no capture, no cursor move and no event happen.
  EXPECT_TRUE(f.screen.placements().empty());
  EXPECT_TRUE(f.drain().empty());
}

TEST(Engine, HookMovesWhileCapturing) {
  EngineFixture f;
  f.connect(kRight);
  f.screen.set_cursor({100, 100});
  ASSERT_TRUE(f.engine.toggle_capture());
  f.drain();
  struct Case {
    const char* what;
    std::uint64_t advance;
    ScreenPoint at;
    bool injected;
    std::optional<PointerDelta> event;
  };
  // The park point itself yields no delta. Moves are measured from the park point, so 965,538
  // gives 5,-2. A real jump of 240 pixels or more is dropped, but 239 passes and an injected jump
  // of 240 is kept. Every move is swallowed while capturing.
  const Case cases[] = {
      {"the park point itself", 0, {960, 540}, false, std::nullopt},
      {"a move from the park point", 0, {965, 538}, false, PointerDelta{5, -2}},
      {"a real jump of 240 pixels", 0, {1200, 540}, false, std::nullopt},
      {"a jump of 239 pixels", 0, {1199, 540}, false, PointerDelta{239, 0}},
      {"an injected jump of 240 pixels", 0, {1200, 540}, true, PointerDelta{240, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.now += c.advance;
    EXPECT_EQ(f.engine.pointer_moved(c.at, c.injected), Verdict::swallow);
    auto events = f.drain();
    if (c.event) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(std::get<PointerDelta>(events[0]), *c.event);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }

  // Raw motion is the source while it flows: the hook's moves say nothing for 350 ms after it.
  f.engine.raw_motion(3, 4);
  // Raw motion is queued as its own delta.
  EXPECT_EQ(std::get<PointerDelta>(f.drain().at(0)), (PointerDelta{3, 4}));
  // Until 350 ms after the last raw motion, hook moves send nothing; at exactly 350 ms they count
  // again.
  f.now += 349;
  f.engine.pointer_moved({970, 540}, false);
  EXPECT_TRUE(f.drain().empty());
  f.now += 1;
  f.engine.pointer_moved({970, 540}, false);
  EXPECT_EQ(f.drain().size(), 1u);
}

TEST(Engine, ButtonsAndWheelWhileCapturing) {
  EngineFixture f;
  f.connect(kRight);
  // Before capture, buttons and wheel pass to the PC and queue nothing.
  EXPECT_EQ(f.engine.button(PointerButton::left, true), Verdict::pass);
  EXPECT_EQ(f.engine.button(PointerButton::left, false), Verdict::pass);
  EXPECT_EQ(f.engine.wheel(120, false), Verdict::pass);
  EXPECT_TRUE(f.drain().empty());
  f.engine.toggle_capture();
  f.drain();
  f.engine.key(17, 0, true);  // Ctrl rides along with the wheel
  EXPECT_EQ(f.engine.button(PointerButton::x2, true), Verdict::swallow);
  EXPECT_EQ(f.engine.wheel(-120, false), Verdict::swallow);
  // The second wheel argument marks a horizontal turn: 240 goes in the first field. The held Ctrl
  // sets the last field on both turns.
  EXPECT_EQ(f.engine.wheel(240, true), Verdict::swallow);
  auto events = f.drain();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<ButtonChange>(events[0]), (ButtonChange{"x2", true}));
  EXPECT_EQ(std::get<WheelTurn>(events[1]), (WheelTurn{0, -120, true}));
  EXPECT_EQ(std::get<WheelTurn>(events[2]), (WheelTurn{240, 0, true}));
}

TEST(Engine, KeysAndHotkeys) {
  EngineFixture f;
  // Ctrl+Alt+S without a phone: nothing happens, and the S never reaches the application.
  EXPECT_EQ(f.engine.key(17, 0, true), Verdict::pass);
  // Ctrl+Alt+S is swallowed even with no phone routed, though no capture starts. Only its key-down
  // is held back; the S key-up passes.
  EXPECT_EQ(f.engine.key(18, 0, true), Verdict::pass);
  EXPECT_EQ(f.engine.key(83, 0, true), Verdict::swallow);
  EXPECT_FALSE(f.capturing());
  EXPECT_EQ(f.engine.key(83, 0, false), Verdict::pass);
  f.engine.key(18, 0, false);
  f.engine.key(17, 0, false);
  EXPECT_TRUE(f.drain().empty());

  f.connect(kRight);
  f.screen.set_cursor({300, 400});
  // Key 145 with scan 70 is the capture hotkey; once routing is set, it starts capture and
  // remembers the cursor at 300,400.
  EXPECT_EQ(f.engine.key(145, 70, true), Verdict::swallow);
  ASSERT_TRUE(f.capturing());
  EXPECT_EQ(std::get<CaptureStarted>(f.drain().at(0)), CaptureStarted{});  // without a crossing

  struct Case {
    const char* what;
    std::uint32_t vk;
    bool down;
    Verdict verdict;
    std::optional<KeyDown> event;
  };
  // While capturing, modifier downs are swallowed but sent only as flags on the next key. Key-ups
  // are swallowed except modifier releases, which pass with caps lock. The Windows key is sent on
  // to the phone.
  const Case keys[] = {
      {"shift down is kept", 160, true, Verdict::swallow, std::nullopt},
      {"a letter with shift", 65, true, Verdict::swallow, KeyDown{65, 9, false, false, true}},
      {"a key-up is swallowed", 65, false, Verdict::swallow, std::nullopt},
      {"shift up passes", 160, false, Verdict::pass, std::nullopt},
      {"caps lock passes", 20, true, Verdict::pass, std::nullopt},
      {"the windows key goes to the phone", 91, true, Verdict::swallow, KeyDown{91, 9, false, false, false}},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(f.engine.key(k.vk, 9, k.down), k.verdict);
    auto events = f.drain();
    if (k.event) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(std::get<KeyDown>(events[0]), *k.event);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }

  // Scroll Lock again ends capture and the cursor goes back where the hotkey found it.
  EXPECT_EQ(f.engine.key(145, 70, true), Verdict::swallow);
  EXPECT_FALSE(f.capturing());
  EXPECT_EQ(f.screen.placements().back(), (ScreenPoint{300, 400}));
}

TEST(Engine, DoubleEscapeEndsCapture) {
  // A second Escape 450 ms after the first ends capture and is not sent; at 451 ms it is sent as a
  // normal key and capture goes on.
  for (std::uint64_t gap : {450u, 451u}) {
    SCOPED_TRACE(gap);
    EngineFixture f;
    f.connect(kRight);
    f.engine.toggle_capture();
    f.drain();
    EXPECT_EQ(f.engine.key(27, 1, true), Verdict::swallow);
    f.engine.key(27, 1, false);
    f.now += gap;
    EXPECT_EQ(f.engine.key(27, 1, true), Verdict::swallow);
    auto events = f.drain();
    if (gap == 450) {
      EXPECT_FALSE(f.capturing());
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(std::get<KeyDown>(events[0]).vk, 27u);
      EXPECT_TRUE(std::holds_alternative<CaptureEnded>(events[1]));
    } else {
      EXPECT_TRUE(f.capturing());
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(std::get<KeyDown>(events[1]).vk, 27u);
    }
  }
}

TEST(Engine, NoCaptureAgainWithin350MsOfTheEnd) {
  EngineFixture f;
  f.connect(kRight);
  f.engine.pointer_moved({3839, 500}, false);
  f.engine.release_capture();
  f.drain();
  // At exactly 350 ms after release the edge still passes; one millisecond later it captures
  // again.
  f.now += 350;
  EXPECT_EQ(f.engine.pointer_moved({3839, 500}, false), Verdict::pass);
  EXPECT_FALSE(f.capturing());
  f.now += 1;
  EXPECT_EQ(f.engine.pointer_moved({3839, 500}, false), Verdict::swallow);
  EXPECT_TRUE(f.capturing());
}

// A button held when capture would start stays down on the PC, its release sent to the phone: no capture
// starts while any button is held.
TEST(Engine, NoCaptureStartsWhileAButtonIsHeld) {
  // With drag drop off, a held left, right or x1 button blocks starts by edge, hotkey and toggle
  // alike. The hotkey key is still swallowed, and releasing the button allows the toggle again.
  for (auto held : {PointerButton::left, PointerButton::right, PointerButton::x1}) {
    EngineFixture f;
    f.connect(kRight, /*drag_drop=*/false);
    f.engine.button(held, true);
    EXPECT_EQ(f.engine.pointer_moved({3839, 500}, false), Verdict::pass);
    EXPECT_EQ(f.engine.key(145, 70, true), Verdict::swallow);
    EXPECT_FALSE(f.engine.toggle_capture());
    EXPECT_FALSE(f.capturing());
    EXPECT_TRUE(f.drain().empty());
    f.engine.button(held, false);
    EXPECT_TRUE(f.engine.toggle_capture());
  }
}

// Without the hooks nothing of the PC's is captured, so the phone is not told it has the PC's input.
TEST(Engine, ToggleStartsNoCaptureWhileTheHooksAreNotInstalled) {
  EngineFixture f;
  // Hooks reported not ready make toggle fail and queue nothing; any ready report allows it again.
  f.engine.hooks_ready(false, false);
  f.connect(kRight);
  f.drain();
  EXPECT_FALSE(f.engine.toggle_capture());
  EXPECT_FALSE(f.capturing());
  EXPECT_TRUE(f.drain().empty());
  f.engine.hooks_ready(true, false);
  EXPECT_TRUE(f.engine.toggle_capture());
}

// Hooks that went with their display say so to the loop, and capture cannot start again.
TEST(Engine, HooksLostWithTheirDisplayAreNotInstalledAndSaySo) {
  EngineFixture f;
  f.connect(kRight);
  f.drain();
  // Losing hooks queues HooksReady with `display_lost` set, and capture stays off after it.
  f.engine.hooks_lost();
  EXPECT_EQ(f.drain(), (std::vector<HookEvent>{HooksReady{.display_lost = true}}));
  EXPECT_FALSE(f.engine.toggle_capture());
}

// With drag drop on, a held left button at a bound edge reports a drop zone and never captures.
TEST(Engine, DragToABoundEdgeShowsTheDropZoneWithoutCapturing) {
  EngineFixture f;
  f.connect(kRight);
  f.engine.button(PointerButton::left, true);
  // 14 x 1.5 = 21 pixels of margin on the right monitor.
  EXPECT_EQ(f.engine.pointer_moved({3839 - 22, 500}, false), Verdict::pass);
  EXPECT_TRUE(f.drain().empty());
  // The margin scales with the monitor: 14 x 1.5 = 21, so 3818 reports and 3817 does not. The
  // event carries the edge, scale, monitor rectangle and cursor point.
  EXPECT_EQ(f.engine.pointer_moved({3839 - 21, 500}, false), Verdict::pass);
  auto events = f.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<DragAtEdge>(events[0]),
            (DragAtEdge{state::ScreenEdge::right, 1.5, 1920, 0, 3840, 1080, 3818, 500}));
  EXPECT_FALSE(f.capturing());

  // While the drag stays at the edge, the drop zone is reported again only after more than 700 ms.
  f.now += 700;
  f.engine.pointer_moved({3839, 600}, false);
  EXPECT_TRUE(f.drain().empty());
  f.now += 1;
  f.engine.pointer_moved({3839, 600}, false);
  EXPECT_EQ(f.drain().size(), 1u);
  EXPECT_FALSE(f.capturing());

  // Released and back well inside (290 x 1.5 = 435 pixels from the sides): the drag left the edge.
  f.engine.button(PointerButton::left, false);
  // Leaving takes more than 290 x 1.5 = 435 pixels from the edge, so 3404 still counts as at the
  // edge and 3403 queues the leave event.
  f.engine.pointer_moved({3839 - 435, 540}, false);
  EXPECT_TRUE(f.drain().empty());
  f.engine.pointer_moved({3839 - 436, 540}, false);
  ASSERT_EQ(f.drain().size(), 1u);
  EXPECT_FALSE(f.engine.hook_state().drag_edge_active.load());
}

TEST(Engine, RoutingCopiesTheSettingsAndEndsCapture) {
  struct Case {
    float sensitivity;
    std::uint32_t percent;
    std::string mode;
    std::uint8_t method;
  };
  // Sensitivity is stored as a percent clamped to 30..350, so 0.1 gives 30 and 5.0 gives 350.
  // "telex" gives method 1 and "vni" method 2; "Telex" in other case gives 0.
  const Case cases[] = {{1.2f, 120, "telex", 1}, {0.1f, 30, "vni", 2}, {5.0f, 350, "Telex", 0}};
  for (const auto& c : cases) {
    EngineFixture f;
    records::InputConfig config;
    config.enabled = true;
    config.edge = "bottom";
    config.sensitivity = c.sensitivity;
    config.vietnamese_mode = c.mode;
    // The third argument becomes the drop edges and the fourth the capture edges.
    f.engine.apply_input_routing(config, true, kBottom | kLeft, kLeft, false);
    const auto& s = f.engine.hook_state();
    EXPECT_EQ(s.speed_percent.load(), c.percent);
    EXPECT_EQ(s.typing_method.load(), c.method);
    EXPECT_EQ(s.default_edge.load(), state::ScreenEdge::bottom);
    EXPECT_EQ(s.drop_edges.load(), kBottom | kLeft);
    EXPECT_EQ(s.capture_edges.load(), kLeft);
  }

  // Each turn changes one input to routing, in order the config's enabled flag, the second
  // argument and the last argument. Each ends an active capture and queues CaptureEnded.
  for (int turn_off = 0; turn_off < 3; ++turn_off) {
    EngineFixture f;
    f.connect(kRight);
    f.engine.toggle_capture();
    f.drain();
    records::InputConfig config;
    config.enabled = turn_off != 0;
    f.engine.apply_input_routing(config, turn_off != 1, kRight, kRight, turn_off == 2);
    EXPECT_FALSE(f.capturing());
    EXPECT_TRUE(std::holds_alternative<CaptureEnded>(f.drain().at(0)));
  }
}

}  // namespace
}  // namespace hv::input
