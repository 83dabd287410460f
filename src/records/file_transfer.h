#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::records {

// Where a transfer stands. A row is "pending" until its first byte moves; "completed" and "failed" end it.
enum class TransferStatus { pending, transferring, completed, failed };

// The status's text, as the page reads it in a row and a phone writes it in its progress reports.
std::string_view to_text(TransferStatus status);

// The status whose text is exactly `text`; none for any other text.
std::optional<TransferStatus> transfer_status_of(std::string_view text);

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
  TransferStatus status = TransferStatus::pending;
  bool sha256_verified = false;
  std::optional<std::string> error{};
  std::int64_t timestamp = 0;  // when the row was made

  bool operator==(const FileTransfer&) const = default;
};

}  // namespace hv::records
