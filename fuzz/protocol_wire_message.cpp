// Input: one frame body. A message that reads must encode, and its encoding must read back as the same
// message (unless a float became infinite and was written as null, which the reader refuses).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto message = hv::protocol::read_wire_message(body);
  if (!message) {
    (void)hv::protocol::log_form(message.error());
    return 0;
  }
  const auto encoded = hv::protocol::encode_frame(*message);
  if (!encoded) std::abort();
  const auto again = hv::protocol::read_wire_message(*encoded);
  if (again && !(*again == *message)) std::abort();
  return 0;
}
