/*
 * Registers four clipboard commands for the pages, each reading its arguments with CommandArgs
 * before it touches anything. Every clipboard write goes through write_marked, keyed by the
 * content's SHA-256 hex hash. Commands that produce new text, whether typed or recognised, also
 * pass it to add_and_share_text, which puts it in the history and broadcasts it to the phones.
 * Lookups take the state's read lock inside a block and copy out what they need, so no lock is
 * held across a co_await.
 */
#include "app/clipboard_commands.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "app/action_steps.h"
#include "app/command_args.h"
#include "app/command_replies.h"
#include "base/clock.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "protocol/wire_message.h"
#include "state/clipboard_history.h"
#include "state/routing.h"

namespace hv::app {

namespace asio = boost::asio;
using action_steps::Actions;
using action_steps::on_worker;
using action_steps::Reply;
using action_steps::write_marked;

namespace {

// What the clipboard takes in one text.
constexpr std::size_t kMaxClipboardTextBytes = 2'097'152;

// A history item made here, put at the head of the history and sent to every phone.
void add_and_share_text(const Actions& c, std::string text, std::string hash, std::string source) {
  // The item copies text, hash and source because the wire message below takes them by move; both
  // carry the same id and timestamp.
  records::ClipboardItem item{.id = base::new_uuid_v4(),
                              .kind = "text",
                              .text = text,
                              .hash = hash,
                              .timestamp = base::now_millis(),
                              .source_device = source};
  protocol::ClipboardText message{item.id, std::move(text), std::move(hash), item.timestamp,
                                  std::move(source)};
  // The item is added to the history before the broadcast, so a phone's reply can find it there.
  state::add_clipboard_item(c->state, std::move(item));
  state::broadcast_to_phones(c->state, protocol::WireMessage(std::move(message)));
}

// Writes the text, keeps it and sends it. A failed write still keeps and sends the text, then fails with
// its text, so the page does not show it as copied.
asio::awaitable<std::expected<void, std::string>> write_keep_and_share(Actions c, std::string text,
                                                                       std::string source) {
  // Hashed before the text is moved into the history item.
  std::string hash = base::sha256_hex(text);
  auto write = [clipboard = c->clipboard, text] { return clipboard->write_text(text); };
  // Awaited before add_and_share_text moves text and hash away, which is why the write lambda
  // holds its own copy of the text.
  auto written = co_await write_marked(*c, hash, std::move(write));
  add_and_share_text(c, std::move(text), std::move(hash), std::move(source));
  // The write's own outcome is reported only after the text has been kept and shared.
  co_return written;
}

Reply copy_history_item(Actions c, json::Value args) {
  auto id = CommandArgs("copy_history_item", args).get<std::string>("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  std::optional<records::ClipboardItem> item;
  state::ImageBytes cached;
  {
    // The read lock ends with this block, before any await below.
    auto inner = c->state.inner->read();
    for (const records::ClipboardItem& entry : inner->clipboard_history) {
      if (entry.id == *id) {
        item = entry;
        break;
      }
    }
    // The cache is looked up by id even when the history has no such item; the result is used only
    // if the item exists.
    if (auto found = inner->image_cache.find(*id); found != inner->image_cache.end()) cached = found->second;
  }
  // An unknown id answers null instead of failing.
  if (!item) co_return null_json();

  std::expected<void, std::string> written;
  // A text item with no text falls through to the error branch below.
  if (item->kind == "text" && item->text) {
    auto write = [clipboard = c->clipboard, text = *item->text] { return clipboard->write_text(text); };
    written = co_await write_marked(*c, item->hash, std::move(write));
  } else if (item->kind == "image" && (cached || item->image_preview_base64)) {
    // An image evicted from the cache is copied from its preview.
    if (!cached) cached = item->image_preview_base64->shared();
    // The image bytes are captured by value so they stay alive while the write runs.
    auto write = [clipboard = c->clipboard, cached] { return clipboard->write_image_base64(*cached); };
    written = co_await write_marked(*c, item->hash, std::move(write));
  } else {
    co_return std::unexpected("Mục này không có nội dung để sao chép");
  }
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return null_json();
}

Reply copy_otp_code(Actions c, json::Value args) {
  auto code = CommandArgs("copy_otp_code", args).get<std::string>("code");
  if (!code) co_return std::unexpected(std::move(code.error()));
  // A one-time code is written with write_one_time_code and is neither added to the history nor
  // sent to the phones.
  std::string hash = base::sha256_hex(*code);
  auto write = [clipboard = c->clipboard, code = std::move(*code)] {
    return clipboard->write_one_time_code(code);
  };
  auto written = co_await write_marked(*c, hash, std::move(write));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return null_json();
}

Reply send_manual_text(Actions c, json::Value args) {
  auto given = CommandArgs("send_manual_text", args).get<std::string>("text");
  if (!given) co_return std::unexpected(std::move(given.error()));
  std::string text(base::trim_white_space(*given));
  // Text that is empty after trimming writes nothing and answers the unchanged snapshot.
  if (text.empty()) co_return snapshot_reply(c->state);
  // The limit counts bytes of the trimmed text: 2'097'152 bytes (2 MiB) passes, one more byte
  // fails.
  if (text.size() > kMaxClipboardTextBytes) {
    co_return std::unexpected("Đoạn văn bản vượt quá giới hạn 2 MB cho Clipboard");
  }
  std::string source = c->state.inner->read()->device_name;
  auto written = co_await write_keep_and_share(c, std::move(text), std::move(source));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return snapshot_reply(c->state);
}

Reply ocr_clipboard_image(Actions c, json::Value args) {
  auto id = CommandArgs("ocr_clipboard_image", args).get<std::string>("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  state::ImageBytes image;
  {
    auto inner = c->state.inner->read();
    if (auto found = inner->image_cache.find(*id); found != inner->image_cache.end()) {
      image = found->second;
    } else {
      for (const records::ClipboardItem& entry : inner->clipboard_history) {
        if (entry.id == *id && entry.image_preview_base64) {
          image = entry.image_preview_base64->shared();
          break;
        }
      }
    }
  }
  if (!image) co_return std::unexpected("Không tìm thấy ảnh trong lịch sử clipboard");
  // Recognition runs through on_worker with its own copy of the image handle.
  auto recognise = [run_ocr = c->run_ocr, image] { return run_ocr(*image); };
  auto text = co_await on_worker<std::string>(*c, std::move(recognise));
  if (!text) co_return std::unexpected(std::move(text.error()));
  // An empty result is an error, and nothing is written or shared.
  if (text->empty()) co_return std::unexpected("Không phát hiện được văn bản trong ảnh");
  // The " (OCR)" suffix on the source marks recognised items in the history.
  std::string source = c->state.inner->read()->device_name + " (OCR)";
  // Serialised before the text is moved into the write; the page gets the recognised text as a
  // JSON string, not the snapshot.
  std::string answer = action_steps::to_json(*text);
  auto written = co_await write_keep_and_share(c, std::move(*text), std::move(source));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return answer;
}

}  // namespace

void add_clipboard_commands(CommandRouter& router, std::shared_ptr<const ActionContext> context) {
  // Without a clipboard none of the four commands is registered; OCR also needs run_ocr, so its
  // call is refused as not found until then.
  const bool clipboard = context->clipboard != nullptr;
  const CommandEntry<ActionContext> commands[] = {
      {"copy_history_item", copy_history_item, clipboard},
      {"copy_otp_code", copy_otp_code, clipboard},
      {"send_manual_text", send_manual_text, clipboard},
      {"ocr_clipboard_image", ocr_clipboard_image, clipboard && context->run_ocr},
  };
  add_commands(router, context, commands);
}

}  // namespace hv::app
