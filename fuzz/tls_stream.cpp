// Input: the bytes a peer sends on a fresh TLS connection before closing it, read by the server's TLS
// stream: the handshake, then reads until the stream ends. Nothing may crash or hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/tls_identity.h"
#include "base/tls_server_config.h"
#include "base/tls_stream.h"
#include "peer_bytes.h"

namespace asio = boost::asio;

namespace {

const hv::base::TlsServerConfig& server_config() {
  static const auto config = [] {
    auto identity = hv::base::generate_tls_identity("127.0.0.1", "fuzz-pc");
    if (!identity) std::abort();
    auto built = hv::base::build_tls_server_config(*identity);
    if (!built) std::abort();
    return *built;
  }();
  return *config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hv::fuzzing::read_from_peer(data, size, [](hv::fuzzing::PeerSocket& socket) -> asio::awaitable<void> {
    hv::base::BasicTlsStream<hv::fuzzing::PeerSocket> stream(std::move(socket), server_config().context());
    boost::system::error_code ec;
    co_await stream.handshake(ec);
    char buffer[4096];
    while (!ec) (void)co_await stream.read_some(asio::buffer(buffer), ec);
  });
  return 0;
}
