/*
 * Checks that a paired phone's effects reach the fakes in the exact order the phone sent them. One
 * test covers text input and macros reaching the input injector; the other covers clipboard
 * pictures and texts reaching the clipboard. Each test adds jitter to the fake, sends a long mixed
 * sequence, and builds the list of labels it expects. It then waits until at least that many
 * effects are recorded and compares the two lists.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/base64.h"
#include "clipboard/picture_codec.h"
#include "support/eventually.h"
#include "support/phone.h"
#include "support/server_fixture.h"

namespace hv::server::ordered_effects {
namespace {

using namespace std::chrono_literals;
using hv::testing::Phone;
using hv::testing::ServerFixture;

// Connects to the fixture's port and pairs with the PIN "123456" under `device_id`, returning the
// connected phone.
Phone paired_phone(ServerFixture& f, std::string device_id) {
  auto phone = Phone::connect(f.port);
  EXPECT_TRUE(phone) << phone.error();
  auto reply = phone->pair(hv::testing::pin_request(std::move(device_id), "123456"));
  EXPECT_TRUE(reply && reply->accepted);
  return std::move(*phone);
}

// Far beyond what the work below needs, even under a sanitizer.
constexpr auto kEffectsLimit = 30s;

// A valid 1 x 1 grey PNG followed by `padding` zero bytes (readers stop at its end), in Base64: pictures
// that differ in their encoded size only.
// A PNG of width × 1 grey pixels, as Base64: each width tells the pictures apart on the clipboard.
std::string png_base64(std::uint32_t width) {
  // Four bytes of 0x80 per pixel. If encoding fails, the function returns an empty string.
  const clipboard::RgbaPicture picture{width, 1, std::vector<std::uint8_t>(std::size_t{width} * 4, 0x80)};
  const auto png = clipboard::encode_png(picture);
  return png ? base::encode_base64(*png) : std::string();
}

TEST(OrderedEffects, TypingAndMacrosRunInTheOrderTheyWereSent) {
  ServerFixture f;
  // Gives the injector's calls a 2 ms jitter, so effects that ran out of order would have the
  // chance to show up in the recording.
  f.injector.jitter.set(2ms);
  Phone phone = paired_phone(f, "typist");
  std::vector<std::string> sent;
  // Sends 100 texts, and after every tenth (i = 9, 19, ... 99) a macro and a chord, for 120
  // expected entries.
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
  // Waits until at least as many calls are recorded as were sent. The exact comparison after it
  // also catches any extra or reordered calls.
  ASSERT_TRUE(hv::testing::eventually([&] { return recorded().size() >= sent.size(); }, kEffectsLimit));
  EXPECT_EQ(recorded(), sent);
}

TEST(OrderedEffects, ClipboardPicturesAndTextsAreWrittenInTheOrderTheyArrived) {
  ServerFixture f;
  f.clipboard.jitter.set(2ms);
  Phone phone = paired_phone(f, "copier");
  std::vector<std::string> sent;
  // Sends 30 pictures, with a text after every fifth (i = 4, 9, ... 29), for 36 expected entries.
  for (std::size_t i = 0; i < 30; ++i) {
    const std::string id = std::to_string(i);
    ASSERT_TRUE(
        phone.send(protocol::ClipboardImage{.id = "img" + id,
                                            .mime = "image/png",
                                            .base64_data = png_base64(static_cast<std::uint32_t>(i + 1)),
                                            .width = 1,
                                            .height = 1,
                                            .hash = "image-hash-" + id,
                                            .timestamp = 0,
                                            .source_device = "phone"}));
    // The expected entry names the PNG's own width, i + 1, not the message's width field, which is
    // 1.
    sent.push_back("image " + std::to_string(i + 1) + "x1");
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
  // Waits for the written list to reach the expected length, then requires the same order.
  ASSERT_TRUE(hv::testing::eventually([&] { return written().size() >= sent.size(); }, kEffectsLimit));
  EXPECT_EQ(written(), sent);
}

}  // namespace
}  // namespace hv::server::ordered_effects
