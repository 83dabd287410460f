// The program's own page in the desktop host's web view (WebKitGTK, the engine the desktop draws it with), on
// an X server and a session bus of the test's own: the layout walk the chromium suite makes
// (ui/tests/page/layout_probe.mjs, whose scripts run here as they are written there) at the main window's
// sizes, with and without a phone, and every form control's text against what the engine draws behind it.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/embedded_files.h"
#include "json/value.h"
#include "json/writer.h"
#include "platform_linux/gtk/gtk_host.h"
#include "platform_linux/linux_private_files.h"
#include "platform_linux/linux_process_runner.h"
#include "support/eventually.h"
#include "support/gui_leak_suppressions.h"
#include "support/missing_facility.h"
#include "support/private_session.h"
#include "support/temp_folder.h"
#include "support/web_view.h"
#include "support/xvfb.h"

// WebKit and fontconfig keep their caches until the process ends; they are not this test's leaks.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace hv::app::testing {
namespace {

using namespace std::chrono_literals;

// How long one step in the page may take: far beyond what a loaded machine needs to load the page, lay it
// out again at a new size or draw it.
constexpr auto kStepLimit = 60s;

// The lowest contrast (WCAG's ratio, 1 to 21) at which a control's text still reads on what is drawn behind
// it; the large-text floor, well above the 1.1 of near-white text on a white control.
constexpr double kReadableContrast = 3.0;

// Why the walk's fixture could not be read: `missing` when there is no node to read it with.
struct FixtureFailure {
  bool missing = false;
  std::string text;
};

// The sizes, walk, states and scripts of the layout walk, as the shared module gives them (node reads it).
std::expected<json::Value, FixtureFailure> walk_fixture() {
  const auto module = std::filesystem::current_path() / "ui/tests/page/layout_probe.mjs";
  platform::LinuxProcessRunner runner;
  platform::ProcessRequest request;
  request.program = "node";
  request.arguments = {"--input-type=module", "-e",
                       "const m = await import(process.argv[1]);"
                       "process.stdout.write(JSON.stringify(m.web_view_walk()));",
                       module.string()};
  request.time_limit = 60s;
  auto result = runner.run(request);
  if (!result) return std::unexpected(FixtureFailure{true, "node did not run: " + result.error().message});
  if (result->exit_code != 0)
    return std::unexpected(FixtureFailure{false, "node failed: " + result->standard_error});
  auto value = json::parse(result->standard_output);
  if (!value) {
    return std::unexpected(
        FixtureFailure{false, "node's answer is no JSON: " + result->standard_output.substr(0, 200)});
  }
  return std::move(*value);
}

using hv::testing::window_titled;

// What the web view shows, as 0xRRGGBB per pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// WCAG's contrast ratio of two colours (0xRRGGBB).
double contrast(std::uint32_t a, std::uint32_t b) {
  const auto luminance = [](std::uint32_t rgb) {
    const auto channel = [](std::uint32_t c) {
      const double s = c / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb >> 16 & 0xff) + 0.7152 * channel(rgb >> 8 & 0xff) +
           0.0722 * channel(rgb & 0xff);
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour that fills most of the box: what a control draws behind its text.
std::optional<std::uint32_t> dominant_colour(const Picture& picture, double left, double top, double right,
                                             double bottom) {
  // One pixel in from each side, clear of anti-aliased edges.
  const int x0 = std::max(0, static_cast<int>(std::ceil(left)) + 1);
  const int y0 = std::max(0, static_cast<int>(std::ceil(top)) + 1);
  const int x1 = std::min(picture.width, static_cast<int>(std::floor(right)) - 1);
  const int y1 = std::min(picture.height, static_cast<int>(std::floor(bottom)) - 1);
  std::map<std::uint32_t, int> counts;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ++counts[picture.at(x, y)];
  if (counts.empty()) return std::nullopt;
  return std::ranges::max_element(counts, {}, &std::pair<const std::uint32_t, int>::second)->first;
}

std::string hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", rgb);
  return text;
}

// Drives the page from the test's thread: each call runs on the host's loop and waits for its outcome.
class PageDriver {
 public:
  explicit PageDriver(platform::GtkHost& shell) : shell_(shell) {}

  // Runs `body` as an async function in the page; its return value as text, or the failure's.
  std::expected<std::string, std::string> run(const std::string& body) {
    return hv::testing::run_in_page(shell_, "Halvorantis", body, kStepLimit);
  }

  // Runs `body` until it returns true, within the step limit.
  bool until(const std::string& body) {
    return hv::testing::eventually([&] { return run(body).value_or("") == "true"; }, kStepLimit);
  }

  void resize(int width, int height) {
    on_loop([=] {
      if (GtkWindow* window = window_titled("Halvorantis").first) gtk_window_resize(window, width, height);
    });
  }

  void reload() {
    on_loop([] {
      if (WebKitWebView* view = window_titled("Halvorantis").second) webkit_web_view_reload(view);
    });
  }

  // What the view shows now; also saved as PNG at `save` when that is not empty.
  std::optional<Picture> picture(const std::string& save) {
    struct Call {
      std::promise<std::optional<Picture>> done;
      std::string save;
    };
    auto call = std::make_shared<Call>();
    call->save = save;
    auto future = call->done.get_future();
    shell_.run_on_shell_thread([call] {
      WebKitWebView* view = window_titled("Halvorantis").second;
      if (view == nullptr) {
        call->done.set_value(std::nullopt);
        return;
      }
      using Held = std::shared_ptr<Call>;
      webkit_web_view_get_snapshot(
          view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Held> call(static_cast<Held*>(data));
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (surface == nullptr) {
              (*call)->done.set_value(std::nullopt);
              return;
            }
            if (!(*call)->save.empty()) cairo_surface_write_to_png(surface, (*call)->save.c_str());
            cairo_surface_t* image =
                cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(surface),
                                           cairo_image_surface_get_height(surface));
            cairo_t* cr = cairo_create(image);
            cairo_set_source_surface(cr, surface, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(image);
            Picture picture;
            picture.width = cairo_image_surface_get_width(image);
            picture.height = cairo_image_surface_get_height(image);
            const int stride = cairo_image_surface_get_stride(image);
            const unsigned char* bytes = cairo_image_surface_get_data(image);
            for (int y = 0; y < picture.height; ++y) {
              const auto* row =
                  reinterpret_cast<const std::uint32_t*>(bytes + static_cast<std::size_t>(y) * stride);
              for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(row[x] & 0xffffff);
            }
            cairo_surface_destroy(image);
            cairo_surface_destroy(surface);
            (*call)->done.set_value(std::move(picture));
          },
          new Held(call));
    });
    if (future.wait_for(kStepLimit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

 private:
  void on_loop(std::function<void()> call) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    shell_.run_on_shell_thread([call = std::move(call), done] {
      call();
      done->set_value();
    });
    future.wait_for(kStepLimit);
  }

  platform::GtkHost& shell_;
};

// Plays the program for the page: every command answers with the state the walk is in.
class StateHooks final : public platform::ShellHooks {
 public:
  std::expected<void, std::string> setup() override { return {}; }
  bool invoke(platform::Invocation call, std::shared_ptr<platform::InvokeReply> reply) override {
    if (call.command == "hydrate_mirror_video") {
      reply->resolve(R"({"config":null,"keyframe":null})");
    } else {
      std::lock_guard lock(mutex_);
      reply->resolve(state_);
    }
    return true;
  }
  void tray_menu_item(std::string_view) override {}
  bool close_requested(std::string_view) override { return true; }
  void files_dropped(std::string_view, const std::vector<std::string>&) override {}
  bool exit_requested() override { return quitting; }

  void set_state(std::string json) {
    std::lock_guard lock(mutex_);
    state_ = std::move(json);
  }

  std::atomic<bool> quitting{false};

 private:
  std::mutex mutex_;
  std::string state_ = "null";
};

// One of the shared scripts, called in the page with its result as JSON.
std::string call_script(const json::Value& scripts, std::string_view name) {
  const json::Value* source = scripts.find(name);
  return "return JSON.stringify((" + std::string(source != nullptr ? source->as_string() : "null") + ")());";
}

// A text as a script literal.
std::string js_text(std::string_view text) {
  return json::to_text(json::Value(text));
}

double number(const json::Value& value) {
  return std::stod(std::string(value.as_number().text));
}

int integer(const json::Value& value) {
  return static_cast<int>(std::lround(number(value)));
}

// The list a script answered with, or nothing when it failed or answered something else.
std::optional<json::Value> list_from(const std::expected<std::string, std::string>& answer) {
  if (!answer) return std::nullopt;
  auto value = json::parse(*answer);
  if (!value || value->kind() != json::Kind::Array) return std::nullopt;
  return std::move(*value);
}

// The line for a control (as form_controls lists it) whose text does not read on what is drawn behind it.
std::optional<std::string> unreadable(const Picture& picture, const json::Value& control) {
  const auto behind = dominant_colour(picture, number(*control.find("left")), number(*control.find("top")),
                                      number(*control.find("right")), number(*control.find("bottom")));
  const auto rgb = control.find("rgb")->as_array();
  const std::uint32_t text =
      static_cast<std::uint32_t>(integer(rgb[0]) << 16 | integer(rgb[1]) << 8 | integer(rgb[2]));
  if (!behind || contrast(text, *behind) >= kReadableContrast) return std::nullopt;
  char ratio[16];
  std::snprintf(ratio, sizeof ratio, "%.2f", contrast(text, *behind));
  return std::string(control.find("what")->as_string()) + " writes " + hex(text) + " on " + hex(*behind) +
         " (contrast " + ratio + ")";
}

// One walk through the page in the web view; what it finds out of place goes to `problems`.
class LayoutWalk {
 public:
  LayoutWalk(PageDriver& driver, const json::Value& scripts, const char* shots)
      : driver_(driver), scripts_(scripts), shots_(shots != nullptr ? shots : "") {}

  // A fresh page at this size, as a window opened at it.
  bool show_page(const std::string& w, const std::string& h) {
    driver_.resize(std::stoi(w), std::stoi(h));
    driver_.reload();
    return driver_.until("return innerWidth === " + w + " && innerHeight === " + h +
                         " && document.querySelector('.app-shell') !== null;");
  }

  // Opens the tab labelled `label` (a script literal), the one left open scrolled to its end unless `first`.
  bool open_tab(const std::string& label, bool first, bool wait_for_rows) {
    if (!first) run("scroll_to_end");
    driver_.run("[...document.querySelectorAll('.nav-btn')].find((b) => b.textContent.includes(" + label +
                ")).click();");
    // The browser tab asks for its first folder when it opens with a phone; the answer is drawn first.
    const std::string rows = wait_for_rows ? "document.querySelector('.fs-row') !== null" : "true";
    if (!driver_.until("const open = document.querySelector('.nav-btn.active');"
                       "return open !== null && open.textContent.includes(" +
                       label + ") && " + rows + ";")) {
      return false;
    }
    // Two frames: the mirror stage sizes its frame to the measured viewport.
    driver_.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    return true;
  }

  // What the shared scripts find out of place in the open tab.
  void measure(const std::string& at) {
    for (const char* script : {"layout_problems", "scrolled_from_top"}) {
      auto lines = list_from(run(script));
      if (!lines) problems.push_back(at + script + " did not run");
      for (const json::Value& line : lines ? lines->as_array() : std::span<const json::Value>()) {
        problems.push_back(at + std::string(line.as_string()));
      }
    }
  }

  // The controls in sight, then a view further down, to the tab's end (no tab is 20 windows tall). With
  // screenshots asked for, each view is saved as `shot` with its number.
  void look_at_controls(const std::string& at, const std::string& shot) {
    for (int view = 0; view < 20; ++view) {
      std::string save;
      if (!shots_.empty())
        save = shots_ + "/" + shot + (view == 0 ? "" : "-" + std::to_string(view)) + ".png";
      auto picture = driver_.picture(save);
      auto controls = list_from(run("form_controls"));
      if (!picture || !controls) {
        problems.push_back(at + "the controls could not be looked at");
        return;
      }
      for (const json::Value& control : controls->as_array()) {
        if (auto line = unreadable(*picture, control)) problems.push_back(at + *line);
      }
      if (run("scroll_a_page").value_or("") != "true") return;
    }
  }

  // The code's banner comes (`shown`) and goes (`gone`) over the open tab, scrolled to its end, each state
  // sent as the program sends it: every place in the tab stays where it was.
  void banner_comes_and_goes(const std::string& at, StateHooks& hooks, platform::GtkHost& shell,
                             const json::Value& banner) {
    run("scroll_to_end");
    std::vector<std::vector<std::string>> places;
    for (const char* step : {"gone", "shown", "gone"}) {
      const std::string state = json::to_text(*banner.find(step));
      hooks.set_state(state);
      shell.emit("state-updated", state);
      const bool shown = std::string_view(step) == "shown";
      const json::Value* banner_shown = scripts_.find("banner_shown");
      const std::string source(banner_shown != nullptr ? banner_shown->as_string() : "() => null");
      if (!driver_.until("return (" + source + ")() === " + (shown ? "true" : "false") + ";")) {
        problems.push_back(at + "the code's banner did not " + (shown ? "come" : "go"));
        return;
      }
      driver_.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
      auto lines = list_from(run("element_places"));
      if (!lines) {
        problems.push_back(at + "element_places did not run");
        return;
      }
      std::vector<std::string> now;
      for (const json::Value& line : lines->as_array()) now.emplace_back(line.as_string());
      places.push_back(std::move(now));
    }
    for (std::size_t i = 1; i < places.size(); ++i) {
      const auto& before = places[i - 1];
      const auto& after = places[i];
      for (std::size_t n = 0; n < std::max(before.size(), after.size()); ++n) {
        const std::string was = n < before.size() ? before[n] : "nothing";
        const std::string is = n < after.size() ? after[n] : "nothing";
        if (was == is) continue;
        problems.push_back(at + "the code's banner moves " + was + " became " + is);
        break;
      }
    }
  }

  std::vector<std::string> problems;

 private:
  std::expected<std::string, std::string> run(std::string_view script) {
    return driver_.run(call_script(scripts_, script));
  }

  PageDriver& driver_;
  const json::Value& scripts_;
  std::string shots_;
};

// Every tab at the window's sizes, with and without a phone: what the shared scripts find out of place, each
// tab opened after the one before was scrolled to its end, nothing moving when the one-time code's banner
// comes or goes, and every form control whose text does not read
// on what the web view draws behind it, view by view down the tab. With HV_SCREENSHOTS set, each view is
// saved there.
TEST(DesktopPage, EveryTabKeepsItsLayoutAndReadableControlsInTheDesktopsEngine) {
  auto fixture = walk_fixture();
  if (!fixture && fixture.error().missing) HV_MISSING_FACILITY(fixture.error().text);
  ASSERT_TRUE(fixture) << fixture.error().text;
  const json::Value* sizes = fixture->find("sizes");
  const json::Value* walk = fixture->find("walk");
  const json::Value* states = fixture->find("states");
  const json::Value* scripts = fixture->find("scripts");
  ASSERT_TRUE(sizes && walk && states && scripts);

  const AppContext context = build_app_context(embedded_page_files(), embedded_csp_hashes());
  ASSERT_FALSE(context.config.windows.empty());
  const platform::WindowSpec window = context.config.windows.front();
  // The walk covers the size the window opens at and the smallest it may shrink to.
  std::set<std::pair<int, int>> walked;
  for (const json::Value& size : sizes->as_array()) {
    walked.emplace(integer(size.as_array()[0]), integer(size.as_array()[1]));
  }
  EXPECT_TRUE(walked.contains({static_cast<int>(window.width), static_cast<int>(window.height)}));
  ASSERT_TRUE(window.min_width && window.min_height);
  EXPECT_TRUE(walked.contains({static_cast<int>(*window.min_width), static_cast<int>(*window.min_height)}));

  hv::testing::TempFolder temp;
  ASSERT_TRUE(platform::open_gtk_display());
  platform::DesktopPage page{
      .file = [&context](std::string_view key) { return context.assets.find(key); },
      .policy = [&context](std::string_view key) { return served_policy(context, key, ""); },
      .refusal = [&context](std::string_view label,
                            std::string_view command) { return context.capability.refusal(label, command); },
  };
  auto host = platform::GtkHost::create({.socket_path = temp.path() / "host.sock",
                                         .main_window = window,
                                         .tray_icon_png = {},
                                         .tray_icon_file = {},
                                         .files = std::make_shared<platform::LinuxPrivateFiles>(),
                                         .quit_on_signals = false},
                                        std::move(page));
  ASSERT_TRUE(host) << host.error();
  platform::GtkHost& shell = **host;
  StateHooks hooks;
  PageDriver driver(shell);
  LayoutWalk walker(driver, *scripts, std::getenv("HV_SCREENSHOTS"));

  std::thread user([&] {
    for (const json::Value& entry : states->as_array()) {
      const std::string setup(entry.as_array()[0].as_string());
      const json::Value& state = entry.as_array()[1];
      const json::Value* phones = state.find("connectedDevices");
      const bool with_phone = phones != nullptr && !phones->as_array().empty();
      hooks.set_state(json::to_text(state));
      for (const json::Value& size : sizes->as_array()) {
        const std::string w = std::to_string(integer(size.as_array()[0]));
        const std::string h = std::to_string(integer(size.as_array()[1]));
        const std::string where = w + "x" + h + " " + setup;
        if (!walker.show_page(w, h)) {
          walker.problems.push_back(where + ": the page did not show at that size");
          continue;
        }
        for (const json::Value& tab : walk->as_array()) {
          const std::string key(tab.as_array()[0].as_string());
          const std::string at = where + " " + key + ": ";
          if (!walker.open_tab(js_text(tab.as_array()[1].as_string()), &tab == &walk->as_array().front(),
                               key == "browser" && with_phone)) {
            walker.problems.push_back(at + "did not open");
            continue;
          }
          walker.measure(at);
          walker.look_at_controls(
              at, "desktop-" + w + "x" + h + "-" + (with_phone ? "phone" : "none") + "-" + key);
          walker.banner_comes_and_goes(at, hooks, shell, entry.as_array()[2]);
        }
        // What the walk sent last stays the answer only within this state's sizes.
        hooks.set_state(json::to_text(state));
      }
    }
    hooks.quitting = true;
    shell.exit(0);
  });
  auto code = shell.run(hooks);
  user.join();
  ASSERT_TRUE(code) << code.error();
  // A control seen in several views of a tab is told once.
  std::vector<std::string> told;
  std::string lines;
  for (const std::string& p : walker.problems) {
    if (std::ranges::find(told, p) != told.end()) continue;
    told.push_back(p);
    lines += "\n  " + p;
  }
  EXPECT_TRUE(told.empty()) << told.size() << " problem(s):" << lines;
}

}  // namespace
}  // namespace hv::app::testing

int main(int argc, char** argv) {
  hv::testing::enter_private_dbus_session(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  hv::testing::TempFolder folder;
  hv::testing::Xvfb x({.log = folder.path() / "xvfb.log"});
  if (!hv::testing::use_display(x)) return hv::testing::facilities_required() ? 1 : hv::testing::kSkippedExit;
  // No accessibility bridge: nothing here concerns it, and its blocking calls can hold the GTK thread.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return hv::testing::run_all_tests();
}
