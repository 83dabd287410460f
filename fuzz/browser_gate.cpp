// Requests a browser (or anything on this machine) sends the browser host: any bytes must give a refusal or a
// window label the gate knows, never a crash; the right token only ever opens "main" or "dropzone".
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/browser_gate.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const hv::host::BrowserGate gate{
      .host = "127.0.0.1:4100",
      .origin = "http://127.0.0.1:4100",
      .token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
  };
  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& request = parser.get();
  auto field = [&](http::field f) -> std::optional<std::string_view> {
    if (request.count(f) != 1) return std::nullopt;
    return std::string_view(request.find(f)->value());
  };
  std::string_view target(request.target().data(), request.target().size());
  auto label = gate.admit_window(target, field(http::field::host), field(http::field::origin));
  if (label && *label != "main" && *label != "dropzone") __builtin_trap();
  if (!label && label.error().wants_key && !gate.host_allowed(field(http::field::host))) __builtin_trap();
  (void)hv::host::target_path(target);
  return 0;
}
