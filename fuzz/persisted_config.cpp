// Reads arbitrary bytes as the settings file. Whatever parses must also survive a save: the written text
// reads back to the same settings.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "state/persisted_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = hv::state::read_persisted_config(text);
  if (!config) return 0;
  std::string written;
  hv::state::write_persisted_config_json(*config, written);
  auto again = hv::state::read_persisted_config(written);
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
