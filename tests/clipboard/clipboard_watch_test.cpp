/*
 * Tests clipboard watching. On each tick, ClipboardWatch reads the clipboard through
 * ClipboardAccess, sends new text or pictures to phones through the state's outbox, and publishes
 * file lists in the state instead of sending them. Watch bundles a TestState with one phone, a
 * recording backend, the access layer and the watcher; the declaration order builds each of them
 * before the next one needs it. The table test applies one action and one tick per step and
 * compares what was sent and published. clipboard_watch_task is checked running on its own thread
 * with a short period. clipboard_watch_step is checked turning one clipboard picture into a PNG
 * capture with a preview, or into nothing.
 */
#include "clipboard/clipboard_watch.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <thread>

#include "base/base64.h"
#include "base/sha256.h"
#include "clipboard/picture_codec.h"
#include "support/eventually.h"
#include "support/recording_clipboard.h"
#include "support/state_fixture.h"

namespace hv::clipboard {
namespace {

using hv::testing::eventually;
using hv::testing::RecordingClipboard;
using state::testing::next_message;
using state::testing::TestState;

// A clipboard picture carrying only raw RGBA pixels, every byte 200, with no encoded bytes.
platform::ClipboardPictureRead rgba(std::uint32_t width, std::uint32_t height) {
  return {{}, width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200)};
}

// Members are built in declaration order: access needs backend, watch needs both, and phone is
// taken from ts.
struct Watch {
  Watch() : phone(ts.add_phone("p1")) {}
  TestState ts;
  state::OutboxReceiver phone;
  RecordingClipboard backend;
  ClipboardAccess access{backend};
  ClipboardWatch watch{ts.state, access};

  // What reached the phone since the last look: "text …" or "image W×H".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    // Drains every message queued since the last call, so each step sees only what it caused.
    while (auto message = next_message(phone)) {
      if (auto* text = std::get_if<protocol::ClipboardText>(&*message)) out.push_back("text " + text->text);
      if (auto* image = std::get_if<protocol::ClipboardImage>(&*message)) {
        out.push_back("image " + std::to_string(image->width) + "x" + std::to_string(image->height));
      }
    }
    return out;
  }
  std::vector<std::string> detected() { return ts.state.inner->read()->clipboard_files_detected; }
  std::size_t history() { return ts.state.inner->read()->clipboard_history.size(); }
};

TEST(ClipboardWatch, WhatIsTakenSentAndPublished) {
  struct Step {
    std::function<void(Watch&)> act;  // then one tick
    std::vector<std::string> sent;
    std::vector<std::string> detected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // 2,097,152 bytes is 2 × 1024 × 1024.
  const std::string big(2'097'152, 'a');
  const Case cases[] = {
      {"the same text twice is sent once",
       {{[](Watch& w) { w.backend.copy_text("A"); }, {"text A"}, {}},
        {[](Watch& w) { w.backend.copy_text("A"); }, {}, {}}}},
      {"A, B, A again is sent three times",
       {{[](Watch& w) { w.backend.copy_text("A"); }, {"text A"}, {}},
        {[](Watch& w) { w.backend.copy_text("B"); }, {"text B"}, {}},
        {[](Watch& w) { w.backend.copy_text("A"); }, {"text A"}, {}}}},
      {"nothing changed, nothing read", {{[](Watch&) {}, {}, {}}}},
      {"our own text is not taken, nor the same text copied later while its hash is the last written",
       {{[](Watch& w) {
           // With the hash recorded as the last one written, the same text copied later is also
           // treated as ours.
           w.ts.state.inner->write()->last_written_clipboard_hash =
               base::sha256_hex(std::string_view("mine"));
           (void)w.access.write_clipboard_text("mine");
         },
         {},
         {}},
        {[](Watch& w) { w.backend.copy_text("mine"); }, {}, {}}}},
      {"2,097,152 bytes taken, one more skipped without trying the picture",
       {{[&big](Watch& w) { w.backend.copy_text(big); }, {"text " + big}, {}},
        {[&big](Watch& w) { w.backend.copy({.text = big + "b", .image = rgba(2, 2)}); }, {}, {}}}},
      {"an empty text with a picture beside it takes the picture",
       {{[](Watch& w) { w.backend.copy({.text = "", .image = rgba(300, 200)}); }, {"image 300x200"}, {}}}},
      {"files are published, not sent; again, nothing new; then a text clears them and is taken",
       {{[](Watch& w) {
           w.backend.copy({.files = {"/a", "/b c"}});
         },
         {},
         {"/a", "/b c"}},
        {[](Watch& w) {
           w.backend.copy({.files = {"/a", "/b c"}});
         },
         {},
         {"/a", "/b c"}},
        {[](Watch& w) { w.backend.copy_text("T"); }, {"text T"}, {}}}},
      {"our own file list is on offer and not sent; the user's list replaces it; our text then clears it",
       {{[](Watch& w) { (void)w.access.set_clipboard_files({"/ours"}); }, {}, {"/ours"}},
        {[](Watch& w) { w.backend.copy({.files = {"/theirs"}}); }, {}, {"/theirs"}},
        {[](Watch& w) { (void)w.access.write_clipboard_text("typed"); }, {}, {}},
        {[](Watch& w) { (void)w.access.set_clipboard_files({"/ours"}); }, {}, {"/ours"}},
        {[](Watch& w) { (void)w.access.write_clipboard_text("typed again"); }, {}, {}}}},
      {"sync off: files still published, nothing taken",
       {{[](Watch& w) {
           w.ts.state.inner->write()->clipboard_sync_enabled = false;
           w.backend.copy({.files = {"/f"}});
         },
         {},
         {"/f"}},
        {[](Watch& w) { w.backend.copy_text("quiet"); }, {}, {}}}},
      {"private content never reaches a phone",
       {{[](Watch& w) { w.backend.copy({.text = "hunter2", .privacy = {.exclude_from_monitor = true}}); },
         {},
         {}}}},
      {"a write in progress skips the tick; the change is looked at afterwards",
       {{[](Watch& w) {
           w.backend.copy_text("later");
           // The hook calls tick() from inside a write, while a write is in progress, and that
           // tick must skip. The copy made after the failed write is a new change, and the step's
           // own tick sends it once.
           w.backend.during_write([&w] { w.watch.tick(); });
           w.backend.fail_writes("busy");
           (void)w.access.write_clipboard_text("x");
           w.backend.during_write({});
           w.backend.fail_writes(std::nullopt);
           w.backend.copy_text("later");
         },
         {"text later"},
         {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watch w;
    // start() comes before the first tick in every case.
    w.watch.start();
    int n = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(++n);
      step.act(w);
      // Exactly one tick follows each action before the results are compared.
      w.watch.tick();
      EXPECT_EQ(w.sent(), step.sent);
      EXPECT_EQ(w.detected(), step.detected);
    }
  }
}

TEST(ClipboardWatchTask, PublishesTheFilesAtStartThenTakesEachCopy) {
  Watch w;
  w.backend.copy({.files = {"/already"}});
  boost::asio::io_context io;
  boost::asio::thread_pool pool(2);
  ClipboardWatchSettings settings;
  // A 5 ms period keeps the wait short.
  settings.period = std::chrono::milliseconds(5);
  boost::asio::co_spawn(io, clipboard_watch_task(w.ts.state, w.access, pool, settings),
                        boost::asio::detached);
  // io runs on its own thread, so the test thread can poll with eventually().
  std::thread runner([&io] { io.run(); });
  const auto limit = std::chrono::seconds(20);
  // Files already on the clipboard are published before any copy is made.
  EXPECT_TRUE(eventually([&] { return w.detected() == std::vector<std::string>{"/already"}; }, limit));
  w.backend.copy_text("one");
  std::vector<std::string> sent;
  EXPECT_TRUE(eventually(
      [&] {
        // sent() empties the outbox on each call, so results are gathered across polls.
        for (auto& s : w.sent()) sent.push_back(s);
        return !sent.empty();
      },
      limit));
  EXPECT_EQ(sent, std::vector<std::string>{"text one"});
  io.stop();
  runner.join();
  // Waits for work handed to the pool to finish before the pool is destroyed.
  pool.join();
}

TEST(ClipboardWatchStep, PicturesArePngWithTheirPreview) {
  struct Case {
    std::uint32_t width, height, preview_width, preview_height;
  };
  // 1920×1080 fitted to a width of 360 gives 1080 × 360 / 1920 = 202.5, expected as 203; 300×200
  // is already narrow enough and stays as it is.
  for (const Case& c : {Case{300, 200, 300, 200}, Case{1920, 1080, 360, 203}}) {
    RecordingClipboard backend;
    backend.copy({.image = rgba(c.width, c.height)});
    ClipboardAccess access(backend);
    auto capture = clipboard_watch_step(access);
    auto* image = std::get_if<ImageCapture>(&capture);
    ASSERT_NE(image, nullptr);
    const auto full = base::decode_base64(image->base64_png);
    ASSERT_TRUE(full);
    // The hash is taken over the PNG bytes, not over their Base64 text.
    EXPECT_EQ(image->hash, base::sha256_hex(std::span<const std::uint8_t>(*full)));
    const auto preview = decode_picture_base64(image->preview);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, c.preview_width);
    EXPECT_EQ(preview->height, c.preview_height);
    if (c.width <= 360) {
      // At a width of 360 or less, the preview is the full PNG itself.
      EXPECT_EQ(image->preview, image->base64_png);
    }
  }
}

TEST(ClipboardWatchStep, UnusablePicturesGiveNothing) {
  ClipboardWatchSettings tight;
  // A 100-byte cap that a 64×64 PNG exceeds.
  tight.max_png_bytes = 100;
  struct Case {
    const char* name;
    platform::ClipboardPictureRead picture;
    ClipboardWatchSettings settings;
  };
  const Case cases[] = {
      {"no width", {{}, 0, 5, {}}, {}},
      {"pixels short", {{}, 4, 4, std::vector<std::uint8_t>(63)}, {}},
      {"PNG over the cap", rgba(64, 64), tight},
      {"encoded bytes past the limits", {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, 0, 0, {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClipboard backend;
    backend.copy({.image = c.picture});
    ClipboardAccess access(backend);
    // monostate means the step captured nothing.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(clipboard_watch_step(access, c.settings)));
  }
}

}  // namespace
}  // namespace hv::clipboard
