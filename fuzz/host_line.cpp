// Lines a client of the host socket sends: any bytes must give a line kind or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "host/host_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  hv::host::ClientLine line = hv::host::parse_client_line(text);
  if (auto* request = std::get_if<hv::host::RequestLine>(&line)) {
    // The arguments are handed on as text that must read back as an object.
    auto again = hv::host::parse_client_line("{\"id\":1,\"cmd\":\"x\",\"args\":" + request->args_json + "}");
    if (!std::holds_alternative<hv::host::RequestLine>(again)) __builtin_trap();
  }
  return 0;
}
