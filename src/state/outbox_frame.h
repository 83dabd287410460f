#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "protocol/wire_message.h"

namespace hv::state {

// One message encoded as a whole control-link frame (length prefix, then body), immutable and shared:
// a message for several phones is encoded once and every phone's queue holds the same bytes. Copies cost
// a reference count, never the bytes.
class OutboxFrame {
 public:
  // The frame of `message`; none, with a warning logged, when its body is over the frame limit.
  static std::optional<OutboxFrame> encode(const protocol::WireMessage& message);

  // The bytes as they go on the wire.
  std::string_view bytes() const { return {data_.get(), size_}; }
  // The JSON body, after the 4-byte length prefix.
  std::string_view body() const { return bytes().substr(kPrefixBytes); }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kPrefixBytes = 4;
  OutboxFrame(std::shared_ptr<const char[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}

  std::shared_ptr<const char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace hv::state
