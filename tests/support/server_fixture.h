#pragma once

// The real control server on 127.0.0.1, port 0, with time limits no test meets by accident, a state in a
// temporary data folder and recording doubles for everything the phone link calls out to.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <latch>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/io_context_pool.h"
#include "base/tls_identity.h"
#include "platform/desktop_notifier.h"
#include "platform_linux/linux_private_files.h"
#include "server/control_server.h"
#include "state/app_state.h"
#include "state/input_sharing.h"
#include "state/shell.h"

namespace hv::testing {

// Keeps the lines of one named logger as "<level> <text>"; safe to read while server threads log.
class SharedLogCapture {
 public:
  explicit SharedLogCapture(std::string name) : name_(std::move(name)), sink_(std::make_shared<Sink>()) {
    spdlog::drop(name_);
    sink_->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>(name_, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  ~SharedLogCapture() { spdlog::drop(name_); }

  std::vector<std::string> lines() const { return sink_->lines(); }
  bool has_line_containing(std::string_view text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t formatted;
      formatter_->format(msg, formatted);
      std::string line = fmt::to_string(formatted);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      lines_.push_back(std::move(line));
    }
    void flush_() override {}

   private:
    std::vector<std::string> lines_;
  };

  std::string name_;
  std::shared_ptr<Sink> sink_;
};

class RecordingShell final : public state::Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), std::move(payload));
  }
  void emit_to(std::string_view window, std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex);
    window_events.push_back({std::string(window), std::string(event), std::string(payload)});
  }
  void set_tray_tooltip(std::string_view, std::string_view text) override {
    std::lock_guard lock(mutex);
    tooltips.emplace_back(text);
  }
  void show_main_window() override {}
  void toggle_dropzone(bool) override {}
  void show_dropzone_near_edge(const state::DropzoneAnchor&) override {}
  void hide_auto_shown_dropzone() override {}
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& e : events) n += e.first == name;
    return n;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  struct WindowEvent {
    std::string window, event, payload;
  };
  std::vector<WindowEvent> window_events;  // sent to one window
  std::vector<std::string> tooltips;
};

class RecordingInputSharing final : public state::InputSharing {
 public:
  void apply_input_routing(const records::InputConfig&, bool, std::uint8_t, std::uint8_t, bool) override {
    ++routings;
  }
  void release_capture() override { ++releases; }
  void return_capture_at(float ratio) override {
    std::lock_guard lock(mutex);
    returns.push_back(ratio);
  }
  bool toggle_capture() override { return false; }
  void clear_drag_edge() override {}
  std::atomic<int> routings{0};
  std::atomic<int> releases{0};
  std::mutex mutex;
  std::vector<float> returns;
};

// When set, sleeps a random 0..max per call, so calls that overlap on several threads finish out of order.
class Jitter {
 public:
  void set(std::chrono::microseconds max) { max_us_ = max.count(); }
  void operator()() const {
    const std::int64_t max = max_us_;
    if (max == 0) return;
    thread_local std::minstd_rand random(std::random_device{}());
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, max)(random)));
  }

 private:
  std::atomic<std::int64_t> max_us_{0};
};

class JitterClipboard final : public platform::Clipboard {
 public:
  std::uint64_t change_count() override {
    std::lock_guard lock(mutex);
    return sequence;
  }
  std::expected<void, std::string> write_text(std::string_view text) override {
    jitter();
    std::lock_guard lock(mutex);
    if (refusal) return std::unexpected(*refusal);
    written.push_back("text " + std::string(text));
    this->text = std::string(text);
    ++sequence;
    writes.emplace_back(text);
    return {};
  }
  std::expected<void, std::string> write_secret_text(std::string_view text) override {
    {
      std::lock_guard lock(mutex);
      ++secret_writes;
    }
    return write_text(text);
  }
  std::optional<platform::ClipboardTextRead> read_text() override {
    std::lock_guard lock(mutex);
    if (!text) return std::nullopt;
    platform::ClipboardTextRead read{*text, sequence};
    if (copy_after_read) ++sequence;
    return read;
  }
  std::expected<bool, std::string> clear_if_unchanged(std::uint64_t seen) override {
    std::lock_guard lock(mutex);
    if (seen != sequence) return false;
    text.reset();
    ++clears;
    ++sequence;
    return true;
  }
  std::expected<void, std::string> write_image(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t>) override {
    jitter();
    std::lock_guard lock(mutex);
    ++images;
    ++sequence;
    written.push_back("image " + std::to_string(width) + "x" + std::to_string(height));
    return {};
  }
  std::expected<void, std::string> write_files(const std::vector<std::filesystem::path>&) override {
    return {};
  }
  std::expected<void, std::string> clear() override { return {}; }
  std::optional<platform::ClipboardPictureRead> read_image() override { return std::nullopt; }
  bool has_files() override { return false; }
  std::vector<std::string> read_files() override { return {}; }
  platform::ClipboardPrivacy read_privacy() override { return {}; }

  std::mutex mutex;
  std::optional<std::string> text;
  std::uint64_t sequence = 0;
  std::vector<std::string> writes;
  std::vector<std::string> written;  // texts and pictures, in the order they were written
  int clears = 0;
  int images = 0;
  int secret_writes = 0;
  bool copy_after_read = false;
  std::optional<std::string> refusal;  // while set, texts are refused with it
  Jitter jitter;
};

class RecordingInjector final : public input::InputInjector {
 public:
  std::optional<bool> move_pointer(float dx, float dy) override { return record("move", dx, dy); }
  std::optional<bool> press_button(std::string_view b, bool down) override {
    return record(std::string("button ") + std::string(b) + (down ? " down" : " up"), 0, 0);
  }
  std::optional<bool> turn_wheel(float dx, float dy) override { return record("wheel", dx, dy); }
  std::optional<bool> type_text(std::string_view text) override {
    return record("text " + std::string(text), 0, 0);
  }
  std::optional<bool> run_builtin_macro(std::string_view id) override {
    return record("macro " + std::string(id), 0, 0);
  }
  std::optional<bool> run_custom_macro(const std::vector<std::string>& keys) override {
    return record("chord " + std::to_string(keys.size()), 0, 0);
  }
  std::optional<bool> record(std::string what, float dx, float dy) {
    jitter();
    std::lock_guard lock(mutex);
    calls.push_back({std::move(what), dx, dy});
    return accept;
  }
  struct Call {
    std::string what;
    float dx, dy;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  std::optional<bool> accept = true;
  Jitter jitter;
};

class RecordingOpener final : public platform::UrlOpener {
 public:
  void open(std::string_view url) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(url);
  }
  std::mutex mutex;
  std::vector<std::string> opened;
};

class RecordingNotifier final : public platform::DesktopNotifier {
 public:
  platform::NotifierAnswer show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex);
    shown.emplace_back(std::string(title), std::string(body));
    return platform::NotifierAnswer::Shown;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;
};

// Time limits that no phone doing its part meets, however slowly a sanitizer and a loaded machine let it
// read or write: a test is never ended by a limit it is not about (the phone's own reads still give up
// after ten seconds without a byte). A test of a limit firing sets that one short.
inline server::ControlServerSettings test_limits() {
  server::ControlServerSettings settings;
  settings.bind_host = "127.0.0.1";
  settings.port = 0;
  settings.tls_handshake_timeout = std::chrono::minutes(10);
  settings.first_frame_timeout = std::chrono::minutes(10);
  settings.pair_reply_timeout = std::chrono::minutes(10);
  settings.heartbeat_timeout = std::chrono::minutes(10);
  settings.frame_write_timeout = std::chrono::minutes(10);
  settings.usb_switch_delay = std::chrono::milliseconds(100);
  return settings;
}

// The state, the doubles and a running server: the accept loop on one thread, the connections on a pool of
// `io_threads` single-threaded contexts. `start` may be called again after `stop` (a restart).
class ServerFixture {
 public:
  explicit ServerFixture(server::ControlServerSettings settings = test_limits(), int io_threads = 2)
      : settings_(std::move(settings)), io_threads_(io_threads) {
    data_dir =
        std::filesystem::temp_directory_path() / ("hv-server-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(data_dir);
    static const auto identity = base::generate_tls_identity("127.0.0.1", "pc");
    state::StateInner inner;
    inner.data_dir = data_dir;
    inner.device_id = "pc-device-id";
    inner.device_name = "Máy tính";
    inner.pin = "123456";
    inner.receive_dir = data_dir.string();
    inner.app_handle = shell;
    state =
        state::make_app_state(std::move(inner), *identity, std::make_shared<platform::LinuxPrivateFiles>(),
                              true, std::make_shared<state::ProcessFlags>());
    services = std::make_shared<server::ControlLinkServices>();
    services->state = state;
    services->input_sharing = &input;
    services->clipboard = &clipboard_access;
    services->injector = &injector;
    services->url_opener = &opener;
    services->show_toast = [this](std::string_view title, std::string_view body) {
      notifier.show(title, body);
    };
    services->http = &http;
    services->env = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "HALVORANTIS_EXTRA_GOOGLE_CLIENT_IDS" && !audience.empty()) return audience;
      return std::nullopt;
    };
    services->blocking = &blocking;
    start();
  }

  ~ServerFixture() {
    stop();
    blocking.join();
    // Queue wakers of phones still registered point into the stopped contexts: let them go first.
    {
      auto inner = state.inner->write();
      std::vector<std::string> ids;
      for (const auto& [id, entry] : inner->devices) ids.push_back(id);
      for (const auto& id : ids) inner->devices.erase(id);
    }
    retired.clear();
    retired_pools.clear();
    std::error_code ignored;
    std::filesystem::remove_all(data_dir, ignored);
  }

  void start() {
    pool = std::make_unique<base::IoContextPool>(static_cast<std::size_t>(io_threads_));
    io = std::make_unique<boost::asio::io_context>();
    auto bound = boost::asio::co_spawn(*io, server::run_control_server(services, settings_, *pool),
                                       boost::asio::use_future);
    threads.emplace_back([this] { io->run(); });
    auto endpoint = bound.get();
    port = endpoint ? endpoint->port() : 0;
  }

  void stop() {
    if (!io) return;
    io->stop();
    for (auto& t : threads) t.join();
    threads.clear();
    pool->stop();
    // Kept until the fixture ends: the state may still hold handles that refer to them.
    retired.push_back(std::move(io));
    retired_pools.push_back(std::move(pool));
  }

  std::size_t device_count() { return state.inner->read()->devices.size(); }

  // Returns once every task posted to `blocking` before the call has finished: it holds all of the pool's
  // threads at once, which it can do only when none of them is still on an earlier task (the pool takes
  // its tasks in the order they were posted).
  void finish_blocking_work() {
    std::latch arrived(kBlockingThreads);
    std::latch left(kBlockingThreads);
    for (int i = 0; i < kBlockingThreads; ++i) {
      boost::asio::post(blocking, [&] {
        arrived.arrive_and_wait();
        left.count_down();
      });
    }
    left.wait();
  }

  std::filesystem::path data_dir;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  RecordingInputSharing input;
  JitterClipboard clipboard;
  clipboard::ClipboardAccess clipboard_access{clipboard};
  RecordingInjector injector;
  RecordingOpener opener;
  RecordingNotifier notifier;
  google_auth::SharedHttpClient http;
  std::string audience;
  static constexpr int kBlockingThreads = 4;
  boost::asio::thread_pool blocking{kBlockingThreads};
  state::AppState state;
  std::shared_ptr<server::ControlLinkServices> services;
  std::unique_ptr<boost::asio::io_context> io;
  std::vector<std::unique_ptr<boost::asio::io_context>> retired;
  std::unique_ptr<base::IoContextPool> pool;
  std::vector<std::unique_ptr<base::IoContextPool>> retired_pools;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;

 private:
  server::ControlServerSettings settings_;
  int io_threads_;
};

}  // namespace hv::testing
