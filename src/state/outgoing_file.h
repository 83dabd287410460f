#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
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
  // With `sha256`: the hash's state after each whole 256 KiB of the offered bytes, the first after 256 KiB;
  // none where the offer was made without. A download that sees the file change part way checks the bytes
  // it sends from there on against the offer's hash without reading those before again.
  std::shared_ptr<const std::vector<base::Sha256>> hash_marks;
  std::int64_t created_at = 0;
  // The file as it was offered: a download of a file that has changed since is refused, as the phone
  // would get other bytes than the offer's size and hash describe.
  platform::FileStamp stamp;

  bool operator==(const OutgoingFile&) const = default;
};

}  // namespace hv::state
