/*
 * Drives run_packet_loop over a scripted in-memory stream and checks what a VideoSession
 * publishes: mirror- events to the shell, and the base64 configuration and key frame cached in the
 * shared state. Each test makes a session with started() and then feeds it bytes built by
 * video_packet through run(). The loop ends with "early eof" when the bytes run out, or without
 * error once the session's stop flag is raised. TestWatch stands in for the loop's read limit and
 * stop source. The last test uses the before_cache_write hook of VideoSessions to start a newer
 * session between an older one's payload read and its cache write.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "support/phone.h"
#include "support/run_coro.h"
#include "support/state_fixture.h"
#include "support/test_stream.h"
#include "video/packet_loop.h"

namespace hv::video {
namespace {

using hv::testing::video_packet;

// Reads have no time limit here; a stop is a flag the test raises.
struct TestWatch {
  // No read limit is armed and read_expired stays false, so no read here times out.
  void arm_read() {}
  void disarm_read() {}
  bool read_expired() const { return false; }
  bool stopped() const { return stop; }
  // Raised through the StopSender given to a session; starting a newer session raises it for the
  // older one.
  bool stop = false;
};

// Keeps window, name and payload so that whole event lists from two runs can be compared with ==.
struct Event {
  std::string window, name, payload;
  bool operator==(const Event&) const = default;
};

class PacketLoop : public ::testing::Test {
 protected:
  // Starts a session and runs its loop over `bytes` (at most `max_read` bytes per read) to the end of the
  // stream, which the loop reports as "early eof", unless a stop came first.
  std::expected<void, std::string> run(VideoSession& session, std::string_view bytes,
                                       std::size_t max_read = SIZE_MAX) {
    // A fresh stream per run holds only these bytes; its end is what makes the loop return "early
    // eof".
    protocol::testing::TestStream stream(io.get_executor());
    stream.feed(bytes);
    // max_read caps each read, so one packet may arrive in many pieces; SIZE_MAX leaves reads
    // unlimited.
    stream.set_max_read(max_read);
    // run_coro runs io until the loop's coroutine finishes, then returns the loop's result.
    return hv::testing::run_coro(io, run_packet_loop(stream, watch, session));
  }

  std::unique_ptr<VideoSession> started(std::string codec = "h264") {
    // The handshake has no token and a 1×1 size; only the codec varies, since it decides whether
    // packets become H.264 chunks or pictures.
    auto session = std::make_unique<VideoSession>(
        t.state, sessions, protocol::VideoHandshake{std::nullopt, std::move(codec), 1, 1});
    // The sender raises the fixture's single stop flag, which every session a test starts shares.
    session->start(StopSender([this] { watch.stop = true; }));
    watch.stop = false;  // the stop of the session before this one
    // Events recorded so far are dropped, so mirror_events() sees only what the coming run emits.
    t.shell->clear();
    return session;
  }

  std::vector<Event> mirror_events() const {
    std::vector<Event> out;
    for (const auto& e : t.shell->events()) {
      // Only events whose names start with mirror- are kept; other shell events are ignored.
      if (e.name.starts_with("mirror-")) out.push_back({e.window, e.name, e.payload});
    }
    return out;
  }

  std::optional<std::string> cached_config() const {
    auto inner = t.state.inner->read();
    // nullopt when nothing is cached, which tells "never cached" or "cleared" apart from a cached
    // empty string.
    if (!inner->cached_video_config) return std::nullopt;
    return inner->cached_video_config->base64_data;
  }
  std::optional<std::string> cached_keyframe() const {
    auto inner = t.state.inner->read();
    if (!inner->cached_keyframe) return std::nullopt;
    return inner->cached_keyframe->base64_data;
  }

  boost::asio::io_context io;
  state::testing::TestState t;
  VideoSessions sessions;
  TestWatch watch;
};

const std::string kEof = "early eof";

TEST_F(PacketLoop, PacketsAsATable) {
  struct Case {
    std::string what;
    std::string codec;
    std::string bytes;
    std::string result;               // the loop's error
    std::vector<std::string> events;  // names, all sent to "main"
    std::optional<std::string> config, keyframe;
  };
  // 4,194,304 bytes is the largest payload accepted. Its base64 is 1,398,101 groups of "AAAA" for
  // the first 4,194,303 bytes, plus "AA==" for the one byte left over.
  const std::string big(4'194'304, '\0');
  const std::string big_base64 = [&] {
    std::string s;
    for (std::size_t i = 0; i < big.size() / 3; ++i) s += "AAAA";
    return s + "AA==";
  }();
  // In the refused case, the sixth argument of video_packet writes a length of 4,194,305 with no
  // payload, so the loop must fail on the header alone. The cut cases stop one byte short: 20 of
  // the 21 header bytes, or the header plus 1 of a 2-byte payload.
  const Case cases[] = {
      {"an empty keepalive reads no payload",
       "h264",
       video_packet(0x10, 0, 0, 0, "") + video_packet(0, 1, 1, 0, "x"),
       kEof,
       {"mirror-video-chunk"},
       std::nullopt,
       std::nullopt},
      {"a keepalive of 64 bytes is read and dropped",
       "h264",
       video_packet(0x10, 0, 0, 0, std::string(64, 'k')) + video_packet(0, 1, 1, 0, "x"),
       kEof,
       {"mirror-video-chunk"},
       std::nullopt,
       std::nullopt},
      {"a keepalive of 65 bytes ends the session",
       "h264",
       video_packet(0x10, 0, 0, 0, std::string(65, 'k')),
       "Invalid keepalive packet size: 65",
       {},
       std::nullopt,
       std::nullopt},
      {"an empty packet ends the session",
       "h264",
       video_packet(0x01, 0, 0, 0, ""),
       "Invalid video packet size: 0",
       {},
       std::nullopt,
       std::nullopt},
      {"4 MiB is read",
       "h264",
       video_packet(0x01, 0, 0, 0, big),
       kEof,
       {"mirror-video-chunk"},
       std::nullopt,
       big_base64},
      {"one byte more is refused before it is read",
       "h264",
       video_packet(0x00, 0, 0, 0, "", 4'194'305),
       "Invalid video packet size: 4194305",
       {},
       std::nullopt,
       std::nullopt},
      {"0x18 is a keepalive",
       "h264",
       video_packet(0x18, 0, 0, 0, "abc"),
       kEof,
       {},
       std::nullopt,
       std::nullopt},
      {"0x0C is audio",
       "h264",
       video_packet(0x0c, 48'000, 2, 0, "ab"),
       kEof,
       {"mirror-audio-chunk"},
       std::nullopt,
       std::nullopt},
      {"0x03 is cached only as a configuration",
       "h264",
       video_packet(0x03, 0, 0, 0, "c"),
       kEof,
       {"mirror-video-chunk"},
       "Yw==",
       std::nullopt},
      {"0x01 is cached as the key frame",
       "h264",
       video_packet(0x01, 0, 0, 0, "k"),
       kEof,
       {"mirror-video-chunk"},
       std::nullopt,
       "aw=="},
      {"a configuration clears the key frame; a later key frame is kept",
       "h264",
       video_packet(0x01, 0, 0, 0, "k") + video_packet(0x02, 0, 0, 0, "c") + video_packet(0x01, 0, 0, 0, "K"),
       kEof,
       {"mirror-video-chunk", "mirror-video-chunk", "mirror-video-chunk"},
       "Yw==",
       "Sw=="},
      {"codec JPEG in capitals gives H.264 chunks",
       "JPEG",
       video_packet(0x00, 0, 0, 0, "p"),
       kEof,
       {"mirror-video-chunk"},
       std::nullopt,
       std::nullopt},
      {"codec jpeg gives pictures, never cached",
       "jpeg",
       video_packet(0x03, 0, 0, 0, "p"),
       kEof,
       {"mirror-frame"},
       std::nullopt,
       std::nullopt},
      {"the JPEG flag gives a picture",
       "h264",
       video_packet(0x04, 0, 0, 0, "p"),
       kEof,
       {"mirror-frame"},
       std::nullopt,
       std::nullopt},
      {"a cut header",
       "h264",
       video_packet(0x00, 0, 0, 0, "p").substr(0, 20),
       kEof,
       {},
       std::nullopt,
       std::nullopt},
      {"a cut payload",
       "h264",
       video_packet(0x01, 0, 0, 0, "pq").substr(0, 22),
       kEof,
       {},
       std::nullopt,
       std::nullopt},
  };
  // Each case gets its own session. The caches live in the shared state, so a nullopt after a case
  // that cached something shows that nothing from an earlier case remains.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto session = started(c.codec);
    const auto result = run(*session, c.bytes);
    // Every case ends in an error, either a size refusal or "early eof" when the bytes run out,
    // because no stop is raised.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.result);
    std::vector<std::string> names;
    for (const auto& e : mirror_events()) {
      names.push_back(e.name);
      EXPECT_EQ(e.window, "main");
    }
    EXPECT_EQ(names, c.events);
    EXPECT_EQ(cached_config(), c.config);
    EXPECT_EQ(cached_keyframe(), c.keyframe);
  }
}

TEST_F(PacketLoop, AudioOfSixChannelsKeepsTheFirstTwoSamplesOfEachFrame) {
  auto session = started();
  // With 6 channels, a 12-byte frame holds 2-byte samples. The first 4 bytes of each frame are
  // kept, giving "ABCDEFGH", and the 4-byte part frame is dropped.
  std::string pcm = "ABCDxxxxxxxxEFGHxxxxxxxxpart";  // two frames of 12 bytes and a part frame
  (void)run(*session, video_packet(0x08, 1'000'000, 6, 0xffffffffffffffff, pcm));
  ASSERT_EQ(mirror_events().size(), 1u);
  // The rate 1,000,000 comes out clamped to 192,000, the 6 channels as 2, and the all-ones time
  // stamp as the signed -1.
  EXPECT_EQ(mirror_events()[0].payload,
            R"({"sampleRate":192000,"channels":2,"timestampUs":-1,"base64Pcm":"QUJDREVGR0g="})");
}

TEST_F(PacketLoop, TheSameEventsWhateverTheReadSizes) {
  // Two keepalives, one empty and one carrying "pad", sit among five packets that each emit one
  // event, so 5 events are expected.
  const std::string bytes =
      video_packet(0x10, 0, 0, 0, "") + video_packet(0x03, 1080, 2400, 1, "config") +
      video_packet(0x10, 0, 0, 0, "pad") + video_packet(0x01, 1080, 2400, 2, "key frame") +
      video_packet(0x08, 44'100, 1, 3, "pcm!") + video_packet(0x04, 640, 480, 4, "jpeg") +
      video_packet(0x00, 1080, 2400, 5, "delta");
  auto whole = started();
  (void)run(*whole, bytes);
  const auto expected = mirror_events();
  ASSERT_EQ(expected.size(), 5u);
  // Each read size from 1 byte to the whole stream splits the packets differently, and each must
  // give the same events and caches as the unsplit run.
  for (std::size_t max_read = 1; max_read <= bytes.size(); ++max_read) {
    auto session = started();
    const auto result = run(*session, bytes, max_read);
    EXPECT_EQ(result, std::unexpected(kEof)) << max_read;
    EXPECT_EQ(mirror_events(), expected) << max_read;
    // These are the base64 of the payloads "config" and "key frame".
    EXPECT_EQ(cached_config(), "Y29uZmln");
    EXPECT_EQ(cached_keyframe(), "a2V5IGZyYW1l");
  }
}

TEST_F(PacketLoop, ASessionBegunBeforeTheShellHandleEmitsNothingForItsWholeLife) {
  // Starts the session while the state has no shell handle, then restores the handle before any
  // packet is read.
  t.state.inner->write()->app_handle.reset();
  auto session = started();
  t.state.inner->write()->app_handle = t.shell;
  (void)run(*session, video_packet(0x03, 0, 0, 0, "c") + video_packet(0x04, 0, 0, 0, "p") +
                          video_packet(0x08, 0, 0, 0, "a") + video_packet(0x00, 0, 0, 0, "d"));
  // The session never picks up the handle restored after its start.
  EXPECT_TRUE(mirror_events().empty());
  EXPECT_EQ(cached_config(), "Yw==");  // the caches are kept all the same
}

// A superseded session held between its payload read and its cache write must not overwrite what the
// newer session cached; its stop then ends it without an error.
TEST_F(PacketLoop, ASupersededSessionLeavesTheNewerSessionsCachesAlone) {
  auto older = started();
  std::unique_ptr<VideoSession> newer;
  TestWatch newer_watch;
  // The hook receives the number of the session about to write its cache. It acts only once, on
  // the older session's first cache write.
  sessions.before_cache_write = [&](std::uint64_t number) {
    if (number != older->number() || newer) return;
    // Starting newer supersedes older: older's StopSender raises watch.stop, and newer becomes the
    // active session.
    newer = std::make_unique<VideoSession>(t.state, sessions,
                                           protocol::VideoHandshake{std::nullopt, "h264", 1, 1});
    newer->start(StopSender([&] { newer_watch.stop = true; }));
    // Fills newer's payload buffer directly, then calls on_packet with a header of length 1 and
    // flags 0x02 (configuration) or 0x01 (key frame), so newer caches "N" and then "K".
    newer->payload_buffer() = {'N'};
    newer->on_packet(PacketKind::h264, {1, 0x02, 0, 0, 0});
    newer->payload_buffer() = {'K'};
    newer->on_packet(PacketKind::h264, {1, 0x01, 0, 0, 0});
  };
  const auto result =
      run(*older, video_packet(0x02, 0, 0, 0, "old config") + video_packet(0x01, 0, 0, 0, "old"));
  // The stop raised inside the hook ends older's loop with success, and older's pending cache
  // write is skipped, as the next checks show.
  EXPECT_TRUE(result);  // stopped, no error
  EXPECT_TRUE(watch.stop);
  ASSERT_TRUE(newer);
  EXPECT_EQ(cached_config(), "Tg==");
  EXPECT_EQ(cached_keyframe(), "Sw==");
  EXPECT_EQ(sessions.ACTIVE_VIDEO_SESSION.load(), newer->number());

  auto phone = t.add_phone("target");
  // older is no longer the active session, so its end leaves mirror_active, the caches and the
  // control phone as they were.
  older->end(result);  // superseded: nothing changes, nothing is sent
  EXPECT_TRUE(t.state.inner->read()->mirror_active);
  EXPECT_EQ(cached_config(), "Tg==");
  EXPECT_FALSE(state::testing::next_message(phone));
  // Ending the active session with an error clears mirror_active and both caches, and sends the
  // control phone one mirror_control stop.
  newer->end(std::unexpected(std::string("early eof")));
  EXPECT_FALSE(t.state.inner->read()->mirror_active);
  EXPECT_EQ(cached_config(), std::nullopt);
  EXPECT_EQ(cached_keyframe(), std::nullopt);
  EXPECT_EQ(state::testing::next_message(phone),
            protocol::WireMessage(protocol::MirrorControl{"stop", false}));
}

}  // namespace
}  // namespace hv::video
