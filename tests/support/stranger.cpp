#include "support/stranger.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <mutex>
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

// One connection of the stranger's and how far it has gone.
struct Held {
  enum class State { connecting, handshaking, holding };
  int fd = -1;
  SSL* ssl = nullptr;  // with TLS, once connected
  State state = State::holding;
  short events = 0;  // what it waits for

  void end() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
    *this = Held{};
  }
};

// One step of the TLS handshake; false when it failed.
bool step_handshake(Held& h, std::atomic<std::uint64_t>& handshakes) {
  const int done = SSL_do_handshake(h.ssl);
  if (done == 1) {
    h.state = Held::State::holding;
    h.events = POLLIN | POLLRDHUP;
    ++handshakes;
    return true;
  }
  switch (SSL_get_error(h.ssl, done)) {
    case SSL_ERROR_WANT_READ:
      h.events = POLLIN;
      return true;
    case SSL_ERROR_WANT_WRITE:
      h.events = POLLOUT;
      return true;
    default:
      return false;
  }
}

// Moves a connection that `revents` woke on; false once the PC has ended it (or it failed).
bool advance(Held& h, short revents, SSL_CTX* tls, std::atomic<std::uint64_t>& handshakes) {
  if (revents & (POLLERR | POLLHUP)) return false;
  switch (h.state) {
    case Held::State::connecting: {
      int error = 0;
      socklen_t length = sizeof(error);
      if (::getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
      h.ssl = SSL_new(tls);
      SSL_set_fd(h.ssl, h.fd);
      SSL_set_connect_state(h.ssl);
      h.state = Held::State::handshaking;
      return step_handshake(h, handshakes);
    }
    case Held::State::handshaking:
      return step_handshake(h, handshakes);
    case Held::State::holding:
      break;
  }
  char byte;
  if (h.ssl != nullptr) {
    // What comes after the handshake (session tickets) is taken in; the end of the stream ends it.
    const int n = SSL_read(h.ssl, &byte, 1);
    if (n > 0) return true;
    const int error = SSL_get_error(h.ssl, n);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
  }
  // The PC sends nothing before TLS: what wakes the socket is its end, or a spurious wake-up.
  if (revents & POLLRDHUP) return false;
  const auto n = ::recv(h.fd, &byte, 1, 0);
  return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK));
}

}  // namespace

Stranger::Stranger(std::uint16_t port, StrangerShape shape, std::chrono::seconds lifetime,
                   std::uint64_t max_connections)
    : thread_([=, this] { run(port, shape, lifetime, max_connections); }) {}

Stranger::Stranger(FreshAddresses flood, std::chrono::seconds lifetime)
    : thread_([this, flood = std::move(flood), lifetime] { run(flood, lifetime); }) {}

Stranger::~Stranger() {
  stop_ = true;
  thread_.join();
}

void Stranger::run(std::uint16_t port, StrangerShape shape, std::chrono::seconds lifetime,
                   std::uint64_t max_connections) {
  static std::once_flag ignore_sigpipe;  // a handshake may write to a socket the PC has just reset
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  SSL_CTX* tls = shape.tls ? SSL_CTX_new(TLS_client_method()) : nullptr;
  in_addr first{};
  ::inet_pton(AF_INET, shape.first.c_str(), &first);
  std::vector<sockaddr_in> sources(static_cast<std::size_t>(shape.addresses));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    sources[i].sin_family = AF_INET;
    sources[i].sin_addr.s_addr = htonl(ntohl(first.s_addr) + static_cast<std::uint32_t>(i));
  }
  std::vector<Held> held(sources.size() * static_cast<std::size_t>(shape.per_address));
  std::vector<pollfd> waits;
  std::vector<std::size_t> waiting;  // the index in `held` of each of `waits`
  const auto until = std::chrono::steady_clock::now() + lifetime;
  while (!stop_ && std::chrono::steady_clock::now() < until) {
    waits.clear();
    waiting.clear();
    for (std::size_t i = 0; i < held.size(); ++i) {
      Held& h = held[i];
      if (h.fd < 0 && opened_ < max_connections) {
        h.fd = start_connect(sources[i / static_cast<std::size_t>(shape.per_address)], port);
        if (h.fd < 0) continue;
        ++opened_;
        h.state = shape.tls ? Held::State::connecting : Held::State::holding;
        h.events = shape.tls ? POLLOUT : POLLIN | POLLRDHUP;
      }
      if (h.fd < 0) continue;
      waits.push_back(pollfd{h.fd, h.events, 0});
      waiting.push_back(i);
    }
    // A connect refused at once is tried again on the next round, after this wait.
    if (::poll(waits.data(), waits.size(), 20) <= 0) continue;
    for (std::size_t w = 0; w < waits.size(); ++w) {
      if (waits[w].revents == 0) continue;
      Held& h = held[waiting[w]];
      if (!advance(h, waits[w].revents, tls, handshakes_)) h.end();
    }
  }
  for (auto& h : held) h.end();
  if (tls != nullptr) SSL_CTX_free(tls);
}

void Stranger::run(const FreshAddresses& flood, std::chrono::seconds lifetime) {
  in_addr first{};
  ::inet_pton(AF_INET, flood.first.c_str(), &first);
  std::uint32_t next_address = ntohl(first.s_addr);
  std::vector<Held> held;
  std::vector<pollfd> waits;
  const auto begun = std::chrono::steady_clock::now();
  const auto until = begun + lifetime;
  std::uint64_t due_so_far = 0;  // connections the rate asks for by now, opened or not
  while (!stop_ && std::chrono::steady_clock::now() < until) {
    const auto elapsed = std::chrono::steady_clock::now() - begun;
    const auto due =
        static_cast<std::uint64_t>(std::chrono::duration<double>(elapsed).count() * flood.per_second);
    for (; due_so_far < due; ++due_so_far) {
      while ((next_address & 0xff) == 0 || (next_address & 0xff) == 0xff) ++next_address;
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(next_address++);
      Held h;
      h.fd = start_connect(source, flood.ports[due_so_far % flood.ports.size()]);
      if (h.fd < 0) continue;  // this address's turn is lost, as a connection refused would be
      ++opened_;
      h.events = POLLIN | POLLRDHUP;
      held.push_back(h);
    }
    waits.clear();
    for (const auto& h : held) waits.push_back(pollfd{h.fd, h.events, 0});
    // Wakes for the next connection the rate asks for.
    if (::poll(waits.data(), waits.size(), std::max(1, 1000 / flood.per_second)) <= 0) continue;
    for (std::size_t w = 0; w < waits.size(); ++w) {
      if (waits[w].revents != 0 && !advance(held[w], waits[w].revents, nullptr, handshakes_)) held[w].end();
    }
    std::erase_if(held, [](const Held& h) { return h.fd < 0; });
  }
  for (auto& h : held) h.end();
}

}  // namespace hv::testing
