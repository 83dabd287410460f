#pragma once

// Frames out of a byte stream: a 4-byte big-endian body length, then the body. The decoder does no I/O:
// bytes go in (read straight into `room()`, or copied with `feed`), and `next` says whether a whole frame
// is there, more bytes are needed, or the announced length is refused. Every channel's reader and the fuzz
// targets share it; each caller words a refusal its own way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hv::protocol {

class FrameDecoder {
 public:
  enum class Status {
    need_more,  // no whole frame yet: read into room() and commit, or feed
    frame,      // `body` is the next frame's body
    refused,    // `length` is outside 1..max_bytes; the stream is out of step and serves no further frame
  };
  struct Result {
    Status status = Status::need_more;
    std::string_view body;  // valid until the decoder is next changed (room, commit, feed, next)
    std::uint32_t length = 0;
  };

  explicit FrameDecoder(std::uint32_t max_bytes) : max_bytes_(max_bytes) {}

  // The largest body accepted from the next length read on; lengths already checked stay accepted.
  void set_max_bytes(std::uint32_t max_bytes) { max_bytes_ = max_bytes; }

  // Free space for the next read, at least one byte. Before a frame's length is known it is the usual
  // read size; after, it grows with what has arrived rather than with what was announced (a peer that
  // announces 16 MiB and sends nothing must not make us hold 16 MiB), and a refused length gets none.
  std::span<char> room();
  // `n` bytes were written to the front of the last room().
  void commit(std::size_t n) { end_ += n; }
  // Copies `bytes` in.
  void feed(std::string_view bytes);

  // The next frame, if it is whole; a frame is taken off the buffer by the call that returns it.
  Result next();

  // Bytes the current frame still lacks: of its length prefix, or of prefix and body once the length is
  // known and accepted. A reader that must not read past the frame reads at most this many.
  std::size_t missing() const;

  // Bytes held that no returned frame has taken.
  std::size_t buffered() const { return end_ - begin_; }

  // Room for a whole TLS record, the most one read brings.
  static constexpr std::size_t kUsualRead = 32 * 1024;
  // A body's buffer first grows by this much, then doubles with what has arrived.
  static constexpr std::size_t kFirstBodyChunk = 64 * 1024;
  static constexpr std::size_t kPrefix = 4;

 private:
  // The announced body length into `length`, when the prefix is whole.
  bool peek_length(std::uint32_t& length) const;

  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint32_t max_bytes_;
};

}  // namespace hv::protocol
