#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::records {

// One entry of a phone folder listing; the same form arrives from the phone inside "fs_list_resp".
struct RemoteFsEntry {
  std::string name{};
  std::string path{};  // the phone's own path, sent back as-is to list a folder or pull a file
  bool is_dir = false;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;
  std::string mime{};
  std::optional<std::string> content_uri{};
  std::optional<std::string> thumb_base64{};  // small JPEG preview as standard Base64

  bool operator==(const RemoteFsEntry&) const = default;
};

// The phone folder being browsed in the front end.
struct RemoteFsView {
  std::string current_path{};
  std::vector<RemoteFsEntry> entries{};  // in the phone's order
  bool loading = false;                  // a listing was asked for and has not arrived
  std::optional<std::string> error{};    // the last listing error

  bool operator==(const RemoteFsView&) const = default;
};

}  // namespace hv::records
