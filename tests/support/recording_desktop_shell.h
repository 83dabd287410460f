/*
 * Runs one worker thread, started by the constructor, that takes handed-over calls from a deque in
 * FIFO order and runs each with the queue lock released. Window methods note a log line and then
 * delegate to WindowRecords. The log has its own mutex, so note() never touches the call queue.
 * drain() waits on a second condition variable that the worker signals when the queue empties. The
 * destructor sets stopping_ and joins the thread.
 */
#pragma once

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/window_records.h"
#include "platform/desktop_shell.h"

namespace hv::testing {

// A desktop shell with windows as records and a thread of its own that runs the handed-over calls in
// order. Window primitives are recorded as "<label> <operation>" lines; `after_each` runs on the shell's
// thread after every handed-over call (a place to check what must hold between calls).
class RecordingDesktopShell final : public platform::DesktopShell {
 public:
  // thread_ is declared last, so every member loop() touches is constructed before the thread
  // starts.
  RecordingDesktopShell() : thread_([this] { loop(); }) {}
  ~RecordingDesktopShell() override {
    {
      std::lock_guard lock(mutex_);
      // Setting the flag under the lock means the worker cannot miss the wakeup between its
      // predicate check and its wait.
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Returns 0 at once, because handed-over calls run on the worker rather than in an event loop.
  std::expected<int, std::string> run(platform::ShellHooks&) override { return 0; }
  void emit(std::string_view event, std::string) override { note(std::string("emit ") + std::string(event)); }
  void emit_state(std::string, std::shared_ptr<const hv::platform::StatePreviews>) override {
    note("emit state-updated");
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view) override {
    note(std::string(label) + " emit " + std::string(event));
  }
  std::expected<void, std::string> create_tray(const platform::TraySpec&) override { return {}; }
  void set_tray_tooltip(std::string_view, std::string_view) override {}
  void exit(int code) override { note("exit " + std::to_string(code)); }
  std::optional<std::vector<platform::PickedEntry>> pick_files() override { return std::nullopt; }
  std::optional<platform::PickedEntry> pick_folder() override { return std::nullopt; }

  // This only queues the call, which later runs on the worker thread and never on the caller's.
  void run_on_shell_thread(std::function<void()> call) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    wake_.notify_all();
  }

  // Waits until every call handed over so far has run.
  void drain() {
    std::unique_lock lock(mutex_);
    // busy_ covers a call that has already been popped and is still running while the deque is
    // empty.
    idle_.wait(lock, [this] { return calls_.empty() && !busy_; });
  }

  std::expected<void, std::string> create_window(const platform::WindowSpec& spec) override {
    // A refused create leaves no log line and does not change records.
    if (fail_create) return std::unexpected(std::string("refused"));
    note(spec.label + " create " + (spec.focus ? "focused" : "unfocused"));
    return records.create(spec);
  }
  // Queries are not logged, so the log holds only actions and emits.
  bool window_exists(std::string_view label) override { return records.exists(label); }
  std::expected<bool, std::string> window_visible(std::string_view label) override {
    return records.visible(label);
  }
  std::expected<void, std::string> show_window(std::string_view label) override {
    note(std::string(label) + " show");
    return records.show(label);
  }
  std::expected<void, std::string> hide_window(std::string_view label) override {
    note(std::string(label) + " hide");
    return records.hide(label);
  }
  std::expected<void, std::string> focus_window(std::string_view label) override {
    note(std::string(label) + " focus");
    return records.focus(label);
  }
  std::expected<void, std::string> unminimize_window(std::string_view label) override {
    note(std::string(label) + " unminimize");
    return records.unminimize(label);
  }
  std::expected<void, std::string> move_window(std::string_view label,
                                               platform::PhysicalPosition p) override {
    note(std::string(label) + " move " + std::to_string(p.x) + "," + std::to_string(p.y));
    return records.move(label, p);
  }

  std::vector<std::string> take_log() {
    std::lock_guard lock(log_mutex_);
    // Empties the log, so each call returns only the lines noted since the previous one.
    return std::exchange(log_, {});
  }

  // Touched on the shell's thread only, or after drain().
  host::WindowRecords records{&quiet};
  bool fail_create = false;
  // The worker reads this without a lock, in the same way it reads records and fail_create.
  std::function<void()> after_each;

 private:
  static std::shared_ptr<spdlog::logger> quiet() {
    // A single logger with a null sink is shared by all instances, so WindowRecords output is
    // discarded.
    static auto log =
        std::make_shared<spdlog::logger>("recording-shell", std::make_shared<spdlog::sinks::null_sink_mt>());
    return log;
  }

  void note(std::string line) {
    std::lock_guard lock(log_mutex_);
    log_.push_back(std::move(line));
  }

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
      // The queue is empty here only when stopping_ is set, so any pending calls still run before
      // the thread exits.
      if (calls_.empty()) return;
      std::function<void()> call = std::move(calls_.front());
      calls_.pop_front();
      busy_ = true;
      lock.unlock();
      call();
      // This runs before busy_ is cleared, so drain() also waits for after_each.
      if (after_each) after_each();
      lock.lock();
      busy_ = false;
      if (calls_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> calls_;
  bool busy_ = false;
  bool stopping_ = false;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::thread thread_;
};

}  // namespace hv::testing
