#pragma once

// An in-memory Asio stream for frame tests: reads come from a script of bytes (optionally ending in EOF
// or an error), writes are collected. It records the largest read buffer it was offered, so tests can see
// how much memory a reader commits before bytes arrive.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace hv::protocol::testing {

class TestStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  explicit TestStream(executor_type ex) : ex_(std::move(ex)) {}

  executor_type get_executor() { return ex_; }

  // Bytes that reads will return, at most `max_read` per read call.
  void feed(std::string_view bytes) { input_.append(bytes); }
  // What a read returns once the input is used up (EOF by default).
  void end_with(boost::system::error_code ec) { end_ = ec; }
  void set_max_read(std::size_t n) { max_read_ = n; }
  // Writes fail with `ec` once `budget` more bytes have been accepted.
  void fail_writes_after(std::size_t budget, boost::system::error_code ec) {
    write_budget_ = budget;
    write_error_ = ec;
  }

  const std::string& written() const { return output_; }
  std::size_t unread() const { return input_.size() - read_pos_; }
  std::size_t largest_read_buffer() const { return largest_read_buffer_; }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          std::size_t n = 0;
          boost::system::error_code ec;
          const std::size_t room = boost::asio::buffer_size(buffers);
          largest_read_buffer_ = std::max(largest_read_buffer_, room);
          if (read_pos_ == input_.size() && room > 0) {
            ec = end_;
          } else {
            n = boost::asio::buffer_copy(buffers, boost::asio::buffer(input_.data() + read_pos_,
                                                                      std::min({unread(), max_read_, room})));
            read_pos_ += n;
          }
          boost::asio::post(ex_, [handler = std::move(handler), ec, n]() mutable { handler(ec, n); });
        },
        token);
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          boost::system::error_code ec;
          std::size_t n = std::min(boost::asio::buffer_size(buffers), write_budget_);
          if (n == 0 && boost::asio::buffer_size(buffers) > 0) {
            ec = write_error_;
          } else {
            const std::size_t old = output_.size();
            output_.resize(old + n);
            boost::asio::buffer_copy(boost::asio::buffer(output_.data() + old, n), buffers);
            write_budget_ -= n;
          }
          boost::asio::post(ex_, [handler = std::move(handler), ec, n]() mutable { handler(ec, n); });
        },
        token);
  }

 private:
  executor_type ex_;
  std::string input_;
  std::size_t read_pos_ = 0;
  std::size_t max_read_ = static_cast<std::size_t>(-1);
  boost::system::error_code end_ = boost::asio::error::eof;
  std::string output_;
  std::size_t write_budget_ = static_cast<std::size_t>(-1);
  boost::system::error_code write_error_;
  std::size_t largest_read_buffer_ = 0;
};

}  // namespace hv::protocol::testing
