/*
 * Serves HTTP on a loopback port of the system's choosing, one connection at a time on a thread of
 * its own. Each request is read in full, by its Content-Length, and stored before the handler's
 * reply is sent. The destructor sets stop_, and the serving loops notice it within 20 ms because
 * every wait polls in slices of that length.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace hv::testing {
namespace {

// Returns true when fd has data to read. It returns false once stop is set or poll fails.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 20);
    if (n > 0) return true;
    if (n < 0) return false;
  }
  return false;
}

// Lowercasing first makes the header match in any case. Because the key starts with CRLF, the
// request line never matches. For example, "\r\nContent-Length: 12" gives 12. A missing header
// gives 0.
size_t content_length(const std::string& head) {
  const std::string key = "\r\ncontent-length:";
  std::string lower = head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find(key);
  return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, and getsockname below reads which port that was.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fake HTTP server cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  // The join happens before the close, so serve() never polls a closed descriptor.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string FakeHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<ReceivedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpServer::serve() {
  while (wait_readable(listener_, stop_)) {
    const int conn = ::accept(listener_, nullptr, nullptr);
    if (conn < 0) continue;
    std::string buffer;
    ReceivedRequest request;
    bool complete = false;
    char chunk[4096];
    while (!complete && wait_readable(conn, stop_)) {
      const ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      const size_t end = buffer.find("\r\n\r\n");
      // The request is complete once the buffer holds the head, the blank line and the body. For
      // example, with the blank line at 40 and a length of 5, this needs 49 bytes.
      if (end != std::string::npos && buffer.size() >= end + 4 + content_length(buffer.substr(0, end + 2))) {
        request.head = buffer.substr(0, end);
        request.body = buffer.substr(end + 4);
        complete = true;
      }
    }
    if (complete) {
      {
        std::lock_guard lock(mutex_);
        // The request is stored before the handler runs, so requests() shows it even while the
        // handler is still working.
        requests_.push_back(request);
      }
      const std::string reply = handler_(request);
      if (reply.empty()) {
        // An empty reply sends nothing and holds the connection until the client closes it or the
        // server stops.
        while (wait_readable(conn, stop_) && ::recv(conn, chunk, sizeof chunk, 0) > 0) {
        }
      } else {
        ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    ::close(conn);
  }
}

}  // namespace hv::testing
