#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "state/download_verdict.h"

namespace hv::state {

// One file the PC has offered to a phone, kept in `pending_offers` under its file id until the offer has
// grown too old, or a while after the phone has downloaded it. Its counters record its downloads
// (download_verdict.h).
struct OutgoingFile : DownloadCounters {
  std::string transfer_id;  // one per offer batch
  std::filesystem::path local_path;
  std::string file_name;
  std::string relative_path;  // where the phone puts it, "/" as separator
  std::uint64_t size = 0;     // the length when the file was collected
  std::string sha256;         // lower-case hex, or empty when not hashed in advance
  std::int64_t created_at = 0;
  // The file as it was offered: a download of a file that has changed since is refused, as the phone
  // would get other bytes than the offer's size and hash describe.
  platform::FileStamp stamp;

  bool operator==(const OutgoingFile&) const = default;
};

}  // namespace hv::state
