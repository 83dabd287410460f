/*
 * Writes the JSON of the three mirror events into a reused string. start clears the string and
 * reserves room for the fixed fields, the payload's Base64 and one spare byte. Each writer then
 * formats its fields with fmt straight into the string, appends the Base64 in place and closes
 * with a quote and a brace.
 */
#include "video/event_text.h"

#include <fmt/format.h>

#include <iterator>

#include "base/base64.h"

namespace hv::video {

namespace {

// More than any event's keys and numbers take before its Base64 text.
constexpr std::size_t kHeadRoom = 192;

void start(std::string& out, std::size_t payload_size) {
  out.clear();
  // clear keeps the capacity, and reserve never shrinks it. A 3000-byte payload, whose Base64 is
  // 4000 characters, reserves 192 + 4000 + 1 = 4193 bytes.
  out.reserve(kHeadRoom + base::base64_encoded_size(payload_size) + 1);
}

}  // namespace

void write_audio_event(std::string& out, const VideoPacketHeader& header,
                       std::span<const unsigned char> pcm) {
  start(out, pcm.size());
  // The doubled braces print a literal "{"; the text ends inside the opening quote of the Base64
  // value.
  fmt::format_to(std::back_inserter(out), R"({{"sampleRate":{},"channels":{},"timestampUs":{},"base64Pcm":")",
                 audio_sample_rate(header.a), audio_channels(header.b), header.timestamp_us);
  base::base64_append(pcm, out);
  out.append("\"}");
}

void write_jpeg_event(std::string& out, const VideoPacketHeader& header,
                      std::span<const unsigned char> jpeg) {
  start(out, jpeg.size());
  fmt::format_to(std::back_inserter(out), R"({{"width":{},"height":{},"base64Jpeg":")", header.a, header.b);
  base::base64_append(jpeg, out);
  out.append("\"}");
}

std::string_view write_video_chunk_event(std::string& out, const VideoPacketHeader& header,
                                         std::span<const unsigned char> data) {
  start(out, data.size());
  fmt::format_to(std::back_inserter(out),
                 R"({{"codec":"h264","width":{},"height":{},"timestampUs":{},"isKeyframe":{},"isConfig":{},)"
                 R"("base64Data":")",
                 header.a, header.b, header.timestamp_us, (header.flags & kFlagKeyframe) != 0,
                 (header.flags & kFlagConfig) != 0);
  // The offset is taken after the opening quote, so the view covers only the Base64. For 3 data
  // bytes it spans 4 characters, and it is invalidated by any later change to `out`.
  const std::size_t begin = out.size();
  base::base64_append(data, out);
  const std::size_t size = out.size() - begin;
  out.append("\"}");
  return std::string_view(out).substr(begin, size);
}

}  // namespace hv::video
