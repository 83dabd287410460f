#pragma once

// The 21-byte header in front of every packet of the video channel, and what the loop decides from it.
// Pure functions: no I/O, no state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hv::video {

struct VideoPacketHeader {
  std::uint32_t payload_len = 0;
  std::uint8_t flags = 0;
  std::uint32_t a = 0;  // picture width, or audio sample rate
  std::uint32_t b = 0;  // picture height, or audio channel count
  std::int64_t timestamp_us = 0;
  bool operator==(const VideoPacketHeader&) const = default;
};

inline constexpr std::size_t kPacketHeaderBytes = 21;

inline constexpr std::uint8_t kFlagKeyframe = 0x01;
inline constexpr std::uint8_t kFlagConfig = 0x02;
inline constexpr std::uint8_t kFlagJpeg = 0x04;
inline constexpr std::uint8_t kFlagAudio = 0x08;
inline constexpr std::uint8_t kFlagKeepalive = 0x10;

// A keepalive's payload is read and dropped; a few bytes of padding at most.
inline constexpr std::uint32_t kMaxKeepaliveBytes = 64;
// One payload is held whole in memory before it is encoded: a 4K key frame fits.
inline constexpr std::uint32_t kMaxPayloadBytes = 4'194'304;

// Big-endian fields; the time stamp's 64 bits are taken as a signed number.
VideoPacketHeader decode_video_packet_header(std::span<const unsigned char, kPacketHeaderBytes> bytes);

enum class PacketKind { keepalive, audio, jpeg, h264 };

// The first rule that holds: keepalive, audio, JPEG picture (its flag, or a session whose codec is
// "jpeg"), else an H.264 chunk.
PacketKind classify_packet(std::uint8_t flags, bool jpeg_codec);

// The handshake's codec names JPEG pictures only when it is exactly "jpeg".
bool is_jpeg_codec(std::string_view codec);

// The error that ends the session when `length` is out of range for the kind: a keepalive carries 0 to 64
// bytes, every other packet 1 to 4 MiB.
std::optional<std::string> payload_length_error(PacketKind kind, std::uint32_t length);

// The audio event's values: the rate held to 8,000..192,000 and one or two channels.
std::uint32_t audio_sample_rate(std::uint32_t a);
std::uint32_t audio_channels(std::uint32_t b);

// For 16-bit PCM of `channels` interleaved channels (over two): keeps the first two samples of each frame
// in place, drops a trailing part of a frame, and answers the new length. Other counts keep everything.
std::size_t keep_first_two_channels(std::span<unsigned char> pcm, std::uint32_t channels);

}  // namespace hv::video
