#include "host/page_session.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/sent_previews.h"
#include "json/value.h"

namespace hv::host {
namespace {

// One history item as the snapshot writes it: the 10 keys in their order. `preview` is the Base64 text,
// "null" for none, or empty for an item whose preview is left out (key and value).
struct Item {
  std::string id;
  std::string hash;
  std::string preview;
};

std::string item_json(const Item& item) {
  std::string preview;
  if (item.preview == "null") {
    preview = R"(,"imagePreviewBase64":null)";
  } else if (!item.preview.empty()) {
    preview = fmt::format(R"(,"imagePreviewBase64":"{}")", item.preview);
  }
  return fmt::format(
      R"({{"id":"{}","kind":"image","text":"a \"{{\"id\":\"x\"}}\" b\\"{},"width":480,"height":360,"hash":"{}",)"
      R"("timestamp":1,"sourceDevice":"p","pinned":false}})",
      item.id, preview, item.hash);
}

std::string snapshot(const std::vector<Item>& items) {
  std::string history;
  for (const Item& item : items) history += (history.empty() ? "" : ",") + item_json(item);
  return fmt::format(R"({{"pairing":{{"ip":"1.2.3.4"}},"clipboardHistory":[{}],"otps":[],"n":7}})", history);
}

// A snapshot in which the preview is the item's last member: its leading comma goes with it.
const std::string kLastMember = R"({"clipboardHistory":[{"id":"a","hash":"1","imagePreviewBase64":"QQ=="}]})";

// A snapshot as the state sends it: each preview taken out (its value null) and carried beside the text.
struct Beside {
  std::string text;
  std::shared_ptr<platform::StatePreviews> previews = std::make_shared<platform::StatePreviews>();
};

Beside beside(const std::string& whole) {
  static const std::regex kMember(R"re("imagePreviewBase64":("([^"]*)"|null))re");
  Beside out;
  std::size_t copied = 0;
  for (auto it = std::sregex_iterator(whole.begin(), whole.end(), kMember); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    out.text.append(whole, copied, static_cast<std::size_t>(m.position(0)) - copied);
    out.text += R"("imagePreviewBase64":null)";
    copied = static_cast<std::size_t>(m.position(0) + m.length(0));
    out.previews->push_back(m[2].matched ? std::make_shared<const std::string>(m[2].str()) : nullptr);
  }
  out.text.append(whole, copied);
  return out;
}

// Each step is taken twice, by two records: with the previews in the text, and with them beside it; the
// page gets the same either way, and the previews put back give the text whole.
TEST(SentPreviews, APreviewGoesOncePerItemAndPageLoad) {
  struct Step {
    bool whole;  // the text goes whole (the page's start) rather than through the rule
    std::string in;
    std::string out;  // what the page gets (the same as `in` for a whole one)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Item a{"a", "h1", "QUFB"};
  const Item b{"b", "h2", "QkJC"};
  const Case cases[] = {
      {"the first sight carries the preview, the next none",
       {{false, snapshot({a, b}), snapshot({a, b})},
        {false, snapshot({a, b}), snapshot({{"a", "h1", ""}, {"b", "h2", ""}})}}},
      {"only the new item's preview goes",
       {{false, snapshot({a}), snapshot({a})}, {false, snapshot({b, a}), snapshot({b, {"a", "h1", ""}})}}},
      {"the page's start is whole and counts as sent",
       {{true, snapshot({a, b}), snapshot({a, b})}, {false, snapshot({a}), snapshot({{"a", "h1", ""}})}}},
      {"an item that left the history is sent whole when it is back",
       {{false, snapshot({a, b}), snapshot({a, b})},
        {false, snapshot({b}), snapshot({{"b", "h2", ""}})},
        {false, snapshot({a, b}), snapshot({a, {"b", "h2", ""}})}}},
      {"a history emptied forgets everything",
       {{false, snapshot({a}), snapshot({a})},
        {false, snapshot({}), snapshot({})},
        {false, snapshot({a}), snapshot({a})}}},
      {"the same id with other content is sent whole",
       {{false, snapshot({a}), snapshot({a})},
        {false, snapshot({{"a", "h9", "Wlla"}}), snapshot({{"a", "h9", "Wlla"}})},
        {false, snapshot({{"a", "h9", "Wlla"}}), snapshot({{"a", "h9", ""}})}}},
      {"no preview is nothing to leave out",
       {{false, snapshot({{"a", "h1", "null"}}), snapshot({{"a", "h1", "null"}})},
        {false, snapshot({{"a", "h1", "null"}}), snapshot({{"a", "h1", "null"}})}}},
      {"a preview as the last member",
       {{false, kLastMember, kLastMember},
        {false, kLastMember, R"({"clipboardHistory":[{"id":"a","hash":"1"}]})"}}},
      {"a text that is no snapshot passes as it is and changes nothing",
       {{false, snapshot({a}), snapshot({a})},
        {false, R"({"clipboardHistory":7})", R"({"clipboardHistory":7})"},
        {false, R"("clipboardHistory")", R"("clipboardHistory")"},
        {false, R"([{"clipboardHistory":[]}])", R"([{"clipboardHistory":[]}])"},
        {false, R"({"clipboardHistory":[{"id":"a")", R"({"clipboardHistory":[{"id":"a")"},
        {false, "null", "null"},
        {false, snapshot({a}), snapshot({{"a", "h1", ""}})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SentPreviews sent;
    SentPreviews sent_beside;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      if (step.whole) {
        sent.note(step.in);
        sent_beside.note(step.in);
        continue;
      }
      const std::string out = sent.pass(step.in);
      EXPECT_EQ(out, step.out);
      const Beside apart = beside(step.in);
      EXPECT_EQ(with_previews(apart.text, *apart.previews), step.in);
      EXPECT_EQ(sent_beside.fill(apart.text, *apart.previews), step.out);
      if (step.in.starts_with("{\"pairing")) {
        EXPECT_TRUE(json::parse(out)) << out;
      }
    }
  }
}

// Hooks that take every command and answer none: the test answers as the program would.
class SilentHooks final : public platform::ShellHooks {
 public:
  std::expected<void, std::string> setup() override { return {}; }
  bool invoke(platform::Invocation, std::shared_ptr<platform::InvokeReply>) override { return true; }
  void tray_menu_item(std::string_view) override {}
  bool close_requested(std::string_view) override { return true; }
  void files_dropped(std::string_view, const std::vector<std::string>&) override {}
  bool exit_requested() override { return true; }
};

// A window whose messages are written down; a state's event is taken when the test says so.
class RecordingSession final : public PageSession {
 public:
  explicit RecordingSession(const PageRules& rules) : PageSession(rules, "main") {}
  void send(std::string text) override { sent.push_back(std::move(text)); }
  void send_state(std::string text) override { sent.push_back("state " + std::move(text)); }
  void take() { state_taken(); }
  std::shared_ptr<platform::InvokeReply> reply(std::uint64_t) override { return nullptr; }
  void window_operation(std::string_view) override {}

  std::vector<std::string> sent;
};

TEST(PageSession, StatesWaitingForAWindowAreReplacedByTheNewest) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // "<event> <payload>", or "taken", or "loaded"
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"an idle window gets a state at once",
       {"state-updated 1"},
       {R"(state {"event":"state-updated","payload":1})"}},
      {"a burst behind one on its way is its newest state",
       {"state-updated 1", "state-updated 2", "state-updated 3", "state-updated 4", "taken"},
       {R"(state {"event":"state-updated","payload":1})", R"(state {"event":"state-updated","payload":4})"}},
      {"each narrower update keeps its own place, the newest going behind the older ones",
       {"state-updated 1", "state-updated 2", "transfers-updated 3", "input-diagnostics-updated 4",
        "state-updated 5", "transfers-updated 6", "taken"},
       {R"(state {"event":"state-updated","payload":1})",
        R"(state {"event":"input-diagnostics-updated","payload":4})",
        R"(state {"event":"state-updated","payload":5})",
        R"(state {"event":"transfers-updated","payload":6})"}},
      {"the next goes only when all that went together were taken",
       {"state-updated 1", "transfers-updated 2", "state-updated 3", "taken", "transfers-updated 4", "taken",
        "taken"},
       {R"(state {"event":"state-updated","payload":1})",
        R"(state {"event":"transfers-updated","payload":2})",
        R"(state {"event":"state-updated","payload":3})",
        R"(state {"event":"transfers-updated","payload":4})"}},
      {"other events are neither held nor replaced",
       {"state-updated 1", "mirror-frame 2", "mirror-frame 3", "transfer-error 4"},
       {R"(state {"event":"state-updated","payload":1})", R"({"event":"mirror-frame","payload":2})",
        R"({"event":"mirror-frame","payload":3})", R"({"event":"transfer-error","payload":4})"}},
      {"a new page load waits for nothing the old one was sent",
       {"state-updated 1", "loaded", "state-updated 2"},
       {R"(state {"event":"state-updated","payload":1})", R"(state {"event":"state-updated","payload":2})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRules rules;
    RecordingSession session(rules);
    for (const std::string& step : c.steps) {
      if (step == "taken") {
        session.take();
      } else if (step == "loaded") {
        session.page_loaded();
      } else {
        const std::size_t space = step.find(' ');
        session.event(step.substr(0, space), std::make_shared<const std::string>(step.substr(space + 1)));
      }
    }
    EXPECT_EQ(session.sent, c.sent);
  }
}

// The decision what a snapshot leaves out is made as it goes, in the page's order: a state that waited
// carries what went out while it waited, and answers follow the same rule but for the page's start.
TEST(PageSession, WhatAPageHoldsIsNotSentAgainInAnyOrder) {
  SilentHooks hooks;
  PageRules rules;
  rules.hooks = &hooks;
  RecordingSession session(rules);
  const Item a{"a", "h1", "QUFB"};
  const Item b{"b", "h2", "QkJC"};
  const Item a_held{"a", "h1", ""};
  const Item b_held{"b", "h2", ""};
  const auto state = [&](const std::vector<Item>& items) {
    Beside apart = beside(snapshot(items));
    session.event("state-updated", std::make_shared<const std::string>(apart.text),
                  std::move(apart.previews));
  };
  const auto request = [&](std::uint64_t id, const char* command) {
    RequestLine line{id, command, "{}"};
    session.request(line);
  };

  request(1, "get_app_state");
  request(2, "toggle_pin_history_item");
  state({a});                        // goes at once, carrying a
  state({a, b});                     // waits: it is the one that carries b
  session.answer(2, snapshot({a}));  // answered before that state went: a is held
  session.answer(1, snapshot({a}));  // the page's start: whole
  session.take();
  state({a, b});
  session.take();
  session.page_loaded();
  session.answer(7, snapshot({a, b}));
  const std::vector<std::string> expected = {
      fmt::format(R"(state {{"event":"state-updated","payload":{}}})", snapshot({a})),
      fmt::format(R"({{"id":2,"ok":{}}})", snapshot({a_held})),
      fmt::format(R"({{"id":1,"ok":{}}})", snapshot({a})),
      fmt::format(R"(state {{"event":"state-updated","payload":{}}})", snapshot({a_held, b})),
      fmt::format(R"(state {{"event":"state-updated","payload":{}}})", snapshot({a_held, b_held})),
      fmt::format(R"({{"id":7,"ok":{}}})", snapshot({a, b})),
  };
  EXPECT_EQ(session.sent, expected);
}

}  // namespace
}  // namespace hv::host
