#include "records/json/remote_fs_json.h"

#include "json/record.h"

namespace hv::records {
namespace {

using json::default_field;
using json::field;

// The two optional keys are Default (none) rather than Optional so that phones may leave them off the end
// of the array form as well.
constexpr json::Field<RemoteFsEntry> kFields[] = {
    field<&RemoteFsEntry::name>("name"),
    field<&RemoteFsEntry::path>("path"),
    field<&RemoteFsEntry::is_dir>("isDir"),
    field<&RemoteFsEntry::size>("size"),
    field<&RemoteFsEntry::modified_ms>("modifiedMs"),
    field<&RemoteFsEntry::mime>("mime"),
    default_field<&RemoteFsEntry::content_uri>("contentUri"),
    default_field<&RemoteFsEntry::thumb_base64>("thumbBase64"),
};
constexpr json::Record<RemoteFsEntry> kRecord{"struct RemoteFsEntry", kFields};

}  // namespace

void write_remote_fs_entry_json(json::Writer& w, const RemoteFsEntry& entry) {
  json::write_record(w, kRecord, entry);
}

bool read_remote_fs_entry(json::Source& s, RemoteFsEntry& out) {
  return json::read_record(s, kRecord, out);
}

void write_remote_fs_view_json(json::Writer& w, const RemoteFsView& view) {
  w.begin_object();
  w.member("currentPath", view.current_path);
  w.member("entries", view.entries);
  w.member("loading", view.loading);
  w.member("error", view.error);
  w.end_object();
}

}  // namespace hv::records
