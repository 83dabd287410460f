/*
 * Owns one connected local socket descriptor and speaks newline-delimited text over it with
 * blocking calls. Bytes read beyond a line stay in buffer_ for the next read_line, and
 * read_line_with builds on read_line, so both consume from the same stream. wait_closed reads and
 * drops whatever still arrives. Copying is deleted because the object closes the descriptor it
 * owns.
 */
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/local_socket.h"

namespace hv::app::testing {

// A blocking client of the host socket that speaks lines.
class HostClient {
 public:
  // connected() is false when the descriptor from connect_local_socket is negative.
  explicit HostClient(const std::filesystem::path& socket_path)
      : fd_(hv::testing::connect_local_socket(socket_path)) {}
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;
  ~HostClient() { close(); }

  bool connected() const { return fd_ >= 0; }

  bool send(std::string_view text) {
    while (!text.empty()) {
      // MSG_NOSIGNAL makes a closed peer produce an error return instead of SIGPIPE ending the
      // test process. The loop covers partial sends.
      ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      // Zero or an error stops with false; bytes already sent stay sent.
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send_line(std::string_view line) { return send(std::string(line) + "\n"); }

  // The next line without its newline; none on a timeout or when the host closed the connection.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // Lines already buffered are served before any poll, so several lines from one recv come out
      // one per call.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remaining time is recomputed on each pass, so partial reads never stretch the total
      // wait past the timeout.
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      // A poll timeout or error gives none; a partial line stays buffered.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      // Zero means the host closed the connection in an orderly way.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The next line that contains `needle`, skipping others.
  std::optional<std::string> read_line_with(std::string_view needle,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // One deadline covers all lines read here. Lines without the needle are consumed and lost.
    while (auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
      if (line->find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
  }

  // True when the host closes the connection within the time.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      // Data is read and dropped. End of stream or a receive error both count as closed.
      if (n <= 0) return true;
    }
  }

  // Safe to call again, because the descriptor is reset to -1.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace hv::app::testing
