#pragma once

// JSON hooks (found by argument-dependent lookup) for the records nested in WireMessage variants.
// CustomMacro and RemoteFsEntry bring their own hooks from the records unit.

#include "json/record.h"
#include "json/source.h"
#include "json/writer.h"
#include "protocol/wire_message.h"
#include "records/json/custom_macro_json.h"
#include "records/json/remote_fs_json.h"

namespace hv::protocol {

bool read_into(json::Source& s, OfferedFile& out);
void write_value(json::Writer& w, const OfferedFile& f);

}  // namespace hv::protocol
