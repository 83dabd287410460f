#pragma once

// Every descriptor the program opens is closed when a program is started from it. Our own launcher closes
// whatever else is open in the child, but libraries start programs too: the web engine's helper processes
// would otherwise inherit the listening sockets (and keep the ports after we end) and a phone's link (and
// keep it open after we close it). So sockets, accepted connections and files are opened here, with the
// flag set in the same system call: a program started by another thread in between would still get them.
// Descriptors opened raw elsewhere carry O_CLOEXEC, SOCK_CLOEXEC or EFD_CLOEXEC.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>

#include "platform/files.h"

namespace hv::base {

// A new socket descriptor (as socket(2)), close-on-exec; on failure the error number, negated.
int new_socket_descriptor(int family, int type, int protocol);
void close_descriptor(int fd);

// Opens `socket` (a socket or an acceptor of Asio) for `protocol`, as its own open() does.
template <class Socket>
void open_socket(Socket& socket, const typename Socket::protocol_type& protocol,
                 boost::system::error_code& ec) {
  const int fd = new_socket_descriptor(protocol.family(), protocol.type(), protocol.protocol());
  if (fd < 0) {
    ec.assign(-fd, boost::system::system_category());
    return;
  }
  socket.assign(protocol, fd, ec);
  if (ec) close_descriptor(fd);
}

namespace close_on_exec_detail {

// The next pending connection on the non-blocking listening `fd` (as accept4(2)), close-on-exec; on failure
// the error number, negated (-EAGAIN: none is pending). A peer that left before its connection was taken is
// passed over.
int accept_descriptor(int fd);

template <class Acceptor>
struct AcceptOp {
  using Socket = typename Acceptor::protocol_type::socket;

  Acceptor& acceptor;
  boost::asio::any_io_executor socket_executor;
  bool waited = false;

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}) {
    // The first step always waits, so the handler never runs inside the call that starts the accept.
    if (!std::exchange(waited, true))
      return acceptor.async_wait(boost::asio::socket_base::wait_read, std::move(self));
    // Our accepts take what is pending and never wait in the kernel.
    if (!ec && !acceptor.non_blocking()) acceptor.non_blocking(true, ec);
    if (ec) return self.complete(ec, Socket(socket_executor));
    const int fd = accept_descriptor(acceptor.native_handle());
    if (fd == -EAGAIN) return acceptor.async_wait(boost::asio::socket_base::wait_read, std::move(self));
    if (fd < 0) {
      return self.complete(boost::system::error_code(-fd, boost::system::system_category()),
                           Socket(socket_executor));
    }
    Socket socket(socket_executor);
    const auto protocol = acceptor.local_endpoint(ec).protocol();
    if (!ec) socket.assign(protocol, fd, ec);
    if (ec) close_descriptor(fd);
    self.complete(ec, std::move(socket));
  }
};

}  // namespace close_on_exec_detail

// As `acceptor.async_accept(socket_executor, token)`: completes with an error code and the connection's
// socket, which belongs to `socket_executor` and is close-on-exec from the start.
template <class Acceptor, class Token>
auto async_accept(Acceptor& acceptor, boost::asio::any_io_executor socket_executor, Token&& token) {
  using Socket = typename Acceptor::protocol_type::socket;
  return boost::asio::async_compose<Token, void(boost::system::error_code, Socket)>(
      close_on_exec_detail::AcceptOp<Acceptor>{acceptor, std::move(socket_executor)}, token, acceptor);
}

// As std::fopen, close-on-exec.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Opens the regular file at `path` for reading, close-on-exec, without ever waiting in the open: anything
// else is refused with platform::not_regular_file_error(), before it is opened when the path already names
// it, else (it was swapped in meanwhile) as soon as the open has told what it is. A pipe's open waits for a
// writer, and a device's may have effects of its own; neither is a file to read.
std::expected<platform::FilePtr, std::error_code> open_regular_file(const std::filesystem::path& path);

// The whole file, close-on-exec; `std::errc::file_too_large` when it holds more than `limit` bytes, before a
// byte is read when its size says so. The open never waits: anything but a regular file is refused (a
// folder with `std::errc::is_a_directory`, the rest with platform::not_regular_file_error()) before a byte
// is read. Files of /proc, whose size the file system does not tell, are read to their end or the limit.
std::expected<std::string, std::error_code> read_file(
    const std::filesystem::path& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace hv::base
