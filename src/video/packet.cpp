/*
 * Decodes the 21-byte packet header and turns its fields into the loop's decisions: the packet's
 * kind, whether its length is allowed, and the audio values to report. Each function works only on
 * its arguments. The loop decodes a header, classifies it with the session's codec flag, checks
 * the length, and only then reads the payload.
 */
#include "video/packet.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/big_endian.h"

namespace hv::video {

VideoPacketHeader decode_video_packet_header(std::span<const unsigned char, kPacketHeaderBytes> bytes) {
  const unsigned char* p = bytes.data();
  VideoPacketHeader header;
  // Offsets: length at 0 to 3, flags at 4, a at 5 to 8, b at 9 to 12, time stamp at 13 to 20,
  // which fills all 21 bytes.
  header.payload_len = base::read_big_endian<std::uint32_t>(p);
  header.flags = p[4];
  header.a = base::read_big_endian<std::uint32_t>(p + 5);
  header.b = base::read_big_endian<std::uint32_t>(p + 9);
  header.timestamp_us = static_cast<std::int64_t>(base::read_big_endian<std::uint64_t>(p + 13));
  return header;
}

PacketKind classify_packet(std::uint8_t flags, bool jpeg_codec) {
  // Order matters: a packet flagged both keepalive and audio is a keepalive, and a JPEG session's
  // audio packets stay audio.
  if (flags & kFlagKeepalive) return PacketKind::keepalive;
  if (flags & kFlagAudio) return PacketKind::audio;
  if ((flags & kFlagJpeg) || jpeg_codec) return PacketKind::jpeg;
  return PacketKind::h264;
}

bool is_jpeg_codec(std::string_view codec) {
  return codec == "jpeg";
}

std::optional<std::string> payload_length_error(PacketKind kind, std::uint32_t length) {
  if (kind == PacketKind::keepalive) {
    if (length > kMaxKeepaliveBytes) return fmt::format("Invalid keepalive packet size: {}", length);
    return std::nullopt;
  }
  if (length == 0 || length > kMaxPayloadBytes) return fmt::format("Invalid video packet size: {}", length);
  return std::nullopt;
}

std::uint32_t audio_sample_rate(std::uint32_t a) {
  // Example: 4,000 becomes 8,000 and 200,000 becomes 192,000, while 44,100 passes unchanged.
  return std::clamp<std::uint32_t>(a, 8'000, 192'000);
}

std::uint32_t audio_channels(std::uint32_t b) {
  // Zero counts as one channel, and any count above two counts as two.
  return b <= 1 ? 1 : 2;
}

std::size_t keep_first_two_channels(std::span<unsigned char> pcm, std::uint32_t channels) {
  if (channels <= 2) return pcm.size();
  const std::size_t frame = std::size_t{channels} * 2;
  // Example: six channels make 12-byte frames, so 30 bytes hold two whole frames, the trailing 6
  // bytes are dropped, and 8 bytes remain.
  const std::size_t frames = pcm.size() / frame;
  // Each kept pair lands at or before where it was read, so the copy forward is safe in place.
  for (std::size_t i = 0; i < frames; ++i) std::memmove(pcm.data() + i * 4, pcm.data() + i * frame, 4);
  return frames * 4;
}

}  // namespace hv::video
