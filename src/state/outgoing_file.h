#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "platform/files.h"

namespace hv::state {

// One file the PC has offered to a phone, kept in `pending_offers` under its file id until the offer has
// grown too old, or a while after the phone has downloaded it.
struct OutgoingFile {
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
  // When a download last sent the whole file (now_millis); 0 while none has. The phone may still have been
  // cut off before it read the last bytes, so the offer stays open to a resume for a while.
  std::int64_t completed_at = 0;
  // The downloads begun, a phone that was cut off asking again before the PC saw the cut; the newest one
  // owns the row.
  std::uint64_t downloads = 0;
  // How many downloads had begun when one last sent the whole file. The phone has every byte whichever of
  // those others fail, so their ends no longer change the row; one begun later (the phone asking again)
  // owns it as usual.
  std::uint64_t delivered_through = 0;
  // The downloads the phone has reported on: those begun when it last reported the file completed or failed,
  // but for a newest one still sending its bytes then. Its report is final: the data links of those
  // downloads no longer change the row or the offer.
  std::uint64_t reported_through = 0;
  // The newest download that has begun to write the file's last bytes to its connection, or has ended. The
  // phone cannot hold the whole file before: while a newer one still sends, a final report of the phone
  // speaks of an earlier download.
  std::uint64_t last_bytes_through = 0;
  // The file as it was offered: a download of a file that has changed since is refused, as the phone
  // would get other bytes than the offer's size and hash describe.
  platform::FileStamp stamp;

  bool operator==(const OutgoingFile&) const = default;
};

}  // namespace hv::state
