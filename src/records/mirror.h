#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::records {

// Payload of "mirror-frame".
struct MirrorJpegFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string base64_jpeg{};

  bool operator==(const MirrorJpegFrame&) const = default;
};

// Payload of "mirror-video-chunk"; the last codec configuration and key frame are cached for late viewers.
struct MirrorVideoChunk {
  std::string codec{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t timestamp_us = 0;
  bool is_keyframe = false;
  bool is_config = false;
  std::string base64_data{};

  bool operator==(const MirrorVideoChunk&) const = default;
};

// Payload of "mirror-audio-chunk".
struct MirrorAudioChunk {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::int64_t timestamp_us = 0;
  std::string base64_pcm{};

  bool operator==(const MirrorAudioChunk&) const = default;
};

// What a late viewer needs to start decoding: the cached configuration and key frame.
struct MirrorHydration {
  std::optional<MirrorVideoChunk> config{};
  std::optional<MirrorVideoChunk> keyframe{};

  bool operator==(const MirrorHydration&) const = default;
};

}  // namespace hv::records
