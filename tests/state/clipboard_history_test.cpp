/*
 * Tests the clipboard history and the image cache kept in StateInner. add_clipboard_item moves an
 * item whose hash is already listed to the head, keeping its id, text and pin, or puts the new
 * item first and, past fifty items, removes the oldest unpinned one with its cached image, which
 * is the new item itself when all older ones are pinned; either way one state-updated event goes
 * out. cache_clipboard_image keeps images by id within 32 MiB, evicting from the front of an order
 * deque, and evict_clipboard_image removes one id.
 */
#include "state/clipboard_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/state_fixture.h"

namespace hv::state {
namespace {

using testing::TestState;

constexpr std::size_t kMiB = 1024 * 1024;

// The hash is made from the id, so an item added later with hash "hash-iN" counts as known content
// of item iN.
records::ClipboardItem text_item(const std::string& id, bool pinned = false) {
  return {.id = id,
          .kind = "text",
          .text = "text of " + id,
          .hash = "hash-" + id,
          .timestamp = 1000,
          .source_device = "pc",
          .pinned = pinned};
}

std::vector<std::string> ids_of(const std::vector<records::ClipboardItem>& items) {
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.id);
  return ids;
}

TEST(ClipboardHistory, KnownContentMovesItsItemToTheHead) {
  for (bool with_image : {false, true}) {
    TestState ts;
    {
      auto in = ts.state.inner->write();
      // Only i4, the oldest, is pinned; the list is kept newest first.
      for (int i = 0; i < 5; ++i) in->clipboard_history.push_back(text_item("i" + std::to_string(i), i == 4));
      cache_clipboard_image(*in, "i4", "old image");
    }
    records::ClipboardItem again{.id = "new-id",
                                 .kind = "image",
                                 .text = "other text",
                                 .hash = "hash-i4",
                                 .timestamp = 2000,
                                 .source_device = "phone",
                                 .pinned = false};
    // Same hash as i4 but a different id, kind, text and pin: only its timestamp, source device
    // and, when given, its image are taken over.
    add_clipboard_item(ts.state, again, with_image ? std::optional<std::string>("new image") : std::nullopt);

    auto in = ts.state.inner->read();
    EXPECT_EQ(ids_of(in->clipboard_history), (std::vector<std::string>{"i4", "i0", "i1", "i2", "i3"}));
    records::ClipboardItem expected = text_item("i4", true);
    expected.timestamp = 2000;
    expected.source_device = "phone";
    EXPECT_EQ(in->clipboard_history[0], expected);
    ASSERT_TRUE(in->image_cache.contains("i4"));
    EXPECT_EQ(*in->image_cache.at("i4"), with_image ? "new image" : "old image");
    EXPECT_FALSE(in->image_cache.contains("new-id"));
    EXPECT_EQ(in->image_cache_order, std::deque<std::string>{"i4"});
    EXPECT_EQ(ts.shell->event_names(), std::vector<std::string>{"state-updated"});
  }
}

TEST(ClipboardHistory, LimitDropsTheOldestUnpinnedItem) {
  struct Case {
    const char* name;
    std::size_t count;
    bool pinned;                       // the pin of the items already there...
    std::vector<std::size_t> flipped;  // ...except at these positions (newest first)
    std::vector<std::string> dropped;
  };
  const Case cases[] = {
      {"the oldest item goes", 50, false, {}, {"i49"}},
      {"a pinned oldest item stays", 50, false, {49}, {"i48"}},
      {"the only older unpinned item goes even near the head", 50, true, {0}, {"i0"}},
      {"with fifty pinned items the new one goes at once", 50, true, {}, {"new"}},
      {"more than fifty pinned items all stay", 55, true, {}, {"new"}},
      {"below the limit nothing goes", 49, false, {}, {}},
  };
  for (const Case& c : cases) {
    TestState ts;
    {
      auto in = ts.state.inner->write();
      for (std::size_t i = 0; i < c.count; ++i) {
        // The common pin XORed with membership in flipped: pin false with flipped {49} pins only
        // i49, the oldest.
        bool pinned = c.pinned != (std::find(c.flipped.begin(), c.flipped.end(), i) != c.flipped.end());
        in->clipboard_history.push_back(text_item("i" + std::to_string(i), pinned));
        // Each old item caches 3 bytes ("img"), so the byte total shows which images left with
        // their items.
        cache_clipboard_image(*in, "i" + std::to_string(i), "img");
      }
    }
    add_clipboard_item(ts.state, text_item("new"), "new img");

    auto in = ts.state.inner->read();
    std::vector<std::string> expected = {"new"};
    for (std::size_t i = 0; i < c.count; ++i) expected.push_back("i" + std::to_string(i));
    for (const auto& gone : c.dropped) std::erase(expected, gone);
    EXPECT_EQ(ids_of(in->clipboard_history), expected) << c.name;
    for (const auto& gone : c.dropped) EXPECT_FALSE(in->image_cache.contains(gone)) << c.name;
    std::uint64_t bytes = 0;
    // A dropped item's image goes too, so the total is 7 for "new img" plus 3 per kept old item: 7
    // + 49 × 3 = 154 in the first case.
    for (const auto& id : expected) bytes += id == "new" ? 7 : 3;
    EXPECT_EQ(in->image_cache.size(), expected.size()) << c.name;
    EXPECT_EQ(in->image_cache_bytes, bytes) << c.name;
    EXPECT_EQ(ts.shell->event_names(), std::vector<std::string>{"state-updated"}) << c.name;
  }
}

TEST(ImageCache, KeepsAtMostThirtyTwoMebibytes) {
  StateInner in;
  // The budget is inclusive: an image of exactly 32 MiB is kept.
  cache_clipboard_image(in, "exact", std::string(32 * kMiB, 'a'));
  EXPECT_TRUE(in.image_cache.contains("exact"));
  EXPECT_EQ(in.image_cache_bytes, 32 * kMiB);

  // Too big for the cache: not kept, and the earlier image of the same id is gone too.
  cache_clipboard_image(in, "exact", std::string(32 * kMiB + 1, 'b'));
  // Replacing exact with an oversized image leaves the map, the order and the byte count all
  // empty.
  EXPECT_TRUE(in.image_cache.empty());
  EXPECT_TRUE(in.image_cache_order.empty());
  EXPECT_EQ(in.image_cache_bytes, 0u);

  // Three of 16 MiB: the first is evicted, the newest two stay.
  for (const char* id : {"one", "two", "three"}) cache_clipboard_image(in, id, std::string(16 * kMiB, 'c'));
  // Three 16 MiB images make 48 MiB, so the oldest goes to get back within 32.
  EXPECT_FALSE(in.image_cache.contains("one"));
  EXPECT_TRUE(in.image_cache.contains("two"));
  EXPECT_TRUE(in.image_cache.contains("three"));
  EXPECT_EQ(in.image_cache_order, (std::deque<std::string>{"two", "three"}));
  EXPECT_EQ(in.image_cache_bytes, 32 * kMiB);

  // Replacing an id moves it to the back of the order.
  cache_clipboard_image(in, "two", std::string(1, 'd'));
  EXPECT_EQ(in.image_cache_order, (std::deque<std::string>{"three", "two"}));
  // Bytes are recounted on replacement: 16 MiB for three plus 1 for the new two.
  EXPECT_EQ(in.image_cache_bytes, 16 * kMiB + 1);
}

TEST(ImageCache, EvictingAnUncachedIdChangesNothing) {
  StateInner in;
  cache_clipboard_image(in, "a", "xyz");
  in.image_cache_order.push_back("stale");  // an order entry without an image is not searched for
  // Eviction starts from the image map: stale has no image, so its order entry and the byte count
  // stay.
  evict_clipboard_image(in, "stale");
  EXPECT_EQ(in.image_cache_order, (std::deque<std::string>{"a", "stale"}));
  EXPECT_EQ(in.image_cache_bytes, 3u);

  // Evicting a removes its one order entry and its 3 bytes; the stray stale entry is left alone.
  evict_clipboard_image(in, "a");
  EXPECT_EQ(in.image_cache_order, std::deque<std::string>{"stale"});
  EXPECT_EQ(in.image_cache_bytes, 0u);
}

TEST(RetainOtherNames, RemovesEveryCopyAndKeepsTheOrder) {
  std::deque<std::string> queue = {"a", "b", "a", "c", "ab", "a"};
  // Only exact matches go: "ab" stays, and the rest keep their relative order.
  retain_other_names(queue, "a");
  EXPECT_EQ(queue, (std::deque<std::string>{"b", "c", "ab"}));
}

}  // namespace
}  // namespace hv::state
