#pragma once

#include "json/source.h"
#include "json/writer.h"
#include "records/remote_fs.h"

namespace hv::records {

// Object of "name", "path", "isDir", "size", "modifiedMs", "mime", "contentUri", "thumbBase64".
void write_remote_fs_entry_json(json::Writer& w, const RemoteFsEntry& entry);

// "contentUri" and "thumbBase64" are none when absent or null, and may be left off the end of the array
// form (six to eight elements); every other key is required.
bool read_remote_fs_entry(json::Source& s, RemoteFsEntry& out);

// Object of "currentPath", "entries", "loading", "error".
void write_remote_fs_view_json(json::Writer& w, const RemoteFsView& view);

inline bool read_into(json::Source& s, RemoteFsEntry& out) {
  return read_remote_fs_entry(s, out);
}
inline void write_value(json::Writer& w, const RemoteFsEntry& entry) {
  write_remote_fs_entry_json(w, entry);
}
inline void write_value(json::Writer& w, const RemoteFsView& view) {
  write_remote_fs_view_json(w, view);
}

}  // namespace hv::records
