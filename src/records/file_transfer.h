#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::records {

// One row of the transfer list.
struct FileTransfer {
  std::string file_id{};
  std::string transfer_id{};
  std::string direction{};  // "send" (PC to phone) or "receive"
  std::string file_name{};
  std::string relative_path{};
  std::string local_path{};
  std::uint64_t bytes_transferred = 0;
  std::uint64_t total_bytes = 0;
  float speed_mbps = 0.0f;
  std::string status{};  // "pending", "transferring", "completed", "failed"
  bool sha256_verified = false;
  std::optional<std::string> error{};
  std::int64_t timestamp = 0;  // when the row was made

  bool operator==(const FileTransfer&) const = default;
};

}  // namespace hv::records
