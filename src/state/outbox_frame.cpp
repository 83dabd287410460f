#include "state/outbox_frame.h"

#include <cstring>
#include <string>

#include "protocol/frame.h"
#include "state/logger.h"

namespace hv::state {

namespace {

// Encoding buffers up to this size are kept by their thread for the next message; a larger one goes.
constexpr std::size_t kKeptEncodeBuffer = 64 * 1024;

}  // namespace

std::optional<OutboxFrame> OutboxFrame::encode(const protocol::WireMessage& message) {
  // Encoded in a buffer the thread keeps, then copied into one allocation of exactly its size: a small
  // message costs one allocation, however its JSON grew while being written.
  thread_local std::string scratch;
  if (auto encoded = protocol::encode_prefixed_frame(message, scratch); !encoded) {
    logger()->warn("Skipping unencodable/oversized control frame: {}", encoded.error());
    scratch = std::string();
    return std::nullopt;
  }
  auto data = std::make_shared_for_overwrite<char[]>(scratch.size());
  std::memcpy(data.get(), scratch.data(), scratch.size());
  OutboxFrame frame(std::move(data), scratch.size());
  if (scratch.capacity() > kKeptEncodeBuffer) scratch = std::string();
  return frame;
}

}  // namespace hv::state
