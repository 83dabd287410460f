#include "support/stranger.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace hv::testing {
namespace {

// A non-blocking connect from `source` (any port) to 127.0.0.1:`port`, under way; -1 when it failed at once.
int start_connect(const sockaddr_in& source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // The port is chosen at connect, for this destination: a long run cannot use up the ports of `source`.
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0 ||
      (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Stranger::Stranger(std::uint16_t port, int count, std::string source, std::chrono::seconds lifetime,
                   std::uint64_t max_connections)
    : thread_([=, this] { run(port, count, source, lifetime, max_connections); }) {}

Stranger::~Stranger() {
  stop_ = true;
  thread_.join();
}

void Stranger::run(std::uint16_t port, int count, std::string source, std::chrono::seconds lifetime,
                   std::uint64_t max_connections) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  std::vector<pollfd> held(static_cast<std::size_t>(count), pollfd{-1, POLLIN | POLLRDHUP, 0});
  const auto until = std::chrono::steady_clock::now() + lifetime;
  while (!stop_ && std::chrono::steady_clock::now() < until) {
    for (auto& slot : held) {
      if (slot.fd >= 0 || opened_ >= max_connections) continue;
      slot.fd = start_connect(from, port);
      if (slot.fd >= 0) ++opened_;
    }
    // A connect refused at once is tried again on the next round, after this wait.
    if (::poll(held.data(), held.size(), 20) <= 0) continue;
    for (auto& slot : held) {
      if (slot.fd < 0 || slot.revents == 0) continue;
      char byte;
      // The PC sends nothing before TLS: what wakes the socket is its end, or a spurious wake-up.
      bool ended = slot.revents & (POLLERR | POLLHUP | POLLRDHUP);
      if (!ended) {
        const auto n = ::recv(slot.fd, &byte, 1, 0);
        ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      }
      if (ended) {
        ::close(slot.fd);
        slot.fd = -1;
      }
      slot.revents = 0;
    }
  }
  for (auto& slot : held) {
    if (slot.fd >= 0) ::close(slot.fd);
  }
}

}  // namespace hv::testing
