// The desktop host with pages of the test's own, on an X server and a session bus of the test's own.
#include "platform_linux/gtk/gtk_host.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "platform_linux/linux_private_files.h"
#include "platform_linux/linux_process_runner.h"
#include "support/eventually.h"
#include "support/gui_leak_suppressions.h"
#include "support/private_session.h"
#include "support/temp_folder.h"
#include "support/web_view.h"
#include "support/xvfb.h"

// WebKit and fontconfig keep their caches until the process ends; they are not this test's leaks.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace hv::platform {
namespace {

// The page tries what a page must not do and reports each outcome through the bridge.
constexpr char kPage[] = R"(<!doctype html><html><body><script src="/probe.js"></script></body></html>)";
constexpr char kProbe[] = R"JS(
const host = window.webkit.messageHandlers.halvorantis;
let next = 1;
const pending = new Map();
window.__halvorantis = { receive(m) { const p = pending.get(m.id); if (p) { pending.delete(m.id); p(m); } } };
function invoke(cmd, args) {
  return new Promise((resolve) => { const id = next++; pending.set(id, resolve); host.postMessage(JSON.stringify({id, cmd, args})); });
}
const report = (what) => invoke("report", {what});
(async () => {
  const echoed = await invoke("echo", {x: 1});
  await report("echo " + JSON.stringify(echoed));
  const unknown = await invoke("nothing_here", {});
  await report("unknown " + ("err" in unknown));
  const opened = window.open("halvorantis://localhost/index.html");
  await report("window.open " + (opened === null ? "null" : "window"));
  const frame = document.createElement("iframe");
  frame.src = "file:///etc/hostname";
  document.body.appendChild(frame);
  try { await fetch("http://127.0.0.1:9/"); await report("fetch went out"); } catch (e) { await report("fetch refused"); }
  try {
    const r = await VideoDecoder.isConfigSupported({codec: "avc1.42E01F"});
    await report("avc1.42E01F " + r.supported);
  } catch (e) { await report("avc1.42E01F " + e); }
  await new Promise((r) => setTimeout(r, 300));
  let frame_place = "?";
  try { frame_place = frame.contentWindow.location.href; } catch (e) { frame_place = "blocked"; }
  await report("frame " + frame_place);
  location.href = "file:///etc/hostname";
  await new Promise((r) => setTimeout(r, 500));
  await report("still " + location.href);
})();
)JS";

// A GLib timeout on the loop, gone with this object, so that one left over never fires into a later test.
class Timeout {
 public:
  Timeout(guint seconds, GSourceFunc call, gpointer data) : id_(g_timeout_add_seconds(seconds, call, data)) {}
  ~Timeout() {
    if (GSource* source = g_main_context_find_source_by_id(nullptr, id_)) g_source_destroy(source);
  }
  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;

 private:
  guint id_;
};

// A host in the test's folder, without a tray; with a title it opens the page's "main" window at once.
std::expected<std::unique_ptr<GtkHost>, std::string> make_host(const hv::testing::TempFolder& temp,
                                                               DesktopPage page,
                                                               std::optional<std::string> main_title = {},
                                                               std::size_t max_unread_bytes = SIZE_MAX) {
  std::optional<WindowSpec> main;
  if (main_title) {
    main.emplace();
    main->label = "main";
    main->url = "index.html";
    main->title = *main_title;
  }
  return GtkHost::create({.socket_path = temp.path() / "host.sock",
                          .main_window = std::move(main),
                          .tray_icon_png = {},
                          .tray_icon_file = {},
                          .files = std::make_shared<LinuxPrivateFiles>(),
                          .quit_on_signals = false,
                          .max_unread_bytes = max_unread_bytes},
                         std::move(page));
}

// A page of the test's own: its files from `file`, under `policy`, refusing no window.
DesktopPage page_of(std::function<std::optional<std::string>(std::string_view)> file,
                    std::string policy = "default-src 'self'") {
  return {
      .file = std::move(file),
      .policy = [policy = std::move(policy)](std::string_view) { return policy; },
      .refusal = [](std::string_view, std::string_view) { return std::optional<std::string>(); },
  };
}

// Hooks that leave the tray, closes and drops alone, and let the loop end once `quitting` is set.
struct QuietHooks : ShellHooks {
  std::expected<void, std::string> setup() override { return {}; }
  void tray_menu_item(std::string_view) override {}
  bool close_requested(std::string_view) override { return true; }
  void files_dropped(std::string_view, const std::vector<std::string>&) override {}
  bool exit_requested() override { return quitting; }

  std::atomic<bool> quitting{false};
};

// Hooks that drive `shell` step by step.
struct StepHooks : QuietHooks {
  GtkHost* shell = nullptr;
};

// Runs `shell` with `hooks` driving it; the exit's code. The loop ends with 1 after a bound far beyond what
// the pages need on a loaded machine, so that a page that never finishes fails the test instead of holding it
// up.
std::expected<int, std::string> run_steps(GtkHost& shell, StepHooks& hooks) {
  hooks.shell = &shell;
  Timeout give_up(
      60,
      [](gpointer data) -> gboolean {
        auto* h = static_cast<StepHooks*>(data);
        h->quitting = true;
        h->shell->exit(1);
        return G_SOURCE_REMOVE;
      },
      &hooks);
  return shell.run(hooks);
}

// What xdotool printed for `args` against the test's X server, or nothing when it failed.
std::optional<std::string> xdotool(std::vector<std::string> args) {
  ProcessRequest request;
  request.program = "xdotool";
  request.arguments = std::move(args);
  request.time_limit = std::chrono::seconds(30);
  auto result = LinuxProcessRunner().run(request);
  if (!result || result->exit_code != 0) return std::nullopt;
  return result->standard_output;
}

class PageHooks final : public QuietHooks {
 public:
  explicit PageHooks(GtkHost& host) : host_(host) {}
  bool invoke(Invocation call, std::shared_ptr<InvokeReply> reply) override {
    if (call.command == "echo") {
      reply->resolve(call.args_json);
      return true;
    }
    if (call.command == "report") {
      reports.push_back(call.args_json);
      reply->resolve("null");
      if (call.args_json.find("still ") != std::string::npos) {
        quitting = true;
        host_.exit(0);
      }
      return true;
    }
    return false;
  }

  std::vector<std::string> reports;

 private:
  GtkHost& host_;
};

TEST(GtkHost, PagesInvokeFromOurSchemeAndCannotLeaveOpenWindowsOrReachOut) {
  hv::testing::TempFolder temp;
  ASSERT_TRUE(open_gtk_display());

  std::set<std::string> asked;
  auto page = page_of(
      [&](std::string_view key) -> std::optional<std::string> {
        asked.insert(std::string(key));
        if (key == "/index.html") return std::string(kPage);
        if (key == "/probe.js") return std::string(kProbe);
        return std::nullopt;
      },
      "default-src 'self'; connect-src 'none'");
  auto host = make_host(temp, std::move(page), "probe");
  ASSERT_TRUE(host) << host.error();
  PageHooks hooks(**host);
  // A bound far beyond what the page needs on a loaded machine.
  Timeout give_up(
      60,
      [](gpointer data) -> gboolean {
        auto* h = static_cast<PageHooks*>(data);
        h->quitting = true;
        return G_SOURCE_REMOVE;
      },
      &hooks);
  Timeout end(
      61,
      [](gpointer data) -> gboolean {
        static_cast<GtkHost*>(data)->exit(1);
        return G_SOURCE_REMOVE;
      },
      host->get());
  auto code = (*host)->run(hooks);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << "the page did not finish";
  EXPECT_EQ(hooks.reports,
            (std::vector<std::string>{
                R"({"what":"echo {\"id\":1,\"ok\":{\"x\":1}}"})",
                R"({"what":"unknown true"})",
                R"({"what":"window.open null"})",
                R"({"what":"fetch refused"})",
                R"({"what":"avc1.42E01F true"})",
                // Whatever stands in the frame, it is no page of ours: the page cannot look in.
                R"({"what":"frame blocked"})",
                R"({"what":"still halvorantis://localhost/index.html"})",
            }));
  // Nothing but the program's own files was asked of the table.
  EXPECT_EQ(asked, (std::set<std::string>{"/index.html", "/probe.js"}));
}

// Past the view's guard on navigation (its policy handlers blocked, as a fault in it would leave them), a
// data: page is loaded into the window: what it posts to the bridge reaches no command. Our page, loaded
// before and after, does.
TEST(GtkHost, AForeignPageForcedIntoTheViewCannotInvoke) {
  hv::testing::TempFolder temp;
  ASSERT_TRUE(open_gtk_display());
  auto page = page_of([](std::string_view key) -> std::optional<std::string> {
    if (key == "/index.html") return std::string(R"(<!doctype html><script src="/ours.js"></script>)");
    if (key == "/ours.js") {
      return std::string(R"(window.webkit.messageHandlers.halvorantis.postMessage(
              JSON.stringify({id: 1, cmd: "report", args: {what: "ours"}}));)");
    }
    return std::nullopt;
  });
  auto host = make_host(temp, std::move(page), "forced");
  ASSERT_TRUE(host) << host.error();
  GtkHost& shell = **host;

  struct Steps final : StepHooks {
    bool invoke(Invocation call, std::shared_ptr<InvokeReply> reply) override {
      reports.push_back(call.args_json);
      reply->resolve("null");
      if (reports.size() == 1) force_foreign_page();
      if (reports.size() == 2) {
        quitting = true;
        shell->exit(0);
      }
      return true;
    }
    void force_foreign_page() {
      view = hv::testing::window_titled("forced").second;
      ASSERT_NE(view, nullptr);
      const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
      // Every handler of the signal, whoever connected it.
      while (gulong id = g_signal_handler_find(
                 view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), decide, 0,
                 nullptr, nullptr, nullptr)) {
        g_signal_handler_block(view, id);
        blocked.push_back(id);
      }
      g_signal_connect(
          view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
            auto* self = static_cast<Steps*>(data);
            const char* uri = webkit_web_view_get_uri(v);
            if (event != WEBKIT_LOAD_FINISHED || !g_str_has_prefix(uri, "data:")) return;
            self->forced_uri = uri;
            // The foreign page calls the bridge as ours does; once that has run, back to our page (its
            // message has reached the host by then: the answer comes after it on the same connection).
            webkit_web_view_evaluate_javascript(
                v,
                "window.webkit.messageHandlers.halvorantis.postMessage("
                "JSON.stringify({id: 1, cmd: 'report', args: {what: 'data'}})); 'posted'",
                -1, nullptr, nullptr, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                  auto* self = static_cast<Steps*>(data);
                  auto* v = WEBKIT_WEB_VIEW(source);
                  JSCValue* value = webkit_web_view_evaluate_javascript_finish(v, result, nullptr);
                  if (value != nullptr) {
                    gchar* text = jsc_value_to_string(value);
                    self->foreign_said = text;
                    g_free(text);
                    g_object_unref(value);
                  }
                  for (gulong id : self->blocked) g_signal_handler_unblock(v, id);
                  self->blocked.clear();
                  webkit_web_view_load_uri(v, "halvorantis://localhost/index.html");
                },
                self);
          }),
          this);
      webkit_web_view_load_uri(view, "data:text/html,<p>not ours</p>");
    }
    WebKitWebView* view = nullptr;
    std::string forced_uri;
    std::string foreign_said;
    std::vector<gulong> blocked;
    std::vector<std::string> reports;
  } hooks;
  auto code = run_steps(shell, hooks);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << "the pages did not finish";
  EXPECT_EQ(hooks.forced_uri, "data:text/html,<p>not ours</p>");
  EXPECT_EQ(hooks.foreign_said, "posted");
  EXPECT_EQ(hooks.reports, (std::vector<std::string>{R"({"what":"ours"})", R"({"what":"ours"})"}));
}

// The labels of the shown items of the popup menu that is up now, if any. On the loop's thread.
std::optional<std::vector<std::string>> menu_shown() {
  std::optional<std::vector<std::string>> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_WINDOW(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child == nullptr || !GTK_IS_MENU(child)) continue;
    found.emplace();
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i != nullptr; i = i->next) {
      if (!GTK_IS_MENU_ITEM(i->data) || GTK_IS_SEPARATOR_MENU_ITEM(i->data)) continue;
      if (!gtk_widget_get_visible(GTK_WIDGET(i->data))) continue;
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      found->push_back(label != nullptr ? label : "");
    }
    g_list_free(items);
  }
  g_list_free(windows);
  return found;
}

// The window is an app, not a browser: a right click on the page shows no menu (the engine's own would offer
// Back, Forward, Stop and Reload), and one in a text field shows only its cut, copy and paste, in Vietnamese.
TEST(GtkHost, ARightClickShowsNoBrowserMenuAndATextFieldOnlyItsEditActions) {
  hv::testing::TempFolder temp;
  ASSERT_TRUE(open_gtk_display());
  auto page = page_of([](std::string_view key) -> std::optional<std::string> {
    if (key == "/index.html") {
      return std::string(R"(<!doctype html><meta charset="utf-8"><link rel="stylesheet" href="/menu.css">
<input value="trường"><p>Chữ của trang</p><script src="/ready.js"></script>)");
    }
    if (key == "/menu.css") {
      return std::string(R"(body { margin: 0 }
input { position: fixed; left: 10px; top: 10px; width: 300px; height: 40px }
p { position: fixed; left: 10px; top: 200px; margin: 0; font-size: 40px })");
    }
    if (key == "/ready.js") {
      return std::string(R"(window.webkit.messageHandlers.halvorantis.postMessage(
              JSON.stringify({id: 1, cmd: "ready", args: {}}));)");
    }
    return std::nullopt;
  });
  auto host = make_host(temp, std::move(page), "Right click");
  ASSERT_TRUE(host) << host.error();
  GtkHost& shell = **host;
  struct Steps final : QuietHooks {
    bool invoke(Invocation, std::shared_ptr<InvokeReply> reply) override {
      ready = true;
      reply->resolve("null");
      return true;
    }
    std::atomic<bool> ready{false};
  } hooks;

  // Every right click the view is asked a menu for, shown or not.
  std::atomic<int> asked{0};
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
  const guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      +[](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        ++*static_cast<std::atomic<int>*>(data);
        return TRUE;
      },
      &asked, nullptr);

  std::optional<std::vector<std::string>> on_page;
  std::optional<std::vector<std::string>> in_field;
  std::thread user([&] {
    // What the loop's thread sees of the menus once it has dealt with what came before.
    auto look = [&] {
      std::promise<std::optional<std::vector<std::string>>> seen;
      shell.run_on_shell_thread([&] { seen.set_value(menu_shown()); });
      return seen.get_future().get();
    };
    std::string id;
    hv::testing::eventually(
        [&] {
          id = xdotool({"search", "--onlyvisible", "--name", "^Right click$"}).value_or("");
          return !id.empty() && hooks.ready;
        },
        std::chrono::seconds(60));
    id = id.substr(0, id.find('\n'));
    if (!id.empty() && hooks.ready) {
      xdotool({"mousemove", "--window", id, "60", "220", "click", "3"});
      if (hv::testing::eventually([&] { return asked >= 1; }, std::chrono::seconds(30))) on_page = look();
      xdotool({"mousemove", "--window", id, "60", "30", "click", "3"});
      hv::testing::eventually(
          [&] {
            in_field = look();
            return asked >= 2 && in_field.has_value();
          },
          std::chrono::seconds(30));
      xdotool({"key", "Escape"});
    }
    hooks.quitting = true;
    shell.exit(0);
  });
  auto code = shell.run(hooks);
  user.join();
  g_signal_remove_emission_hook(signal, hook);
  ASSERT_TRUE(code);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(on_page, std::nullopt) << "a menu on the page";
  EXPECT_EQ(in_field, (std::vector<std::string>{"Cắt", "Sao chép", "Dán"}));
}

// F5 and Ctrl+R load the page again, as in an app built on a web view, also a page that hangs; other keys
// are the page's.
TEST(GtkHost, F5AndCtrlRLoadThePageAgain) {
  hv::testing::TempFolder temp;
  ASSERT_TRUE(open_gtk_display());
  auto page = page_of([](std::string_view key) -> std::optional<std::string> {
    if (key == "/index.html") {
      return std::string(R"(<!doctype html><meta charset="utf-8"><link rel="stylesheet" href="/keys.css">
<input><script src="/keys.js"></script>)");
    }
    if (key == "/keys.css") {
      return std::string("body { margin: 0 } input { position: fixed; left: 10px; top: 10px; width: 300px }");
    }
    if (key == "/keys.js") {
      return std::string(R"JS(
const load = Number(sessionStorage.getItem("loads") || 0) + 1;
sessionStorage.setItem("loads", String(load));
const say = (what) => window.webkit.messageHandlers.halvorantis.postMessage(
    JSON.stringify({id: 1, cmd: "report", args: {what}}));
document.querySelector("input").addEventListener("input", (e) => {
  say("typed " + e.target.value);
  if (e.target.value === "h") for (;;) {}
});
say("load " + load);)JS");
    }
    return std::nullopt;
  });
  auto host = make_host(temp, std::move(page), "Keys");
  ASSERT_TRUE(host) << host.error();
  GtkHost& shell = **host;
  struct Steps final : QuietHooks {
    bool invoke(Invocation call, std::shared_ptr<InvokeReply> reply) override {
      {
        std::lock_guard lock(mutex);
        reports.push_back(call.args_json);
      }
      reply->resolve("null");
      return true;
    }
    bool saw(const std::string& what) {
      std::lock_guard lock(mutex);
      return std::find(reports.begin(), reports.end(), R"({"what":")" + what + "\"}") != reports.end();
    }
    std::mutex mutex;
    std::vector<std::string> reports;
  } hooks;

  std::thread user([&] {
    std::string id;
    hv::testing::eventually(
        [&] {
          id = xdotool({"search", "--onlyvisible", "--name", "^Keys$"}).value_or("");
          return !id.empty() && hooks.saw("load 1");
        },
        std::chrono::seconds(60));
    id = id.substr(0, id.find('\n'));
    // Each key once its page is there; a key the page gets is typed into its field.
    const std::pair<std::vector<std::string>, std::string> steps[] = {
        {{"key", "r"}, "typed r"},
        {{"key", "ctrl+r"}, "load 2"},
        {{"key", "F5"}, "load 3"},
        {{"mousemove", "--window", id, "100", "20", "click", "1", "key", "h"}, "typed h"},  // the page hangs
        {{"key", "F5"}, "load 4"},
    };
    if (!id.empty()) {
      xdotool({"windowfocus", "--sync", id});
      xdotool({"mousemove", "--window", id, "100", "20", "click", "1"});
      for (const auto& [key, then] : steps) {
        xdotool(key);
        if (!hv::testing::eventually([&] { return hooks.saw(then); }, std::chrono::seconds(30))) break;
      }
    }
    hooks.quitting = true;
    shell.exit(0);
  });
  auto code = shell.run(hooks);
  user.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(hooks.reports, (std::vector<std::string>{R"({"what":"load 1"})", R"({"what":"typed r"})",
                                                     R"({"what":"load 2"})", R"({"what":"load 3"})",
                                                     R"({"what":"typed h"})", R"({"what":"load 4"})"}));
}

// A drop zone built without the focus and moved to a physical place lands there, and stays unfocused.
TEST(GtkHost, AWindowMovedToAPhysicalPlaceAndShownWithoutFocus) {
  hv::testing::TempFolder temp;
  ASSERT_TRUE(open_gtk_display());
  auto page = page_of([](std::string_view key) -> std::optional<std::string> {
    if (key == "/index.html") return std::string("<!doctype html><p>drop</p>");
    return std::nullopt;
  });
  auto host = make_host(temp, std::move(page));
  ASSERT_TRUE(host) << host.error();
  PageHooks hooks(**host);
  WindowSpec spec;
  spec.label = "dropzone";
  spec.url = "index.html?mode=dropzone";
  spec.title = "Halvorantis Drop Zone";
  spec.width = 250;
  spec.height = 145;
  spec.resizable = false;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.focus = false;
  GtkHost& shell = **host;
  std::string geometry;
  std::string focus;
  std::thread looker;
  shell.run_on_shell_thread([&] {
    EXPECT_TRUE(shell.create_window(spec));
    EXPECT_TRUE(shell.move_window("dropzone", {1521, 24}));
    EXPECT_TRUE(shell.show_window("dropzone"));
    // Looked at from outside, off the loop, once the window is mapped.
    looker = std::thread([&] {
      std::string id;
      hv::testing::eventually(
          [&] {
            id = xdotool({"search", "--onlyvisible", "--name", "^Halvorantis Drop Zone$"}).value_or("");
            return !id.empty();
          },
          std::chrono::seconds(30));
      if (!id.empty()) {
        id = id.substr(0, id.find('\n'));
        geometry = xdotool({"getwindowgeometry", id}).value_or("");
        focus = xdotool({"getwindowfocus"}).value_or("");
        focus = focus.substr(0, focus.find('\n')) == id ? "focused" : "not focused";
      }
      hooks.quitting = true;
      shell.exit(0);
    });
  });
  auto code = shell.run(hooks);
  looker.join();
  ASSERT_TRUE(code);
  EXPECT_NE(geometry.find("Position: 1521,24"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 250x145"), std::string::npos) << geometry;
  EXPECT_EQ(focus, "not focused");
}

// The native file chooser, driven as a user drives it: ctrl+L, a typed path and Return answer that path;
// Escape answers nothing (a cancelled picker).
TEST(GtkHost, FileChooserAnswersATypedPathAndNothingOnEscape) {
  hv::testing::TempFolder temp;
  ASSERT_TRUE(open_gtk_display());
  // Typed as keys, so ASCII only: xdotool types other characters on a spare key it binds for each one, and a
  // loaded client can read that key after the binding has already changed (letters lost).
  const std::filesystem::path chosen = temp.path() / "chosen file.txt";
  hv::testing::write_file(chosen, "x");
  auto page = page_of([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
  auto host = make_host(temp, std::move(page));
  ASSERT_TRUE(host) << host.error();
  GtkHost& shell = **host;
  PageHooks hooks(shell);

  auto visible_windows = [&] {
    std::set<std::string> ids;
    std::string listed = xdotool({"search", "--onlyvisible", "--name", ".*"}).value_or("");
    for (std::size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos; at = end + 1) {
      ids.insert(listed.substr(at, end - at));
    }
    return ids;
  };
  auto shown = [&](const std::string& id) { return visible_windows().contains(id); };
  // Waits (far beyond what a loaded machine needs) for the chooser to show, then gives it these keys until
  // it closes. Keys sent while the chooser is still settling can be lost, so a chooser still open 10 s
  // after them gets them again. One that never closes is sent Escape, so that the pick returns and the
  // test fails instead of hanging.
  auto answer_chooser = [&](const std::set<std::string>& before,
                            const std::vector<std::vector<std::string>>& keys) {
    std::string chooser;
    const bool appeared = hv::testing::eventually(
        [&] {
          for (const std::string& id : visible_windows()) {
            if (!before.contains(id)) chooser = id;
          }
          return !chooser.empty();
        },
        std::chrono::seconds(60));
    if (!appeared) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      xdotool({"windowfocus", "--sync", chooser});
      for (const auto& k : keys) xdotool(k);
      if (hv::testing::eventually([&] { return !shown(chooser); }, std::chrono::seconds(10))) return true;
    }
    hv::testing::eventually(
        [&] {
          if (!shown(chooser)) return true;
          xdotool({"key", "--window", chooser, "Escape"});
          return false;
        },
        std::chrono::seconds(30));
    return false;
  };

  std::optional<std::vector<PickedEntry>> typed;
  std::optional<std::vector<PickedEntry>> escaped{std::vector<PickedEntry>{}};
  bool typed_closed = false, escaped_closed = false;
  std::thread user([&] {
    auto before = visible_windows();
    std::thread keys([&] {
      // ctrl+a: a second attempt replaces what the first typed.
      typed_closed = answer_chooser(before, {{"key", "ctrl+l"},
                                             {"sleep", "0.3"},
                                             {"key", "ctrl+a"},
                                             {"type", "--delay", "20", chosen.string()},
                                             {"sleep", "0.3"},
                                             {"key", "Return"}});
    });
    typed = shell.pick_files();
    keys.join();
    before = visible_windows();
    keys = std::thread([&] { escaped_closed = answer_chooser(before, {{"key", "Escape"}}); });
    escaped = shell.pick_files();
    keys.join();
    hooks.quitting = true;
    shell.exit(0);
  });
  auto code = shell.run(hooks);
  user.join();
  ASSERT_TRUE(code);
  EXPECT_TRUE(typed_closed && escaped_closed);
  ASSERT_TRUE(typed);
  ASSERT_EQ(typed->size(), 1u);
  EXPECT_EQ(typed->front(), PickedEntry(chosen.string()));
  EXPECT_FALSE(escaped);
}

// Emits a state of the clipboard history with one picture, numbered `n`, as the program sends it: the preview
// beside the text, which holds null for it.
void emit_picture_state(GtkHost& shell, int n) {
  std::string text =
      R"({"clipboardHistory":[{"id":"a","kind":"image","imagePreviewBase64":null,"hash":"h"}],"n":)" +
      std::to_string(n) + "}";
  const std::size_t at = text.find(kLeftOutPreview);
  shell.emit_state(
      std::move(text),
      std::make_shared<const StatePreviews>(StatePreviews{StatePreview{
          .at = at, .id = "a", .hash = "h", .base64 = std::make_shared<const std::string>("QUFB")}}));
}

// The page's state events: a burst that finds one on its way to the page comes as its newest state alone,
// a picture the page was sent goes once, and a reloaded page is sent it again.
constexpr char kStatePage[] = R"(<!doctype html><script src="/states.js"></script>)";
constexpr char kStateScript[] = R"JS(
const host = window.webkit.messageHandlers.halvorantis;
let next = 1;
const pending = new Map();
const seen = [];
window.__halvorantis = { receive(m) {
  if (m.event === "state-updated") {
    const item = m.payload.clipboardHistory[0];
    seen.push(m.payload.n + ("imagePreviewBase64" in item ? "+picture" : ""));
    const last = sessionStorage.getItem("reloaded") ? 100 : 29;
    if (m.payload.n === last) invoke("report", {seen: seen.join(" ")}).then(() => {
      if (last === 29) { sessionStorage.setItem("reloaded", "1"); location.reload(); }
    });
    return;
  }
  const p = pending.get(m.id); if (p) { pending.delete(m.id); p(m); }
} };
function invoke(cmd, args) {
  return new Promise((resolve) => { const id = next++; pending.set(id, resolve); host.postMessage(JSON.stringify({id, cmd, args})); });
}
invoke("plugin:event|listen", {event: "state-updated"}).then(() => invoke(sessionStorage.getItem("reloaded") ? "again" : "burst", {}));
)JS";

TEST(GtkHost, StateEventsKeepTheNewestAndSendAPictureOncePerPageLoad) {
  hv::testing::TempFolder temp;
  ASSERT_TRUE(open_gtk_display());
  auto page = page_of([](std::string_view key) -> std::optional<std::string> {
    if (key == "/index.html") return std::string(kStatePage);
    if (key == "/states.js") return std::string(kStateScript);
    return std::nullopt;
  });
  auto host = make_host(temp, std::move(page), "states");
  ASSERT_TRUE(host) << host.error();
  GtkHost& shell = **host;

  struct Steps final : StepHooks {
    bool invoke(Invocation call, std::shared_ptr<InvokeReply> reply) override {
      reply->resolve("null");
      if (call.command == "burst") {
        // From another thread, as the program's runtime emits, all before the loop hands out the first.
        std::thread([this] {
          for (int n = 0; n < 30; ++n) emit_picture_state(*shell, n);
        }).join();
      } else if (call.command == "again") {
        emit_picture_state(*shell, 100);
      } else if (call.command == "report") {
        reports.push_back(call.args_json);
        if (reports.size() == 2) {
          quitting = true;
          shell->exit(0);
        }
      }
      return true;
    }
    std::vector<std::string> reports;
  } hooks;
  auto code = run_steps(shell, hooks);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << "the page did not finish";
  EXPECT_EQ(hooks.reports,
            (std::vector<std::string>{R"({"seen":"0+picture 29"})", R"({"seen":"100+picture"})"}));
}

// A page that runs what it is handed more slowly than it comes, or not at all (its script hangs), is loaded
// again once it has left the host's bound unrun; the hung one's web process is ended for that. The new page
// starts with no listener and is sent what it listens to.
constexpr char kPilePage[] = R"(<!doctype html><script src="/pile.js"></script>)";
constexpr char kPileScript[] = R"JS(
const host = window.webkit.messageHandlers.halvorantis;
let next = 1;
const call = (cmd, args) => host.postMessage(JSON.stringify({id: next++, cmd, args}));
window.__halvorantis = { receive(m) {
  if (m.event === "pile") { const end = Date.now() + RUN_MS; while (Date.now() < end) {} }
  if (m.event === "ping") call("pong", {});
} };
for (const event of sessionStorage.getItem("loaded") ? ["ping"] : ["pile"]) {
  call("plugin:event|listen", {event});
}
sessionStorage.setItem("loaded", "1");
call("loaded", {});
)JS";

TEST(GtkHost, APageThatLeavesItsBoundUnrunIsLoadedAgainAlsoWhenItHangs) {
  ASSERT_TRUE(open_gtk_display());
  // How long the page takes over each event.
  for (const std::string run_ms : {"200", "Infinity"}) {
    SCOPED_TRACE(run_ms);
    hv::testing::TempFolder temp;
    std::string script = kPileScript;
    script.replace(script.find("RUN_MS"), 6, run_ms);
    auto page = page_of([&script](std::string_view key) -> std::optional<std::string> {
      if (key == "/index.html") return std::string(kPilePage);
      if (key == "/pile.js") return script;
      return std::nullopt;
    });
    constexpr std::size_t kBound = 1024 * 1024;
    auto host = make_host(temp, std::move(page), "pile", kBound);
    ASSERT_TRUE(host) << host.error();
    GtkHost& shell = **host;

    struct Steps final : StepHooks {
      bool invoke(Invocation call, std::shared_ptr<InvokeReply> reply) override {
        reply->resolve("null");
        if (call.command == "loaded" && ++loads == 1) {
          // They pile up past the bound.
          const std::string chunk = "\"" + std::string(256 * 1024, 'x') + "\"";
          for (std::size_t sent = 0; sent <= kBound; sent += chunk.size()) shell->emit("pile", chunk);
        } else if (call.command == "loaded") {
          // The new page does not listen to what the old one did.
          shell->emit("pile", "null");
          shell->emit("ping", "null");
        } else if (call.command == "pong") {
          ++pongs;
          quitting = true;
          shell->exit(0);
        }
        return true;
      }
      int loads = 0;
      int pongs = 0;
    } hooks;
    auto code = run_steps(shell, hooks);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << "the page was not loaded again, or not sent its event";
    EXPECT_EQ(hooks.loads, 2);
    EXPECT_EQ(hooks.pongs, 1);
  }
}

// Started with this argument, the test's binary is a program between its display's opening and its host's
// loop: it opens the display with a hook that says why it went and ends the process, says it is open, then
// only runs GLib's loop. It never ends by itself.
constexpr char kDisplayChild[] = "--display-child";

int display_child() {
  const bool open = open_gtk_display([](std::string_view why) {
    std::printf("gone: %.*s\n", static_cast<int>(why.size()), why.data());
    std::fflush(stdout);
    std::_Exit(0);
  });
  if (!open) return 2;
  std::printf("open\n");
  std::fflush(stdout);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 3;
}

// A display that goes away before any host runs (a program still starting, its instance locks taken) is told
// to the hook given as it opened, which ends the process: GTK's thread is not left parked with nothing told.
TEST(GtkDisplay, ADisplayThatGoesAwayBeforeAHostRunsIsToldToTheHookGivenAtOpen) {
  hv::testing::TempFolder temp;
  hv::testing::Xvfb x({.log = temp.path() / "xvfb.log"});
  ASSERT_TRUE(x.ok());
  const std::string display = x.display();
  const std::filesystem::path output = temp.path() / "child.log";
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const pid_t child = hv::testing::spawn_quietly(
      {self.string(), kDisplayChild}, hv::testing::environment_with({"DISPLAY=" + display}), output);
  ASSERT_GT(child, 0);
  const bool opened = hv::testing::eventually(
      [&] { return hv::testing::read_file(output).find("open\n") != std::string::npos; },
      std::chrono::seconds(60));
  if (opened) x.stop();
  int status = 0;
  const bool ended = hv::testing::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                             std::chrono::seconds(60));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  const std::string said = hv::testing::read_file(output);
  EXPECT_TRUE(opened) << said;
  ASSERT_TRUE(ended) << "the child was left where it met the break\n" << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(said.find("gone: the display " + display + " went away\n"), std::string::npos) << said;
}

}  // namespace
}  // namespace hv::platform

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == hv::platform::kDisplayChild) {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return hv::platform::display_child();
  }
  hv::testing::enter_private_dbus_session(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // One X server for every test: GTK opens its display once per process.
  hv::testing::TempFolder folder;
  hv::testing::Xvfb x({.log = folder.path() / "xvfb.log"});
  if (!hv::testing::use_display(x)) return 1;
  // No accessibility bridge: on a loaded machine its blocking calls to a registry that is slow to start
  // hold the GTK thread for 25 s at a time, and nothing here concerns it.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return RUN_ALL_TESTS();
}
