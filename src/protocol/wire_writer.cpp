// Compact JSON of a WireMessage: the tag first, then every field in declaration order, by the same field
// tables the reader uses.

#include <array>
#include <utility>

#include "json/record.h"
#include "json/writer.h"
#include "protocol/frame.h"
#include "protocol/records_json.h"
#include "protocol/wire_records.h"

namespace hv::protocol {

namespace {

using namespace wire_records;

template <std::size_t I>
void write_variant(json::Writer& w, const WireMessage& message) {
  json::write_record_members(w, *std::get<I>(kRecords), std::get<I>(message));
}

using VariantWriter = void (*)(json::Writer&, const WireMessage&);
constexpr auto kWriters = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<VariantWriter, kVariantCount>{&write_variant<I>...};
}
(std::make_index_sequence<kVariantCount>{});

}  // namespace

void write_value(json::Writer& w, const OfferedFile& f) {
  json::write_record(w, kOfferedFile, f);
}

void write_wire_message_json(const WireMessage& message, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.member("type", wire_tag(message));
  kWriters[message.index()](w, message);
  w.end_object();
}

}  // namespace hv::protocol
