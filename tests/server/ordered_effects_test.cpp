#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "support/phone.h"

namespace hv::server::ordered_effects {
namespace {

using namespace std::chrono_literals;
using hv::testing::Phone;
using hv::testing::ServerFixture;

Phone paired_phone(ServerFixture& f, std::string device_id) {
  auto phone = Phone::connect(f.port);
  EXPECT_TRUE(phone) << phone.error();
  auto reply = phone->pair(hv::testing::pin_request(std::move(device_id), "123456"));
  EXPECT_TRUE(reply && reply->accepted);
  return std::move(*phone);
}

// Polls `condition` for up to 30 s: far beyond what the work below needs, even under a sanitizer.
template <class F>
bool within_30s(F condition) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// A valid 1 x 1 grey PNG followed by `padding` zero bytes (readers stop at its end), in Base64: pictures
// that differ in their encoded size only.
std::string png_base64(std::size_t padding) {
  static const char kPng[] =
      "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b"
      "\x55"
      "\x00\x00\x00\x0aIDAT\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4\x71"
      "\x00\x00\x00\x00IEND\xae\x42\x60\x82";
  std::string bytes(kPng, sizeof kPng - 1);
  bytes.append(padding, '\0');
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(OrderedEffects, TypingAndMacrosRunInTheOrderTheyWereSent) {
  ServerFixture f;
  f.injector.jitter.set(2ms);
  Phone phone = paired_phone(f, "typist");
  std::vector<std::string> sent;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(phone.send(protocol::PcTextInput{std::to_string(i)}));
    sent.push_back("text " + std::to_string(i));
    if (i % 10 == 9) {
      ASSERT_TRUE(phone.send(protocol::PcMacro{"copy"}));
      sent.push_back("macro copy");
      ASSERT_TRUE(phone.send(protocol::PcCustomMacro{{"ctrl", "v"}}));
      sent.push_back("chord 2");
    }
  }
  auto recorded = [&] {
    std::lock_guard lock(f.injector.mutex);
    std::vector<std::string> calls;
    for (const auto& call : f.injector.calls) calls.push_back(call.what);
    return calls;
  };
  ASSERT_TRUE(within_30s([&] { return recorded().size() >= sent.size(); }));
  EXPECT_EQ(recorded(), sent);
}

TEST(OrderedEffects, ClipboardPicturesAndTextsAreWrittenInTheOrderTheyArrived) {
  ServerFixture f;
  f.clipboard.jitter.set(2ms);
  Phone phone = paired_phone(f, "copier");
  const std::size_t png_size = 67;
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < 30; ++i) {
    const std::string id = std::to_string(i);
    ASSERT_TRUE(phone.send(protocol::ClipboardImage{.id = "img" + id,
                                                    .mime = "image/png",
                                                    .base64_data = png_base64(i),
                                                    .width = 1,
                                                    .height = 1,
                                                    .hash = "image-hash-" + id,
                                                    .timestamp = 0,
                                                    .source_device = "phone"}));
    sent.push_back("image " + std::to_string(png_size + i));
    if (i % 5 == 4) {
      ASSERT_TRUE(phone.send(protocol::ClipboardText{.id = "txt" + id,
                                                     .text = "copied " + id,
                                                     .hash = "h" + id,
                                                     .timestamp = 0,
                                                     .source_device = "phone"}));
      sent.push_back("text copied " + id);
    }
  }
  auto written = [&] {
    std::lock_guard lock(f.clipboard.mutex);
    return f.clipboard.written;
  };
  ASSERT_TRUE(within_30s([&] { return written().size() >= sent.size(); }));
  EXPECT_EQ(written(), sent);
}

}  // namespace
}  // namespace hv::server::ordered_effects
