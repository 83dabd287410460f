/*
 * Writes a FileTransfer as an object of thirteen keys, member by member and without a field table.
 * The status goes through to_text, so the front end receives its text form.
 */
#include "records/json/file_transfer_json.h"

namespace hv::records {

void write_file_transfer_json(json::Writer& w, const FileTransfer& t) {
  w.begin_object();
  w.member("fileId", t.file_id);
  w.member("transferId", t.transfer_id);
  w.member("direction", t.direction);
  w.member("fileName", t.file_name);
  w.member("relativePath", t.relative_path);
  w.member("localPath", t.local_path);
  w.member("bytesTransferred", t.bytes_transferred);
  w.member("totalBytes", t.total_bytes);
  w.member("speedMbps", t.speed_mbps);
  w.member("status", to_text(t.status));
  w.member("sha256Verified", t.sha256_verified);
  w.member("error", t.error);
  w.member("timestamp", t.timestamp);
  w.end_object();
}

}  // namespace hv::records
