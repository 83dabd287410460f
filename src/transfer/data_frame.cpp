#include "transfer/data_frame.h"

#include <fmt/format.h>

namespace hv::transfer {

std::string invalid_data_length_text(std::uint32_t length) {
  return fmt::format("Invalid data header length: {}", length);
}

std::array<unsigned char, 4> encode_frame_length(std::uint32_t length) {
  return {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
          static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

std::string frame_too_large_text(std::size_t size) {
  return fmt::format("Frame too large to send: {} bytes", size);
}

}  // namespace hv::transfer
