/*
 * Reads and writes a ClipboardItem as JSON by one field table. write_clipboard_item_apart writes
 * the same members in the same order but puts null in place of the preview, and returns the offset
 * in the output where that member's text starts.
 */
#include "records/json/clipboard_item_json.h"

#include <iterator>

#include "json/record.h"
#include "platform/state_previews.h"

namespace hv::records {
namespace {

using json::field;
using json::optional_field;

constexpr json::Field<ClipboardItem> kFields[] = {
    field<&ClipboardItem::id>("id"),
    field<&ClipboardItem::kind>("kind"),
    optional_field<&ClipboardItem::text>("text"),
    optional_field<&ClipboardItem::image_preview_base64>("imagePreviewBase64"),
    optional_field<&ClipboardItem::width>("width"),
    optional_field<&ClipboardItem::height>("height"),
    field<&ClipboardItem::hash>("hash"),
    field<&ClipboardItem::timestamp>("timestamp"),
    field<&ClipboardItem::source_device>("sourceDevice"),
    field<&ClipboardItem::pinned>("pinned"),
};
constexpr json::Record<ClipboardItem> kRecord{"struct ClipboardItem", kFields};

// The preview's member, after others: in a compact text it is a comma, its key and its value.
constexpr std::size_t kPreviewField = 3;
// A member before the preview means its text begins with a comma, which is how the expected text
// in the next assertion begins.
static_assert(kPreviewField > 0 && kFields[kPreviewField].key == "imagePreviewBase64");
static_assert(platform::kLeftOutPreview == R"(,"imagePreviewBase64":null)");

}  // namespace

void write_clipboard_item_json(json::Writer& w, const ClipboardItem& item) {
  json::write_record(w, kRecord, item);
}

std::size_t write_clipboard_item_apart(json::Writer& w, const ClipboardItem& item) {
  w.begin_object();
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (i == kPreviewField) {
      // Taken before key(), so the text from here to the end of this member is the comma, key and
      // null that kLeftOutPreview spells.
      at = w.out().size();
      w.key(kFields[i].key);
      w.null();
    } else {
      kFields[i].write(w, kFields[i].key, item);
    }
  }
  w.end_object();
  return at;
}

bool read_clipboard_item(json::Source& s, ClipboardItem& out) {
  return json::read_record(s, kRecord, out);
}

}  // namespace hv::records
