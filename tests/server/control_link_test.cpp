#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "server/pairing.h"
#include "state/app_state.h"
#include "state/outbox.h"
#include "state/state_inner.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/phone.h"
#include "support/server_fixture.h"
#include "support/stranger.h"

namespace hv::server {
namespace {

using namespace std::chrono_literals;
using testing::Phone;
using testing::pin_request;
using testing::ServerFixture;
using testing::token_request;

std::string config_text(const ServerFixture& f) {
  std::ifstream in(f.data_dir / "config.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the server logs a line holding `fragment` before `eventually` gives up.
bool eventually_logged(const testing::SharedLogCapture& log, std::string_view fragment) {
  return testing::eventually([&] {
    for (const auto& line : log.lines()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  });
}

// The token of a phone that paired and went away again, for it to come back with.
std::optional<std::string> token_of_a_phone_that_paired(ServerFixture& f) {
  auto first = Phone::connect(f.port);
  EXPECT_TRUE(first) << first.error();
  if (!first) return std::nullopt;
  auto paired = first->pair(pin_request("phone-a", "123456"));
  EXPECT_TRUE(paired && paired->accepted && paired->auth_token);
  first->close();
  return paired ? paired->auth_token : std::nullopt;
}

// The phone "phone-a" comes back with its token twenty times: each is let in.
void expect_token_let_in_twenty_times(std::uint16_t port, const std::optional<std::string>& token) {
  testing::expect_each_within(20, testing::kStrangerExchangeBound, [&](int) {
    auto phone = Phone::connect(port, testing::kStrangerExchangeBound);
    ASSERT_TRUE(phone) << phone.error();
    auto request = token_request("phone-a", token);
    auto reply = phone->pair(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->accepted);
    phone->close();
  });
}

// A phone paired and registered: the PC answers the request before it registers the phone, and sends the
// macro deck once it has, so the test can act on the phone's entry from then on.
Phone paired_phone(ServerFixture& f, std::string device_id) {
  auto phone = Phone::connect(f.port);
  EXPECT_TRUE(phone) << phone.error();
  auto reply = phone->pair(pin_request(std::move(device_id), "123456"));
  EXPECT_TRUE(reply && reply->accepted);
  auto deck = phone->receive_a<protocol::MacroDeckSync>();
  EXPECT_TRUE(deck) << deck.error();
  return std::move(*phone);
}

TEST(ControlConnection, WrongFirstFrameGetsTheExactRefusalThenClose) {
  testing::SharedLogCapture log("server");
  ServerFixture f;
  auto phone = Phone::connect(f.port);
  ASSERT_TRUE(phone) << phone.error();
  ASSERT_TRUE(phone->send(protocol::Ping{7}));
  auto body = phone->receive_body();
  ASSERT_TRUE(body) << body.error();
  // accepted, no token, the PC's name and id, the reason
  EXPECT_EQ(*body, R"({"type":"pair_response","accepted":false,"authToken":null,"serverName":"Máy tính",)"
                   R"("serverDeviceId":"pc-device-id","reason":"Expected pair_request as first frame"})");
  EXPECT_TRUE(phone->wait_closed());
  EXPECT_FALSE(log.has_line_containing("disconnected"));
}

TEST(ControlConnection, BlankDeviceIdIsRefused) {
  ServerFixture f;
  auto phone = Phone::connect(f.port);
  ASSERT_TRUE(phone);
  auto reply = phone->pair(pin_request(" \t ", "123456"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_FALSE(reply->accepted);
  EXPECT_EQ(reply->reason, "Thiếu deviceId hợp lệ");
  EXPECT_TRUE(phone->wait_closed());
}

TEST(ControlConnection, PinPairingSavesTheTokenBeforeTheReplyAndTheTokenWorksAfterARestart) {
  ServerFixture f;
  auto phone = Phone::connect(f.port);
  ASSERT_TRUE(phone);
  auto reply = phone->pair(pin_request("phone-1", "123456"));
  ASSERT_TRUE(reply && reply->accepted);
  ASSERT_TRUE(reply->auth_token);
  EXPECT_EQ(reply->auth_token->size(), 64u);
  EXPECT_EQ(reply->auth_token->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Read as soon as the reply is in: the save happened before it was written.
  EXPECT_NE(config_text(f).find(*reply->auth_token), std::string::npos);
  auto status = phone->receive_a<protocol::MacroDeckSync>();
  EXPECT_TRUE(status) << status.error();
  EXPECT_EQ(f.device_count(), 1u);

  f.stop();
  f.start();
  auto again = Phone::connect(f.port);
  ASSERT_TRUE(again);
  protocol::PairRequest request = pin_request("phone-1", "000000");
  request.auth_token = reply->auth_token;
  auto second = again->pair(request);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->accepted);
  EXPECT_EQ(second->auth_token, reply->auth_token);

  // A token stored for another device id admits nobody else.
  auto other = Phone::connect(f.port);
  request.device_id = "phone-2";
  auto refused = other->pair(request);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->accepted);
}

TEST(ControlConnection, FiveFailuresLockOutEvenTheRightPinButNotTheToken) {
  ServerFixture f;
  std::string token;
  {
    Phone phone = paired_phone(f, "phone-1");
    token = f.state.inner->read()->trusted_tokens.at("phone-1");
  }
  for (int i = 0; i < 5; ++i) {
    auto phone = Phone::connect(f.port);
    auto reply = phone->pair(pin_request("phone-x", "999999"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->reason, kBadCredentialsReason);
  }
  auto locked = Phone::connect(f.port);
  auto reply = locked->pair(pin_request("phone-x", "123456"));
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->accepted);
  EXPECT_EQ(reply->reason, kLockedOutReason);
  EXPECT_EQ(f.state.inner->read()->pair_attempts.at("127.0.0.1").failures, 5u);  // the lockout is not counted

  auto by_token = Phone::connect(f.port);
  protocol::PairRequest request = token_request("phone-1", token);
  auto accepted = by_token->pair(request);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->accepted);
  EXPECT_FALSE(f.state.inner->read()->pair_attempts.contains("127.0.0.1"));
}

TEST(ControlConnection, ThirtyConcurrentWrongGuessesGetOnlyFiveJudgements) {
  ServerFixture f(testing::test_limits(), 4);
  std::vector<std::future<std::string>> guesses;
  for (int i = 0; i < 30; ++i) {
    guesses.push_back(std::async(std::launch::async, [&f, i] {
      auto phone = Phone::connect(f.port);
      if (!phone) return phone.error();
      auto reply = phone->pair(pin_request("guesser-" + std::to_string(i), "000001"));
      return reply ? reply->reason.value_or("accepted") : reply.error();
    }));
  }
  int judged = 0;
  int locked = 0;
  for (auto& g : guesses) {
    const auto reason = g.get();
    judged += reason == kBadCredentialsReason;
    locked += reason == kLockedOutReason;
  }
  EXPECT_EQ(judged, 5);
  EXPECT_EQ(locked, 25);
}

// The PC's reason for refusing a pairing by `pin` from the loopback address `from`, "accepted", or what
// went wrong on the way.
std::string reason_for(std::uint16_t port, const std::string& from, std::string pin) {
  auto phone = Phone::connect(port, 10s, from.c_str());
  if (!phone) return phone.error();
  auto reply = phone->pair(pin_request("guesser", std::move(pin)));
  if (!reply) return reply.error();
  return reply->reason.value_or("accepted");
}

// A stranger guesses from fresh loopback addresses, eight at a time, four guesses from each (one fewer
// than locks an address out), as fast as the server answers: of 400 guesses the budget's ten are judged
// and the rest refused by the pause, which the connect tab is told of. While paused the right PIN is
// refused too and a stored token is let in; a new PIN made at the PC is accepted at once.
TEST(ControlConnection, AStrangerGuessingFromFreshAddressesGetsTenJudgements) {
  constexpr int kAddresses = 100;
  constexpr int kGuessesEach = 4;
  ServerFixture f;
  const auto token = token_of_a_phone_that_paired(f);
  ASSERT_TRUE(token);
  std::atomic<int> next_address{0};
  std::atomic<int> judged{0};
  std::atomic<int> paused{0};
  std::mutex mutex;
  std::vector<std::string> others;  // any other outcome
  std::vector<std::thread> guessers;
  for (int g = 0; g < 8; ++g) {
    guessers.emplace_back([&] {
      for (int a = next_address++; a < kAddresses; a = next_address++) {
        const std::string from = fmt::format("127.1.{}.{}", a / 200, a % 200 + 1);
        for (int i = 0; i < kGuessesEach; ++i) {
          const std::string reason = reason_for(f.port, from, fmt::format("{:06}", a * 10 + i));
          if (reason == kBadCredentialsReason) {
            ++judged;
          } else if (reason == kPinPausedReason) {
            ++paused;
          } else {
            std::lock_guard lock(mutex);
            others.push_back(from + ": " + reason);
          }
        }
      }
    });
  }
  for (auto& guesser : guessers) guesser.join();
  EXPECT_EQ(judged, 10);
  EXPECT_EQ(paused, kAddresses * kGuessesEach - 10);
  EXPECT_EQ(others, std::vector<std::string>{});
  {
    std::lock_guard lock(f.shell->mutex);
    EXPECT_TRUE(std::ranges::any_of(f.shell->events, [](const auto& event) {
      return event.first == "state-updated" &&
             event.second.find(R"("pinPausedUntil":null)") == std::string::npos;
    }));
  }

  EXPECT_EQ(reason_for(f.port, "127.2.0.1", "123456"), kPinPausedReason);

  auto by_token = Phone::connect(f.port);
  ASSERT_TRUE(by_token) << by_token.error();
  auto request = token_request("phone-a", token);
  auto let_in = by_token->pair(request);
  ASSERT_TRUE(let_in) << let_in.error();
  EXPECT_TRUE(let_in->accepted);

  state::set_pin(f.state, "654321");  // as the connect tab's new PIN does
  EXPECT_EQ(reason_for(f.port, "127.2.0.2", "654321"), "accepted");
}

TEST(ControlConnection, ConnectionBeyondPairedPhonesAtTheLimitIsClosedBeforeTls) {
  auto settings = testing::test_limits();
  settings.connection_limit = 2;
  testing::SharedLogCapture log("server");
  ServerFixture f(settings);
  auto a = paired_phone(f, "phone-a");
  auto b = paired_phone(f, "phone-b");
  auto third = Phone::connect_tcp(f.port);
  ASSERT_TRUE(third);
  auto bytes = third->read_plain_until_closed();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(bytes->empty());
  EXPECT_TRUE(eventually_logged(
      log, fmt::format("warning Control server connection limit reached; dropping 127.0.0.1:{}",
                       third->local_port())));
  // Once one ends, the next is served.
  a.close();
  EXPECT_TRUE(testing::eventually([&] { return Phone::connect(f.port).has_value(); }));
}

// A stranger at another address holds a hundred bare connections and opens each again once it is closed;
// the paired phone is still let in, twenty times of twenty.
TEST(ControlConnection, AStrangersHundredBareConnectionsKeepNoPairedPhoneOut) {
  testing::SharedLogCapture log("server");
  ServerFixture f;
  const auto token = token_of_a_phone_that_paired(f);
  ASSERT_TRUE(token);
  testing::Stranger stranger(f.port, 100);
  // Every slot is held: the server has begun to close the stranger's connections.
  ASSERT_TRUE(testing::eventually([&] { return stranger.opened() >= 200; }));
  expect_token_let_in_twenty_times(f.port, token);
  // The first connection turned away has a warning of its own; the others wait for the port's summary.
  EXPECT_EQ(
      std::ranges::count_if(log.lines(),
                            [](const std::string& line) {
                              return line.starts_with("warning Control server connection limit reached") ||
                                     line.ends_with(" disconnected: Gave way to a newer connection");
                            }),
      1);
}

// Strangers at sixty-four other addresses each finish a TLS handshake, then say nothing, and open a
// connection again as soon as theirs is closed: twice as many as the slots, so each pushed out can push out
// another. The paired phone is still let in, twenty times of twenty.
TEST(ControlConnection, SilentStrangersAtSixtyFourAddressesKeepNoPairedPhoneOut) {
  ServerFixture f;
  const auto token = token_of_a_phone_that_paired(f);
  ASSERT_TRUE(token);
  testing::Stranger strangers(f.port, testing::StrangerShape{.addresses = 64, .tls = true});
  // Silent strangers have held every slot (32), and have been pushed out or turned away.
  ASSERT_TRUE(
      testing::eventually([&] { return strangers.handshakes() >= 32 && strangers.opened() >= 2 * 64; }));
  expect_token_let_in_twenty_times(f.port, token);
}

TEST(ControlConnection, SilentPhoneIsDroppedAtTheHeartbeatAndRemoved) {
  auto settings = testing::test_limits();
  settings.heartbeat_timeout = 1000ms;
  testing::SharedLogCapture log("server");
  ServerFixture f(settings);
  Phone phone = paired_phone(f, "quiet");
  EXPECT_TRUE(phone.wait_closed());
  EXPECT_TRUE(testing::eventually([&] { return f.device_count() == 0; }));
  EXPECT_TRUE(eventually_logged(log, "disconnected: Control channel heartbeat timeout (1s)"));
}

TEST(ControlConnection, PingGetsThePongBytes) {
  ServerFixture f;
  Phone phone = paired_phone(f, "pinger");
  ASSERT_TRUE(phone.send(protocol::Ping{1700000000123}));
  while (true) {
    auto body = phone.receive_body();
    ASSERT_TRUE(body) << body.error();
    if (body->find("macro_deck_sync") != std::string::npos) continue;
    EXPECT_EQ(*body, R"({"type":"pong","ts":1700000000123})");
    break;
  }
}

TEST(ControlConnection, NewerConnectionOfTheSameIdEndsTheOlder) {
  ServerFixture f;
  Phone older = paired_phone(f, "same");
  Phone newer = paired_phone(f, "same");
  EXPECT_TRUE(older.wait_closed());
  EXPECT_EQ(f.device_count(), 1u);
  ASSERT_TRUE(newer.send(protocol::Ping{5}));
  auto pong = newer.receive_a<protocol::Pong>();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->ts, 5);
  EXPECT_EQ(f.device_count(), 1u);
}

TEST(ControlConnection, RemovingTheEntryEndsTheConnection) {
  ServerFixture f;
  Phone phone = paired_phone(f, "removed");
  f.state.inner->write()->devices.erase("removed");  // what disconnect_device does
  EXPECT_TRUE(phone.wait_closed());
}

TEST(ControlConnection, UnknownTypeAfterPairingEndsTheConnection) {
  ServerFixture f;
  Phone phone = paired_phone(f, "odd");
  const std::string body = R"({"type":"no_such_type"})";
  const auto prefix = protocol::encode_length_prefix(static_cast<std::uint32_t>(body.size()));
  ASSERT_TRUE(phone.send_raw(std::string(reinterpret_cast<const char*>(prefix.data()), 4) + body));
  EXPECT_TRUE(phone.wait_closed());
  EXPECT_TRUE(testing::eventually([&] { return f.device_count() == 0; }));
}

TEST(ControlConnection, SilenceAndHalfFramesBeforePairingEndAtTheFirstFrameLimit) {
  auto settings = testing::test_limits();
  settings.first_frame_timeout = 200ms;
  ServerFixture f(settings);
  auto silent = Phone::connect(f.port);
  ASSERT_TRUE(silent);
  auto half = Phone::connect(f.port);
  ASSERT_TRUE(half);
  ASSERT_TRUE(half->send_raw(std::string("\0\0\0\x20{\"type\"", 11)));
  EXPECT_TRUE(silent->wait_closed());
  EXPECT_TRUE(half->wait_closed());
}

std::string length_prefix(std::size_t length) {
  const auto prefix = protocol::encode_length_prefix(static_cast<std::uint32_t>(length));
  return std::string(reinterpret_cast<const char*>(prefix.data()), prefix.size());
}

// The frame of `message` with JSON white space after its body, so that the body is `size` bytes.
std::string padded_frame(const protocol::WireMessage& message, std::size_t size) {
  std::string body = *protocol::encode_frame(message);
  body.resize(size, ' ');
  return length_prefix(size) + body;
}

TEST(ControlConnection, AFirstFrameOverTheUnpairedCapIsRefusedOnItsLength) {
  struct Case {
    std::size_t length;
    bool read;
  };
  const Case cases[] = {{65'535, true}, {65'536, true}, {65'537, false}, {protocol::kMaxFrameBytes, false}};
  testing::SharedLogCapture log("server");
  auto settings = testing::test_limits();
  settings.first_frame_timeout = 30s;  // a refusal must not wait for it
  ServerFixture f(settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto phone = Phone::connect(f.port);
    ASSERT_TRUE(phone) << phone.error();
    if (c.read) {
      ASSERT_TRUE(phone->send_raw(
          padded_frame(pin_request("phone-" + std::to_string(c.length), "123456"), c.length)));
      auto reply = phone->receive_a<protocol::PairResponse>();
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_TRUE(reply->accepted);
    } else {
      // The length alone is enough: no body byte is waited for.
      ASSERT_TRUE(phone->send_raw(length_prefix(c.length)));
      EXPECT_TRUE(phone->wait_closed());
      EXPECT_TRUE(eventually_logged(log, "disconnected: Invalid frame size: " + std::to_string(c.length)));
    }
  }
}

TEST(ControlConnection, AfterPairingFramesUpToTheFullLimitAreRead) {
  ServerFixture f;
  Phone phone = paired_phone(f, "big");
  ASSERT_TRUE(phone.send_raw(padded_frame(protocol::Ping{9}, 1'000'000)));
  auto pong = phone.receive_a<protocol::Pong>();
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_EQ(pong->ts, 9);
}

// The process's peak resident set in KiB, since the last reset_peak_rss.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(ControlConnection, UnpairedPeersSendingHugeFirstFramesHoldLittleMemory) {
  constexpr int kPeers = 32;
  constexpr std::size_t kBody = protocol::kMaxFrameBytes;
  auto settings = testing::test_limits();
  settings.first_frame_timeout = 30s;
  ServerFixture f(settings);
  reset_peak_rss();
  const long before = peak_rss_kib();
  ASSERT_GT(before, 0);

  // All peers are open at once, each streaming a pair_request whose device id is a 16 MiB string, a piece
  // at a time in turn. One thread drives them and none holds a copy of the frame, so what the process
  // gains is the server's.
  const std::string head = length_prefix(kBody) + R"({"type":"pair_request","deviceId":")";
  const std::string piece(64 * 1024, 'a');
  std::vector<Phone> peers;
  std::vector<std::size_t> sent;
  for (int i = 0; i < kPeers; ++i) {
    auto phone = Phone::connect(f.port);
    ASSERT_TRUE(phone) << phone.error();
    peers.push_back(std::move(*phone));
    sent.push_back(0);
  }
  for (bool sending = true; sending;) {
    sending = false;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      if (sent[i] >= kBody + 4) continue;
      const std::string_view bytes =
          sent[i] == 0 ? std::string_view(head)
                       : std::string_view(piece).substr(0, std::min(piece.size(), kBody + 4 - sent[i]));
      sent[i] = peers[i].send_raw(bytes) ? sent[i] + bytes.size() : kBody + 4;  // a refused peer stops
      sending = true;
    }
  }
  for (auto& peer : peers) EXPECT_TRUE(peer.wait_closed());
  const long grown_kib = peak_rss_kib() - before;
  RecordProperty("peak_rss_growth_kib", std::to_string(grown_kib));
  EXPECT_LT(grown_kib, 64 * 1024) << "peak RSS grew by " << grown_kib / 1024 << " MiB";
}

TEST(ControlConnection, APeerThatNeverStartsTlsEndsAtTheHandshakeLimit) {
  auto settings = testing::test_limits();
  settings.tls_handshake_timeout = 200ms;
  testing::SharedLogCapture log("server");
  ServerFixture f(settings);
  auto mute = Phone::connect_tcp(f.port);
  ASSERT_TRUE(mute);
  auto bytes = mute->read_plain_until_closed();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(bytes->empty());
  EXPECT_TRUE(eventually_logged(log, "disconnected: TLS handshake timed out"));
}

TEST(ControlConnection, UsbSwitchIsSentToAWifiPhoneWhileTheBridgeIsActive) {
  ServerFixture f;
  f.state.inner->write()->usb_status.bridge_active = true;
  auto phone = Phone::connect(f.port);
  auto request = pin_request("wifi-phone", "123456");
  request.transport = "wifi";
  ASSERT_TRUE(phone->pair(request));
  auto sw = phone->receive_a<protocol::TransportSwitch>();
  ASSERT_TRUE(sw) << sw.error();
  EXPECT_EQ(*sw, (protocol::TransportSwitch{"usb", "127.0.0.1", 45871}));
  EXPECT_EQ(f.state.inner->read()->devices.find("wifi-phone")->device.transport, "wifi");
}

std::string provider_reply(std::string_view status, std::string_view body) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status, body.size(),
                     body);
}

TEST(ControlConnection, GooglePairingAgainstTheFakeProvider) {
  struct Case {
    const char* name;
    std::string claims;
    std::string audience;
    std::optional<std::string> reason;  // none: accepted
  };
  const std::string good =
      R"({"sub":"pc-sub","email":"a@b.c","aud":"phone.apps","iss":"accounts.google.com","exp":9999999999,"email_verified":true})";
  const Case cases[] = {
      {"accepted", good, "phone.apps", std::nullopt},
      {"expired",
       R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":1000,"email_verified":true})",
       "phone.apps", "Xác thực Google thất bại: Google ID Token đã hết hạn"},
      {"wrong audience", good, "desktop.apps",
       "Xác thực Google thất bại: Client ID (aud) của thiết bị không khớp Halvorantis"},
      {"wrong subject",
       R"({"sub":"other","aud":"phone.apps","iss":"accounts.google.com","exp":9999999999,"email_verified":true})",
       "phone.apps", "Xác thực Google thất bại: Tài khoản Google trên điện thoại không trùng khớp PC này"},
      {"no audience configured", good, "",
       "Xác thực Google thất bại: Client ID (aud) của thiết bị không khớp Halvorantis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHttpServer provider(
        [&](const testing::ReceivedRequest&) { return provider_reply("200 OK", c.claims); });
    testing::SharedLogCapture log("server");
    ServerFixture f;
    f.audience = c.audience;
    f.services->endpoints.token_info_base = provider.base_url();
    f.state.inner->write()->google_account = records::GoogleAccount{"pc-sub", "a@b.c", "A", {}, "tag", {}, 0};
    auto phone = Phone::connect(f.port);
    auto request = pin_request("g-phone", "");
    request.pin.reset();
    request.google_id_token = "  secret.id.token  ";
    auto reply = phone->pair(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->accepted, !c.reason);
    EXPECT_EQ(reply->reason, c.reason);
    const auto attempts = f.state.inner->read()->pair_attempts;
    EXPECT_EQ(attempts.contains("127.0.0.1"), c.reason.has_value());  // a passing check gives its count back
    if (!c.reason) {
      EXPECT_NE(config_text(f).find(*reply->auth_token), std::string::npos);
    }
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret.id.token"), std::string::npos) << line;
  }
}

// Frames a sender writes itself on its own thread (input sharing), frames queued for the writer and the
// pongs of the reader's pings: each sender's frames arrive whole and in order while the engine is shared (a
// pong that finds the queue full is dropped, so only their order is checked). The phone reads nothing until
// the senders are done or the queue is full, long after the socket is: writes on the sender's thread stop
// halfway and the writer finishes them.
TEST(ControlConnection, FramesWrittenOnTheSendersThreadKeepTheirOrder) {
  ServerFixture f;
  Phone phone = paired_phone(f, "through");
  state::OutboxSender outbox = f.state.inner->read()->devices.find("through")->outbox;
  constexpr int kFrames = 200;
  constexpr int kPings = 100;
  const std::string large(256 * 1024, 'x');
  for (int n = 0; n < kPings; ++n) ASSERT_TRUE(phone.send(protocol::Ping{n}));
  std::atomic<bool> full{false};
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  const auto send_all = [&](char sender, bool now) {
    for (int i = 0; i < kFrames; ++i) {
      const std::string tag = sender + std::to_string(i);
      auto frame = *state::OutboxFrame::encode(
          now && i % 2 == 0 ? protocol::WireMessage(protocol::TextInput{tag + ":" + large, 0})
                            : protocol::WireMessage(protocol::KeyAction{tag}));
      // A full queue is tried again once the phone has made room.
      while (!(now ? outbox.try_send_now(frame) : outbox.try_send(frame))) {
        full = true;
        if (stop) return;
        std::this_thread::yield();
      }
    }
    ++done;
  };
  std::jthread direct(send_all, 'a', true);
  std::jthread queued(send_all, 'b', false);
  const auto stop_senders = std::shared_ptr<void>(nullptr, [&](void*) { stop = true; });
  // Encoding and writing the large frames is slow under a sanitizer on a loaded machine.
  ASSERT_TRUE(testing::eventually([&] { return full || done == 2; }, std::chrono::minutes(2)));
  int next[2] = {0, 0};
  std::int64_t last_pong = -1;
  while (next[0] < kFrames || next[1] < kFrames) {
    auto message = phone.receive();
    ASSERT_TRUE(message) << message.error();
    std::string tag;
    if (const auto* key = std::get_if<protocol::KeyAction>(&*message)) {
      tag = key->action;
    } else if (const auto* text = std::get_if<protocol::TextInput>(&*message)) {
      tag = text->text.substr(0, text->text.find(':'));
      ASSERT_EQ(text->text.size(), tag.size() + 1 + large.size());
    } else if (const auto* pong = std::get_if<protocol::Pong>(&*message)) {
      ASSERT_GT(pong->ts, last_pong);
      last_pong = pong->ts;
      continue;
    } else {
      continue;
    }
    const int sender = tag[0] - 'a';
    ASSERT_EQ(tag.substr(1), std::to_string(next[sender]++)) << tag;
  }
}

TEST(ControlConnection, ThirtyTwoPhonesPairAndTalkAtOnce) {
  ServerFixture f(testing::test_limits(), 4);
  constexpr int kPhones = 32;
  constexpr int kPings = 40;
  std::vector<std::future<std::string>> phones;
  for (int i = 0; i < kPhones; ++i) {
    phones.push_back(std::async(std::launch::async, [&f, i]() -> std::string {
      auto phone = Phone::connect(f.port);
      if (!phone) return phone.error();
      auto reply = phone->pair(pin_request("phone-" + std::to_string(i), "123456"));
      if (!reply || !reply->accepted) return "pairing failed";
      if (!phone->send(protocol::DeviceStatus{i, false, "", {}, {}, {}, {}})) return "status";
      if (!phone->send(
              protocol::ClipboardText{"c" + std::to_string(i), "t", "h" + std::to_string(i), i, "P"})) {
        return "clipboard";
      }
      for (int n = 0; n < kPings; ++n) {
        if (!phone->send(protocol::PcMouseMove{1.0f, 1.0f}) || !phone->send(protocol::Ping{n})) return "send";
      }
      // Clipboard texts of the other phones arrive in between; only the pongs are counted.
      for (int n = 0; n < kPings; ++n) {
        auto pong = phone->receive_a<protocol::Pong>();
        if (!pong || pong->ts != n) return "pong " + std::to_string(n);
      }
      return "";
    }));
  }
  for (auto& p : phones) EXPECT_EQ(p.get(), "");
  EXPECT_TRUE(testing::eventually([&] { return f.device_count() == 0; }));
  EXPECT_EQ(f.state.inner->read()->clipboard_history.size(), static_cast<std::size_t>(kPhones));
}

}  // namespace
}  // namespace hv::server
