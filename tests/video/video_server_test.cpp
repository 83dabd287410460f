#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "base/proven_sources.h"
#include "base/sha256.h"
#include "platform_linux/linux_files.h"
#include "platform_linux/linux_private_files.h"
#include "state/proven_addresses.h"
#include "support/eventually.h"
#include "support/phone.h"
#include "support/server_fixture.h"
#include "support/stranger.h"
#include "support/temp_folder.h"
#include "transfer/data_server.h"
#include "video/video_server.h"

namespace hv::video {
namespace {

using namespace std::chrono_literals;
using hv::testing::eventually;
using hv::testing::Phone;
using hv::testing::video_handshake_json;
using hv::testing::video_packet;

constexpr std::string_view kRefusal = R"({"ok":false,"reason":"Unauthorized video token"})";
constexpr std::string_view kStop = R"({"type":"mirror_control","action":"stop","active":false})";

// Time limits no phone doing its part meets, however slow the machine (the phone's own reads give up after
// ten seconds); a test of a limit firing sets that one short.
VideoServerSettings video_test_limits() {
  VideoServerSettings settings;
  settings.bind_host = "127.0.0.1";
  settings.port = 0;
  settings.tls_handshake_timeout = 10min;
  settings.first_frame_timeout = 10min;
  settings.read_timeout = 10min;
  settings.reply_write_timeout = 10min;
  return settings;
}

// The control server and the video server on one state, with a recording shell and the "video" log.
class VideoServer : public ::testing::Test {
 protected:
  void start(VideoServerSettings settings = video_test_limits()) {
    auto bound = boost::asio::co_spawn(
        *f.io, run_video_server(f.state, sessions, std::move(settings), *f.pool), boost::asio::use_future);
    auto endpoint = bound.get();
    ASSERT_TRUE(endpoint) << endpoint.error();
    port = endpoint->port();
  }

  void SetUp() override {
    f.state.inner->write()->trusted_tokens = {{"phone-1", "token-one"}, {"phone-2", "token-two"}};
  }

  // The phone opens twenty video connections, one after another: each is accepted.
  void expect_twenty_sessions_accepted() const {
    hv::testing::expect_each_within(20, hv::testing::kStrangerExchangeBound, [&](int) {
      auto phone = Phone::connect(port, hv::testing::kStrangerExchangeBound);
      ASSERT_TRUE(phone) << phone.error();
      ASSERT_TRUE(phone->send_frame(video_handshake_json("token-one")));
      EXPECT_EQ(phone->receive_body(), R"({"ok":true})");
      phone->close();
    });
  }
  bool logged(std::string_view text) const {
    return eventually([&] { return log.has_line_containing(text); });
  }
  std::string peer(const Phone& phone) const { return "127.0.0.1:" + std::to_string(phone.local_port()); }

  // A video connection whose handshake was accepted.
  Phone session(std::string token = "token-one", std::chrono::milliseconds timeout = 10s) {
    auto phone = Phone::connect(port, timeout);
    EXPECT_TRUE(phone) << phone.error();
    EXPECT_TRUE(phone->send_frame(video_handshake_json(token)));
    auto reply = phone->receive_body();
    EXPECT_EQ(reply, R"({"ok":true})");
    return std::move(*phone);
  }

  // A phone paired on the control link (the target phone); its token is trusted.
  Phone control_phone(std::string& token) {
    auto phone = Phone::connect(f.port);
    EXPECT_TRUE(phone);
    auto reply = phone->pair(hv::testing::pin_request("target", "123456"));
    EXPECT_TRUE(reply && reply->accepted && reply->auth_token);
    token = reply->auth_token.value_or("");
    return std::move(*phone);
  }

  // The mirror_control bodies the control phone got before the answer to a ping.
  std::vector<std::string> mirror_controls(Phone& phone) {
    std::vector<std::string> found;
    EXPECT_TRUE(phone.send(protocol::Ping{42}));
    while (true) {
      auto body = phone.receive_body();
      if (!body || body->find(R"("type":"pong")") != std::string::npos) return found;
      if (body->find("mirror_control") != std::string::npos) found.push_back(*body);
    }
  }

  bool mirror_active() { return f.state.inner->read()->mirror_active; }

  testing::SharedLogCapture log{"video"};
  VideoSessions sessions;  // outlives the connections, which end with the fixture's pool
  testing::ServerFixture f;
  std::uint16_t port = 0;
};

TEST_F(VideoServer, HandshakeLengthsTokensAndMissingKeys) {
  start();
  const std::string padded = [] {
    std::string json = video_handshake_json("token-two");
    return json + std::string(65'536 - json.size(), ' ');
  }();
  struct Case {
    std::string what;
    std::string bytes;                 // what the phone sends
    std::optional<std::string> reply;  // the PC's one frame
    std::optional<std::string> warn;   // the error of "Video stream {} ended: {}"
  };
  const auto frame = [](std::string_view body) {
    const auto prefix = protocol::encode_length_prefix(static_cast<std::uint32_t>(body.size()));
    return std::string(reinterpret_cast<const char*>(prefix.data()), 4) + std::string(body);
  };
  const Case cases[] = {
      {"length 0", std::string(4, '\0'), std::nullopt, "Invalid video header size: 0"},
      {"length 65,537", std::string("\x00\x01\x00\x01", 4), std::nullopt, "Invalid video header size: 65537"},
      {"length 65,536 is read", frame(padded), R"({"ok":true})", std::nullopt},
      {"no token", frame(video_handshake_json(std::nullopt)), std::string(kRefusal), std::nullopt},
      {"a null token", frame(R"({"authToken":null,"codec":"h264","width":1,"height":1})"),
       std::string(kRefusal), std::nullopt},
      {"an unknown token", frame(video_handshake_json("token-three")), std::string(kRefusal), std::nullopt},
      {"another phone's token", frame(video_handshake_json("token-one")), R"({"ok":true})", std::nullopt},
      {"no codec", frame(R"({"authToken":"token-one","width":1,"height":1})"), std::nullopt,
       "missing field `codec`"},
      {"no width", frame(R"({"authToken":"token-one","codec":"h264","height":1})"), std::nullopt,
       "missing field `width`"},
      {"no height", frame(R"({"authToken":"token-one","codec":"h264","width":1})"), std::nullopt,
       "missing field `height`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto phone = Phone::connect(port);
    ASSERT_TRUE(phone) << phone.error();
    ASSERT_TRUE(phone->send_raw(c.bytes));
    if (c.reply) {
      EXPECT_EQ(phone->receive_body(), *c.reply);
      if (*c.reply == R"({"ok":true})") continue;  // a session; the next one ends it
    }
    EXPECT_TRUE(phone->wait_closed());
    if (c.warn) {
      EXPECT_TRUE(logged("Video stream " + peer(*phone) + " ended: " + *c.warn));
    } else {
      // the refusal's own close: nothing is logged for it
      EXPECT_FALSE(log.has_line_containing(peer(*phone)));
    }
  }
}

TEST_F(VideoServer, MirrorEventsGoToTheMainWindowOnly) {
  start();
  std::string token;
  Phone control = control_phone(token);
  auto video = session(token);
  ASSERT_TRUE(video.send_raw(video_packet(0x03, 1080, 2400, 1, "c") + video_packet(0x04, 2, 3, 4, "p") +
                             video_packet(0x08, 48'000, 2, 5, "a")));
  ASSERT_TRUE(control.send(protocol::MirrorFrame{640, 480, "/9j/"}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(f.shell->mutex);
    return f.shell->window_events.size() == 4;
  }));
  std::lock_guard lock(f.shell->mutex);
  std::multiset<std::string> names;
  for (const auto& e : f.shell->window_events) {
    EXPECT_EQ(e.window, "main");
    names.insert(e.event);
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"mirror-video-chunk", "mirror-frame", "mirror-audio-chunk",
                                               "mirror-frame"}));
  for (const auto& [name, payload] : f.shell->events) EXPECT_FALSE(name.starts_with("mirror-")) << name;
}

TEST_F(VideoServer, ANewerSessionEndsTheOlderAndTheNewestsFailureStopsMirroring) {
  start();
  std::string token;
  Phone control = control_phone(token);
  auto older = session(token);
  ASSERT_TRUE(eventually([&] { return mirror_active(); }));
  auto newer = session(token);
  ASSERT_TRUE(newer.send_raw(video_packet(0x02, 1, 1, 1, "config") + video_packet(0x01, 1, 1, 2, "key")));
  ASSERT_TRUE(eventually([&] { return f.state.inner->read()->cached_keyframe.has_value(); }));

  // The older session was stopped: closed, without a log line, the newer one's state kept.
  EXPECT_TRUE(older.wait_closed());
  EXPECT_FALSE(log.has_line_containing(peer(older)));
  EXPECT_EQ(sessions.ACTIVE_VIDEO_SESSION.load(), 2u);
  EXPECT_TRUE(mirror_active());
  EXPECT_TRUE(f.state.inner->read()->cached_video_config.has_value());

  // The newer one goes away in the middle of a payload.
  const std::string newer_peer = peer(newer);
  ASSERT_TRUE(newer.send_raw(video_packet(0x00, 1, 1, 3, std::string(100, 'x')).substr(0, 40)));
  { Phone gone = std::move(newer); }
  EXPECT_TRUE(logged("Video stream " + newer_peer + " ended: early eof"));
  EXPECT_FALSE(mirror_active());
  EXPECT_TRUE(f.state.inner->read()->mirror_content_visible);
  EXPECT_FALSE(f.state.inner->read()->cached_video_config.has_value());
  EXPECT_FALSE(f.state.inner->read()->cached_keyframe.has_value());
  EXPECT_EQ(mirror_controls(control), std::vector<std::string>{std::string(kStop)});
}

TEST_F(VideoServer, NoHeaderWithinTheLimitEndsTheSession) {
  auto settings = video_test_limits();
  settings.read_timeout = 300ms;
  start(settings);
  std::string token;
  Phone control = control_phone(token);
  auto video = session(token);
  EXPECT_TRUE(logged("Video stream " + peer(video) + " ended: Video channel idle timeout"));
  EXPECT_TRUE(video.wait_closed());
  EXPECT_FALSE(mirror_active());
  EXPECT_EQ(mirror_controls(control), std::vector<std::string>{std::string(kStop)});
}

// A phone sends its handshake as soon as TLS is up: a peer still silent after the short first-frame limit,
// or one that stops inside the handshake's body (which has no fresh limit of its own), is closed, while a
// session keeps the longer limit of its later reads.
TEST_F(VideoServer, SilenceAfterTlsEndsAtTheFirstFrameLimitButASessionWaitsLonger) {
  auto settings = video_test_limits();
  settings.first_frame_timeout = 300ms;
  start(settings);
  auto video = session();
  auto silent = Phone::connect(port);
  ASSERT_TRUE(silent) << silent.error();
  auto cut = Phone::connect(port);
  ASSERT_TRUE(cut) << cut.error();
  ASSERT_TRUE(cut->send_raw(std::string("\0\0\0\x20{\"authToken\"", 16)));
  for (const auto* phone : {&*silent, &*cut}) {
    EXPECT_TRUE(logged("Video stream " + peer(*phone) + " ended: Timed out reading the video handshake"));
  }
  EXPECT_TRUE(silent->wait_closed());
  EXPECT_TRUE(cut->wait_closed());
  // By now the session has waited for its first packet longer than the first frame's limit.
  ASSERT_TRUE(video.send_raw(video_packet(0x04, 2, 3, 4, "p")));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(f.shell->mutex);
    return f.shell->window_events.size() == 1;
  }));
  EXPECT_TRUE(mirror_active());
}

// The handshake is read up to its frame's end and no further: packets sent in the same write are the
// session's.
TEST_F(VideoServer, PacketsSentWithTheHandshakeAreTheSessions) {
  start();
  auto phone = Phone::connect(port);
  ASSERT_TRUE(phone) << phone.error();
  ASSERT_TRUE(phone->send_raw(protocol::prefixed_frame(video_handshake_json("token-one")) +
                              video_packet(0x03, 1080, 2400, 1, "c") + video_packet(0x04, 2, 3, 4, "p")));
  EXPECT_EQ(phone->receive_body(), R"({"ok":true})");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(f.shell->mutex);
    return f.shell->window_events.size() == 2;
  }));
}

// A newer session stops the one before it, so the slots are held by connections that have not proven
// themselves. With all eight held from one address, its next connection is turned away, while one from
// another address takes the slot of the oldest.
TEST_F(VideoServer, ANinthConnectionFromAnotherAddressTakesTheOldestUnprovenSlot) {
  start();
  std::vector<Phone> held;
  for (int i = 0; i < 8; ++i) {
    auto phone = Phone::connect_tcp(port);  // each waits in its TLS handshake, holding a slot
    ASSERT_TRUE(phone);
    held.push_back(std::move(*phone));
  }
  auto same = Phone::connect_tcp(port);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->read_plain_until_closed(), std::string());
  EXPECT_TRUE(logged("Video server connection limit reached; dropping " + peer(*same)));

  auto other = Phone::connect_tcp(port, 10s, "127.0.0.2");
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->handshake());
  ASSERT_TRUE(other->send_frame(video_handshake_json("token-one")));
  EXPECT_EQ(other->receive_body(), R"({"ok":true})");
  EXPECT_EQ(held.front().read_plain_until_closed(), std::string());
  // It followed the refusal within the port's summary period: it is counted there, not written alone (its
  // line would come before its close).
  EXPECT_FALSE(log.has_line_containing("Video stream " + peer(held.front()) + " ended: Gave way"));
}

// A stranger at another address holds a hundred bare connections and opens each again once it is closed;
// the phone's video connection is still accepted, twenty times of twenty.
TEST_F(VideoServer, AStrangersHundredBareConnectionsKeepNoPhoneOut) {
  start();
  hv::testing::Stranger stranger(port, 100);
  // Every slot is held: the server has begun to close the stranger's connections.
  ASSERT_TRUE(eventually([&] { return stranger.opened() >= 200; }));
  expect_twenty_sessions_accepted();
  // The first connection turned away has a warning of its own; the others wait for the port's summary.
  EXPECT_EQ(
      std::ranges::count_if(log.lines(),
                            [](const std::string& line) {
                              return line.starts_with("warning Video server connection limit reached") ||
                                     line.ends_with(" ended: Gave way to a newer connection");
                            }),
      1);
}

// Strangers at sixty-four other addresses each finish a TLS handshake, then say nothing, and open a
// connection again as soon as theirs is closed: eight times as many as the slots, so each pushed out can
// push out another. The phone has shown its token before they come (a paired phone has done so on the
// control link before it opens this channel), so its address has proved itself. Its video connection is
// still accepted, twenty times of twenty.
TEST_F(VideoServer, SilentStrangersAtSixtyFourAddressesKeepNoPhoneOut) {
  start();
  session().close();
  hv::testing::Stranger strangers(port, hv::testing::StrangerShape{.addresses = 64, .tls = true});
  // Silent strangers have held every slot (8), and have been pushed out or turned away.
  ASSERT_TRUE(eventually([&] { return strangers.handshakes() >= 8 && strangers.opened() >= 2 * 64; }));
  expect_twenty_sessions_accepted();
}

// The three servers a phone uses, on one state and, as the program has them, one record of the addresses
// that have proved themselves.
class ThreePorts : public ::testing::Test {
 protected:
  ThreePorts() {
    auto video = video_test_limits();
    video.proven = proven;
    auto video_bound = boost::asio::co_spawn(*f.io, run_video_server(f.state, sessions, video, *f.pool),
                                             boost::asio::use_future);
    transfer::TransferServices services;
    services.state = f.state;
    services.blocking = &f.blocking;
    services.claims = &claims;
    services.files = &files;
    services.clipboard = &f.clipboard_access;
    transfer::DataServerSettings data;
    data.bind_host = "127.0.0.1";
    data.port = 0;
    data.tls_handshake_timeout = data.first_frame_timeout = 10min;
    data.limits.frames = {10min, 10min, 10min};
    data.limits.raw_io = 10min;
    data.proven = proven;
    auto data_bound = boost::asio::co_spawn(
        *f.io,
        transfer::run_data_server(std::make_shared<const transfer::TransferServices>(services), data,
                                  *f.pool),
        boost::asio::use_future);
    const auto video_endpoint = video_bound.get();
    const auto data_endpoint = data_bound.get();
    EXPECT_TRUE(video_endpoint && data_endpoint);
    video_port = video_endpoint ? video_endpoint->port() : 0;
    data_port = data_endpoint ? data_endpoint->port() : 0;
  }

  static server::ControlServerSettings control_limits(std::shared_ptr<base::ProvenSources> proven) {
    auto settings = hv::testing::test_limits();
    settings.proven = std::move(proven);
    return settings;
  }

  void expect_twenty_rounds(const std::string& token, bool port_check_each);

  std::shared_ptr<base::ProvenSources> proven = std::make_shared<base::ProvenSources>();
  VideoSessions sessions;  // outlive the connections, which end with the fixture's pool
  transfer::UploadClaims claims;
  platform::LinuxFiles files;
  testing::ServerFixture f{control_limits(proven)};
  std::uint16_t data_port = 0;
  std::uint16_t video_port = 0;
};

// A paired phone's exchanges beside a stranger who opens three hundred bare connections a second over the
// three ports, each from an address never used before: twenty rounds of the three ports in turn, as a phone
// uses them, each request leaving 50 ms after the TLS handshake (a phone's stack may hold a small write back
// for a round trip), perhaps after a port check of its own (a bare connection closed at once, an offence of
// its address). Each exchange must succeed; a phone pushed out sees its connection closed, however long it
// may wait (kStrangerExchangeBound).
void ThreePorts::expect_twenty_rounds(const std::string& token, bool port_check_each) {
  hv::testing::Stranger stranger(hv::testing::FreshAddresses{{f.port, data_port, video_port}, 300});
  // Enough for twice the slots of the largest port (32) on each: every slot is held.
  ASSERT_TRUE(eventually([&] { return stranger.opened() >= 3 * 2 * 32; }, 60s));
  const auto lagging = [&](std::uint16_t port) {
    if (port_check_each) {
      EXPECT_TRUE(Phone::connect_tcp(port));
    }
    auto phone = Phone::connect(port, hv::testing::kStrangerExchangeBound);
    if (phone) std::this_thread::sleep_for(50ms);
    return phone;
  };
  const auto on_control = [&](int) {
    auto phone = lagging(f.port);
    ASSERT_TRUE(phone) << phone.error();
    auto request = hv::testing::token_request("phone-a", token);
    auto reply = phone->pair(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->accepted);
  };
  const auto on_data = [&](int i) {
    auto phone = lagging(data_port);
    ASSERT_TRUE(phone) << phone.error();
    protocol::DataRequest request;
    request.op = "upload";
    request.auth_token = token;
    request.transfer_id = "t1";
    request.file_id = fmt::format("u{}", i);
    request.relative_path = request.file_id + ".bin";
    request.size = 7;
    request.sha256 = base::sha256_hex("content");
    ASSERT_TRUE(phone->send_frame(hv::testing::data_request_json(request)));
    auto reply = phone->receive_body();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->starts_with(R"({"ok":true)")) << *reply;
  };
  const auto on_video = [&](int) {
    auto phone = lagging(video_port);
    ASSERT_TRUE(phone) << phone.error();
    ASSERT_TRUE(phone->send_frame(video_handshake_json(token)));
    EXPECT_EQ(phone->receive_body(), R"({"ok":true})");
  };
  hv::testing::expect_each_within(3 * 20, hv::testing::kStrangerExchangeBound, [&](int i) {
    if (i % 3 == 0) on_control(i / 3);
    if (i % 3 == 1) on_data(i / 3);
    if (i % 3 == 2) on_video(i / 3);
  });
}

// A paired phone, each of whose exchanges follows a port check of its own, completes twenty of twenty first
// exchanges on each port beside the fresh-address flood.
TEST_F(ThreePorts, FreshAddressesAtThreeHundredASecondKeepNoPairedPhoneOut) {
  std::string token;
  {
    auto phone = Phone::connect(f.port);
    ASSERT_TRUE(phone) << phone.error();
    auto paired = phone->pair(hv::testing::pin_request("phone-a", "123456"));
    ASSERT_TRUE(paired && paired->accepted && paired->auth_token);
    token = *paired->auth_token;
  }
  expect_twenty_rounds(token, true);
}

// The phone paired with the program before it restarted in the same home (a reboot, an update). After the
// restart it checks each port once from its address, then the fresh-address flood comes: its address kept
// its standing through the file of proven addresses, so the checks cost it nothing, twenty of twenty on
// each port.
TEST_F(ThreePorts, AfterARestartInTheSameHomeAPortCheckCostsThePairedPhoneNothing) {
  hv::testing::TempFolder home;
  std::string token;
  {
    // The program before the restart, saving what its phones prove as the program does.
    auto before = std::make_shared<base::ProvenSources>();
    testing::ServerFixture first{control_limits(before)};
    boost::asio::io_context timers;  // not run: no renewal is saved here
    state::keep_proven_addresses_saved(before, home.path(), std::make_shared<platform::LinuxPrivateFiles>(),
                                       first.blocking, timers.get_executor());
    auto phone = Phone::connect(first.port);
    ASSERT_TRUE(phone) << phone.error();
    auto paired = phone->pair(hv::testing::pin_request("phone-a", "123456"));
    ASSERT_TRUE(paired && paired->accepted && paired->auth_token);
    token = *paired->auth_token;
    ASSERT_TRUE(eventually([&] {
      return hv::testing::read_file(home.path() / state::kProvenAddressesFileName).contains("127.0.0.1 ");
    }));
  }
  // This fixture's servers are the program after the restart: its settings file gives back the token, and
  // the start reads the file before any phone comes.
  f.state.inner->write()->trusted_tokens["phone-a"] = token;
  state::load_proven_addresses(home.path(), f.state.inner->read()->trusted_tokens, *proven,
                               std::chrono::steady_clock::now(), std::chrono::system_clock::now());
  for (const std::uint16_t port : {f.port, data_port, video_port}) {
    EXPECT_TRUE(Phone::connect_tcp(port));  // closed at once: an offence on each port
  }
  expect_twenty_rounds(token, false);
}

// Eight phones start sessions at the same moment, again and again: exactly one stays live and the state
// says it is.
TEST_F(VideoServer, EightSessionsStartingAtOnceLeaveOneLive) {
  start();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<Phone> phones;
    for (int i = 0; i < 8; ++i) {
      auto phone = Phone::connect(port);
      ASSERT_TRUE(phone);
      phones.push_back(std::move(*phone));
    }
    std::vector<std::thread> threads;
    for (auto& phone : phones) {
      threads.emplace_back([&phone] {
        EXPECT_TRUE(phone.send_frame(video_handshake_json("token-two")));
        EXPECT_EQ(phone.receive_body(), R"({"ok":true})");
      });
    }
    for (auto& t : threads) t.join();
    threads.clear();
    // Every session has started, so every older one has been told to end: once seven have closed (the
    // server sends a video phone nothing else), the eighth is the live one.
    const auto ended = [&] {
      return std::count_if(phones.begin(), phones.end(), [](Phone& p) { return p.readable(0ms); });
    };
    EXPECT_TRUE(eventually([&] { return ended() == 7; }));
    for (auto& phone : phones) {
      if (phone.readable(0ms)) {
        EXPECT_TRUE(phone.wait_closed());
      }
    }
    EXPECT_EQ(ended(), 7);
    const std::uint64_t last = sessions.VIDEO_SESSION_COUNTER.load() - 1;
    EXPECT_EQ(last, 8u * (round + 1));
    EXPECT_EQ(sessions.ACTIVE_VIDEO_SESSION.load(), last);
    EXPECT_TRUE(mirror_active());
    phones.clear();
    EXPECT_TRUE(eventually([&] { return !mirror_active(); }));
  }
}

}  // namespace
}  // namespace hv::video
