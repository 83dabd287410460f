/*
 * Turns the input hook's events into wire messages for the phone that is the input target, and
 * records each one as an input event. InputControl keeps two pieces of state: the word being
 * typed, for the Vietnamese transform, and the pointer motion summed since the last move sent. It
 * sends that motion when a deadline passes, or before a button or wheel message. StateLoopPorts
 * reaches the app state and the dropzone for it. serve_hook_events drains the engine's queue on a
 * strand and alternates fairly between events and the flush deadline.
 */
#include "input/control_loop.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "base/utf8.h"
#include "input/key_text.h"
#include "state/routing.h"
#include "state/shell.h"

namespace hv::input {

namespace {

// A sum at or below this on both axes is not sent. It stays in the sums and adds to later motion.
constexpr float kMotionEpsilon = 0.01f;

// keeps_word: when true, the key goes out as an action but leaves the typed word as it is.
struct NamedKey {
  std::uint32_t vk;
  std::string_view action;
  bool keeps_word;
};

// Looked up by vk, first match. Two vks share one action here.
constexpr NamedKey kNamedKeys[] = {
    {8, "backspace", false},     {9, "tab", false},
    {13, "enter", false},        {27, "android_back", false},
    {35, "end_key", false},      {36, "home_key", false},
    {37, "left", false},         {38, "up", false},
    {39, "right", false},        {40, "down", false},
    {46, "delete", false},       {91, "android_home", false},
    {92, "android_home", false}, {174, "volume_down", true},
    {175, "volume_up", true},    {179, "media_play_pause", true},
};

// Consulted only while Ctrl is held without Alt, by key_down.
std::optional<std::string_view> ctrl_letter_action(std::uint32_t vk) {
  switch (vk) {
    case 65:
      return "select_all";
    case 67:
      return "copy";
    case 86:
      return "paste";
    case 88:
      return "cut";
    case 90:
      return "undo";
    default:
      return std::nullopt;
  }
}

// The phone is entered by the edge facing the crossed one, at the same ratio; a start without a crossing
// enters it at its centre.
protocol::InputStart input_start(const CaptureStarted& started) {
  // The ratio 0.5 goes with the "center" entry.
  if (!started.crossed) return {"center", 0.5f};
  return {std::string(state::edge_name(state::opposite_edge(started.crossed->edge))), started.crossed->ratio};
}

}  // namespace

// Clearing flush_at_ also stops a pending flush of motion that has just been discarded.
void InputControl::reset_word_and_motion() {
  word_ = {};
  sum_x_ = 0.0f;
  sum_y_ = 0.0f;
  flush_at_.reset();
}

void InputControl::key_action(std::string_view action) {
  ports_.send(protocol::KeyAction{std::string(action)});
  ports_.record(fmt::format("key {}", action));
}

void InputControl::handle(const HookEvent& event, std::uint64_t now_ms) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HooksReady>) {
          ports_.hooks_ready(e);
        } else if constexpr (std::is_same_v<E, CaptureStarted>) {
          reset_word_and_motion();
          // A start by crossing picks its target with skip_locked true. A drag at the edge passes
          // false.
          if (e.crossed) ports_.select_target_for_edge(e.crossed->edge, true);
          ports_.set_capturing(true);
          protocol::InputStart start = input_start(e);
          // The text is formatted before `start` is moved into send.
          std::string text = fmt::format("start ({})", start.entry_edge);
          ports_.send(std::move(start));
          ports_.record(std::move(text));
        } else if constexpr (std::is_same_v<E, CaptureEnded>) {
          reset_word_and_motion();
          ports_.send(protocol::InputStop{});
          ports_.set_capturing(false);
          ports_.record("stop");
        } else if constexpr (std::is_same_v<E, DragAtEdge>) {
          // Drag events do nothing while there is no app shell.
          if (!ports_.has_shell()) return;
          ports_.select_target_for_edge(e.edge, false);
          ports_.show_dropzone(e);
        } else if constexpr (std::is_same_v<E, DragLeftEdge>) {
          if (ports_.has_shell()) ports_.hide_dropzone();
        } else if constexpr (std::is_same_v<E, PointerDelta>) {
          // The speed is a percentage scale. For example, 150 gives 1.5, so dx 10 adds 15 to
          // sum_x_.
          const float speed =
              static_cast<float>(hook_.speed_percent.load(std::memory_order_relaxed)) / 100.0f;
          sum_x_ += static_cast<float>(e.dx) * speed;
          sum_y_ += static_cast<float>(e.dy) * speed;
          // Only the first delta of a batch sets the deadline. Later ones do not push it back, so
          // the move goes out kMotionBatchMs after the first.
          if (!flush_at_) flush_at_ = now_ms + kMotionBatchMs;
        } else if constexpr (std::is_same_v<E, ButtonChange> || std::is_same_v<E, WheelTurn>) {
          // Motion made before a button or a wheel turn reaches the phone before it.
          if (std::fabs(sum_x_) > kMotionEpsilon || std::fabs(sum_y_) > kMotionEpsilon) {
            ports_.send(protocol::MouseMove{sum_x_, sum_y_});
            sum_x_ = 0.0f;
            sum_y_ = 0.0f;
            flush_at_.reset();
          }
          if constexpr (std::is_same_v<E, ButtonChange>) {
            // A press ends the word being typed, while a release leaves it alone.
            if (e.down) word_ = {};
            ports_.send(protocol::MouseButton{e.button, e.down});
            ports_.record(fmt::format("click {} {}", e.button, e.down ? "down" : "up"));
          } else {
            ports_.send(
                protocol::MouseScroll{static_cast<float>(e.delta_x), static_cast<float>(e.delta_y), e.ctrl});
            ports_.record(fmt::format("scroll ({}, {})", e.delta_x, e.delta_y));
          }
        } else if constexpr (std::is_same_v<E, KeyDown>) {
          key_down(e);
        }
      },
      event);
}

// The deadline is cleared even when the sum is too small to send, and the small remainder is kept.
// The record rounds the move to whole numbers.
void InputControl::flush_timer_fired() {
  flush_at_.reset();
  if (std::fabs(sum_x_) > kMotionEpsilon || std::fabs(sum_y_) > kMotionEpsilon) {
    const float x = sum_x_, y = sum_y_;
    ports_.send(protocol::MouseMove{x, y});
    sum_x_ = 0.0f;
    sum_y_ = 0.0f;
    ports_.record(fmt::format("move ({:.0f}, {:.0f})", x, y));
  }
}

// Checked in order: Ctrl shortcuts, then vk 9 with Alt, then the named keys, then plain text. Any
// other Ctrl or Alt combination sends nothing.
void InputControl::key_down(const KeyDown& key) {
  if (key.ctrl && !key.alt) {
    if (auto action = ctrl_letter_action(key.vk)) {
      word_ = {};
      key_action(*action);
      return;
    }
  }
  if (key.vk == 9 && key.alt) {
    word_ = {};
    key_action("android_recents");
    return;
  }
  for (const auto& named : kNamedKeys) {
    if (named.vk != key.vk) continue;
    // Backspace trims one character from the word instead of clearing it, and it resets
    // lone_w_horn once the word is empty.
    if (key.vk == 8) {
      if (!word_.chars.empty()) word_.chars.pop_back();
      if (word_.chars.empty()) word_.lone_w_horn = false;
    } else if (!named.keeps_word) {
      word_ = {};
    }
    key_action(named.action);
    return;
  }
  if (key.ctrl || key.alt) return;
  auto text = key_to_text(hook_.pending_surrogate, layout_, key.vk, key.scan_code, key.shift);
  // A key that yields no text sends nothing.
  if (!text) return;
  const auto method =
      static_cast<vietnamese::TypingMethod>(hook_.typing_method.load(std::memory_order_relaxed));
  // Each decoded code point goes through the transform, which may answer with text plus backspaces
  // to undo earlier output. Answers with neither text nor backspaces are skipped. kVkPacket keys
  // bypass it.
  if ((method == vietnamese::TypingMethod::telex || method == vietnamese::TypingMethod::vni) &&
      key.vk != kVkPacket) {
    for (char32_t c : base::decode_utf8(*text)) {
      auto out = vietnamese::vietnamese_transform(word_, c, method);
      if (out.text.empty() && out.backspaces == 0) continue;
      ports_.send(protocol::TextInput{out.text, out.backspaces});
      ports_.record(fmt::format("text '{}' (bs={})", out.text, out.backspaces));
    }
    return;
  }
  // Without the transform the word is cleared and the text goes out as it came.
  word_ = {};
  ports_.send(protocol::TextInput{*text, 0});
  ports_.record(fmt::format("text '{}'", *text));
}

void StateLoopPorts::send(protocol::WireMessage message) {
  // As send_to_target_phone, but the phone's idle link takes the frame on this thread, and so the state lock
  // is let go first (the write is I/O).
  auto frame = state::OutboxFrame::encode(message);
  // A message that cannot be encoded is dropped without a record.
  if (!frame) return;
  state::OutboxSender target;
  {
    auto inner = state_.inner->read();
    if (const auto* entry = state::input_target_phone(*inner)) target = entry->outbox;
  }
  (void)target.try_send_now(std::move(*frame));
}

void StateLoopPorts::record(std::string text) {
  state::record_input_event(state_, std::move(text));
}

void StateLoopPorts::set_capturing(bool capturing) {
  state::set_capturing(state_, capturing);
}

void StateLoopPorts::select_target_for_edge(state::ScreenEdge edge, bool skip_locked) {
  state::select_target_for_edge(state_, edge, skip_locked);
}

void StateLoopPorts::hooks_ready(const HooksReady& ready) {
  state::set_input_hooks(state_, ready.hook_installed, ready.raw_input_ready, ready.display_lost);
}

bool StateLoopPorts::has_shell() {
  return state_.inner->read()->app_handle != nullptr;
}

void StateLoopPorts::show_dropzone(const DragAtEdge& anchor) {
  auto shell = state_.inner->read()->app_handle;
  // The dropzone is shown only when there is a shell and a show callback is set.
  if (shell && dropzone_.show_near_edge) dropzone_.show_near_edge(shell, anchor);
}

void StateLoopPorts::hide_dropzone() {
  auto shell = state_.inner->read()->app_handle;
  if (shell && dropzone_.hide_auto_shown) dropzone_.hide_auto_shown(shell);
}

namespace {

// The loop itself, on a strand of its own: its coroutine resumes only there, so a wake that a push posts
// there runs either before the loop looks at the queue or once it waits, never in between (where it would
// be lost and the loop would sleep on queued events).
boost::asio::awaitable<void> serve_hook_events(std::shared_ptr<InputSharingEngine> engine,
                                               std::shared_ptr<InputLoopPorts> ports,
                                               std::shared_ptr<platform::KeyboardLayout> layout,
                                               TickClock clock) {
  namespace asio = boost::asio;
  const auto strand = co_await asio::this_coro::executor;
  // The timer serves both as the flush deadline and as the wake-up: the waker's cancel ends its
  // wait early.
  auto wake = std::make_shared<asio::steady_timer>(strand);
  auto& queue = engine->events();
  queue.set_waker([wake, strand] { asio::post(strand, [wake] { wake->cancel(); }); });
  InputControl control(*ports, engine->hook_state(), *layout);
  // After an event is handled, a due flush goes before the next event. Example: if the timer is
  // due and events are queued, one event is handled first, then the flush, and then events again,
  // so neither side starves the other.
  bool timer_first = false;
  for (;;) {
    // The loop ends only here, once the queue is closed.
    if (queue.closed()) co_return;
    const auto deadline = control.flush_deadline();
    const bool timer_due = deadline && clock() >= *deadline;
    const bool event_ready = !queue.empty();
    if (timer_due && (!event_ready || timer_first)) {
      control.flush_timer_fired();
      timer_first = false;
      continue;
    }
    if (event_ready) {
      // If nothing pops, the loop just goes round and looks again.
      if (auto event = queue.try_pop()) control.handle(*event, clock());
      timer_first = true;
      continue;
    }
    // With no deadline the wait lasts until the waker cancels it.
    if (deadline) {
      wake->expires_after(std::chrono::milliseconds(*deadline - clock()));
    } else {
      wake->expires_at(asio::steady_timer::time_point::max());
    }
    boost::system::error_code ignored;
    // Expiry and cancellation both end up back at the top of the loop, so the error code is
    // ignored.
    co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace

boost::asio::awaitable<void> run_input_control_loop(std::shared_ptr<InputSharingEngine> engine,
                                                    std::shared_ptr<InputLoopPorts> ports,
                                                    std::shared_ptr<platform::KeyboardLayout> layout,
                                                    TickClock clock) {
  namespace asio = boost::asio;
  // The caller's executor may be run by several threads: a coroutine resumes on the executor it was
  // spawned on, whatever executor its operations complete on, so the loop is spawned on the strand.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto loop = serve_hook_events(std::move(engine), std::move(ports), std::move(layout), std::move(clock));
  // Finishes when the loop on the strand returns, which is when the queue closes.
  co_await asio::co_spawn(strand, std::move(loop), asio::use_awaitable);
}

}  // namespace hv::input
