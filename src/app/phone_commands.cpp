/*
 * Registers the commands that act on the connected phone. Most read checked arguments, build a
 * protocol message and send it through `send`, which ignores whether any phone took it. They then
 * answer null or a state snapshot. Some also change the shared state and emit an update.
 * browse_phone_dir tracks a pending listing under a fresh id and spawns a timer coroutine that can
 * expire it. Mirror taps and swipes are registered as quick commands that return their result
 * directly instead of through a coroutine.
 */
#include "app/phone_commands.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/command_args.h"
#include "app/command_replies.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "protocol/wire_message.h"
#include "records/json/mirror_json.h"
#include "state/list_filters.h"
#include "state/mirror_state.h"
#include "state/phone_lists.h"
#include "state/routing.h"

namespace hv::app {

namespace asio = boost::asio;

namespace {

using Context = std::shared_ptr<const CommandContext>;
using Reply = asio::awaitable<CommandResult>;

constexpr std::string_view kNoPhone = "Chưa có điện thoại nào kết nối";
constexpr std::string_view kNotTaken = "Không gửi được yêu cầu tới điện thoại";
constexpr std::string_view kNoAnswer = "Điện thoại không trả lời yêu cầu danh sách tệp";

// Taps shorter than this do not register as taps on the phone; longer ones would turn into drags.
constexpr std::uint32_t kMinTapMs = 30;
// A tap duration outside these bounds is clamped: 10 becomes 30 and 5000 becomes 1500.
constexpr std::uint32_t kMaxTapMs = 1'500;

// Mirror coordinates are fractions of the screen; 1.2 becomes 1 and -0.1 becomes 0.
float fraction(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// The result of send_to_target_phone is discarded, so with no phone connected the command still
// answers as if it had worked.
void send(const Context& c, protocol::WireMessage message) {
  (void)state::send_to_target_phone(c->state, message);
}

Reply hydrate_mirror_video(Context c, json::Value) {
  // The cache is read before any key frame is asked for, so the answer never waits for the phone.
  const state::CachedMirror cached = state::mirror_hydration(c->state);
  // The answer is what was cached before asking: the fresh key frame comes over the video channel.
  if (cached.active) send(c, protocol::MirrorControl{"request_keyframe", true});
  std::string out;
  json::Writer w(out);
  records::write_hydrate_result_json(w, cached.chunks);
  co_return out;
}

Reply reply_notification(Context c, json::Value args) {
  CommandArgs reader("reply_notification", args);
  auto key = reader.get<std::string>("key");
  if (!key) co_return std::unexpected(std::move(key.error()));
  auto text = reader.get<std::string>("replyText");
  if (!text) co_return std::unexpected(std::move(text.error()));
  // A blank or whitespace-only reply sends nothing, yet still answers null.
  const std::string_view reply = base::trim_white_space(*text);
  if (!reply.empty()) send(c, protocol::NotificationReply{std::move(*key), std::string(reply)});
  co_return null_json();
}

Reply dismiss_notification(Context c, json::Value args) {
  auto key = CommandArgs("dismiss_notification", args).get<std::string>("key");
  if (!key) co_return std::unexpected(std::move(key.error()));
  // The notification is removed locally at once, without waiting for the phone to confirm the
  // dismissal.
  send(c, protocol::NotificationDismiss{*key});
  state::remove_notification(c->state, *key);
  state::emit_state_updated(c->state);
  co_return snapshot_reply(c->state);
}

// A link without a scheme opens as https. The scheme is matched in any letter case, so "HTTP://x" stays
// as it is rather than becoming "https://HTTP://x".
std::string phone_url(std::string_view url) {
  // Only ASCII letters are lowered; the schemes compared against are lowercase literals.
  auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  auto starts_with_scheme = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      if (lower(url[i]) != scheme[i]) return false;
    }
    return true;
  };
  if (starts_with_scheme("http://") || starts_with_scheme("https://")) return std::string(url);
  return "https://" + std::string(url);
}

Reply open_url_on_phone(Context c, json::Value args) {
  auto url = CommandArgs("open_url_on_phone", args).get<std::string>("url");
  if (!url) co_return std::unexpected(std::move(url.error()));
  const std::string_view trimmed = base::trim_white_space(*url);
  if (trimmed.empty()) co_return std::unexpected("URL trống");
  // The trimmed text, not the raw argument, is what reaches the phone.
  send(c, protocol::OpenUrl{phone_url(trimmed)});
  co_return null_json();
}

Reply request_camera_scan(Context c, json::Value) {
  send(c, protocol::CameraCaptureReq{true});
  co_return null_json();
}

// Ends the wait for the listing asked under `request_id` once `wait` has passed, unless it came, another was
// asked since, or the phone went.
asio::awaitable<void> give_up_listing(state::AppState state, std::string request_id,
                                      std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
  // This succeeds only while `request_id` is still the pending listing, so a stale timer changes
  // nothing and emits no update.
  if (state::expire_fs_listing(state, request_id, kNoAnswer)) state::emit_state_updated(state);
}

Reply browse_phone_dir(Context c, json::Value args) {
  auto path = CommandArgs("browse_phone_dir", args).get<std::string>("path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  // Each browse gets a fresh id, so a timer left over from an earlier browse cannot end this one.
  std::string request_id = base::new_uuid_v4();
  if (!state::begin_fs_listing(c->state, request_id, kNoPhone)) {
    // No event: the window finds the error in the next snapshot it takes.
    co_return std::unexpected(std::string(kNoPhone));
  }
  // The update is emitted before the request is sent, so the window sees the pending state first.
  state::emit_state_updated(c->state);
  if (state::send_fs_listing_request(c->state, protocol::FsListReq{request_id, std::move(*path)})) {
    auto executor = co_await asio::this_coro::executor;
    // The timer runs detached on this executor with its own copies of the state and the id, and it
    // outlives this reply.
    asio::co_spawn(executor, give_up_listing(c->state, std::move(request_id), c->listing_wait),
                   asio::detached);
    co_return snapshot_reply(c->state);
  }
  // The request id stays pending: the next browse replaces it, a disconnect ends it.
  state::fail_fs_listing(c->state, kNotTaken);
  state::emit_state_updated(c->state);
  co_return std::unexpected(std::string(kNotTaken));
}

Reply pull_phone_file(Context c, json::Value args) {
  CommandArgs reader("pull_phone_file", args);
  auto path = reader.get<std::string>("path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  // All three arguments are checked before anything is sent, so a bad one sends nothing.
  auto content_uri = reader.get<std::optional<std::string>>("contentUri");
  if (!content_uri) co_return std::unexpected(std::move(content_uri.error()));
  auto copy = reader.get<bool>("copyToClipboard");
  if (!copy) co_return std::unexpected(std::move(copy.error()));
  send(c, protocol::FsPullReq{std::move(*path), std::move(*content_uri), *copy});
  co_return null_json();
}

// What a phone dialer takes: digits, the plus of an international number, and the stars and hashes of
// service codes; spaces, dashes, brackets and letters are dropped.
std::string dialable(std::string_view number) {
  std::string out;
  // "+84 (090) 123-45" keeps "+8409012345"; letters and punctuation vanish.
  for (char ch : number) {
    if ((ch >= '0' && ch <= '9') || ch == '+' || ch == '*' || ch == '#') out.push_back(ch);
  }
  return out;
}

Reply dial_phone_number(Context c, json::Value args) {
  auto number = CommandArgs("dial_phone_number", args).get<std::string>("number");
  if (!number) co_return std::unexpected(std::move(number.error()));
  std::string kept = dialable(*number);
  // Fewer than three kept characters are refused; for example "a1-2" keeps only "12".
  if (kept.size() < 3) co_return std::unexpected("Số điện thoại không hợp lệ");
  send(c, protocol::DialNumber{std::move(kept)});
  co_return null_json();
}

Reply set_mirror_active(Context c, json::Value args) {
  auto active = CommandArgs("set_mirror_active", args).get<bool>("active");
  if (!active) co_return std::unexpected(std::move(active.error()));
  // One message carries both the action text ("start" or "stop") and the flag.
  send(c, protocol::MirrorControl{*active ? "start" : "stop", *active});
  // Starting changes nothing here: mirroring counts as active once the video really flows.
  if (*active) co_return snapshot_reply(c->state);
  // Stopping ends the local mirror state at once, without waiting for the phone.
  state::end_mirror(c->state);
  state::emit_state_updated(c->state);
  co_return snapshot_reply(c->state);
}

// The mirror's taps and swipes never wait: quick commands.
CommandResult send_mirror_tap(const Context& c, const json::Value& args) {
  CommandArgs reader("send_mirror_tap", args);
  auto x = reader.get<float>("normX");
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = reader.get<float>("normY");
  if (!y) return std::unexpected(std::move(y.error()));
  auto duration = reader.get<std::optional<std::uint32_t>>("durationMs");
  if (!duration) return std::unexpected(std::move(duration.error()));
  // Only a given duration is clamped; an absent one is sent as absent.
  if (*duration) **duration = std::clamp(**duration, kMinTapMs, kMaxTapMs);
  send(c, protocol::MirrorTap{fraction(*x), fraction(*y), *duration});
  return null_json();
}

CommandResult send_mirror_swipe(const Context& c, const json::Value& args) {
  CommandArgs reader("send_mirror_swipe", args);
  // The coordinates are read in order, and the first bad one returns its error before anything is
  // sent.
  float v[4] = {};
  const char* keys[4] = {"startX", "startY", "endX", "endY"};
  for (int i = 0; i < 4; ++i) {
    auto value = reader.get<float>(keys[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    v[i] = fraction(*value);
  }
  send(c, protocol::MirrorSwipe{v[0], v[1], v[2], v[3]});
  return null_json();
}

}  // namespace

void add_phone_commands(CommandRouter& router, std::shared_ptr<const CommandContext> context) {
  const CommandEntry<CommandContext> commands[] = {
      {"hydrate_mirror_video", hydrate_mirror_video}, {"reply_notification", reply_notification},
      {"dismiss_notification", dismiss_notification}, {"open_url_on_phone", open_url_on_phone},
      {"request_camera_scan", request_camera_scan},   {"browse_phone_dir", browse_phone_dir},
      {"pull_phone_file", pull_phone_file},           {"dial_phone_number", dial_phone_number},
      {"set_mirror_active", set_mirror_active},
  };
  add_commands(router, context, commands);
  // Quick entries are registered separately from the coroutine commands above, through the same
  // add_commands name.
  const QuickEntry<CommandContext> quick[] = {
      {"send_mirror_tap", send_mirror_tap},
      {"send_mirror_swipe", send_mirror_swipe},
  };
  add_commands(router, context, quick);
}

}  // namespace hv::app
