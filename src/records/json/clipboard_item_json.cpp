#include "records/json/clipboard_item_json.h"

#include "json/record.h"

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

}  // namespace

void write_clipboard_item_json(json::Writer& w, const ClipboardItem& item) {
  json::write_record(w, kRecord, item);
}

bool read_clipboard_item(json::Source& s, ClipboardItem& out) {
  return json::read_record(s, kRecord, out);
}

}  // namespace hv::records
