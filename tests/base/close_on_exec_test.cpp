/*
 * Checks that the helpers from base/close_on_exec.h hand out sockets, acceptors, accepted
 * connections and files whose descriptors carry FD_CLOEXEC, and that each one still works once
 * opened. The tests read that flag through closed_on_exec on the native descriptor, and build TCP
 * listeners through listening_acceptor. Accepts are driven on an io_context, both from a coroutine
 * and from a plain handler with a cancellation slot. The file tests compare the errors from
 * read_file and open_regular_file with std::errc codes and with platform::not_regular_file_error.
 */
#include "base/close_on_exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace hv::base {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Local = asio::local::stream_protocol;

// F_GETFD gives -1 on a bad descriptor, so a closed or invalid handle reports false rather than
// passing by accident.
bool closed_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// Port 0 lets the kernel pick a free loopback port, which callers read back through
// local_endpoint. EXPECT is used here because gtest's ASSERT macros can only return from a void
// function.
tcp::acceptor listening_acceptor(asio::io_context& io) {
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  open_socket(acceptor, tcp::v4(), ec);
  EXPECT_FALSE(ec) << ec.message();
  acceptor.bind({asio::ip::address_v4::loopback(), 0});
  acceptor.listen();
  return acceptor;
}

// Each kind of socket the program opens, which then serves as one opened by Asio would.
TEST(CloseOnExec, OpenedSocketsAndAcceptorsAreClosedOnExecAndUsable) {
  asio::io_context io;
  hv::testing::TempFolder folder;
  boost::system::error_code ec;

  // The IPv6 acceptor is only opened, so this checks the flag and nothing more.
  tcp::acceptor v6(io);
  open_socket(v6, tcp::v6(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(closed_on_exec(v6.native_handle()));

  udp::socket datagrams(io);
  open_socket(datagrams, udp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(closed_on_exec(datagrams.native_handle()));
  // The socket is bound after open_socket, and a plain Asio sender delivers four bytes to it,
  // which shows the handle is a working datagram socket.
  datagrams.bind({asio::ip::address_v4::loopback(), 0});
  udp::socket sender(io, udp::v4());
  sender.send_to(asio::buffer("ping", 4), datagrams.local_endpoint());
  char received[8];
  EXPECT_EQ(datagrams.receive(asio::buffer(received)), 4u);

  Local::acceptor local(io);
  open_socket(local, Local(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(closed_on_exec(local.native_handle()));
  // The socket path lies under the test folder, so each run binds a fresh name.
  local.bind(Local::endpoint((folder.path() / "s").native()));
  local.listen();

  tcp::acceptor listening = listening_acceptor(io);
  EXPECT_TRUE(closed_on_exec(listening.native_handle()));
}

// Connections waiting before the accepts start and one arriving after: each accept takes one, on the
// context it was given, close-on-exec, and the bytes flow.
TEST(CloseOnExec, AcceptedConnectionsAreClosedOnExecOnTheGivenContext) {
  asio::io_context io;
  // Accepts run on io, but each accepted socket must take this second context's executor. It is
  // never run, because later reads and writes are blocking.
  asio::io_context connections;
  tcp::acceptor acceptor = listening_acceptor(io);
  std::vector<tcp::socket> clients;
  // Both clients connect before any accept starts, so the listen backlog holds them until the
  // coroutine takes them.
  for (int i = 0; i < 2; ++i) clients.emplace_back(io).connect(acceptor.local_endpoint());

  std::vector<tcp::socket> accepted;
  std::optional<boost::system::error_code> failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The first two accepts find a connection already queued. The third client connects only
        // after the second accept, so the last accept has to wait for it.
        for (int i = 0; i < 3; ++i) {
          boost::system::error_code ec;
          tcp::socket socket = co_await async_accept(acceptor, connections.get_executor(),
                                                     asio::redirect_error(asio::use_awaitable, ec));
          if (ec) {
            failure = ec;
            co_return;
          }
          accepted.push_back(std::move(socket));
          if (i == 1) clients.emplace_back(io).connect(acceptor.local_endpoint());
        }
      },
      asio::detached);
  io.run();
  // failure->message() is evaluated only when the assertion fails, which means failure holds a
  // value.
  ASSERT_FALSE(failure) << failure->message();
  ASSERT_EQ(accepted.size(), 3u);
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    SCOPED_TRACE(i);
    tcp::socket& socket = accepted[i];
    EXPECT_TRUE(closed_on_exec(socket.native_handle()));
    EXPECT_TRUE(socket.get_executor() == connections.get_executor());
    // The sockets are accepted in connect order, so index i pairs each accepted socket with its
    // client.
    EXPECT_EQ(socket.remote_endpoint(), clients[i].local_endpoint());
    asio::write(clients[i], asio::buffer("hello", 5));
    char bytes[5];
    asio::read(socket, asio::buffer(bytes));
    EXPECT_EQ(std::string(bytes, 5), "hello");
  }
}

// A waiting accept ends with operation_aborted, its socket closed, when it is cancelled (as a race between
// the accept and a deadline does) or when its acceptor closes.
TEST(CloseOnExec, AWaitingAcceptEndsWhenCancelledOrWhenItsAcceptorCloses) {
  // Each pass builds its own context and acceptor, so the cancelled accept cannot leak into the
  // close case.
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "acceptor closed");
    asio::io_context io;
    tcp::acceptor acceptor = listening_acceptor(io);
    asio::cancellation_signal signal;
    std::optional<boost::system::error_code> result;
    bool open = true;
    async_accept(
        acceptor, io.get_executor(),
        asio::bind_cancellation_slot(signal.slot(), [&](boost::system::error_code ec, tcp::socket socket) {
          result = ec;
          open = socket.is_open();
        }));
    // poll runs only the handlers that are ready, without blocking. The accept therefore starts
    // and, with no connection queued, stays pending.
    io.poll();
    EXPECT_FALSE(result);  // nothing is pending: it waits
    if (cancel) {
      signal.emit(asio::cancellation_type::terminal);
    } else {
      acceptor.close();
    }
    // run delivers operation_aborted to the handler. open being false shows the socket handed over
    // was not left open.
    io.run();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, asio::error::operation_aborted);
    EXPECT_FALSE(open);
  }
}

TEST(CloseOnExec, FilesAreOpenedClosedOnExecAndReadWhole) {
  hv::testing::TempFolder folder;
  const auto path = folder.path() / "f";
  std::FILE* written = open_file(path, "wb");
  ASSERT_NE(written, nullptr);
  EXPECT_TRUE(closed_on_exec(::fileno(written)));
  const std::string content(40000, 'x');  // more than one read's chunk
  std::fwrite(content.data(), 1, content.size(), written);
  std::fclose(written);

  EXPECT_EQ(read_file(path), content);
  EXPECT_EQ(read_file(path, content.size()), content);
  // A limit equal to the file's size passes, while a limit one byte smaller is refused.
  EXPECT_EQ(read_file(path, content.size() - 1),
            std::unexpected(std::make_error_code(std::errc::file_too_large)));
  EXPECT_EQ(read_file(folder.path() / "none"),
            std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
  EXPECT_EQ(read_file(folder.path()), std::unexpected(std::make_error_code(std::errc::is_a_directory)));
  // Nobody writes into the FIFO: the read is refused at once instead of waiting for a writer.
  const auto fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_file(fifo), std::unexpected(platform::not_regular_file_error()));
  EXPECT_EQ(platform::not_regular_file_error().message(), "not a regular file");
  // The file system tells no size for these.
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

// A file to be read is opened only when it is a regular file: a pipe with no writer, whose plain open would
// wait for one, is refused at once, as is anything else that is not a file of bytes.
TEST(CloseOnExec, OnlyRegularFilesAreOpenedForReadingAndNothingWaits) {
  hv::testing::TempFolder folder;
  const auto file = folder.path() / "file";
  std::FILE* written = open_file(file, "wb");
  ASSERT_NE(written, nullptr);
  std::fputs("bytes", written);
  std::fclose(written);
  // A symlink to a regular file is followed and accepted.
  std::filesystem::create_symlink(file, folder.path() / "link");
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  asio::io_context io;
  // Constructing the acceptor with an endpoint opens, binds and listens, which leaves a socket
  // file at the path.
  Local::acceptor socket(io, Local::endpoint((folder.path() / "socket").native()));

  struct Case {
    std::filesystem::path path;
    std::error_code refused;  // none: opened
  };
  const Case cases[] = {
      {file, {}},
      {folder.path() / "link", {}},
      {folder.path() / "pipe", platform::not_regular_file_error()},
      {folder.path() / "socket", platform::not_regular_file_error()},
      {folder.path(), platform::not_regular_file_error()},
      {"/dev/null", platform::not_regular_file_error()},
      {folder.path() / "none", std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.native());
    auto opened = open_regular_file(c.path);
    if (c.refused) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), c.refused);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    const int fd = ::fileno(opened->get());
    EXPECT_TRUE(closed_on_exec(fd));
    // The stream stays in blocking mode, so fread is not cut short by a read that would block.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    char read[8]{};
    // The call asks for eight bytes and gets the file's five. The buffer is zero-filled, so
    // std::string stops at the end of the data.
    EXPECT_EQ(std::fread(read, 1, sizeof read, opened->get()), 5u);
    EXPECT_EQ(std::string(read), "bytes");
  }
  EXPECT_EQ(platform::not_regular_file_error().message(), "not a regular file");
}

}  // namespace
}  // namespace hv::base
