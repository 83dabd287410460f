/*
 * Handles every message a registered phone sends after pairing: dispatch_phone_message switches on
 * the WireMessage's variant index and hands each kind to a small handler that changes the shared
 * state, the clipboard or the injector, and usually emits "state-updated". Work whose order must
 * follow the phone's (clipboard writes, one-time codes, typing, macros) goes through the
 * connection's SerialQueue. Clipboard text and one-time codes await their turn there, while
 * pictures, typing and macros are posted and not awaited. Replies such as a pong go into the
 * phone's own outbox, looked up by device id. A one-time code can start a detached purge task that
 * clears the clipboard later.
 */
#include "server/dispatch.h"

#include <fmt/format.h>
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cmath>

#include "base/blocking.h"
#include "base/clock.h"
#include "base/open_url.h"
#include "base/peer_text.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "records/json/mirror_json.h"
#include "server/logger.h"
#include "server/serial_queue.h"
#include "state/clipboard_history.h"
#include "state/list_filters.h"
#include "state/mirror_state.h"
#include "state/phone_lists.h"
#include "state/phones.h"
#include "state/routing.h"
#include "state/settings.h"
#include "state/transfers.h"

namespace hv::server {
namespace {

namespace asio = boost::asio;
using namespace protocol;
using base::run_blocking;
using base::start_blocking;

template <class T, std::size_t I = 0>
constexpr std::size_t variant_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, WireMessage>, T>) {
    return I;
  } else {
    return variant_index<T, I + 1>();
  }
}

// NaN becomes 0; everything else is held inside the limit, so later roundings stay defined.
float clamp_pointer_value(float value) {
  // The NaN test must come before the clamp: std::clamp compares NaN false both ways and would
  // return it unchanged. Infinities reach the clamp and end at the limit.
  if (std::isnan(value)) return 0.0f;
  return std::clamp(value, -kPhonePointerLimit, kPhonePointerLimit);
}

bool clipboard_sync_on(const ControlLinkServices& services) {
  return state::switch_on(services.state, state::Switch::ClipboardSync);
}

void set_own_write_hash(const ControlLinkServices& services, std::string hash) {
  (void)state::mark_own_clipboard_write(services.state, std::move(hash));
}

// The pong is encoded before the read lock is taken, and a failed encoding sends nothing. A phone
// already gone from devices gets nothing either, and try_send does not wait for room.
void on_ping(const ControlLinkServices& services, const std::string& device_id, const Ping& ping) {
  auto pong = state::OutboxFrame::encode(Pong{ping.ts});
  if (!pong) return;
  auto inner = services.state.inner->read();
  if (const auto* entry = inner->devices.find(device_id)) entry->outbox.try_send(std::move(*pong));
}

// Nothing happens while clipboard sync is off. The lambda captures by reference, which relies on
// the coroutine awaiting run_in_order before message goes away. When the queue reports the write
// did not run, the text is neither added to history nor passed on to the other phones.
asio::awaitable<void> on_clipboard_text(const ControlLinkServices& services, const std::string& device_id,
                                        SerialQueue& in_order, ClipboardText message) {
  if (!clipboard_sync_on(services)) co_return;
  // Behind the phone's pictures still waiting to be written, so the clipboard ends with what came last.
  const bool written = co_await run_in_order(in_order, "a clipboard text", message.text.size(), [&] {
    set_own_write_hash(services, message.hash);
    (void)services.clipboard->write_clipboard_text(message.text);
  });
  if (!written) co_return;
  records::ClipboardItem item;
  item.id = message.id;
  item.kind = "text";
  item.text = message.text;
  item.hash = message.hash;
  item.timestamp = message.timestamp;
  item.source_device = message.source_device;
  state::add_clipboard_item(services.state, std::move(item));
  state::broadcast_to_phones(services.state, message, device_id);
}

// Routing is synced again only when the lock state crosses an edge, and an unknown lock state
// counts as unlocked. The tray and the front end are told only when update_phone_status reports a
// change, so a status that repeats emits nothing.
void on_device_status(const ControlLinkServices& services, const std::string& device_id,
                      const DeviceStatus& status) {
  const state::PhoneStatusChange change = state::update_phone_status(services.state, device_id, status);
  if (change.lock_changed) {
    const bool now_locked = change.locked.value_or(false);
    logger()->info("Device '{}' screen lock state -> locked={} (edge-crossing auto-{})",
                   base::log_text(change.name), now_locked, now_locked ? "paused" : "resumed");
    state::sync_input_routing(services.state, *services.input_sharing);
  }
  if (change.changed) {
    state::refresh_tray_tooltip(services.state);
    state::emit_state_updated(services.state);
  }
}

// The cause a failed row shows when the phone's report of the failure gives none.
constexpr std::string_view kPhoneFailedWithoutCause = "Điện thoại báo lỗi khi nhận tệp";

// Why a phone's report changed nothing, for the log.
std::string_view unapplied_reason(state::PhoneReport outcome) {
  // Only called for outcomes other than applied; applied yields an empty view.
  switch (outcome) {
    case state::PhoneReport::not_an_offer:
      return "the file came from the phone, and the PC alone judges it";
    case state::PhoneReport::no_such_file:
      return "the PC offered no file under that id";
    case state::PhoneReport::row_ended:
      return "its row has ended; only a new download moves it";
    case state::PhoneReport::earlier_download:
      return "the newest download is still being sent, and its own end decides";
    case state::PhoneReport::applied:
      break;
  }
  return {};
}

// A status text that transfer_status_of does not know is logged and dropped. A failed report with
// a missing or empty error gets kPhoneFailedWithoutCause, and only a completed report marks the
// transfer verified. The report's time is taken here, when it arrives.
void on_file_progress(const ControlLinkServices& services, const FileProgress& progress) {
  const std::optional<records::TransferStatus> status = records::transfer_status_of(progress.status);
  if (!status) {
    logger()->debug("File progress for '{}' ignored: unknown status '{}'", base::log_text(progress.file_id),
                    base::log_text(progress.status));
    return;
  }
  state::TransferUpdate update;
  update.file_id = progress.file_id;
  update.bytes_transferred = progress.bytes_transferred;
  update.status = *status;
  update.error = progress.error;
  if (*status == records::TransferStatus::failed && (!update.error || update.error->empty()))
    update.error = std::string(kPhoneFailedWithoutCause);
  update.verified = *status == records::TransferStatus::completed;
  const state::PhoneReport outcome = state::apply_phone_report(services.state, update, base::now_millis());
  if (outcome != state::PhoneReport::applied)
    logger()->debug("File progress '{}' for '{}' ignored: {}", records::to_text(*status),
                    base::log_text(progress.file_id), unapplied_reason(outcome));
}

// A toast is shown only for a new notification while desktop notifications are on. Its title is
// the app name alone when the notification's title is empty, else "app — title". Both adding and
// removing emit a state update.
void on_notification(const ControlLinkServices& services, const NotificationEvent& event) {
  const bool desktop = state::switch_on(services.state, state::Switch::DesktopNotifications);
  if (!event.removed && desktop) {
    const std::string title =
        event.title.empty() ? event.app_name : fmt::format("{} — {}", event.app_name, event.title);
    if (services.show_toast) services.show_toast(title, event.text);
  }
  if (event.removed) {
    state::remove_notification(services.state, event.key);
  } else {
    state::add_notification(
        services.state, records::PhoneNotification{event.key, event.app_name, event.package_name, event.title,
                                                   event.text, event.timestamp, event.can_reply});
  }
  state::emit_state_updated(services.state);
}

// The three settings are read under one lock, so they come from the same state. received_at, taken
// before the clipboard write, later tells this entry apart from another with the same code. The
// code's own SHA-256 is marked as the program's write, since OtpCode carries no hash.
asio::awaitable<void> on_otp(const ControlLinkServices& services, SerialQueue& in_order, OtpCode otp) {
  logger()->info("Auto-captured OTP code (len={}) from {}", otp.code.size(), base::log_text(otp.sender));
  bool desktop = false;
  bool purge = false;
  std::uint64_t purge_secs = 0;
  {
    auto inner = services.state.inner->read();
    desktop = inner->desktop_notifications_enabled;
    purge = inner->auto_purge_otp;
    purge_secs = inner->otp_purge_secs;
  }
  const std::int64_t received_at = base::now_millis();
  bool copied = false;
  const bool ran = co_await run_in_order(in_order, "a one-time code", otp.code.size(), [&] {
    set_own_write_hash(services, base::sha256_hex(otp.code));
    // Marked secret, so clipboard managers keep the code out of their history.
    copied = services.clipboard->write_secret_clipboard_text(otp.code).has_value();
  });
  if (!ran) co_return;
  if (desktop && services.show_toast) {
    // A code the clipboard refused is not said to be copied, nor one on a clipboard that lives only inside
    // the program, which the person never pastes from.
    const bool personal = services.state.process->clipboard_reach() == records::ClipboardReach::system;
    // Traced: copied false gives the "not copied" hint; copied on a clipboard that is not the
    // system one gives none; otherwise purge on with purge_secs 30 gives the auto-delete hint with
    // 30s, and purge off gives the Ctrl+V hint.
    const std::string hint = !copied     ? " (Chưa copy được vào Clipboard)"
                             : !personal ? ""
                             : purge     ? fmt::format(" (Đã tự copy — tự xóa sau {}s)", purge_secs)
                                         : " (Đã tự copy — Ctrl+V)";
    services.show_toast(fmt::format("Mã OTP: {}{}", otp.code, hint),
                        fmt::format("{}: {}", otp.sender, otp.message));
  }
  // Named in a statement of its own: built inside the call, g++ 12 reads past it in the coroutine's frame.
  records::OtpEntry entry{otp.code, otp.sender, otp.message, otp.timestamp, received_at, copied};
  state::add_otp(services.state, std::move(entry));
  state::emit_state_updated(services.state);
  if (purge) {
    asio::co_spawn(co_await asio::this_coro::executor,
                   auto_purge_otp_task(services, otp.code, received_at, purge_secs), asio::detached);
  }
}

// loading is left at its default, false. When take_fs_listing refuses the listing for this req_id,
// the view stays as it was and no event is sent.
void on_fs_list(const ControlLinkServices& services, FsListResp response) {
  records::RemoteFsView listing{.current_path = std::move(response.current_path),
                                .entries = std::move(response.entries),
                                .error = std::move(response.error)};
  if (!state::take_fs_listing(services.state, response.req_id, std::move(listing))) return;
  state::emit_state_updated(services.state);
}

// The action text is reduced to a flag: "visibility" gives true and any other action gives false.
void on_mirror_control(const ControlLinkServices& services, const std::string& device_id,
                       const MirrorControl& control) {
  state::apply_mirror_control(services.state, device_id, control.action == "visibility", control.active);
  state::emit_state_updated(services.state);
}

// Frames skip the state snapshot and go straight to the main window as "mirror-frame". The shell
// pointer is copied out under the read lock, which ends with that statement, so the emit runs
// without holding it. Without a shell the frame is dropped.
void on_mirror_frame(const ControlLinkServices& services, MirrorFrame frame) {
  std::shared_ptr<state::Shell> shell = services.state.inner->read()->app_handle;
  if (!shell) return;
  std::string payload;
  json::Writer writer(payload);
  records::write_mirror_jpeg_frame_json(writer, {frame.width, frame.height, std::move(frame.base64_jpeg)});
  shell->emit_to(state::kMainWindow, "mirror-frame", payload);
}

// Emits only when note_injection_result reports a change.
void on_pointer(const ControlLinkServices& services, std::optional<bool> taken) {
  if (state::note_injection_result(services.state, taken)) state::emit_state_updated(services.state);
}

}  // namespace

// The hash is marked before the picture reaches the clipboard. If putting the picture there
// throws, the history preview falls back to the phone's full Base64 data, and the full data is
// stored along with the item either way.
void store_phone_clipboard_image(const ControlLinkServices& services, const ClipboardImage& image,
                                 const std::string& device_id) {
  set_own_write_hash(services, image.hash);
  std::string preview;
  try {
    preview = services.clipboard->put_phone_image_on_clipboard(image.base64_data);
  } catch (const std::exception&) {
    preview = image.base64_data;
  }
  records::ClipboardItem item;
  item.id = image.id;
  item.kind = "image";
  item.image_preview_base64 = std::move(preview);
  item.width = image.width;
  item.height = image.height;
  item.hash = image.hash;
  item.timestamp = image.timestamp;
  item.source_device = image.source_device;
  state::add_clipboard_item(services.state, std::move(item), image.base64_data);
  state::broadcast_to_phones(services.state, image, device_id);
}

// services and code are taken by value because the task is detached and outlives the dispatch
// call. Example: purge_secs 5 with min_otp_purge_secs 10 waits 10 seconds.
asio::awaitable<void> auto_purge_otp_task(ControlLinkServices services, std::string code,
                                          std::int64_t received_at, std::uint64_t purge_secs) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::seconds(std::max(purge_secs, services.min_otp_purge_secs)));
  co_await timer.async_wait(asio::use_awaitable);

  // The read and the clear run on the blocking pool. Only a clipboard holding exactly the code is
  // cleared; any other text stays.
  const bool purged = co_await run_blocking(*services.blocking, [&] {
    const auto current = services.clipboard->read_clipboard_text_with_count();
    if (!current || current->text != code) return false;
    // Compare-and-clear: a text copied between the read and the clear has a newer sequence and stays.
    const auto cleared = services.clipboard->clear_clipboard_if_unchanged(current->sequence);
    return cleared.has_value() && *cleared;
  });
  if (purged) logger()->info("Auto-purged expired OTP from Windows Clipboard");

  // The list entry is removed whether or not the clipboard was cleared. It is matched by code and
  // received_at, so a newer entry with the same code stays.
  if (state::remove_expired_otp(services.state, code, received_at)) state::emit_state_updated(services.state);
}

// device_id and message are taken by value, since posted work copies parts of them and the awaited
// handlers suspend.
asio::awaitable<void> dispatch_phone_message(const ControlLinkServices& services, std::string device_id,
                                             SerialQueue& in_order, WireMessage message) {
  auto& injector = *services.injector;
  switch (message.index()) {
    case variant_index<Ping>():
      on_ping(services, device_id, std::get<Ping>(message));
      break;
    case variant_index<ClipboardText>():
      co_await on_clipboard_text(services, device_id, in_order, std::get<ClipboardText>(std::move(message)));
      break;
    case variant_index<ClipboardImage>(): {
      if (!clipboard_sync_on(services)) break;
      auto image = std::get<ClipboardImage>(std::move(message));
      const std::size_t bytes = image.base64_data.size();
      // The picture is checked against the sync switch on arrival but written later; the lambda
      // holds copies of services and device_id because it runs after this call returns. The Base64
      // size is the byte count given to the queue.
      in_order.try_post("a clipboard picture", bytes, [services, image = std::move(image), device_id] {
        store_phone_clipboard_image(services, image, device_id);
      });
      break;
    }
    case variant_index<DeviceStatus>():
      on_device_status(services, device_id, std::get<DeviceStatus>(message));
      break;
    case variant_index<InputReturn>():
      services.input_sharing->return_capture_at(std::get<InputReturn>(message).ratio);
      break;
    case variant_index<FileProgress>():
      on_file_progress(services, std::get<FileProgress>(message));
      break;
    case variant_index<NotificationEvent>():
      on_notification(services, std::get<NotificationEvent>(message));
      break;
    case variant_index<OtpCode>():
      co_await on_otp(services, in_order, std::get<OtpCode>(std::move(message)));
      break;
    // The browser is opened on the blocking pool, so the read loop does not wait for it.
    case variant_index<OpenUrl>(): {
      auto url = std::get<OpenUrl>(std::move(message)).url;
      logger()->info("Quick Handoff opening URL on PC: {}", base::log_text(url));
      start_blocking(*services.blocking, [opener = services.url_opener, url = std::move(url)] {
        base::open_url_in_browser(url, *opener);
      });
      break;
    }
    case variant_index<FsListResp>():
      on_fs_list(services, std::get<FsListResp>(std::move(message)));
      break;
    case variant_index<MirrorControl>():
      on_mirror_control(services, device_id, std::get<MirrorControl>(message));
      break;
    case variant_index<MirrorFrame>():
      on_mirror_frame(services, std::get<MirrorFrame>(std::move(message)));
      break;
    case variant_index<PcMouseMove>(): {
      const auto& move = std::get<PcMouseMove>(message);
      // A move that is not finite sends nothing; the rest is held to a range any integer conversion can take.
      if (!std::isfinite(move.dx) || !std::isfinite(move.dy)) break;
      on_pointer(services, injector.move_pointer(clamp_pointer_value(move.dx), clamp_pointer_value(move.dy)));
      break;
    }
    case variant_index<PcMouseButton>(): {
      const auto& button = std::get<PcMouseButton>(message);
      on_pointer(services, injector.press_button(button.button, button.down));
      break;
    }
    case variant_index<PcMouseScroll>(): {
      const auto& scroll = std::get<PcMouseScroll>(message);
      // No event follows a wheel step, even when the flag changes.
      state::note_injection_result(services.state, injector.turn_wheel(clamp_pointer_value(scroll.dx),
                                                                       clamp_pointer_value(scroll.dy)));
      break;
    }
    case variant_index<PcTextInput>(): {
      // The text is cut to kPcTextLimit characters before it is queued, and text that ends up
      // empty queues nothing.
      std::string text(base::truncate_chars(std::get<PcTextInput>(message).text, kPcTextLimit));
      if (text.empty()) break;
      const std::size_t bytes = text.size();
      in_order.try_post("typed text", bytes,
                        [state = services.state, injector = services.injector, text = std::move(text)] {
                          state::note_injection_result(state, injector->type_text(text));
                        });
      break;
    }
    case variant_index<PcMacro>(): {
      auto id = std::get<PcMacro>(std::move(message)).macro_id;
      const std::size_t bytes = id.size();
      in_order.try_post("a macro", bytes,
                        [state = services.state, injector = services.injector, id = std::move(id)] {
                          state::note_injection_result(state, injector->run_builtin_macro(id));
                        });
      break;
    }
    case variant_index<PcCustomMacro>(): {
      auto keys = std::get<PcCustomMacro>(std::move(message)).keys;
      std::size_t bytes = 0;
      // The byte count is the sum of the keys' sizes: keys "ctrl" and "c" give 5.
      for (const auto& key : keys) bytes += key.size();
      in_order.try_post("a macro", bytes,
                        [state = services.state, injector = services.injector, keys = std::move(keys)] {
                          state::note_injection_result(state, injector->run_custom_macro(keys));
                        });
      break;
    }
    default:
      break;  // what only the PC sends, or what needs nothing here, is dropped
  }
}

}  // namespace hv::server
