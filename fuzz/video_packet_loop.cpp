// Input: the bytes a phone sends on the video channel after its accepted handshake, read by the packet
// loop of a session. The first byte picks how many bytes each read brings (from 1 up), so headers and
// payloads split anywhere; the second, whether the session's codec is "jpeg". Packets are read until the
// first error; nothing may crash, and a superseded session must never write the state.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../tests/support/test_stream.h"
#include "state/app_state.h"
#include "video/packet_loop.h"

namespace {

namespace asio = boost::asio;

struct NoLimits {
  void arm_read() {}
  void disarm_read() {}
  bool read_expired() const { return false; }
  bool stopped() const { return false; }
};

// A shell that checks what it is given: JSON objects for the main window only.
class CheckingShell final : public hv::state::Shell {
 public:
  void emit(std::string_view, std::string) override {}
  void emit_to(std::string_view window, std::string_view, std::string_view payload) override {
    if (window != "main" || payload.empty() || payload.front() != '{' || payload.back() != '}') std::abort();
  }
  void set_tray_tooltip(std::string_view, std::string_view) override {}
  void show_main_window() override {}
  void toggle_dropzone(bool) override {}
  void show_dropzone_near_edge(const hv::state::DropzoneAnchor&) override {}
  void hide_auto_shown_dropzone() override {}
};

hv::state::AppState& shared_state() {
  static hv::state::AppState state = [] {
    hv::state::StateInner inner;
    inner.app_handle = std::make_shared<CheckingShell>();
    return hv::state::make_app_state(std::move(inner), {}, nullptr, false,
                                     std::make_shared<hv::state::ProcessFlags>());
  }();
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  asio::io_context io;
  hv::protocol::testing::TestStream stream(io.get_executor());
  stream.set_max_read(data[0] == 0 ? 65536 : data[0]);
  stream.feed(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  hv::video::VideoSessions sessions;
  hv::video::VideoSession session(
      shared_state(), sessions,
      hv::protocol::VideoHandshake{std::nullopt, data[1] & 1 ? "jpeg" : "h264", 1, 1});
  session.start(hv::video::StopSender());
  NoLimits watch;
  asio::co_spawn(
      io,
      [](hv::protocol::testing::TestStream& stream, NoLimits& watch,
         hv::video::VideoSession& session) -> asio::awaitable<void> {
        auto result = co_await hv::video::run_packet_loop(stream, watch, session);
        if (result) std::abort();  // only a stop ends the loop without an error
        session.end(result);
      }(stream, watch, session),
      asio::detached);
  io.run();
  return 0;
}
