#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/shared_text.h"

namespace hv::records {

// One clipboard history item, text or image. Pinned items are kept in the settings file.
struct ClipboardItem {
  std::string id{};
  std::string kind{};  // "text" or "image"
  std::optional<std::string> text{};
  // PNG preview as standard Base64; shared, so copies of the item (each snapshot) copy no picture.
  std::optional<base::SharedText> image_preview_base64{};
  std::optional<std::uint32_t> width{};
  std::optional<std::uint32_t> height{};
  std::string hash{};  // content hash that finds duplicates
  std::int64_t timestamp = 0;
  std::string source_device{};
  bool pinned = false;

  bool operator==(const ClipboardItem&) const = default;
};

}  // namespace hv::records
