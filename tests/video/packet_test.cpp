/*
 * Unit tests of the video packet helpers, with no sockets involved. They cover decoding the fixed
 * header, choosing a packet's kind from its flags and codec, checking payload lengths, clamping
 * audio values, dropping channels past the second, and writing the JSON event text. The event
 * writers are checked against golden bytes and against the records' own JSON writers through
 * record_json, so the two must agree field for field.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "json/writer.h"
#include "records/json/mirror_json.h"
#include "video/event_text.h"
#include "video/packet.h"

namespace hv::video {
namespace {

// Views the text's bytes as the unsigned span the helpers take, without copying; the span is valid
// only while the text lives.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Writes a record with the general JSON writer, giving the reference text the event writers must
// match.
template <class Record>
std::string record_json(const Record& record) {
  std::string out;
  json::Writer w(out);
  records::write_value(w, record);
  return out;
}

TEST(VideoPacketHeader, DecodesBigEndianFieldsAndASignedTimeStamp) {
  // 21 bytes: a 4-byte length, 1 flag byte, two 4-byte fields and an 8-byte time stamp, all
  // big-endian.
  const std::array<unsigned char, kPacketHeaderBytes> bytes = {
      0x00, 0x01, 0x02, 0x03,                          // payloadLen
      0x1f,                                            // flags
      0x00, 0x00, 0x04, 0x38,                          // a = 1080
      0xff, 0xff, 0xff, 0xfe,                          // b
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // timestampUs = 2^64 - 1
  };
  const auto header = decode_video_packet_header(bytes);
  // b stays unsigned (0xfffffffe), while the same all-ones pattern in the time stamp reads as the
  // signed -1.
  EXPECT_EQ(header, (VideoPacketHeader{0x010203, 0x1f, 1080, 0xfffffffe, -1}));
  // The time stamp fills bytes 13 to 20, most significant first: byte 13 = 0x01 and byte 20 = 7
  // give 0x0100000000000007.
  std::array<unsigned char, kPacketHeaderBytes> plain{};
  plain[20] = 7;
  plain[13] = 0x01;
  EXPECT_EQ(decode_video_packet_header(plain).timestamp_us, 0x0100000000000007);
}

// The cases fix the order of the rules: bit 0x10 means keepalive; otherwise bit 0x08 means audio;
// otherwise bit 0x04 or a jpeg codec means a picture; anything else is H.264.
TEST(VideoPacketHeader, TheFirstRuleThatHoldsClassifies) {
  struct Case {
    std::uint8_t flags;
    std::string_view codec;
    PacketKind kind;
  };
  const Case cases[] = {
      {0x18, "h264", PacketKind::keepalive},  // keepalive before audio
      {0x1f, "jpeg", PacketKind::keepalive},
      {0x0c, "h264", PacketKind::audio},  // audio before JPEG
      {0x08, "jpeg", PacketKind::audio},
      {0x04, "h264", PacketKind::jpeg},
      {0x00, "jpeg", PacketKind::jpeg},
      {0x03, "JPEG", PacketKind::h264},  // only the four lower-case letters name JPEG
      {0x01, "h264", PacketKind::h264},
      {0xe0, "", PacketKind::h264},  // unknown bits are ignored
  };
  for (const auto& c : cases) {
    // is_jpeg_codec is applied first, so only its yes or no reaches classify_packet.
    EXPECT_EQ(classify_packet(c.flags, is_jpeg_codec(c.codec)), c.kind) << int(c.flags) << " " << c.codec;
  }
}

// A keepalive may carry 0 to 64 bytes; every other kind needs 1 to 4,194,304, and the message
// gives a refused length as an unsigned number.
TEST(VideoPacketHeader, PayloadLimits) {
  struct Case {
    PacketKind kind;
    std::uint32_t length;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {PacketKind::keepalive, 0, std::nullopt},
      {PacketKind::keepalive, 64, std::nullopt},
      {PacketKind::keepalive, 65, "Invalid keepalive packet size: 65"},
      {PacketKind::h264, 0, "Invalid video packet size: 0"},
      {PacketKind::audio, 1, std::nullopt},
      {PacketKind::jpeg, 4'194'304, std::nullopt},
      {PacketKind::h264, 4'194'305, "Invalid video packet size: 4194305"},
      {PacketKind::audio, 0xffffffff, "Invalid video packet size: 4294967295"},
  };
  // nullopt means the length is accepted.
  for (const auto& c : cases) EXPECT_EQ(payload_length_error(c.kind, c.length), c.error) << c.length;
}

TEST(AudioValues, RateIsClampedAndChannelsAreOneOrTwo) {
  // Rates below 8,000 are raised to 8,000 and rates above 192,000 lowered to 192,000; 8,001 passes
  // unchanged.
  EXPECT_EQ(audio_sample_rate(0), 8'000u);
  EXPECT_EQ(audio_sample_rate(8'001), 8'001u);
  EXPECT_EQ(audio_sample_rate(48'000), 48'000u);
  EXPECT_EQ(audio_sample_rate(1'000'000), 192'000u);
  // Zero channels count as one, and more than two count as two.
  EXPECT_EQ(audio_channels(0), 1u);
  EXPECT_EQ(audio_channels(1), 1u);
  EXPECT_EQ(audio_channels(2), 2u);
  EXPECT_EQ(audio_channels(6), 2u);
}

TEST(AudioValues, MoreThanTwoChannelsKeepTheFirstTwoSamplesOfEachFrame) {
  struct Case {
    std::uint32_t channels;
    std::vector<unsigned char> in, out;
  };
  // With 3 channels, a frame is 6 bytes and its first 4 are kept, giving {1,2,3,4} and {7,8,9,10}.
  // A buffer shorter than one frame, such as 3 bytes of a 12-byte frame, gives nothing.
  const Case cases[] = {
      {2, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},  // two or fewer: unchanged, part frame and all
      {1, {1, 2, 3}, {1, 2, 3}},
      {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 7, 8, 9, 10}},
      // 6 channels: two frames of 12 bytes and 5 bytes of a third, which go
      {6,
       {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9},
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {6, {1, 2, 3}, {}},
      {0xffffffff, {1, 2, 3, 4}, {}},
  };
  for (const auto& c : cases) {
    auto pcm = c.in;
    // keep_first_two_channels rewrites the buffer in place and returns the length kept, which the
    // caller must resize to.
    pcm.resize(keep_first_two_channels(pcm, c.channels));
    EXPECT_EQ(pcm, c.out) << c.channels;
  }
}

// The event text is what the records' writers give for the same values; golden bytes for each kind.
TEST(EventText, GoldenBytesMatchTheRecordWriters) {
  // Payloads of 1, 2 and 3 bytes give base64 with two, one and no "=" padding; 0xff brings in the
  // "/" character.
  const std::string_view payloads[] = {"\x01", "\x01\x02", "\x01\x02\xff"};
  const std::string_view base64[] = {"AQ==", "AQI=", "AQL/"};
  std::string out;
  for (int i = 0; i < 3; ++i) {
    // Flags 0x03 set both key frame and configuration, so isKeyframe and isConfig come out true.
    const VideoPacketHeader header{0, 0x03, 1080, 2400, -1};
    const auto data = write_video_chunk_event(out, header, bytes_of(payloads[i]));
    EXPECT_EQ(data, base64[i]);
    // codec, width, height, timestampUs, isKeyframe, isConfig, base64Data
    EXPECT_EQ(out, R"({"codec":"h264","width":1080,"height":2400,"timestampUs":-1,"isKeyframe":true,)"
                   R"("isConfig":true,"base64Data":")" +
                       std::string(base64[i]) + "\"}");
    EXPECT_EQ(out, record_json(records::MirrorVideoChunk{"h264", 1080, 2400, -1, true, true,
                                                         std::string(base64[i])}));

    // A width of 4,294,967,295 is the largest 32-bit value and must be written without sign or
    // rounding.
    write_jpeg_event(out, {0, 0x04, 4'294'967'295u, 0, 5}, bytes_of(payloads[i]));
    // width, height, base64Jpeg; no time stamp
    EXPECT_EQ(out, R"({"width":4294967295,"height":0,"base64Jpeg":")" + std::string(base64[i]) + "\"}");
    EXPECT_EQ(out, record_json(records::MirrorJpegFrame{4'294'967'295u, 0, std::string(base64[i])}));

    // A rate of 0 is written clamped to 8000 and 6 channels as 2, as the audio helpers above do.
    write_audio_event(out, {0, 0x08, 0, 6, -1}, bytes_of(payloads[i]));
    // sampleRate (clamped), channels, timestampUs, base64Pcm
    EXPECT_EQ(out, R"({"sampleRate":8000,"channels":2,"timestampUs":-1,"base64Pcm":")" +
                       std::string(base64[i]) + "\"}");
    EXPECT_EQ(out, record_json(records::MirrorAudioChunk{8000, 2, -1, std::string(base64[i])}));
  }
  // 9,007,199,254,740,993 is 2^53 + 1, which a double cannot hold exactly, so both writers must
  // print the integer digit for digit; flags 0 give false and false.
  write_video_chunk_event(out, {0, 0x00, 1, 2, 9'007'199'254'740'993}, bytes_of("abc"));
  EXPECT_EQ(
      out, record_json(records::MirrorVideoChunk{"h264", 1, 2, 9'007'199'254'740'993, false, false, "YWJj"}));
}

// out is overwritten by each writer, so one buffer serves a stream of events.
TEST(EventText, AnEventNoLargerThanTheLastReusesItsStorage) {
  std::string out;
  const std::string big(100'000, 'x');
  // The first event sets the buffer's size. The next writes are a smaller audio event, a tiny
  // picture and a chunk with the widest numbers.
  write_video_chunk_event(out, {0, 0, 1, 1, 1}, bytes_of(big));
  const char* storage = out.data();
  write_audio_event(out, {0, 0, 48'000, 2, 1}, bytes_of(std::string_view(big).substr(0, 99'999)));
  write_jpeg_event(out, {0, 0, 1, 1, 1}, bytes_of("x"));
  write_video_chunk_event(out, {0, 0, 4'294'967'295u, 4'294'967'295u, INT64_MIN}, bytes_of(big));
  // out's storage must not have been reallocated across these writes.
  EXPECT_EQ(out.data(), storage);
}

}  // namespace
}  // namespace hv::video
