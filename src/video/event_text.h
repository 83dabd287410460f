#pragma once

// The JSON text of the three mirror events, written into a buffer the connection keeps, with the payload's
// Base64 written straight into it. The bytes are those of the records' JSON writers: keys in their order,
// compact, and no escaping needed (numbers, booleans and Base64 text only).

#include <span>
#include <string>
#include <string_view>

#include "video/packet.h"

namespace hv::video {

inline constexpr std::string_view kVideoChunkEvent = "mirror-video-chunk";
inline constexpr std::string_view kJpegFrameEvent = "mirror-frame";
inline constexpr std::string_view kAudioChunkEvent = "mirror-audio-chunk";

// Each replaces the contents of `out`; its storage is reused, so a payload no larger than an earlier one
// costs no allocation.

// "mirror-audio-chunk": the clamped rate, one or two channels, the time stamp and the PCM bytes as given.
void write_audio_event(std::string& out, const VideoPacketHeader& header, std::span<const unsigned char> pcm);

// "mirror-frame": width, height and the picture (no time stamp).
void write_jpeg_event(std::string& out, const VideoPacketHeader& header, std::span<const unsigned char> jpeg);

// "mirror-video-chunk": codec "h264", width, height, time stamp, the key-frame and configuration flags and
// the data. Answers the Base64 text within `out` (valid until `out` changes), for the caches.
std::string_view write_video_chunk_event(std::string& out, const VideoPacketHeader& header,
                                         std::span<const unsigned char> data);

}  // namespace hv::video
