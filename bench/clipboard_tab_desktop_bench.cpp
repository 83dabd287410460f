// How long the clipboard tab takes to open in the desktop host's engine (WebKitGTK), with the history of
// bench/clipboard_tab_fixture.mjs (50 pictures of 480 × 360): from the click on its button to the frame after
// the pictures in view are decoded, each opening after another tab was open. Idle, and during a burst of 150
// state changes that a worker thread emits every 40 ms, as the program's runtime does. The built page in a
// GtkHost window that a stand-in program answers, on an X server and a session bus of the bench's own; the
// same measure as bench/clipboard_tab_bench.mjs in chromium.
//
//   clipboard_tab_desktop_bench [openings=12]   from the top of the tree; HV_DIST=folder: another build
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_host.h"
#include "platform_linux/gtk/gtk_host.h"
#include "support/private_session.h"
#include "support/temp_folder.h"
#include "support/web_view.h"
#include "support/xvfb.h"

// WebKit and fontconfig keep their caches until the process ends; no leak of the bench's.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {

using namespace std::chrono_literals;
using hv::platform::GtkHost;

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Answers every command with the start state, as the layout walk's stand-in does.
class StandIn final : public hv::platform::ShellHooks {
 public:
  explicit StandIn(std::string state) : state_(std::move(state)) {}
  std::expected<void, std::string> setup() override { return {}; }
  bool invoke(hv::platform::Invocation call, std::shared_ptr<hv::platform::InvokeReply> reply) override {
    reply->resolve(call.command == "hydrate_mirror_video" ? R"({"config":null,"keyframe":null})" : state_);
    return true;
  }
  void tray_menu_item(std::string_view) override {}
  bool close_requested(std::string_view) override { return true; }
  void files_dropped(std::string_view, const std::vector<std::string>&) override {}
  bool exit_requested() override { return quitting; }
  std::atomic<bool> quitting{false};

 private:
  std::string state_;
};

// Runs an async function's body in the main window's page; its answer as text.
std::expected<std::string, std::string> run(GtkHost& shell, std::string body) {
  return hv::testing::run_in_page(shell, "Halvorantis", std::move(body), 120s);
}

bool until(GtkHost& shell, const std::string& body) {
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < end) {
    if (run(shell, body).value_or("") == "true") return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

constexpr char kClickTab[] = R"JS(
[...document.querySelectorAll(".nav-btn")].find((b) => b.textContent.includes(TAB)).click();
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
)JS";

std::string click_tab(const std::string& label) {
  return std::regex_replace(kClickTab, std::regex("TAB"), "\"" + label + "\"");
}

std::string summary(std::vector<double> times) {
  if (times.empty()) return "none";
  std::string all;
  for (double t : times) all += (all.empty() ? "" : " ") + std::to_string(static_cast<int>(t + 0.5));
  std::ranges::sort(times);
  char line[128];
  std::snprintf(line, sizeof line, "median %.0f ms, max %.0f ms", times[times.size() / 2], times.back());
  return std::string(line) + " (" + all + ")";
}

}  // namespace

int main(int argc, char** argv) {
  hv::testing::enter_private_dbus_session(argc, argv);
  const int openings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
  const char* dist_env = std::getenv("HV_DIST");
  const std::filesystem::path dist = dist_env != nullptr ? dist_env : "dist";

  hv::testing::TempFolder folder;
  const std::string fixture = "node bench/clipboard_tab_fixture.mjs '" + folder.path().string() + "'";
  if (std::system(fixture.c_str()) != 0) {
    std::fprintf(stderr, "the fixture did not build (run from the top of the tree, with node)\n");
    return 1;
  }
  const auto state = read_file(folder.path() / "state.json");
  const auto burst_text = read_file(folder.path() / "burst.jsonl");
  const auto open_script = read_file(folder.path() / "open.js");
  if (!state || !burst_text || !open_script) return 1;
  std::vector<std::string> burst;
  std::istringstream lines(*burst_text);
  for (std::string line; std::getline(lines, line);) burst.push_back(line);

  hv::testing::Xvfb x({.log = folder.path() / "xvfb.log"});
  if (!hv::testing::use_display(x)) return 1;
  ::setenv("NO_AT_BRIDGE", "1", 1);

  hv::platform::DesktopPage page{
      .file = [&dist](std::string_view key) -> std::optional<std::string> {
        static const std::regex served(R"(/(index\.html|assets/[\w.-]+))");
        if (!std::regex_match(key.begin(), key.end(), served)) return std::nullopt;
        return read_file(dist / key.substr(1));
      },
      .policy =
          [](std::string_view) {
            return std::string(
                "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                "script-src 'self'");
          },
      .refusal = [](std::string_view, std::string_view) { return std::optional<std::string>(); },
  };
  auto created = hv::bench::open_desktop_host(folder.path(), "Halvorantis", 1180, 860, std::move(page));
  if (!created) return 1;
  GtkHost& shell = *created;
  StandIn hooks(*state);

  std::vector<double> idle;
  std::vector<double> during;
  std::string failure;
  std::thread user([&] {
    const std::string open = "return await (" + *open_script + ")();";
    const std::string gone = "return document.querySelectorAll('main .clip-img').length === 0;";
    auto open_once = [&]() -> std::optional<double> {
      run(shell, click_tab("Thông báo & OTP"));
      if (!until(shell, gone)) return std::nullopt;
      auto took = run(shell, open);
      if (!took) return std::nullopt;
      return std::stod(*took);
    };
    if (!until(shell,
               "return [...document.querySelectorAll('.nav-btn')].some((b) => "
               "b.textContent.includes('Clipboard (50)'));")) {
      failure = "the page did not show the history";
    } else {
      run(shell, click_tab("Clipboard ("));
      // Fifty rows, and the first picture drawn at its size.
      if (!until(shell,
                 "const i = document.querySelectorAll('main img.clip-img');"
                 "return i.length === 50 && i[0].complete && i[0].naturalWidth === 480;")) {
        failure = "the pictures did not show";
      }
    }
    for (int n = 0; failure.empty() && n < openings; ++n) {
      if (auto t = open_once()) idle.push_back(*t);
    }
    std::atomic<bool> bursting{true};
    std::thread worker([&] {
      for (const std::string& s : burst) {
        shell.emit("state-updated", s);
        std::this_thread::sleep_for(40ms);
      }
      bursting = false;
    });
    while (failure.empty() && bursting && static_cast<int>(during.size()) < openings) {
      if (auto t = open_once()) during.push_back(*t);
    }
    worker.join();
    hooks.quitting = true;
    shell.exit(0);
  });
  auto code = shell.run(hooks);
  user.join();
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  std::printf("clipboard tab opening in WebKitGTK, 50 pictures of 480x360 in the history, %s\n",
              dist.string().c_str());
  std::printf("  idle:         %s\n", summary(idle).c_str());
  std::printf("  during burst: %s (%zu openings while %zu changes arrived)\n", summary(during).c_str(),
              during.size(), burst.size());
  return code ? 0 : 1;
}
