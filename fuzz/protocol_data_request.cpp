// Input: the first frame body of a data channel, parsed and read as the phone's opening record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "protocol/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = hv::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const auto record = hv::protocol::data_request_from_value(std::move(*value));
  if (!record) (void)hv::protocol::log_form(record.error());
  return 0;
}
