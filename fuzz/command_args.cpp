// A page's arguments object, read by key into every argument type the commands take: any bytes give a value
// or an invalid-arguments text, never a crash, and a float that is read is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_args.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = hv::json::parse(text, {.duplicates = hv::json::Duplicates::LastWins});
  if (!args) return 0;
  hv::app::CommandArgs reader("fuzz_command", *args);
  (void)reader.get<bool>("enabled");
  (void)reader.get<std::string>("deviceId");
  (void)reader.get<std::optional<std::uint32_t>>("durationMs");
  (void)reader.get<std::optional<std::string>>("contentUri");
  (void)reader.get<std::vector<std::string>>("paths");
  if (auto x = reader.get<float>("normX"); x && !std::isfinite(*x)) __builtin_trap();
  (void)reader.get<std::vector<hv::records::CustomMacro>>("macros");
  if (auto config = reader.get<hv::records::InputConfig>("config");
      config && !std::isfinite(config->sensitivity)) {
    __builtin_trap();
  }
  return 0;
}
