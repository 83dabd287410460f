// Events into a page of the desktop host, on an X server (Xvfb) and a session bus of the bench's own.
//
// Throughput: a worker thread, as the program's runtime threads do, emits Base64 events of 20 KiB and
// 200 KiB (the Base64 text's size) through GtkHost::emit to a page that counts them; beside it, in the same
// run and alternating with it, a bare loop on the main thread evaluates the very same scripts in a plain web
// view holding the same page. Figures: events/s and MB/s (of Base64 text) of each, medians over the rounds.
// Goal: the host reaches at least 80 % of the bare loop's rate at each size.
//
// Sustained: 60 events/s of 200 KiB from the worker for a while, each acknowledged by the page; the
// backlog (sent, not yet seen) and the delivery delay early and late in the run tell whether it grows.
//
//   desktop_event_bench [rounds=5] [sustained seconds=30]
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_host.h"
#include "event_payload.h"
#include "host/host_lines.h"
#include "json/value.h"
#include "platform_linux/gtk/gtk_host.h"
#include "support/private_session.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using hv::platform::GtkHost;

// The counting page: it listens to the bench's three events, counts the data events and the characters of
// their payloads, acknowledges every `ack`-th one when asked to, and reports the totals at the end.
constexpr char kCountScript[] = R"JS(
(() => {
  const host = window.webkit.messageHandlers.halvorantis;
  let next = 1, count = 0, chars = 0, ack = 0;
  const call = (cmd, args) => host.postMessage(JSON.stringify({id: next++, cmd, args}));
  window.__halvorantis = { receive(m) {
    if (m.event === "bench") {
      count++;
      chars += m.payload.length;
      if (ack && count % ack === 0) call("seen", {n: count});
    } else if (m.event === "bench-reset") {
      count = 0; chars = 0; ack = m.payload.ack;
    } else if (m.event === "bench-end") {
      call("report", {count, chars});
    }
  }};
  for (const event of ["bench", "bench-reset", "bench-end"]) call("plugin:event|listen", {event});
  call("ready", {});
})();
)JS";

constexpr char kHostPage[] = R"(<!doctype html><html><body><script src="/count.js"></script></body></html>)";

// The script the host evaluates for one event; the bare loop evaluates the same text.
std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__halvorantis&&window.__halvorantis.receive(" + hv::host::event_line(event, payload_json) +
         ");";
}

using hv::bench::base64_payload;

// What the pages tell, from the loop's thread, to the bench's driver.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  bool host_ready = false;
  bool bare_ready = false;
  struct Report {
    Clock::time_point at;
    long count = 0;
    long chars = 0;
  };
  std::optional<Report> report;
  std::map<long, Clock::time_point> seen;

  void message(bool from_host, std::string_view command, std::string_view args_json) {
    const auto now = Clock::now();
    auto args = hv::json::parse(args_json);
    auto number = [&](const char* key) -> long {
      const hv::json::Value* v = args ? args->find(key) : nullptr;
      return v != nullptr && v->kind() == hv::json::Kind::Number ? std::stol(std::string(v->as_number().text))
                                                                 : -1;
    };
    std::lock_guard lock(mutex);
    if (command == "ready") {
      (from_host ? host_ready : bare_ready) = true;
    } else if (command == "report") {
      report = Report{now, number("count"), number("chars")};
    } else if (command == "seen") {
      seen[number("n")] = now;
    }
    changed.notify_all();
  }

  template <class F>
  bool wait(F condition, std::chrono::seconds limit = 300s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, condition);
  }
};

class BenchHooks final : public hv::platform::ShellHooks {
 public:
  explicit BenchHooks(Board& board) : board_(board) {}
  std::expected<void, std::string> setup() override { return {}; }
  bool invoke(hv::platform::Invocation call, std::shared_ptr<hv::platform::InvokeReply> reply) override {
    board_.message(true, call.command, call.args_json);
    reply->resolve("null");
    return true;
  }
  void tray_menu_item(std::string_view) override {}
  bool close_requested(std::string_view) override { return false; }
  void files_dropped(std::string_view, const std::vector<std::string>&) override {}
  bool exit_requested() override { return quitting; }
  std::atomic<bool> quitting{false};

 private:
  Board& board_;
};

// A plain web view with the counting page, answered by nothing but the board.
struct BareView {
  WebKitWebView* view = nullptr;

  void build(Board& board) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(
        content, "script-message-received::halvorantis",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          JSCValue* value = webkit_javascript_result_get_js_value(result);
          gchar* text = jsc_value_to_string(value);
          auto line = hv::host::parse_client_line(text);
          g_free(text);
          if (auto* request = std::get_if<hv::host::RequestLine>(&line)) {
            static_cast<Board*>(data)->message(false, request->command, request->args_json);
          }
        }),
        &board);
    webkit_user_content_manager_register_script_message_handler(content, "halvorantis");
    WebKitWebContext* context = webkit_web_context_new();
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_window_move(GTK_WINDOW(window), 800, 0);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    const std::string html =
        std::string("<!doctype html><html><body><script>") + kCountScript + "</script></body></html>";
    webkit_web_view_load_html(view, html.c_str(), nullptr);
    gtk_widget_show_all(window);
  }

  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
};

// Runs `call` on the main thread (the loop's), outside the host.
void on_main_thread(std::function<void()> call) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(call)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct Rate {
  double events_per_second = 0;
  double megabytes_per_second = 0;
};

// One throughput run: `count` events of `payload` (JSON text) through the host from this thread, or through
// the bare loop on the main thread; none when the page's totals are wrong or do not come.
std::optional<Rate> throughput(Board& board, GtkHost& host, BareView& bare, bool through_host,
                               const std::string& payload, long count) {
  {
    std::lock_guard lock(board.mutex);
    board.report.reset();
  }
  const auto start = Clock::now();
  if (through_host) {
    host.emit("bench-reset", R"({"ack":0})");
    for (long i = 0; i < count; ++i) host.emit("bench", payload);
    host.emit("bench-end", "null");
  } else {
    on_main_thread([&bare, &payload, count] {
      bare.evaluate(event_script("bench-reset", R"({"ack":0})"));
      for (long i = 0; i < count; ++i) bare.evaluate(event_script("bench", payload));
      bare.evaluate(event_script("bench-end", "null"));
    });
  }
  if (!board.wait([&] { return board.report.has_value(); })) return std::nullopt;
  std::lock_guard lock(board.mutex);
  const long chars = static_cast<long>(payload.size() - 2);
  if (board.report->count != count || board.report->chars != count * chars) {
    std::fprintf(stderr, "the page counted %ld events, %ld characters; %ld and %ld were sent\n",
                 board.report->count, board.report->chars, count, count * chars);
    return std::nullopt;
  }
  const double seconds = std::chrono::duration<double>(board.report->at - start).count();
  return Rate{count / seconds, count * static_cast<double>(chars) / seconds / 1e6};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Window {
  long max_backlog = 0;
  std::vector<double> delays_ms;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// 60 events/s of `payload` for `seconds`, each acknowledged by the page. False when events were lost.
bool sustained(Board& board, GtkHost& host, const std::string& payload, int seconds) {
  constexpr int kPerSecond = 60;
  const long total = static_cast<long>(seconds) * kPerSecond;
  {
    std::lock_guard lock(board.mutex);
    board.seen.clear();
  }
  host.emit("bench-reset", R"({"ack":1})");
  std::vector<Clock::time_point> sent(static_cast<std::size_t>(total) + 1);
  std::vector<long> backlog_at_send(static_cast<std::size_t>(total) + 1);
  const auto start = Clock::now() + 100ms;
  for (long i = 1; i <= total; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 * (i - 1) / kPerSecond));
    {
      std::lock_guard lock(board.mutex);
      backlog_at_send[static_cast<std::size_t>(i)] = i - 1 - static_cast<long>(board.seen.size());
    }
    sent[static_cast<std::size_t>(i)] = Clock::now();
    host.emit("bench", payload);
  }
  const bool all = board.wait([&] { return static_cast<long>(board.seen.size()) == total; }, 60s);
  const auto done = Clock::now();
  std::lock_guard lock(board.mutex);
  // The first and the last fifth of the run.
  const long fifth = std::max(1L, total / 5);
  Window early, late;
  for (long i = 1; i <= total; ++i) {
    Window* w = i <= fifth ? &early : i > total - fifth ? &late : nullptr;
    if (w == nullptr) continue;
    w->max_backlog = std::max(w->max_backlog, backlog_at_send[static_cast<std::size_t>(i)]);
    auto it = board.seen.find(i);
    if (it != board.seen.end()) {
      w->delays_ms.push_back(std::chrono::duration<double, std::milli>(it->second - sent[i]).count());
    }
  }
  std::printf("sustained 60/s of %zu KiB for %d s: %zu of %ld events seen%s\n", (payload.size() - 2) / 1024,
              seconds, board.seen.size(), total, all ? "" : " (events lost)");
  for (auto [name, w] : {std::pair{"first", &early}, std::pair{"last ", &late}}) {
    std::printf("  %s fifth: backlog at most %ld, delay p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", name,
                w->max_backlog, percentile(w->delays_ms, 0.5), percentile(w->delays_ms, 0.99),
                percentile(w->delays_ms, 1.0));
  }
  const double rate =
      static_cast<double>(board.seen.size()) /
      std::chrono::duration<double>(std::max(done, sent[static_cast<std::size_t>(total)]) - sent[1]).count();
  const bool growing = late.max_backlog > early.max_backlog + 2;
  std::printf("  delivered %.1f events/s; backlog %s\n", rate, growing ? "GROWING" : "steady");
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  hv::testing::enter_private_dbus_session(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int sustained_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;

  hv::testing::TempFolder folder;
  hv::testing::Xvfb x({.log = folder.path() / "xvfb.log"});
  if (!hv::testing::use_display(x)) return 1;

  hv::platform::DesktopPage page{
      .file = [](std::string_view key) -> std::optional<std::string> {
        if (key == "/index.html") return std::string(kHostPage);
        if (key == "/count.js") return std::string(kCountScript);
        return std::nullopt;
      },
      .policy = [](std::string_view) { return std::string("default-src 'self'"); },
      .refusal = [](std::string_view, std::string_view) { return std::optional<std::string>(); },
  };
  auto created = hv::bench::open_desktop_host(folder.path(), "count", 400, 300, std::move(page));
  if (!created) return 1;
  GtkHost& host = *created;
  Board board;
  BenchHooks hooks(board);
  BareView bare;
  host.run_on_shell_thread([&] { bare.build(board); });

  bool ok = true;
  std::thread driver([&] {
    if (!board.wait([&] { return board.host_ready && board.bare_ready; }, 120s)) {
      std::fprintf(stderr, "the pages did not load\n");
      ok = false;
    }
    struct Size {
      std::size_t chars;
      long count;
    };
    for (const Size size : {Size{20 * 1024, 5000}, Size{200 * 1024, 500}}) {
      if (!ok) break;
      const std::string payload = base64_payload(size.chars);
      std::vector<double> host_rates, bare_rates, host_mb, bare_mb;
      for (int round = 0; round < rounds && ok; ++round) {
        // Alternating which goes first, so neither always meets a warmer or a busier machine.
        for (const bool through_host : {round % 2 == 0, round % 2 != 0}) {
          auto rate = throughput(board, host, bare, through_host, payload, size.count);
          if (!rate) {
            ok = false;
            break;
          }
          (through_host ? host_rates : bare_rates).push_back(rate->events_per_second);
          (through_host ? host_mb : bare_mb).push_back(rate->megabytes_per_second);
        }
      }
      if (!ok) break;
      const double h = median(host_rates), b = median(bare_rates);
      std::printf(
          "%3zu KiB events (%ld per run, %d rounds): host %.0f events/s %.1f MB/s, bare loop %.0f "
          "events/s %.1f MB/s: %.0f %% of the bare loop (goal 80 %%)\n",
          size.chars / 1024, size.count, rounds, h, median(host_mb), b, median(bare_mb), 100 * h / b);
    }
    if (ok) ok = sustained(board, host, base64_payload(200 * 1024), sustained_seconds);
    hooks.quitting = true;
    host.exit(0);
  });
  auto code = host.run(hooks);
  driver.join();
  std::fflush(stdout);
  return code && *code == 0 && ok ? 0 : 1;
}
