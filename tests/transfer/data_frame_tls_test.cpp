// The frame reader over the stream type the data channel really uses.

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_future.hpp>

#include "base/tls_identity.h"
#include "base/tls_server_config.h"
#include "support/data_frame_streams.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// Handshakes a loopback TLS connection, lets the phone side send `bytes`, then ends the connection the
// way `tls_close` says, and gives what the PC side's frame reader made of it.
std::expected<std::string, std::string> read_over_tls(std::string bytes, bool tls_close) {
  auto identity = base::generate_tls_identity("127.0.0.1", "TEST-PC");
  EXPECT_TRUE(identity.has_value());
  auto server_config = base::build_tls_server_config(*identity);
  EXPECT_TRUE(server_config.has_value());
  asio::ssl::context client_context(asio::ssl::context::tls_client);
  client_context.set_verify_mode(asio::ssl::verify_none);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  TlsStream pc(io, (*server_config)->context());
  TlsStream phone(io, client_context);

  auto phone_side = [](TlsStream& phone, tcp::endpoint to, std::string bytes,
                       bool tls_close) -> asio::awaitable<void> {
    co_await phone.next_layer().async_connect(to, asio::use_awaitable);
    co_await phone.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_await asio::async_write(phone, asio::buffer(bytes), asio::use_awaitable);
    if (tls_close) {
      co_await phone.async_shutdown(asio::use_awaitable);
    } else {
      // A FIN without a TLS close; closing outright would send a reset over the unread session tickets.
      phone.next_layer().shutdown(tcp::socket::shutdown_send);
    }
  };
  auto pc_side = [](tcp::acceptor& acceptor,
                    TlsStream& pc) -> asio::awaitable<std::expected<std::string, std::string>> {
    co_await acceptor.async_accept(pc.next_layer(), asio::use_awaitable);
    co_await pc.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    auto frame = co_await read_data_frame(pc, {});
    pc.next_layer().close();  // so that a phone waiting for the TLS close reply stops waiting
    co_return frame;
  };
  asio::co_spawn(io, phone_side(phone, acceptor.local_endpoint(), std::move(bytes), tls_close),
                 [](std::exception_ptr) {});
  auto result = asio::co_spawn(io, pc_side(acceptor, pc), asio::use_future);
  io.run();
  return result.get();
}

TEST(FrameReaderOverTls, ReadsAFrame) {
  auto got = read_over_tls(std::string("\x00\x00\x00\x02{}", 6), false);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "{}");
}

TEST(FrameReaderOverTls, ConnectionEndingMidFrameIsEarlyEof) {
  for (bool tls_close : {true, false}) {
    SCOPED_TRACE(tls_close ? "closed with a TLS close" : "TCP dropped");
    auto got = read_over_tls(std::string("\x00\x00\x00\x10{\"op\"", 9), tls_close);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "early eof");
  }
}

}  // namespace
}  // namespace hv::transfer
