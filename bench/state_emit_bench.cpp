// The cost of one state change while the clipboard history holds 50 pictures (previews of ~330 KB of
// Base64 each, as a noisy 480 x 360 phone picture gives): `emit_state_updated` with a shell that drops the
// text and its previews, and with one that hands them to a window holding every preview already, as a host
// does. The counter text_bytes is the last state's text as the shell, or the window, got it. The allocator
// is set as the program sets it (allocations from 128 KiB up are mappings of their own).
//
//   state_emit_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "host/sent_previews.h"
#include "platform_linux/allocator_settings.h"
#include "state/app_state.h"
#include "state/state_inner.h"

namespace {

namespace state = hv::state;

constexpr int kPictures = 50;
constexpr std::size_t kPreviewSize = 330 * 1024;

// A shell that drops every event, or hands each state to one window's record of what it holds.
class WindowShell final : public state::Shell {
 public:
  explicit WindowShell(bool window) : window_(window) {}

  void emit(std::string_view, std::string payload_json) override { bytes = payload_json.size(); }
  void emit_state(std::string text, std::shared_ptr<const hv::platform::StatePreviews> previews) override {
    if (window_) text = previews_.fill(text, *previews);
    bytes = text.size();
  }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  void set_tray_tooltip(std::string_view, std::string_view) override {}
  void show_main_window() override {}
  void toggle_dropzone(bool) override {}
  void show_dropzone_near_edge(const state::DropzoneAnchor&) override {}
  void hide_auto_shown_dropzone() override {}

  // The size of the last state's text: as the shell got it, or as the window got it.
  std::size_t bytes = 0;

 private:
  bool window_;
  hv::host::SentPreviews previews_;
};

std::string base64_noise(std::size_t size, unsigned seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(seed);
  std::string s(size, 'A');
  for (char& c : s) c = kAlphabet[rng() % 64];
  return s;
}

state::AppState history_of_pictures(std::shared_ptr<state::Shell> shell) {
  state::StateInner inner;
  inner.app_handle = std::move(shell);
  for (int i = 0; i < kPictures; ++i) {
    inner.clipboard_history.push_back(hv::records::ClipboardItem{
        .id = "pic" + std::to_string(i),
        .kind = "image",
        .image_preview_base64 = base64_noise(kPreviewSize, static_cast<unsigned>(i)),
        .width = 480,
        .height = 360,
        .hash = "pic-hash" + std::to_string(i),
        .timestamp = 1'700'000'000'000 + i,
        .source_device = "Pixel",
    });
  }
  return state::make_app_state(std::move(inner), {}, nullptr, false, std::make_shared<state::ProcessFlags>());
}

// Arg 0: the text is dropped; 1: one window takes it, holding every preview already.
void BM_EmitStateUpdated(benchmark::State& bench) {
  hv::platform::set_allocator_limits();
  auto shell = std::make_shared<WindowShell>(bench.range(0) == 1);
  const state::AppState app = history_of_pictures(shell);
  state::emit_state_updated(app);  // the window's first state: every preview goes, and is noted
  for (auto _ : bench) state::emit_state_updated(app);
  bench.counters["text_bytes"] = static_cast<double>(shell->bytes);
}
BENCHMARK(BM_EmitStateUpdated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
