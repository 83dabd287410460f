/*
 * Tests how messages and input sharing are routed among registered phones. send_to_target_phone
 * uses the configured target, falling back to the first registered phone. broadcast_to_phones
 * encodes once, shares the frame with every queue and can skip one phone. sync_input_routing hands
 * edge bitmasks to a fake input-sharing sink. select_target_for_edge chooses the phone that owns a
 * crossed edge. setup writes the input settings and then registers phones in order, and that order
 * decides which phone counts as first.
 */
#include "state/routing.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_input_sharing.h"
#include "support/state_fixture.h"

namespace hv::state {
namespace {

using testing::TestState;
using testing::text_message;

// Takes messages until next_message returns none, expecting each to be an OpenUrl.
std::vector<std::string> drain(OutboxReceiver& rx) {
  std::vector<std::string> got;
  while (auto m = testing::next_message(rx)) got.push_back(std::get<protocol::OpenUrl>(*m).url);
  return got;
}

TEST(SendToTargetPhone, GoesToTheTargetElseTheFirstPhone) {
  TestState ts;
  // With no phone registered, nothing is sent and false comes back.
  EXPECT_FALSE(send_to_target_phone(ts.state, text_message("nobody")));

  OutboxReceiver a = ts.add_phone("a");
  OutboxReceiver b = ts.add_phone("b");
  // With no target set, the first registered phone, "a", receives the message.
  EXPECT_TRUE(send_to_target_phone(ts.state, text_message("no target")));

  ts.state.inner->write()->input_config.target_device_id = "b";
  EXPECT_TRUE(send_to_target_phone(ts.state, text_message("to b")));

  ts.state.inner->write()->input_config.target_device_id = "gone";
  EXPECT_TRUE(send_to_target_phone(ts.state, text_message("target gone")));
  // Falling back to the first phone leaves the stored missing target unchanged.
  EXPECT_EQ(ts.state.inner->read()->input_config.target_device_id, "gone");

  EXPECT_EQ(drain(a), (std::vector<std::string>{"no target", "target gone"}));
  EXPECT_EQ(drain(b), std::vector<std::string>{"to b"});
}

TEST(SendToTargetPhone, AFullQueueDropsTheMessageAndBroadcastsStillReachTheOthers) {
  TestState ts;
  OutboxReceiver a = ts.add_phone("a");
  OutboxReceiver b = ts.add_phone("b");
  // With no target, every fill goes to "a" until its queue holds kOutboxCapacity frames.
  for (std::size_t i = 0; i < kOutboxCapacity; ++i)
    ASSERT_TRUE(send_to_target_phone(ts.state, text_message("fill")));
  EXPECT_FALSE(send_to_target_phone(ts.state, text_message("lost")));

  // The broadcast still reaches "b". For the full "a" it is lost, so the last of a's messages is a
  // fill.
  broadcast_to_phones(ts.state, text_message("all"));
  EXPECT_EQ(drain(b), std::vector<std::string>{"all"});
  std::vector<std::string> got_a = drain(a);
  EXPECT_EQ(got_a.size(), kOutboxCapacity);
  EXPECT_EQ(got_a.back(), "fill");
}

TEST(BroadcastToPhones, SkipsTheExceptedPhone) {
  TestState ts;
  broadcast_to_phones(ts.state, text_message("nobody"));  // no phone: nothing happens
  OutboxReceiver a = ts.add_phone("a");
  OutboxReceiver b = ts.add_phone("b");
  OutboxReceiver c = ts.add_phone("c");
  // The third argument names the phone to skip.
  broadcast_to_phones(ts.state, text_message("from b"), "b");
  broadcast_to_phones(ts.state, text_message("to all"));
  EXPECT_EQ(drain(a), (std::vector<std::string>{"from b", "to all"}));
  EXPECT_EQ(drain(b), std::vector<std::string>{"to all"});
  EXPECT_EQ(drain(c), (std::vector<std::string>{"from b", "to all"}));
}

TEST(BroadcastToPhones, EncodesOnceAndEveryQueueSharesTheFrame) {
  TestState ts;
  OutboxReceiver a = ts.add_phone("a");
  OutboxReceiver b = ts.add_phone("b");
  broadcast_to_phones(ts.state, text_message(std::string(100'000, 'x')));
  auto to_a = a.try_receive();
  auto to_b = b.try_receive();
  ASSERT_TRUE(to_a && to_b);
  // Equal data pointers show that both queues hold one shared encoded buffer rather than two
  // copies.
  EXPECT_EQ(to_a->bytes().data(), to_b->bytes().data());
  EXPECT_EQ(std::get<protocol::OpenUrl>(protocol::read_wire_message(to_b->body()).value()).url.size(),
            100'000u);
}

// own_edge, when set, becomes the phone's device_edges entry; locked is passed to add_phone.
struct Phone {
  std::string id;
  std::optional<std::string> own_edge = std::nullopt;
  bool locked = false;
};

// A state with these phones, registered in this order, and these settings.
void setup(TestState& ts, const std::vector<Phone>& phones, const std::string& default_edge,
           std::optional<std::string> target, std::vector<OutboxReceiver>& receivers) {
  auto in_config = [&] {
    // Sharing is enabled with sensitivity 1.2; the target is whatever the case gives.
    records::InputConfig c{
        .enabled = true, .edge = default_edge, .sensitivity = 1.2f, .target_device_id = target};
    for (const Phone& p : phones) {
      if (p.own_edge) c.device_edges[p.id] = *p.own_edge;
    }
    return c;
  };
  ts.state.inner->write()->input_config = in_config();
  // Receivers are kept so each phone's queue stays open for the whole case.
  for (const Phone& p : phones) receivers.push_back(ts.add_phone(p.id, p.locked));
}

TEST(SyncInputRouting, HandsOverTheEdgeMasks) {
  struct Case {
    const char* name;
    std::vector<Phone> phones;
    std::string default_edge;
    std::optional<std::string> target;
    std::uint8_t all_edges;
    std::uint8_t active_edges;
    bool target_locked;
  };
  // Bits are right 2, left 4, top 8 and bottom 16, and a phone without its own entry uses the
  // default edge. For example, "a" on left (4) plus "b" on the default right (2) gives 6. A locked
  // phone's bit stays in all_edges but leaves active_edges, as with a locked "a" on top: 8+2=10
  // all, 2 active. A missing target falls back to the first phone, whose lock sets target_locked.
  const Case cases[] = {
      {"no phone", {}, "right", std::nullopt, 0, 0, false},
      {"own left and default right", {{"a", "left"}, {"b"}}, "right", std::nullopt, 6, 6, false},
      {"the locked left phone leaves the active mask",
       {{"a", "left", true}, {"b"}},
       "right",
       "b",
       6,
       2,
       false},
      {"an edge differing in letter case gives no bit",
       {{"a"}, {"b", "top"}},
       "Right",
       std::nullopt,
       8,
       8,
       false},
      {"unknown edge texts give no bit",
       {{"a", "center"}, {"b", "bottom"}},
       "right",
       std::nullopt,
       16,
       16,
       false},
      {"the named target is locked", {{"a"}, {"b", "left", true}}, "right", "b", 6, 2, true},
      {"the first phone stands in for a missing target",
       {{"a", "top", true}, {"b"}},
       "right",
       "gone",
       10,
       2,
       true},
  };
  for (const Case& c : cases) {
    TestState ts;
    std::vector<OutboxReceiver> receivers;
    setup(ts, c.phones, c.default_edge, c.target, receivers);
    hv::testing::FakeInputSharing input;
    sync_input_routing(ts.state, input);
    auto routing = input.last_routing();
    ASSERT_TRUE(routing) << c.name;
    EXPECT_EQ(routing->all_edges, c.all_edges) << c.name;
    EXPECT_EQ(routing->active_edges, c.active_edges) << c.name;
    EXPECT_EQ(routing->target_locked, c.target_locked) << c.name;
    // Any registered phone counts as connected, including a locked one.
    EXPECT_EQ(routing->any_phone_connected, !c.phones.empty()) << c.name;
    // The stored input settings are handed over unchanged.
    EXPECT_EQ(routing->config, ts.state.inner->read()->input_config) << c.name;
  }
}

TEST(SelectTargetForEdge, ChoosesThePhoneThatOwnsTheEdge) {
  struct Case {
    const char* name;
    std::vector<Phone> phones;
    std::string default_edge;
    ScreenEdge crossed;
    bool skip_locked;
    std::optional<std::string> expected;  // the target afterwards; it starts as "before"
  };
  // A phone owns an edge through its own entry, or through the default edge when it has none.
  // Among owners, the first registered wins, but with skip_locked an unlocked owner is preferred.
  // A locked owner is still chosen when no unlocked phone owns the edge. If the default edge is
  // crossed and every phone is bound elsewhere, the first phone is taken. With no owner, an
  // inexact name or ScreenEdge::none, the target stays "before".
  const Case cases[] = {
      {"no phone", {}, "right", ScreenEdge::right, true, "before"},
      {"own entry wins", {{"a"}, {"b", "left"}}, "right", ScreenEdge::left, true, "b"},
      {"a locked phone is skipped when asked",
       {{"a", "left", true}, {"b", "left"}},
       "right",
       ScreenEdge::left,
       true,
       "b"},
      {"without skipping the first one counts",
       {{"a", "left", true}, {"b", "left"}},
       "right",
       ScreenEdge::left,
       false,
       "a"},
      {"the only phone on the edge is locked: still chosen",
       {{"a", "left", true}, {"b"}},
       "right",
       ScreenEdge::left,
       true,
       "a"},
      {"no owner of the edge: unchanged", {{"a"}, {"b", "left"}}, "right", ScreenEdge::top, true, "before"},
      {"default edge: phones without an entry",
       {{"a", "left"}, {"b", std::nullopt, true}, {"c"}},
       "right",
       ScreenEdge::right,
       true,
       "c"},
      {"default edge without skipping",
       {{"a", "left"}, {"b", std::nullopt, true}, {"c"}},
       "right",
       ScreenEdge::right,
       false,
       "b"},
      {"default edge: a locked phone without entry beats the others",
       {{"a", "left"}, {"b", std::nullopt, true}},
       "right",
       ScreenEdge::right,
       true,
       "b"},
      {"default edge, every phone bound elsewhere: the first phone",
       {{"a", "left"}, {"b", "left"}},
       "right",
       ScreenEdge::right,
       true,
       "a"},
      {"no own entries at all", {{"a", std::nullopt, true}, {"b"}}, "bottom", ScreenEdge::bottom, true, "b"},
      {"edge names compare exactly", {{"a"}}, "Right", ScreenEdge::right, true, "before"},
      {"no edge: unchanged, even with an empty default edge", {{"a"}}, "", ScreenEdge::none, true, "before"},
  };
  for (const Case& c : cases) {
    TestState ts;
    std::vector<OutboxReceiver> receivers;
    setup(ts, c.phones, c.default_edge, "before", receivers);
    select_target_for_edge(ts.state, c.crossed, c.skip_locked);
    EXPECT_EQ(ts.state.inner->read()->input_config.target_device_id, c.expected) << c.name;
    // Choosing a target neither raises shell events nor touches files.
    EXPECT_TRUE(ts.shell->events().empty()) << c.name;
    EXPECT_TRUE(ts.files->calls().empty()) << c.name;
  }
}

TEST(EdgeBit, NamesTheFourEdges) {
  // Names match exactly, so a trailing space or an empty name gives bit 0.
  EXPECT_EQ(edge_mask_bit(edge_from_name("right")), 2);
  EXPECT_EQ(edge_mask_bit(edge_from_name("left")), 4);
  EXPECT_EQ(edge_mask_bit(edge_from_name("top")), 8);
  EXPECT_EQ(edge_mask_bit(edge_from_name("bottom")), 16);
  EXPECT_EQ(edge_mask_bit(edge_from_name("right ")), 0);
  EXPECT_EQ(edge_mask_bit(edge_from_name("")), 0);
}

}  // namespace
}  // namespace hv::state
