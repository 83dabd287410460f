/*
 * Tests for the input control loop: the `InputControl` handler that turns hook events into phone
 * wire messages, and the coroutine that feeds it from the engine's event queue. A fixture wires
 * the handler to recording ports, a hook state and a US keyboard layout, with a hand-driven clock.
 * Each test calls handle() with hook events and checks what the ports recorded: sent messages, log
 * lines, target edges, drop-zone calls and capture flags. Motion is held until flush_timer_fired()
 * is called, so tests drive the flush timer by hand, except the last test, which runs the real
 * loop on an io_context.
 */
#include "input/control_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include <vector>

#include "input/key_text.h"
#include "support/fake_input_platform.h"
#include "support/recording_loop_ports.h"

namespace hv::input {
namespace {

using protocol::WireMessage;

// Builds one InputControl over recording ports, a fresh HookState and a US layout. Members are
// declared in the order the constructor of `control` needs them, since it takes references to the
// three before it.
struct LoopFixture {
  // Key 222 gets no character in either shift state, so typing it yields no text and the tests use
  // it as a dead key.
  LoopFixture() { layout.keys[222] = {std::nullopt, std::nullopt}; }  // a dead key
  // Sends a key-down with the given modifier flags at the fixture's current time; `scan` carries
  // the UTF-16 unit for packet keys.
  void key(std::uint32_t vk, bool ctrl = false, bool alt = false, bool shift = false,
           std::uint32_t scan = 0) {
    control.handle(KeyDown{vk, scan, ctrl, alt, shift}, now);
  }
  // Returns the messages sent so far and leaves the port's list empty, so each check sees only
  // what the latest steps produced.
  std::vector<WireMessage> take() { return std::exchange(ports.sent, {}); }

  testing::RecordingLoopPorts ports;
  HookState hook;
  testing::FakeKeyboardLayout layout = testing::us_layout();
  InputControl control{ports, hook, layout};
  // Start time for the hand-driven clock; 5000 makes the first flush deadline 5010.
  std::uint64_t now = 5000;
};

TEST(ControlLoop, MotionIsBatchedPer10Ms) {
  LoopFixture f;
  for (int i = 0; i < 5; ++i) {
    f.control.handle(PointerDelta{2, 0}, f.now);
    f.now += 2;
  }
  // The first delta at 5000 sets the deadline to 5010; the later deltas at 5002..5008 leave it
  // there, so steady motion still flushes every 10 ms.
  EXPECT_EQ(f.control.flush_deadline(), 5010u);  // armed once, never pushed back
  EXPECT_TRUE(f.ports.sent.empty());
  f.control.flush_timer_fired();
  float expected = 0;
  // Five deltas of 2 scaled by 1.2 each sum to 12, which matches the logged "move (12, 0)".
  for (int i = 0; i < 5; ++i) expected += 2.0f * 1.2f;
  ASSERT_EQ(f.ports.sent.size(), 1u);
  EXPECT_EQ(std::get<protocol::MouseMove>(f.ports.sent[0]), (protocol::MouseMove{expected, 0.0f}));
  EXPECT_EQ(f.ports.recorded.back(), "move (12, 0)");
  // A flush clears the deadline, so no timer stays armed with nothing pending.
  EXPECT_FALSE(f.control.flush_deadline());

  // A zero delta arms the timer but sends nothing.
  f.control.handle(PointerDelta{0, 0}, f.now);
  // The timer is armed even for a zero delta; the flush then finds nothing to send, so the count
  // stays at one.
  EXPECT_TRUE(f.control.flush_deadline());
  f.control.flush_timer_fired();
  EXPECT_EQ(f.ports.sent.size(), 1u);

  // Large sums are written whole, never in exponent form.
  f.control.handle(PointerDelta{103, -200}, f.now);
  f.control.flush_timer_fired();
  // 103 x 1.2 = 123.6 is logged rounded as 124, and -200 x 1.2 = -240.
  EXPECT_EQ(f.ports.recorded.back(), "move (124, -240)");
}

// Runs once for a button press and once for a wheel turn, each after a pending 5,5 delta.
TEST(ControlLoop, ButtonAndWheelFlushPendingMotionFirst) {
  for (bool wheel : {false, true}) {
    SCOPED_TRACE(wheel ? "wheel" : "button");
    LoopFixture f;
    f.control.handle(PointerDelta{5, 5}, f.now);
    if (wheel) {
      f.control.handle(WheelTurn{0, -120, true}, f.now);
    } else {
      f.control.handle(ButtonChange{"left", true}, f.now);
    }
    // Two messages: the flushed motion, then the button or scroll. The log holds only the button
    // or scroll line, not the flushed move.
    ASSERT_EQ(f.ports.sent.size(), 2u);
    // 5 x 1.2 = 6 on each axis, sent at once rather than waiting for the timer.
    EXPECT_EQ(std::get<protocol::MouseMove>(f.ports.sent[0]), (protocol::MouseMove{6.0f, 6.0f}));
    if (wheel) {
      EXPECT_EQ(std::get<protocol::MouseScroll>(f.ports.sent[1]),
                (protocol::MouseScroll{0.0f, -120.0f, true}));
      EXPECT_EQ(f.ports.recorded, (std::vector<std::string>{"scroll (0, -120)"}));
    } else {
      EXPECT_EQ(std::get<protocol::MouseButton>(f.ports.sent[1]), (protocol::MouseButton{"left", true}));
      EXPECT_EQ(f.ports.recorded, (std::vector<std::string>{"click left down"}));
    }
    // The early flush also disarms the timer.
    EXPECT_FALSE(f.control.flush_deadline());
  }
}

TEST(ControlLoop, KeyTable) {
  struct Case {
    const char* what;
    std::uint32_t vk;
    bool ctrl, alt, shift;
    std::optional<std::string> action;
  };
  // Each row is a key with its modifiers and the action name it should send, or nullopt where
  // nothing is sent. Ctrl+Shift+C still copies, but Ctrl+Alt+C and Ctrl+B send nothing. Alt+Tab
  // maps to recents with or without Ctrl.
  const Case cases[] = {
      {"ctrl+c", 67, true, false, false, "copy"},
      {"ctrl+alt+c", 67, true, true, false, std::nullopt},
      {"ctrl+shift+c", 67, true, false, true, "copy"},
      {"ctrl+a", 65, true, false, false, "select_all"},
      {"ctrl+v", 86, true, false, false, "paste"},
      {"ctrl+x", 88, true, false, false, "cut"},
      {"ctrl+z", 90, true, false, false, "undo"},
      {"ctrl+backspace", 8, true, false, false, "backspace"},
      {"alt+tab", 9, false, true, false, "android_recents"},
      {"ctrl+alt+tab", 9, true, true, false, "android_recents"},
      {"ctrl+tab", 9, true, false, false, "tab"},
      {"esc", 27, false, false, false, "android_back"},
      {"enter", 13, false, false, false, "enter"},
      {"end", 35, false, false, false, "end_key"},
      {"home", 36, false, false, false, "home_key"},
      {"left", 37, false, false, false, "left"},
      {"up", 38, false, false, false, "up"},
      {"right", 39, false, false, false, "right"},
      {"down", 40, false, false, false, "down"},
      {"delete", 46, false, false, false, "delete"},
      {"right windows key", 92, false, false, false, "android_home"},
      {"volume down", 174, false, false, false, "volume_down"},
      {"volume up", 175, false, false, false, "volume_up"},
      {"play/pause", 179, false, false, false, "media_play_pause"},
      {"ctrl+b", 66, true, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopFixture f;
    f.key(c.vk, c.ctrl, c.alt, c.shift);
    if (!c.action) {
      EXPECT_TRUE(f.ports.sent.empty());
      continue;
    }
    ASSERT_EQ(f.ports.sent.size(), 1u);
    // The action name is both the wire field and the suffix of the "key ..." log line.
    EXPECT_EQ(std::get<protocol::KeyAction>(f.ports.sent[0]).action, *c.action);
    EXPECT_EQ(f.ports.recorded.back(), "key " + *c.action);
  }
}

TEST(ControlLoop, TypingOffTelexAndPacketKeys) {
  {
    LoopFixture f;
    // Typing method 0 turns Telex off, so a shifted letter goes out as its layout character with
    // no backspaces.
    f.hook.typing_method = 0;
    f.key(65, false, false, true);
    EXPECT_EQ(std::get<protocol::TextInput>(f.take().at(0)), (protocol::TextInput{"A", 0}));
    EXPECT_EQ(f.ports.recorded.back(), "text 'A'");
    f.key(222);  // dead key
    EXPECT_TRUE(f.take().empty());
  }
  {
    // The fixture's default state has Telex on.
    LoopFixture f;  // Telex is on at start
    f.key(65);
    f.key(83);
    auto sent = f.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<protocol::TextInput>(sent[0]), (protocol::TextInput{"a", 0}));
    // The second message replaces the typed a: one backspace, then the composed character.
    EXPECT_EQ(std::get<protocol::TextInput>(sent[1]), (protocol::TextInput{"á", 1}));
    EXPECT_EQ(f.ports.recorded.back(), "text 'á' (bs=1)");
    // A backspace shortens the word; an arrow empties it, so the s stays a plain s.
    f.key(37);
    f.key(83);
    // Index 0 is the arrow's own key action, index 1 the plain s.
    EXPECT_EQ(std::get<protocol::TextInput>(f.take().at(1)), (protocol::TextInput{"s", 0}));
  }
  {
    LoopFixture f;  // an emoji injected by another program as two packet keys, with Telex on
    // A packet key carries a UTF-16 unit in its scan field. A high half is held and nothing is
    // sent until its low half arrives.
    f.key(kVkPacket, false, false, false, 0xD83D);
    EXPECT_TRUE(f.take().empty());
    f.key(kVkPacket, false, false, false, 0xDE00);
    EXPECT_EQ(std::get<protocol::TextInput>(f.take().at(0)), (protocol::TextInput{"😀", 0}));
    // A low half with no held high half is dropped.
    f.key(kVkPacket, false, false, false, 0xDE00);  // a lone low half
    EXPECT_TRUE(f.take().empty());
    f.key(kVkPacket, false, false, false, 0xD83D);
    // A non-surrogate unit after a held high half discards the high half and is sent alone.
    f.key(kVkPacket, false, false, false, 'x');  // the kept high half is dropped
    EXPECT_EQ(std::get<protocol::TextInput>(f.take().at(0)), (protocol::TextInput{"x", 0}));
  }
}

// For each way capture can start, checks the entry edge sent to the phone and the edge-target
// change reported to the ports.
TEST(ControlLoop, CaptureStartTellsThePhoneTheEdgeItIsEnteredBy) {
  using state::ScreenEdge;
  using Targets = std::vector<std::pair<ScreenEdge, bool>>;
  struct Case {
    std::optional<CrossedEdge> crossed;
    protocol::InputStart sent;
    const char* recorded;
    Targets targets;
  };
  // A crossing of the PC's right edge enters the phone from its left, and top and bottom swap the
  // same way. The ratio is passed through unchanged, and the crossed edge is marked as a target.
  const Case cases[] = {
      // A hotkey or command start leaves the target phone alone.
      {std::nullopt, {"center", 0.5f}, "start (center)", {}},
      {CrossedEdge{ScreenEdge::right, 0.25f}, {"left", 0.25f}, "start (left)", {{ScreenEdge::right, true}}},
      {CrossedEdge{ScreenEdge::left, 0.75f}, {"right", 0.75f}, "start (right)", {{ScreenEdge::left, true}}},
      {CrossedEdge{ScreenEdge::top, 0.05f}, {"bottom", 0.05f}, "start (bottom)", {{ScreenEdge::top, true}}},
      {CrossedEdge{ScreenEdge::bottom, 0.95f}, {"top", 0.95f}, "start (top)", {{ScreenEdge::bottom, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    LoopFixture f;
    f.control.handle(CaptureStarted{c.crossed}, f.now);
    EXPECT_EQ(f.ports.targets, c.targets);
    EXPECT_EQ(f.take(), std::vector<WireMessage>{c.sent});
    EXPECT_EQ(f.ports.recorded, std::vector<std::string>{c.recorded});
    // Every start reports capturing as on exactly once.
    EXPECT_EQ(f.ports.capturing_calls, std::vector<bool>{true});
  }
}

// Motion still waiting for the timer when capture ends is thrown away, not sent after the stop.
TEST(ControlLoop, CaptureEndDropsPendingMotion) {
  LoopFixture f;
  f.control.handle(CaptureStarted{}, f.now);
  f.take();
  f.control.handle(PointerDelta{4, 4}, f.now);
  f.control.handle(CaptureEnded{}, f.now);
  auto sent = f.take();
  ASSERT_EQ(sent.size(), 1u);  // pending motion is dropped
  EXPECT_TRUE(std::holds_alternative<protocol::InputStop>(sent[0]));
  EXPECT_FALSE(f.control.flush_deadline());
  // The capture flag goes on at start and off at the end, in that order.
  EXPECT_EQ(f.ports.capturing_calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.ports.recorded.back(), "stop");
}

// A drag at an edge shows the drop zone, and leaving the edge hides it and clears that edge as a
// target. Once `shell` is false on the ports, neither call is made. No phone message or log line
// comes from drags, and HooksReady is passed to the ports as is.
TEST(ControlLoop, DragAndDiagnostics) {
  LoopFixture f;
  const DragAtEdge drag{state::ScreenEdge::left, 1.5, 0, 0, 100, 100, 1, 50};
  f.control.handle(drag, f.now);
  f.control.handle(DragLeftEdge{}, f.now);
  EXPECT_EQ(f.ports.targets,
            (std::vector<std::pair<state::ScreenEdge, bool>>{{state::ScreenEdge::left, false}}));
  EXPECT_EQ(f.ports.shown, std::vector<DragAtEdge>{drag});
  EXPECT_EQ(f.ports.hidden, 1);
  f.ports.shell = false;
  f.control.handle(drag, f.now);
  f.control.handle(DragLeftEdge{}, f.now);
  EXPECT_EQ(f.ports.shown.size(), 1u);
  EXPECT_EQ(f.ports.hidden, 1);
  EXPECT_TRUE(f.ports.sent.empty());
  EXPECT_TRUE(f.ports.recorded.empty());

  f.control.handle(HooksReady{true, false}, f.now);
  EXPECT_EQ(f.ports.ready, (std::vector<HooksReady>{{true, false}}));
}

}  // namespace
}  // namespace hv::input

namespace hv::input {
namespace {

// Runs the real coroutine loop on an io_context against a live engine queue, checking that it
// handles queued events, flushes motion on its own 10 ms timer, wakes on pushes from other threads
// and finishes when the queue is closed.
TEST(ControlLoopTask, HandlesQueuedEventsFlushesMotionAndEndsWithTheQueue) {
  boost::asio::io_context io;
  testing::FakeScreen screen({{{0, 0, 1920, 1080}, 1.0}});
  auto engine = std::make_shared<InputSharingEngine>(screen, monotonic_millis);
  auto ports = std::make_shared<testing::RecordingLoopPorts>();
  auto layout = std::make_shared<testing::FakeKeyboardLayout>(testing::us_layout());
  bool ended = false;
  boost::asio::co_spawn(io, run_input_control_loop(engine, ports, layout, monotonic_millis),
                        [&ended](std::exception_ptr) { ended = true; });
  // Runs one io handler at a time until the condition holds. It returns false if no handler runs
  // within 10 s, so a stuck loop fails the assertion instead of hanging.
  const auto until = [&io](auto condition) {
    while (!condition()) {
      if (io.run_one_for(std::chrono::seconds(10)) == 0) return false;
    }
    return true;
  };

  engine->events().push(HooksReady{true, true});
  engine->events().push(PointerDelta{10, 0});
  ASSERT_TRUE(until([&] { return ports->sent.size() == 1; }));  // the 10 ms timer fired
  EXPECT_EQ(ports->ready, (std::vector<HooksReady>{{true, true}}));
  // The 10-pixel delta is scaled by 1.2 to 12.
  EXPECT_EQ(std::get<protocol::MouseMove>(ports->sent[0]), (protocol::MouseMove{12.0f, 0.0f}));

  // A push from another thread wakes the waiting loop.
  std::thread([&] { engine->events().push(KeyDown{65, 0, false, false, false}); }).join();
  ASSERT_TRUE(until([&] { return ports->sent.size() == 2; }));
  EXPECT_EQ(std::get<protocol::TextInput>(ports->sent[1]), (protocol::TextInput{"a", 0}));

  // Closing the queue from another thread ends the loop's wait and so the coroutine.
  std::thread([&] { engine->events().close(); }).join();
  ASSERT_TRUE(until([&] { return ended; }));
}

}  // namespace
}  // namespace hv::input
