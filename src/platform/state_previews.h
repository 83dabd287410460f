#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hv::platform {

// A state's text leaves each clipboard picture out: the item's preview member reads
// `,"imagePreviewBase64":null` at `at`. The picture travels beside the text, shared, never copied.
struct StatePreview {
  std::size_t at = 0;  // where the member begins in the state's text (its comma)
  std::string id;      // the item's id and content hash, as the text writes them (JSON string contents)
  std::string hash;
  std::shared_ptr<const std::string> base64;  // the preview, standard Base64
};

// The member that stands in the text for a picture that travels beside it.
inline constexpr std::string_view kLeftOutPreview = R"(,"imagePreviewBase64":null)";

// One per history item that has a picture, in text order.
using StatePreviews = std::vector<StatePreview>;

}  // namespace hv::platform
