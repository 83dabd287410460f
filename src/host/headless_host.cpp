#include "host/headless_host.h"

#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "base/close_on_exec.h"
#include "host/host_lines.h"
#include "host/host_loop.h"
#include "host/page_session.h"
#include "host/posted_reply.h"

namespace hv::host {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

namespace {

class Connection;

// The most a window keeps of a finished write's buffer for the next one.
constexpr std::size_t kKeptWriteBuffer = 256 * 1024;

// Only a socket: a file of another kind at the path is no socket of ours.
void remove_socket_file(const std::filesystem::path& path) {
  std::error_code removed;
  if (std::filesystem::is_socket(std::filesystem::symlink_status(path, removed))) {
    std::filesystem::remove(path, removed);
  }
}

}  // namespace

struct HeadlessHost::Impl {
  explicit Impl(HeadlessHostSettings s) : settings(std::move(s)) {
    // Every window takes every event, and the shell's own operations are the program's to answer.
    loop.rules.shell_operations = false;
    loop.rules.max_unread_bytes = settings.max_pending_bytes;
    loop.settings = settings.loop;
  }

  void accept();
  void closed(const std::shared_ptr<Connection>& connection);
  void claim_window(const std::shared_ptr<Connection>& connection, const std::string& label);
  void show_main();

  HostLoop loop;
  HeadlessHostSettings settings;
  Local::acceptor acceptor{loop.io};
  // Every connection, named or not yet; a named one is a window of the loop's.
  std::set<std::shared_ptr<Connection>> connections;
};

namespace {

// One client of the socket; a window once it has named one. Lives on the host's thread only.
class Connection final : public PageSession, public std::enable_shared_from_this<Connection> {
 public:
  Connection(HeadlessHost::Impl& host, Local::socket socket)
      : PageSession(host.loop.rules, std::string()), host_(host), socket_(std::move(socket)) {}

  void start() { read(); }

  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(Local::socket::shutdown_both, ignored);
    socket_.close(ignored);
    host_.closed(shared_from_this());
  }

 private:
  void read() {
    auto self = shared_from_this();
    asio::async_read_until(socket_, asio::dynamic_buffer(in_, host_.settings.max_line_bytes), '\n',
                           [self](const boost::system::error_code& ec, std::size_t) {
                             if (self->closed_) return;
                             if (ec) {
                               if (ec == asio::error::not_found) {
                                 host_logger()->warn("a host line is too long; closing the connection");
                               }
                               self->close();
                               return;
                             }
                             self->handle_lines();
                             if (!self->closed_) self->read();
                           });
  }

  // Every whole line read so far, in order; what is left is the start of the next line. What they produce
  // on this thread (answers of commands that ran at once, events) goes out together once they are served.
  void handle_lines() {
    std::size_t begin = 0;
    hold_output();
    for (std::size_t nl; !closed_ && (nl = in_.find('\n', begin)) != std::string::npos; begin = nl + 1) {
      handle(std::string_view(in_).substr(begin, nl - begin));
    }
    if (closed_) return;
    in_.erase(0, begin);
    release_output();
  }

  // A batch is taken once the write that carries its lines has ended.
  void write(std::vector<WindowOutbox::Text> batch) override {
    for (const WindowOutbox::Text& line : batch) {
      in_flight_.append(*line);
      in_flight_.push_back('\n');
    }
    asio::async_write(socket_, asio::buffer(in_flight_),
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        if (self->closed_) return;
                        if (ec) {
                          self->close();
                          return;
                        }
                        self->in_flight_.clear();
                        // A burst's buffer is kept for the next one, a large one (a big event) is not.
                        if (self->in_flight_.capacity() > kKeptWriteBuffer)
                          std::string().swap(self->in_flight_);
                        self->taken();
                      });
  }

  void not_reading() override {
    host_logger()->warn("window {} does not read its output; closing it", label().empty() ? "?" : label());
    close();
  }

  void handle(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) return;
    ClientLine line = parse_client_line(text);
    std::visit([this](auto& l) { on_line(l); }, line);
  }

  void on_line(WindowLine& line) {
    if (!label().empty()) {
      host_logger()->warn("window {} named a window again; line ignored", label());
      return;
    }
    host_.claim_window(shared_from_this(), line.label);
  }

  void on_line(RequestLine& line) {
    if (label().empty()) {
      send(answer_err_line(line.id, "a window line must come first"));
      return;
    }
    request(line);
  }

  void on_line(HostLine& line) {
    platform::ShellHooks& hooks = *host_.loop.rules.hooks;
    switch (line.action) {
      case HostLine::Action::ShowMain:
        host_.show_main();
        return;
      case HostLine::Action::Tray:
        host_logger()->debug("tray menu item `{}` chosen", line.item);
        hooks.tray_menu_item(line.item);
        return;
      case HostLine::Action::Close:
        if (label().empty()) break;
        host_logger()->debug("close requested for window {}", label());
        if (hooks.close_requested(label())) {
          host_logger()->debug("window {} destroyed", label());
          release_output();  // what came before the close still goes out, as far as the socket takes it now
          close();
        }
        return;
      case HostLine::Action::Drop:
        if (label().empty()) break;
        host_logger()->debug("{} path(s) dropped on window {}", line.paths.size(), label());
        hooks.files_dropped(label(), line.paths);
        return;
    }
    host_logger()->warn("a window line must come first; host line ignored");
  }

  void on_line(BadLine& line) {
    host_logger()->warn("unreadable host line: {}", line.reason);
    if (line.id) send(answer_err_line(*line.id, line.reason));
  }

  std::shared_ptr<platform::InvokeReply> reply(std::uint64_t id) override {
    return std::make_shared<PostedReply<Connection>>(host_.loop.io, weak_from_this(), id);
  }

  // Not called: the program answers these here.
  void window_operation(std::string_view) override {}

  HeadlessHost::Impl& host_;
  Local::socket socket_;
  std::string in_;
  std::string in_flight_;  // the lines of the write under way
  bool closed_ = false;
};

}  // namespace

void HeadlessHost::Impl::accept() {
  const auto taken = [this](const boost::system::error_code& ec, Local::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec && loop.admits(connections.size())) {
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      connections.insert(connection);
      connection->start();
    }
    accept();
  };
  base::async_accept(acceptor, loop.io.get_executor(), taken);
}

void HeadlessHost::Impl::claim_window(const std::shared_ptr<Connection>& connection,
                                      const std::string& label) {
  if (loop.open(label)) {
    host_logger()->warn("window {} is already open; the new connection is closed", label);
    connection->close();
    return;
  }
  connection->set_label(label);
  loop.opened(connection);
}

void HeadlessHost::Impl::closed(const std::shared_ptr<Connection>& connection) {
  connections.erase(connection);
  loop.closed(connection);
}

// A second copy's request: an existing main window comes forward; a missing one is not rebuilt.
void HeadlessHost::Impl::show_main() {
  if (!loop.records.exists("main")) {
    host_logger()->debug("show main window: no window main");
    return;
  }
  (void)loop.records.show("main");
  (void)loop.records.unminimize("main");
  (void)loop.records.focus("main");
}

HeadlessHost::HeadlessHost(std::unique_ptr<Impl> impl)
    : WindowlessShell(impl->loop), impl_(std::move(impl)) {}
HeadlessHost::~HeadlessHost() = default;

std::expected<std::unique_ptr<HeadlessHost>, std::string> HeadlessHost::create(
    HeadlessHostSettings settings) {
  auto impl = std::make_unique<Impl>(std::move(settings));
  const std::filesystem::path& path = impl->settings.socket_path;
  boost::system::error_code ec;
  // Only one copy runs (it holds the instance lock), so a socket file left here belongs to a dead one.
  remove_socket_file(path);
  Local::acceptor& acceptor = impl->acceptor;
  if (base::open_socket(acceptor, Local(), ec); ec)
    return std::unexpected("cannot open the host socket: " + ec.message());
  if (acceptor.bind(Local::endpoint(path.native()), ec); ec) {
    return std::unexpected(fmt::format("cannot bind the host socket {}: {}", path.native(), ec.message()));
  }
  // Owner-only before anyone can connect: connections are refused until listen().
  std::error_code restricted;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, restricted);
  if (restricted) {
    return std::unexpected(fmt::format("cannot restrict the host socket {}", path.native()));
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected("cannot listen on the host socket: " + ec.message());
  }
  return std::unique_ptr<HeadlessHost>(new HeadlessHost(std::move(impl)));
}

void HeadlessHost::serve() {
  impl_->accept();
}

void HeadlessHost::served() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  remove_socket_file(impl_->settings.socket_path);
}

}  // namespace hv::host
