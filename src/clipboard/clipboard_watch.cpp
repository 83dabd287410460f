#include "clipboard/clipboard_watch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/base64.h"
#include "base/blocking.h"
#include "base/clock.h"
#include "base/next_tick.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "clipboard/logger.h"
#include "clipboard/picture_codec.h"
#include "state/clipboard_history.h"
#include "state/routing.h"
#include "state/settings.h"

namespace hv::clipboard {
namespace {

namespace asio = boost::asio;

// The clipboard's picture as RGBA: encoded bytes go through the picture reader and its size limits.
std::optional<RgbaPicture> read_picture(ClipboardAccess& access) {
  auto read = access.read_clipboard_picture();
  if (!read) return std::nullopt;
  if (!read->encoded.empty()) {
    auto decoded = picture::decode_picture(read->encoded);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  if (read->width == 0 || read->height == 0) return std::nullopt;
  if (read->rgba.size() / 4 / read->width < read->height) return std::nullopt;
  return RgbaPicture{read->width, read->height, std::move(read->rgba)};
}

}  // namespace

ClipboardCapture clipboard_watch_step(ClipboardAccess& access, const ClipboardWatchSettings& settings) {
  if (access.clipboard_marked_sensitive()) {
    logger()->debug("Privacy Guard skipped sensitive clipboard content");
    return std::monostate{};
  }
  if (auto text = access.read_clipboard_text(); text && !text->empty()) {
    if (text->size() > settings.max_text_bytes) {
      logger()->debug("Skipped oversized clipboard text ({} bytes > {} cap)", text->size(),
                      settings.max_text_bytes);
      return std::monostate{};
    }
    auto hash = base::sha256_hex(*text);
    return TextCapture{std::move(*text), std::move(hash)};
  }
  auto picture = read_picture(access);
  if (!picture) return std::monostate{};
  auto png = encode_png(*picture, settings.max_png_bytes);
  if (!png) return std::monostate{};
  ImageCapture capture;
  capture.hash = base::sha256_hex(std::span<const std::uint8_t>(*png));
  capture.base64_png = base::encode_base64(*png);
  capture.width = picture->width;
  capture.height = picture->height;
  if (picture->width <= kPreviewSide && picture->height <= kPreviewSide) {
    capture.preview = capture.base64_png;
  } else {
    capture.preview = make_image_preview(*picture).value_or(capture.base64_png);
  }
  return capture;
}

ClipboardWatch::ClipboardWatch(state::AppState state, ClipboardAccess& access,
                               ClipboardWatchSettings settings)
    : state_(std::move(state)), access_(access), settings_(settings) {}

void ClipboardWatch::start() {
  last_sequence_ = access_.change_count();
  std::vector<std::string> files;
  try {
    files = access_.read_clipboard_files();
  } catch (const std::exception&) {
    return;
  }
  if (files.empty()) return;
  last_files_ = files;
  state::set_clipboard_files_detected(state_, std::move(files));
}

void ClipboardWatch::tick() {
  if (access_.write_in_progress()) return;
  const std::uint64_t sequence = access_.change_count();
  if (sequence == last_sequence_) return;
  last_sequence_ = sequence;

  if (access_.own_write_sequence() == sequence) {
    // Our own write: files it put there (a received file's "Ctrl+V") are on offer as the user's are, and a
    // text or picture took the user's files off. Nothing of it is sent to the phones.
    std::optional<std::vector<std::string>> files;
    try {
      files = access_.read_clipboard_files();
    } catch (const std::exception&) {
    }
    if (files && *files != last_files_) {
      last_files_ = *files;
      state::set_clipboard_files_detected(state_, std::move(*files));
    }
    return;
  }

  std::optional<std::vector<std::string>> files;
  try {
    files = access_.read_clipboard_files();
  } catch (const std::exception&) {
  }
  if (files) {
    if (*files == last_files_) {
      if (!files->empty()) return;
    } else {
      last_files_ = *files;
      state::set_clipboard_files_detected(state_, std::move(*files));
      if (!last_files_.empty()) return;
    }
  }

  if (!state::switch_on(state_, state::Switch::ClipboardSync)) return;
  ClipboardCapture capture;
  try {
    capture = clipboard_watch_step(access_, settings_);
  } catch (const std::exception& e) {
    logger()->warn("Clipboard read task error: {}", e.what());
    return;
  }
  take(std::move(capture));
}

void ClipboardWatch::take(ClipboardCapture capture) {
  if (std::holds_alternative<std::monostate>(capture)) return;
  const std::string& hash = std::holds_alternative<TextCapture>(capture)
                                ? std::get<TextCapture>(capture).hash
                                : std::get<ImageCapture>(capture).hash;
  if (last_hash_ == hash) return;
  last_hash_ = hash;
  if (state::is_own_clipboard_write(state_, hash)) return;

  const std::string device = state_.inner->read()->device_name;
  records::ClipboardItem item;
  item.id = base::new_uuid_v4();
  item.hash = hash;
  item.timestamp = base::now_millis();
  item.source_device = device;
  if (auto* text = std::get_if<TextCapture>(&capture)) {
    item.kind = "text";
    item.text = text->text;
    protocol::ClipboardText message{item.id, std::move(text->text), hash, item.timestamp, device};
    state::add_clipboard_item(state_, std::move(item));
    state::broadcast_to_phones(state_, message);
    return;
  }
  auto& image = std::get<ImageCapture>(capture);
  item.kind = "image";
  item.image_preview_base64 = std::move(image.preview);
  item.width = image.width;
  item.height = image.height;
  protocol::ClipboardImage message{item.id,      "image/png", image.base64_png, image.width,
                                   image.height, hash,        item.timestamp,   device};
  state::add_clipboard_item(state_, std::move(item), std::move(image.base64_png));
  state::broadcast_to_phones(state_, message);
}

asio::awaitable<void> clipboard_watch_task(state::AppState state, ClipboardAccess& access,
                                           asio::thread_pool& blocking_pool,
                                           ClipboardWatchSettings settings) {
  using Clock = std::chrono::steady_clock;
  auto watch = std::make_shared<ClipboardWatch>(std::move(state), access, settings);
  // Each lambda in a statement of its own: see base/blocking.h.
  auto start = [watch] { watch->start(); };
  auto tick = [watch] { watch->tick(); };
  co_await base::run_blocking(blocking_pool, std::move(start));

  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = Clock::now();  // the first tick fires at once
  for (;;) {
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
    due = base::next_tick(due, Clock::now(), settings.period);
    try {
      co_await base::run_blocking(blocking_pool, tick);
    } catch (const std::exception& e) {
      logger()->warn("Clipboard read task error: {}", e.what());
    }
  }
}

}  // namespace hv::clipboard
