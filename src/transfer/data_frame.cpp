/*
 * Formats the two failure texts of data-channel framing: a refused incoming length and an
 * unsendable outgoing size.
 */
#include "transfer/data_frame.h"

#include <fmt/format.h>

namespace hv::transfer {

std::string invalid_data_length_text(std::uint32_t length) {
  return fmt::format("Invalid data header length: {}", length);
}

std::string frame_too_large_text(std::size_t size) {
  return fmt::format("Frame too large to send: {} bytes", size);
}

}  // namespace hv::transfer
