/*
 * Handlers behind add_state_commands. Each reads its arguments through CommandArgs, changes the
 * state through state functions, and answers the snapshot. Commands changing what the settings
 * file keeps await persist on the blocking pool, then emit a state update whatever the save's
 * outcome, so the windows see the change even when the reply is the not-kept text. Commands
 * touching run-time lists (notifications, finished transfers, the PIN, a disconnect) emit and
 * answer without saving. The four switches share change_switch through a template made once per
 * command name.
 */
#include "app/state_commands.h"

#include <boost/asio/thread_pool.hpp>

#include "app/command_args.h"
#include "app/command_replies.h"
#include "base/random.h"
#include "json/writer.h"
#include "protocol/wire_message.h"
#include "records/json/mirror_json.h"
#include "records/json/snapshot_json.h"
#include "state/clipboard_history.h"
#include "state/list_filters.h"
#include "state/mirror_state.h"
#include "state/persist_config.h"
#include "state/persist_config_async.h"
#include "state/phone_lists.h"
#include "state/phone_removal.h"
#include "state/routing.h"
#include "state/settings.h"
#include "state/transfers.h"

namespace hv::app {

namespace asio = boost::asio;

namespace {

using Context = std::shared_ptr<const CommandContext>;
using Reply = asio::awaitable<CommandResult>;

// The context's blocking pool must be set before any saving command runs; the save runs there
// while this coroutine waits.
asio::awaitable<bool> persist(const Context& c) {
  co_return co_await state::persist_config(c->state, *c->blocking);
}

// The answer of a command that changed a setting: the snapshot once the change is saved; else the words of
// a save that failed, though the change holds for this run and the windows are told of it as of any other.
CommandResult saved_reply(const Context& c, bool saved) {
  if (!saved) return std::unexpected(std::string(state::kSettingsNotKeptText));
  return snapshot_reply(c->state);
}

Reply get_app_state(Context c, json::Value) {
  co_return snapshot_reply(c->state);
}

// The four switches: set, save, announce, answer. Setting the value it already has does all the same.
Reply change_switch(Context c, json::Value args, std::string_view command, state::Switch which) {
  // A missing or non-boolean "enabled" ends the command with the reader's error before the state
  // is touched.
  auto enabled = CommandArgs(command, args).get<bool>("enabled");
  if (!enabled) co_return std::unexpected(std::move(enabled.error()));
  state::set_switch(c->state, which, *enabled);
  // The update is emitted only after the save returns, so it follows the file write whether or not
  // that succeeded.
  const bool saved = co_await persist(c);
  state::emit_state_updated(c->state);
  co_return saved_reply(c, saved);
}

// Arrays with static storage, so their addresses can be template arguments; the same array names
// the command in the table and inside its body.
constexpr char kSetLightweightTrayMode[] = "set_lightweight_tray_mode";
constexpr char kSetClipboardSyncEnabled[] = "set_clipboard_sync_enabled";
constexpr char kSetDesktopNotificationsEnabled[] = "set_desktop_notifications_enabled";
constexpr char kSetAutoPurgeOtp[] = "set_auto_purge_otp";

// One switch's command body (not a coroutine itself: the work is change_switch's).
template <const char* Command, state::Switch Which>
Reply set_switch(Context c, json::Value args) {
  // Only hands back the awaitable change_switch made; c and args move into that coroutine's frame,
  // and Command becomes its string_view.
  return change_switch(std::move(c), std::move(args), Command, Which);
}

Reply get_cached_video_config(Context c, json::Value) {
  // An absent config is still written and answered; it is not an error.
  std::optional<records::MirrorVideoChunk> config = state::cached_video_config(c->state);
  std::string out;
  json::Writer w(out);
  json::write_value(w, config);
  co_return out;
}

Reply toggle_pin_history_item(Context c, json::Value args) {
  auto id = CommandArgs("toggle_pin_history_item", args).get<std::string>("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  state::toggle_history_pin(c->state, *id);
  const bool saved = co_await persist(c);  // the pinned items are what the settings file keeps of the history
  state::emit_state_updated(c->state);
  co_return saved_reply(c, saved);
}

Reply delete_history_item(Context c, json::Value args) {
  auto id = CommandArgs("delete_history_item", args).get<std::string>("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  // The same save, emit and answer as a pin toggle.
  state::delete_history_item(c->state, *id);
  const bool saved = co_await persist(c);
  state::emit_state_updated(c->state);
  co_return saved_reply(c, saved);
}

Reply clear_unpinned_history(Context c, json::Value) {
  // Pinned items stay, and what the settings file keeps of the history is saved again.
  state::clear_unpinned_history(c->state);
  const bool saved = co_await persist(c);
  state::emit_state_updated(c->state);
  co_return saved_reply(c, saved);
}

Reply clear_notifications(Context c, json::Value) {
  state::clear_notifications(c->state);
  state::emit_state_updated(c->state);
  co_return snapshot_reply(c->state);
}

Reply clear_finished_transfers(Context c, json::Value) {
  state::clear_finished_transfers(c->state);
  state::emit_state_updated(c->state);
  co_return snapshot_reply(c->state);
}

Reply regenerate_pin(Context c, json::Value) {
  // The new PIN is set and announced but not saved here.
  std::string pin = base::generate_pairing_pin();
  state::set_pin(c->state, std::move(pin));
  state::emit_state_updated(c->state);
  co_return snapshot_reply(c->state);
}

Reply disconnect_device(Context c, json::Value args) {
  auto device_id = CommandArgs("disconnect_device", args).get<std::string>("deviceId");
  if (!device_id) co_return std::unexpected(std::move(device_id.error()));
  // Whether the phone leaves something to release is decided by the disconnect and passed on to
  // finish_phone_removal.
  const bool release = state::disconnect_phone(c->state, *device_id);
  state::finish_phone_removal(c->state, *c->input, release);
  // Nothing is saved: the phone's trusted token stays, so it can come back without a PIN.
  co_return snapshot_reply(c->state);
}

Reply update_input_config(Context c, json::Value args) {
  auto config = CommandArgs("update_input_config", args).get<records::InputConfig>("config");
  if (!config) co_return std::unexpected(std::move(config.error()));
  state::set_input_config(c->state, std::move(*config));
  const bool saved = co_await persist(c);
  // Routing is resynced after the save, and even when it failed, so the input sharing follows the
  // config the state now holds.
  state::sync_input_routing(c->state, *c->input);
  state::emit_state_updated(c->state);
  co_return saved_reply(c, saved);
}

Reply save_custom_macros(Context c, json::Value args) {
  auto macros = CommandArgs("save_custom_macros", args).get<std::vector<records::CustomMacro>>("macros");
  if (!macros) co_return std::unexpected(std::move(macros.error()));
  state::set_custom_macros(c->state, std::move(*macros));
  const bool saved = co_await persist(c);
  // The deck is read back from the state, so the phones get what it holds, and they get it even
  // when the save failed.
  std::vector<records::CustomMacro> deck = state::custom_macros(c->state);
  state::broadcast_to_phones(c->state, protocol::WireMessage(protocol::MacroDeckSync{std::move(deck)}));
  state::emit_state_updated(c->state);
  co_return saved_reply(c, saved);
}

Reply set_device_edge(Context c, json::Value args) {
  // One reader for both arguments; deviceId is checked first, so with both missing only its error
  // is returned.
  CommandArgs reader("set_device_edge", args);
  auto device_id = reader.get<std::string>("deviceId");
  if (!device_id) co_return std::unexpected(std::move(device_id.error()));
  auto edge = reader.get<std::string>("edge");
  if (!edge) co_return std::unexpected(std::move(edge.error()));
  state::set_device_edge(c->state, std::move(*device_id), std::move(*edge));
  const bool saved = co_await persist(c);
  state::sync_input_routing(c->state, *c->input);
  state::emit_state_updated(c->state);
  co_return saved_reply(c, saved);
}

}  // namespace

// Every handler gets the same shared context; the switch entries pair each name with the template
// made for it.
void add_state_commands(CommandRouter& router, std::shared_ptr<const CommandContext> context) {
  const CommandEntry<CommandContext> commands[] = {
      {"get_app_state", get_app_state},
      {"get_cached_video_config", get_cached_video_config},
      {"toggle_pin_history_item", toggle_pin_history_item},
      {"delete_history_item", delete_history_item},
      {"clear_notifications", clear_notifications},
      {"regenerate_pin", regenerate_pin},
      {"clear_unpinned_history", clear_unpinned_history},
      {"disconnect_device", disconnect_device},
      {"update_input_config", update_input_config},
      {"clear_finished_transfers", clear_finished_transfers},
      {"save_custom_macros", save_custom_macros},
      {"set_device_edge", set_device_edge},
      {kSetLightweightTrayMode, set_switch<kSetLightweightTrayMode, state::Switch::LightweightTrayMode>},
      {kSetClipboardSyncEnabled, set_switch<kSetClipboardSyncEnabled, state::Switch::ClipboardSync>},
      {kSetDesktopNotificationsEnabled,
       set_switch<kSetDesktopNotificationsEnabled, state::Switch::DesktopNotifications>},
      {kSetAutoPurgeOtp, set_switch<kSetAutoPurgeOtp, state::Switch::AutoPurgeOtp>},
  };
  add_commands(router, context, commands);
}

}  // namespace hv::app
