#include "protocol/frame_decoder.h"

#include <algorithm>
#include <cstring>

#include "base/big_endian.h"

namespace hv::protocol {

bool FrameDecoder::peek_length(std::uint32_t& length) const {
  if (end_ - begin_ < kPrefix) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
  length = base::read_big_endian<std::uint32_t>(p);
  return true;
}

FrameDecoder::Result FrameDecoder::next() {
  std::uint32_t length = 0;
  if (!peek_length(length)) return {};
  if (length == 0 || length > max_bytes_) return {Status::refused, {}, length};
  if (end_ - begin_ < kPrefix + length) return {Status::need_more, {}, length};
  const std::string_view body(buffer_.data() + begin_ + kPrefix, length);
  begin_ += kPrefix + length;
  return {Status::frame, body, length};
}

std::size_t FrameDecoder::missing() const {
  const std::size_t have = end_ - begin_;
  std::uint32_t length = 0;
  if (!peek_length(length)) return kPrefix - have;
  if (length == 0 || length > max_bytes_) return 0;
  return kPrefix + length - std::min<std::size_t>(have, kPrefix + length);
}

std::span<char> FrameDecoder::room() {
  const std::size_t have = end_ - begin_;
  if (have == 0) {
    // Start over at the front, and give back what a large frame made the buffer grow to.
    begin_ = end_ = 0;
    if (buffer_.size() > kUsualRead) buffer_ = std::string();
  }
  std::uint32_t length = 0;
  std::size_t need = kPrefix;
  if (peek_length(length)) {
    if (length == 0 || length > max_bytes_) return {};
    need = kPrefix + std::size_t{length};
  }
  // Move the data to the front when the space behind it is short of what the frame still needs (up to a
  // usual read).
  if (begin_ > 0 && buffer_.size() - end_ < std::min(need > have ? need - have : 0, kUsualRead)) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, have);
    begin_ = 0;
    end_ = have;
  }
  std::size_t wanted = kUsualRead;
  if (need > have) {
    const std::size_t chunk = std::min(need - have, std::max(kFirstBodyChunk, have));
    wanted = std::max(kUsualRead, begin_ + have + chunk);
  }
  if (buffer_.size() < wanted) buffer_.resize(wanted);
  if (buffer_.size() == end_) buffer_.resize(end_ + kUsualRead);  // frames queued behind: more to read
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameDecoder::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto space = room();
    if (space.empty()) return;  // a refused length takes no more
    const std::size_t n = std::min(space.size(), bytes.size());
    std::memcpy(space.data(), bytes.data(), n);
    commit(n);
    bytes.remove_prefix(n);
  }
}

}  // namespace hv::protocol
