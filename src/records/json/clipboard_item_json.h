#pragma once

#include <cstddef>

#include "json/source.h"
#include "json/writer.h"
#include "records/clipboard_item.h"

namespace hv::records {

// Object of the ten keys "id" to "pinned"; absent optional values are written as null.
void write_clipboard_item_json(json::Writer& w, const ClipboardItem& item);

// The same object, compact, with its picture left out whatever it holds: the preview's member, never the
// first, is written as platform::kLeftOutPreview (comma included). Answers where that member begins.
std::size_t write_clipboard_item_apart(json::Writer& w, const ClipboardItem& item);

// "text", "imagePreviewBase64", "width" and "height" may be absent or null (none); every other key is
// required. The array form needs all ten elements.
bool read_clipboard_item(json::Source& s, ClipboardItem& out);

inline bool read_into(json::Source& s, ClipboardItem& out) {
  return read_clipboard_item(s, out);
}
inline void write_value(json::Writer& w, const ClipboardItem& item) {
  write_clipboard_item_json(w, item);
}

}  // namespace hv::records
