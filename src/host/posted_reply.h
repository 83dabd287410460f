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
// `Window` is a PageSession, called on the context's thread: at once when the answer comes on that thread (a
// command that ran while its request was read), else through the context's queue.
template <class Window>
class PostedReply final : public platform::InvokeReply {
 public:
  PostedReply(boost::asio::io_context& io, std::weak_ptr<Window> window, std::uint64_t id)
      : io_(io), window_(std::move(window)), id_(id) {}

  void resolve(std::string value_json) override {
    if (answered_.exchange(true)) return;
    boost::asio::dispatch(io_, [window = window_, id = id_, value = std::move(value_json)] {
      if (auto w = window.lock()) w->answer(id, value);
    });
  }
  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    boost::asio::dispatch(io_, [window = window_, line = answer_err_line(id_, message)]() mutable {
      if (auto w = window.lock()) w->send(std::move(line));
    });
  }

 private:
  boost::asio::io_context& io_;
  std::weak_ptr<Window> window_;
  std::uint64_t id_;
  std::atomic<bool> answered_{false};
};

}  // namespace hv::host
