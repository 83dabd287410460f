#include "host/page_session.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "host/sent_previews.h"
#include "host/window_outbox.h"
#include "json/value.h"
#include "records/json/snapshot_json.h"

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

// A snapshot as the state sends it: each picture taken out (the member's value null) and carried beside the
// text with its item's id and hash.
struct Beside {
  std::string text;
  std::shared_ptr<platform::StatePreviews> previews = std::make_shared<platform::StatePreviews>();
};

Beside beside(const std::string& whole) {
  static const std::regex kToken(R"re("id":"([^"]*)"|"hash":"([^"]*)"|,"imagePreviewBase64":"([^"]*)")re");
  Beside out;
  std::size_t copied = 0;
  std::string id;
  bool item_has_picture = false;
  for (auto it = std::sregex_iterator(whole.begin(), whole.end(), kToken); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    if (m[1].matched) {
      id = m[1].str();
      item_has_picture = false;
    } else if (m[2].matched) {
      if (item_has_picture) out.previews->back().hash = m[2].str();
    } else {
      out.text.append(whole, copied, static_cast<std::size_t>(m.position(0)) - copied);
      out.previews->push_back(
          platform::StatePreview{.at = out.text.size(),
                                 .id = id,
                                 .hash = {},
                                 .base64 = std::make_shared<const std::string>(m[3].str())});
      out.text += platform::kLeftOutPreview;
      copied = static_cast<std::size_t>(m.position(0) + m.length(0));
      item_has_picture = true;
    }
  }
  out.text.append(whole, copied);
  return out;
}

// Each step is taken twice, by two records: as a command's answer, with the previews in the text, and as a
// state, with them beside it; the page gets the same either way, and the previews put back give the text
// whole. A text that is no snapshot is only ever an answer.
TEST(SentPreviews, APreviewGoesOncePerItemAndPageLoad) {
  struct Step {
    std::string in;
    std::string out;  // what the page gets
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Item a{"a", "h1", "QUFB"};
  const Item b{"b", "h2", "QkJC"};
  const Case cases[] = {
      {"the first sight carries the preview, the next none",
       {{snapshot({a, b}), snapshot({a, b})},
        {snapshot({a, b}), snapshot({{"a", "h1", ""}, {"b", "h2", ""}})}}},
      {"only the new item's preview goes",
       {{snapshot({a}), snapshot({a})}, {snapshot({b, a}), snapshot({b, {"a", "h1", ""}})}}},
      {"an item that left the history is sent whole when it is back",
       {{snapshot({a, b}), snapshot({a, b})},
        {snapshot({b}), snapshot({{"b", "h2", ""}})},
        {snapshot({a, b}), snapshot({a, {"b", "h2", ""}})}}},
      {"a history emptied forgets everything",
       {{snapshot({a}), snapshot({a})}, {snapshot({}), snapshot({})}, {snapshot({a}), snapshot({a})}}},
      {"the same id with other content is sent whole",
       {{snapshot({a}), snapshot({a})},
        {snapshot({{"a", "h9", "Wlla"}}), snapshot({{"a", "h9", "Wlla"}})},
        {snapshot({{"a", "h9", "Wlla"}}), snapshot({{"a", "h9", ""}})}}},
      {"no preview is nothing to leave out",
       {{snapshot({{"a", "h1", "null"}}), snapshot({{"a", "h1", "null"}})},
        {snapshot({{"a", "h1", "null"}}), snapshot({{"a", "h1", "null"}})}}},
      {"a preview as the last member",
       {{kLastMember, kLastMember}, {kLastMember, R"({"clipboardHistory":[{"id":"a","hash":"1"}]})"}}},
      {"a text that is no snapshot passes as it is and changes nothing",
       {{snapshot({a}), snapshot({a})},
        {R"({"clipboardHistory":7})", R"({"clipboardHistory":7})"},
        {R"("clipboardHistory")", R"("clipboardHistory")"},
        {R"([{"clipboardHistory":[]}])", R"([{"clipboardHistory":[]}])"},
        {R"({"clipboardHistory":[{"id":"a")", R"({"clipboardHistory":[{"id":"a")"},
        {"null", "null"},
        {snapshot({a}), snapshot({{"a", "h1", ""}})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SentPreviews sent;
    SentPreviews sent_beside;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      const std::string out = sent.pass(step.in);
      EXPECT_EQ(out, step.out);
      if (!step.in.starts_with(R"({"pairing")") && step.in != kLastMember) continue;
      const Beside apart = beside(step.in);
      EXPECT_EQ(records::with_previews(apart.text, *apart.previews), step.in);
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

// A window whose batches are written down, each text in turn; the page takes a batch when the test says so.
class RecordingSession final : public PageSession {
 public:
  explicit RecordingSession(const PageRules& rules) : PageSession(rules, "main") {}
  void write(std::vector<WindowOutbox::Text> batch) override {
    for (const WindowOutbox::Text& text : batch) sent.push_back(*text);
  }
  void took() { taken(); }
  std::shared_ptr<platform::InvokeReply> reply(std::uint64_t) override { return nullptr; }
  void window_operation(std::string_view) override {}

  std::vector<std::string> sent;
};

// Steps: "put X" (an answer or an event sent each time), "newest K X" (marked newest-wins under key K),
// "taken" (the page took the oldest batch on its way), "loaded" (a new page load), "hold", "release". Each
// batch written is its texts joined by blanks.
TEST(WindowOutbox, OneWindowsPolicy) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> batches;
    bool not_reading = false;
    std::size_t batches_on_way = 1;
  };
  const Case cases[] = {
      {"an idle window is written at once", {"put a"}, {"a"}},
      {"what is put while a batch is on its way goes together, in order, once it is taken",
       {"put a", "put b", "put c", "taken"},
       {"a", "b c"}},
      {"a burst behind a newest-wins text on its way is its newest alone",
       {"newest s s1", "newest s s2", "newest s s3", "newest s s4", "taken"},
       {"s1", "s4"}},
      {"each key keeps one waiting, the newest going behind the older ones",
       {"newest s s1", "newest s s2", "newest t t3", "newest d d4", "newest s s5", "newest t t6", "taken"},
       {"s1", "d4 s5 t6"}},
      {"the waiting go once every newest-wins text before them was taken",
       {"newest s s1", "newest t t2", "newest s s3", "taken", "newest t t4", "taken"},
       {"s1", "t2 s3", "t4"}},
      {"answers and other events never wait behind a newest-wins one",
       {"newest s s1", "newest s s2", "put answer", "put frame", "taken"},
       {"s1", "answer frame s2"}},
      {"a new page load gets nothing put for the old one and waits for none of its batches",
       {"newest s s1", "put answer1", "newest s s2", "newest t t3", "loaded", "put answer2", "newest s s4",
        "taken"},
       {"s1", "answer2", "s4"}},
      {"held, the texts go in one batch at the release",
       {"hold", "put a", "newest s s1", "put b", "release"},
       {"a s1 b"}},
      {"a window that does not read is given up past the bound and gets nothing after",
       {"put aaaa", "put bbbb", "put cccc", "put dddd", "put e", "put f", "taken", "newest s s"},
       {"aaaa"},
       true},
      {"newest-wins keeps a window that does not read within the bound",
       {"newest s s1", "newest s s2", "newest s s3", "newest s s4", "newest s s5", "newest s s6",
        "newest s s7", "newest s s8", "newest s s9"},
       {"s1"}},
      {"a view that runs its scripts in order is handed each batch at once; newest-wins still waits",
       {"put a", "put b", "newest s s1", "newest s s2", "put c", "taken", "taken", "taken"},
       {"a", "b", "s1", "c", "s2"},
       false,
       SIZE_MAX},
      {"batches handed at once still count against the bound until taken",
       {"put aaaa", "put bbbb", "put cccc", "put dddd", "put e", "taken"},
       {"aaaa", "bbbb", "cccc", "dddd"},
       true,
       SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> batches;
    WindowOutbox outbox(16, c.batches_on_way, [&](std::vector<WindowOutbox::Text> batch) {
      std::string joined;
      for (const WindowOutbox::Text& text : batch) joined += (joined.empty() ? "" : " ") + *text;
      batches.push_back(joined);
    });
    bool refused = false;
    for (const std::string& step : c.steps) {
      const std::size_t space = step.find(' ');
      const std::string verb = step.substr(0, space);
      if (verb == "put") {
        refused |= !outbox.put(std::make_shared<const std::string>(step.substr(space + 1)));
      } else if (verb == "newest") {
        const std::size_t second = step.find(' ', space + 1);
        auto text = std::make_shared<const std::string>(step.substr(second + 1));
        refused |= !outbox.put_newest(step.substr(space + 1, second - space - 1), [text] { return text; });
      } else if (verb == "taken") {
        outbox.taken();
      } else if (verb == "loaded") {
        outbox.page_loaded();
      } else if (verb == "hold") {
        outbox.hold();
      } else {
        outbox.release();
      }
    }
    EXPECT_EQ(batches, c.batches);
    EXPECT_EQ(refused, c.not_reading);
    EXPECT_EQ(outbox.overflowed(), c.not_reading);
  }
}

// What reaches a page, across page loads. Steps: "listen E" and "unlisten N" (the page's requests; listener
// ids count from 1 per window), "emit E", "emit_to W E", "newest E" (marked newest-wins), "loaded" (a new
// page load in the window). The page's texts are read as the names of the events it got.
TEST(PageSession, APageGetsTheEventsItListensToSinceItsLoad) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> events;
    bool shell_operations = true;
  };
  const Case cases[] = {
      {"an event goes only to a page that listens to it", {"emit e", "listen e", "emit e", "emit f"}, {"e"}},
      {"a new page load starts with no listener",
       {"listen e", "listen f", "emit e", "loaded", "emit e", "emit f", "newest f", "listen f", "emit e",
        "emit f"},
       {"e", "f"}},
      {"a newest-wins event as well",
       {"listen t", "newest t", "loaded", "newest t", "listen t", "newest t"},
       {"t", "t"}},
      {"the old page's listener ids name nothing in the new one",
       {"listen e", "loaded", "listen e", "unlisten 1", "emit e", "unlisten 2", "emit e"},
       {"e"}},
      {"an event for one window goes to it alone",
       {"listen e", "emit_to dropzone e", "emit_to main e"},
       {"e"}},
      {"a host that answers no shell operation sends its windows every event, across loads",
       {"emit e", "loaded", "emit_to main f", "emit_to dropzone f"},
       {"e", "f"},
       false},
  };
  const auto event = [](const std::string& name, const std::string& to, Delivery delivery) {
    return std::make_shared<const Emission>(Emission{
        .name = name,
        .to = to,
        .delivery = delivery,
        .line = std::make_shared<const std::string>(event_line(name, "null")),
        .state = nullptr,
        .previews = nullptr,
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentHooks hooks;
    PageRules rules;
    rules.hooks = &hooks;
    rules.batches_on_way = SIZE_MAX;
    rules.shell_operations = c.shell_operations;
    RecordingSession session(rules);
    std::uint64_t request_id = 100;
    for (const std::string& step : c.steps) {
      std::vector<std::string> words;
      for (std::size_t at = 0; at <= step.size();) {
        const std::size_t end = std::min(step.find(' ', at), step.size());
        words.push_back(step.substr(at, end - at));
        at = end + 1;
      }
      if (words[0] == "listen") {
        RequestLine line{++request_id, "plugin:event|listen", fmt::format(R"({{"event":"{}"}})", words[1])};
        session.request(line);
      } else if (words[0] == "unlisten") {
        RequestLine line{++request_id, "plugin:event|unlisten",
                         fmt::format(R"({{"event":"e","eventId":{}}})", words[1])};
        session.request(line);
      } else if (words[0] == "emit") {
        session.take(event(words[1], {}, Delivery::each));
      } else if (words[0] == "emit_to") {
        session.take(event(words[2], words[1], Delivery::each));
      } else if (words[0] == "newest") {
        session.take(event(words[1], {}, Delivery::newest));
      } else {
        session.page_loaded();
      }
      session.took();
    }
    std::vector<std::string> events;
    const std::string_view prefix = R"({"event":")";
    for (const std::string& text : session.sent) {
      if (text.starts_with(prefix))
        events.push_back(text.substr(prefix.size(), text.find('"', prefix.size()) - prefix.size()));
    }
    EXPECT_EQ(events, c.events);
  }
}

// The decision what a snapshot leaves out is made as it goes, in the page's order: a state that waited
// carries what went out while it waited, and answers follow the same rule, the page's start as well: only
// the first answer of a page load carries every picture.
TEST(PageSession, WhatAPageHoldsIsNotSentAgainInAnyOrder) {
  SilentHooks hooks;
  PageRules rules;
  rules.hooks = &hooks;
  rules.shell_operations = false;  // every event goes
  RecordingSession session(rules);
  const Item a{"a", "h1", "QUFB"};
  const Item b{"b", "h2", "QkJC"};
  const Item a_held{"a", "h1", ""};
  const Item b_held{"b", "h2", ""};
  const auto state = [&](const std::vector<Item>& items) {
    Beside apart = beside(snapshot(items));
    session.take(std::make_shared<const Emission>(Emission{
        .name = "state-updated",
        .to = {},
        .delivery = Delivery::newest,
        .line = nullptr,
        .state = std::make_shared<const std::string>(apart.text),
        .previews = std::move(apart.previews),
    }));
  };
  const auto request = [&](std::uint64_t id, const char* command) {
    RequestLine line{id, command, "{}"};
    session.request(line);
  };

  request(1, "get_app_state");
  request(2, "toggle_pin_history_item");
  state({a});                        // goes at once, carrying a
  state({a, b});                     // waits: it is the one that carries b
  session.answer(2, snapshot({a}));  // answered before that state went: a is on its way
  session.answer(1, snapshot({a}));  // the page's start, the same
  session.took();
  state({a, b});
  session.took();
  request(3, "get_app_state");
  session.answer(3, snapshot({a, b}));  // asked again: the page holds both
  session.took();
  session.page_loaded();
  request(7, "get_app_state");
  session.answer(7, snapshot({a, b}));  // a new page load holds nothing
  const std::vector<std::string> expected = {
      fmt::format(R"({{"event":"state-updated","payload":{}}})", snapshot({a})),
      fmt::format(R"({{"id":2,"ok":{}}})", snapshot({a_held})),
      fmt::format(R"({{"id":1,"ok":{}}})", snapshot({a_held})),
      fmt::format(R"({{"event":"state-updated","payload":{}}})", snapshot({a_held, b})),
      fmt::format(R"({{"event":"state-updated","payload":{}}})", snapshot({a_held, b_held})),
      fmt::format(R"({{"id":3,"ok":{}}})", snapshot({a_held, b_held})),
      fmt::format(R"({{"id":7,"ok":{}}})", snapshot({a, b})),
  };
  EXPECT_EQ(session.sent, expected);
}

}  // namespace
}  // namespace hv::host
