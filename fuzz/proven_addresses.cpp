// Reads arbitrary bytes as the file of proven addresses. Whatever reads must also survive a save: the
// written text reads back to the same addresses.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "state/proven_addresses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto addresses = hv::state::read_proven_addresses(text, 256);
  if (!addresses) return 0;
  auto again = hv::state::read_proven_addresses(hv::state::write_proven_addresses(*addresses), 256);
  if (!again || *again != *addresses) std::abort();
  return 0;
}
