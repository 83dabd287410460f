#pragma once

// The answer to one window request for the hosts whose windows are connections served on one io_context.

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "host/host_lines.h"
#include "platform/desktop_shell.h"

namespace hv::host {

// Answers one request on its window connection, from any thread, once; nothing when the window has gone.
// `Window` has `send(std::string)`, called on the context's thread: at once when the answer comes on that
// thread (a command that ran while its request was read), else through the context's queue.
template <class Window>
class PostedReply final : public platform::InvokeReply {
 public:
  PostedReply(boost::asio::io_context& io, std::weak_ptr<Window> window, std::uint64_t id)
      : io_(io), window_(std::move(window)), id_(id) {}

  void resolve(std::string value_json) override { deliver(answer_ok_line(id_, value_json)); }
  void reject(std::string message) override { deliver(answer_err_line(id_, message)); }

 private:
  void deliver(std::string line) {
    if (answered_.exchange(true)) return;
    boost::asio::dispatch(io_, [window = window_, line = std::move(line)]() mutable {
      if (auto w = window.lock()) w->send(std::move(line));
    });
  }

  boost::asio::io_context& io_;
  std::weak_ptr<Window> window_;
  std::uint64_t id_;
  std::atomic<bool> answered_{false};
};

}  // namespace hv::host
