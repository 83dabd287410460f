#pragma once

// Uploads, downloads and offers without a server: a state in a temporary folder, the blocking pool, the
// doubles, and connections that are an in-memory socket pair. The PC's side runs on a single-threaded
// context of its own; the test thread plays the phone with blocking calls on the other end.

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/tls_identity.h"
#include "clipboard/clipboard_access.h"
#include "platform_linux/linux_private_files.h"
#include "state/app_state.h"
#include "state/outbox.h"
#include "support/data_frame_streams.h"
#include "support/failing_disk.h"
#include "support/fake_shell.h"
#include "support/recording_clipboard.h"
#include "support/temp_folder.h"
#include "transfer/data_connection.h"
#include "transfer/transfer_services.h"

namespace hv::testing {

namespace asio = boost::asio;
using LocalSocket = asio::local::stream_protocol::socket;

// The PC's end of an in-memory connection, timed like the real one.
class LocalConnection final : public transfer::DataConnection {
 public:
  explicit LocalConnection(LocalSocket socket) : socket_(std::move(socket)) {}

  asio::any_io_executor executor() override { return socket_.get_executor(); }

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::byte> into,
                                                                     transfer::Duration limit) override {
    auto got = co_await transfer::detail::run_with_deadline(
        socket_.async_read_some(asio::buffer(into.data(), into.size()), asio::deferred), limit);
    if (got.timed_out) co_return std::unexpected(std::string(transfer::kDeadlineElapsed));
    if (got.ec == asio::error::eof) co_return 0;
    if (got.ec) co_return std::unexpected(got.ec.message());
    co_return got.bytes;
  }

  asio::awaitable<std::expected<void, std::string>> write_all(std::span<const std::byte> bytes,
                                                              transfer::Duration limit) override {
    auto done = co_await transfer::detail::run_with_deadline(
        asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), asio::deferred), limit);
    if (done.timed_out) co_return std::unexpected(std::string(transfer::kDeadlineElapsed));
    if (done.ec) co_return std::unexpected(done.ec.message());
    co_return std::expected<void, std::string>{};
  }

  // A local socket acknowledges nothing: what was written sits in the phone's buffer, so an end in order
  // counts every byte as taken, and a phone that goes away with bytes unread resets the connection.
  asio::awaitable<transfer::PhoneEnding> finish(transfer::Duration limit) override {
    using transfer::Ending;
    boost::system::error_code ec;
    socket_.shutdown(LocalSocket::shutdown_send, ec);
    if (ec) co_return transfer::PhoneEnding{Ending::failure, false, ec.message()};
    std::array<char, 4096> dropped;
    for (;;) {
      auto got = co_await transfer::detail::run_with_deadline(
          socket_.async_read_some(asio::buffer(dropped), asio::deferred), limit);
      if (got.timed_out)
        co_return transfer::PhoneEnding{Ending::time_out, false, std::string(transfer::kDeadlineElapsed)};
      if (got.ec == asio::error::eof) co_return transfer::PhoneEnding{Ending::fin, true, {}};
      if (got.ec == asio::error::connection_reset)
        co_return transfer::PhoneEnding{Ending::reset, false, got.ec.message()};
      if (got.ec) co_return transfer::PhoneEnding{Ending::failure, false, got.ec.message()};
    }
  }

  LocalSocket& socket() { return socket_; }

 private:
  LocalSocket socket_;
};

// The phone's end: blocking calls, each waiting at most 20 seconds.
class PhoneEnd {
 public:
  explicit PhoneEnd(LocalSocket socket) : socket_(std::move(socket)) {
    timeval limit{20, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }

  // The body of the next frame; empty when the connection ended first.
  std::string read_frame() {
    std::array<unsigned char, 4> header{};
    boost::system::error_code ec;
    asio::read(socket_, asio::buffer(header), ec);
    if (ec) return {};
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | header[3];
    std::string body(length, '\0');
    asio::read(socket_, asio::buffer(body), ec);
    if (ec) return {};
    return body;
  }

  // Exactly `n` raw bytes; fewer when the connection ended first.
  std::string read_raw(std::size_t n) {
    std::string bytes(n, '\0');
    boost::system::error_code ec;
    const std::size_t got = asio::read(socket_, asio::buffer(bytes), ec);
    bytes.resize(got);
    return bytes;
  }

  // True when the PC has closed its end (or nothing more comes within the time limit).
  bool ended() {
    char byte;
    boost::system::error_code ec;
    const std::size_t got = socket_.read_some(asio::buffer(&byte, 1), ec);
    return got == 0;
  }

  void send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
  }

  void send_frame(std::string_view json) {
    const std::uint32_t n = static_cast<std::uint32_t>(json.size());
    const char header[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                            static_cast<char>(n)};
    send(std::string_view(header, 4));
    send(json);
  }

  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(LocalSocket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Goes away at once, as a phone that drops the link does: what it had not read resets the connection.
  void drop() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  LocalSocket socket_;
};

// One connection: the PC's task on a thread of its own, the phone's end for the test.
class Link {
 public:
  Link() : pc_socket_(io_), phone_socket_(io_) { asio::local::connect_pair(pc_socket_, phone_socket_); }
  ~Link() {
    if (thread_.joinable()) thread_.join();
  }

  // Starts `task(connection)` on the PC's side; the phone's end is handed out once.
  template <class Task>
  PhoneEnd start(Task task) {
    pc_ = std::make_unique<LocalConnection>(std::move(pc_socket_));
    result_ = asio::co_spawn(io_, task(*pc_), asio::use_future);
    thread_ = std::thread([this] {
      io_.run();
      pc_.reset();  // the phone then sees the connection end
    });
    return PhoneEnd(std::move(phone_socket_));
  }

  // The PC task's outcome, once it has ended.
  std::expected<void, std::string> result() {
    auto value = result_.get();
    thread_.join();
    return value;
  }

 private:
  asio::io_context io_;
  LocalSocket pc_socket_;
  LocalSocket phone_socket_;
  std::unique_ptr<LocalConnection> pc_;
  std::future<std::expected<void, std::string>> result_;
  std::thread thread_;
};

struct RecordedToast {
  std::string title;
  std::string body;
};

// A state with a receive folder, the blocking pool and the copies' pool, claims and doubles; services with
// short limits.
class TransferFixture {
 public:
  TransferFixture() {
    static const auto identity = base::generate_tls_identity("127.0.0.1", "pc");
    receive_dir = folder.path() / "Received";
    state::StateInner inner;
    inner.data_dir = folder.path();
    inner.device_id = "pc-device-id";
    inner.device_name = "PC";
    inner.receive_dir = receive_dir.string();
    inner.app_handle = shell;
    state =
        state::make_app_state(std::move(inner), *identity, std::make_shared<platform::LinuxPrivateFiles>(),
                              true, std::make_shared<state::ProcessFlags>());
    services.state = state;
    services.blocking = &blocking;
    services.copies = &copies;
    services.claims = &claims;
    services.files = &disk;
    services.clipboard = &clipboard_access;
    services.show_toast = [this](std::string_view title, std::string_view body) {
      std::lock_guard lock(mutex);
      toasts.push_back({std::string(title), std::string(body)});
    };
    // Reached only when something is wrong; a test of a time-out sets its own short limit.
    services.limits.frames = {std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(10)};
    services.limits.raw_io = std::chrono::seconds(10);
  }
  ~TransferFixture() {
    blocking.join();
    copies.join();
  }

  std::vector<RecordedToast> recorded_toasts() {
    std::lock_guard lock(mutex);
    return toasts;
  }

  // The row with the file id (and the direction, when one is given); a default row when there is none.
  records::FileTransfer row(const std::string& file_id, std::string_view direction = {}) {
    auto inner = state.inner->read();
    for (const auto& r : inner->file_transfers)
      if (r.file_id == file_id && (direction.empty() || r.direction == direction)) return r;
    return {};
  }

  // Adds a connected phone and gives the receiving side of its queue.
  state::OutboxReceiver connect_phone(const std::string& device_id = "phone-1") {
    auto [sender, receiver] = state::make_outbox();
    records::ConnectedDevice device;
    device.device_id = device_id;
    device.device_name = "Phone";
    state.inner->write()->devices.insert_or_assign(device_id,
                                                   state::DeviceEntry{"conn-" + device_id, device, sender});
    return std::move(receiver);
  }

  FailingDisk disk;  // outlives the pool's jobs
  TempFolder folder;
  std::filesystem::path receive_dir;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  state::AppState state;
  asio::thread_pool blocking{4};
  asio::thread_pool copies{2};
  transfer::UploadClaims claims;
  RecordingClipboard clipboard;
  clipboard::ClipboardAccess clipboard_access{clipboard};
  std::mutex mutex;
  std::vector<RecordedToast> toasts;
  transfer::TransferServices services;
};

}  // namespace hv::testing
