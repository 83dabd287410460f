#pragma once

#include "json/writer.h"
#include "records/file_transfer.h"

namespace hv::records {

// A speed that is not finite is written as null. A list of rows (what "transfers-updated" sets) is
// written with the writer's array support: w.member / write_value on the vector.
void write_file_transfer_json(json::Writer& w, const FileTransfer& transfer);

inline void write_value(json::Writer& w, const FileTransfer& t) {
  write_file_transfer_json(w, t);
}

}  // namespace hv::records
