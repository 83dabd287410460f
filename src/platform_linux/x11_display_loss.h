#pragma once

// Xlib ends the process when its connection to an X server breaks (the server ended: the person logged out,
// a remote session closed), and GDK's own handler does the same. Here a break costs only what uses that
// display: each connection the program opens is watched, and its break calls what its users asked for.

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hv::platform {

class DisplayLoss {
 public:
  // What the thread that met the break does once the calls are made.
  enum class Then {
    // Goes back to its Xlib call, which answers at once with nothing from then on, as every later call on
    // the display does.
    go_on,
    // Never goes back: for GDK's display, whose calls include some that wait for an event to arrive
    // (XIfEvent), which on a broken connection would wait forever, a core busy. The thread holds what it
    // held (GTK's context among it) for the life of the process.
    stay,
  };

  // Watches `display` (open) from now on; outlives it. Also puts Xlib's process-wide handler of a broken
  // connection, which GDK sets when it opens its display, in place of the one that ends the process.
  DisplayLoss(Display* display, Then then = Then::go_on) : name_(DisplayString(display)), then_(then) {
    XSetIOErrorHandler([](Display*) { return 0; });
    XSetIOErrorExitHandler(display, &DisplayLoss::broke, this);
  }
  DisplayLoss(const DisplayLoss&) = delete;
  DisplayLoss& operator=(const DisplayLoss&) = delete;

  // `call` runs once when the connection breaks, on the thread that met the break, after those added before
  // it; at once when it broke already. It must not use the display.
  void on_lost(std::function<void()> call) {
    {
      std::lock_guard lock(mutex_);
      if (!lost_.load()) {
        calls_.push_back(std::move(call));
        return;
      }
    }
    call();
  }

  // From now on the thread that meets the break, once the calls are made, runs `end`, which ends the process,
  // in place of going back or staying. Set by the thread that uses the display, so before it can meet one.
  void end_with(std::function<void()> end) {
    std::lock_guard lock(mutex_);
    end_ = std::move(end);
  }

  bool lost() const { return lost_.load(); }
  // Why what needs the display is gone, for the log and for the refusals.
  std::string why() const { return "the display " + name_ + " went away"; }

 private:
  static void broke(Display*, void* data) {
    auto& self = *static_cast<DisplayLoss*>(data);
    std::vector<std::function<void()>> calls;
    std::function<void()> end;
    {
      std::lock_guard lock(self.mutex_);
      if (self.lost_.exchange(true)) return;
      calls.swap(self.calls_);
      end = self.end_;
    }
    for (auto& call : calls) call();
    if (end) end();
    if (self.then_ == Then::stay) {
      std::mutex forever;
      std::unique_lock lock(forever);
      std::condition_variable().wait(lock, [] { return false; });
    }
  }

  const std::string name_;
  const Then then_;
  std::mutex mutex_;
  std::vector<std::function<void()>> calls_;  // under mutex_
  std::function<void()> end_;                 // under mutex_
  std::atomic<bool> lost_{false};
};

}  // namespace hv::platform
