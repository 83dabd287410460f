// Events through the headless and the browser host to two windows that read as fast as they can: a worker
// thread, as the program's runtime threads do, emits Base64 events of 20 KiB and 200 KiB (the Base64 text's
// size) through the host's `emit`, and each window (the main window and the drop zone, both listening) reads
// them off its connection. A round is 40 MB of events, within the browser host's bound however little the
// windows have read. Figures: events/s and MB/s (of Base64 text) each window takes, from the first emit
// until both have read the last, medians over the rounds; and the process's peak resident memory.
//
//   host_event_bench [rounds=5]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "event_payload.h"
#include "host/browser_host.h"
#include "host/headless_host.h"
#include "platform_linux/linux_private_files.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

class Hooks final : public hv::platform::ShellHooks {
 public:
  std::expected<void, std::string> setup() override { return {}; }
  bool invoke(hv::platform::Invocation, std::shared_ptr<hv::platform::InvokeReply>) override { return false; }
  void tray_menu_item(std::string_view) override {}
  bool close_requested(std::string_view) override { return true; }
  void files_dropped(std::string_view, const std::vector<std::string>&) override {}
  bool exit_requested() override { return quitting; }
  std::atomic<bool> quitting{false};
};

using hv::bench::base64_payload;

// One window's connection: reads `count` event messages (of the bench's event) and answers when it did.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads until `count` events of the bench's name have come; the time the last one was read.
  virtual Clock::time_point read_events(long count) = 0;
};

bool is_bench_event(std::string_view text) {
  return text.starts_with(R"({"event":"bench")");
}

class SocketReader final : public Reader {
 public:
  // Returns once the host has named the window: its lines are served in order, so the answer to the request
  // after the window's line tells.
  SocketReader(const std::filesystem::path& path, std::string_view label) : socket_(io_) {
    socket_.connect(asio::local::stream_protocol::endpoint(path.native()));
    asio::write(socket_, asio::buffer(std::string(R"({"window":")") + std::string(label) + "\"}\n" +
                                      R"({"id":1,"cmd":"named","args":{}})" + "\n"));
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
      const std::size_t n = socket_.read_some(asio::buffer(in_));
      answer.append(in_.data(), n);
    }
  }
  // Only the bench's events come meanwhile: their lines are counted as they are read, in large reads.
  Clock::time_point read_events(long count) override {
    long seen = 0;
    while (seen < count) {
      const std::size_t n = socket_.read_some(asio::buffer(in_));
      seen += std::count(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n), '\n');
    }
    return Clock::now();
  }

 private:
  asio::io_context io_;
  asio::local::stream_protocol::socket socket_;
  std::vector<char> in_ = std::vector<char>(1 << 20);
};

class WebSocketReader final : public Reader {
 public:
  WebSocketReader(std::uint16_t port, const std::string& token, std::string_view label) : ws_(io_) {
    ws_.next_layer().connect({asio::ip::address_v4::loopback(), port});
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
    ws_.read_message_max(0);
    ws_.handshake("127.0.0.1:" + std::to_string(port),
                  "/ipc?window=" + std::string(label) + "&token=" + token);
    ws_.text(true);
    ws_.write(asio::buffer(std::string(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"bench"}})")));
    beast::flat_buffer answer;
    ws_.read(answer);
  }
  Clock::time_point read_events(long count) override {
    long seen = 0;
    while (seen < count) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      const auto data = buffer.cdata();
      if (is_bench_event(std::string_view(static_cast<const char*>(data.data()), data.size()))) ++seen;
    }
    return Clock::now();
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Rounds of `count` events of each size through `shell` to the two readers.
void run_sizes(const char* name, hv::platform::DesktopShell& shell,
               std::vector<std::unique_ptr<Reader>>& readers, int rounds) {
  struct Size {
    std::size_t chars;
    long count;
  };
  for (const Size size : {Size{20 * 1024, 2000}, Size{200 * 1024, 200}}) {
    const std::string payload = base64_payload(size.chars);
    std::vector<double> rates;
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::future<Clock::time_point>> done;
      for (auto& reader : readers) {
        done.push_back(
            std::async(std::launch::async, [&reader, &size] { return reader->read_events(size.count); }));
      }
      const auto start = Clock::now();
      std::thread([&] {
        for (long i = 0; i < size.count; ++i) shell.emit("bench", payload);
      }).join();
      Clock::time_point last = start;
      for (auto& d : done) last = std::max(last, d.get());
      rates.push_back(static_cast<double>(size.count) / std::chrono::duration<double>(last - start).count());
    }
    const double rate = median(rates);
    std::printf(
        "%s host, %3zu KiB events to 2 windows (%ld per round, %d rounds): %.0f events/s, %.1f MB/s per "
        "window\n",
        name, size.chars / 1024, size.count, rounds, rate, rate * static_cast<double>(size.chars) / 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("host_event_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);

  {
    hv::host::HeadlessHostSettings settings;
    settings.socket_path = folder / "host.sock";
    settings.loop.quit_on_signals = false;
    auto host = hv::host::HeadlessHost::create(settings);
    if (!host) {
      std::fprintf(stderr, "%s\n", host.error().c_str());
      return 1;
    }
    Hooks hooks;
    auto loop = std::async(std::launch::async, [&] { return (*host)->run(hooks); });
    std::vector<std::unique_ptr<Reader>> readers;
    readers.push_back(std::make_unique<SocketReader>(settings.socket_path, "main"));
    readers.push_back(std::make_unique<SocketReader>(settings.socket_path, "dropzone"));
    run_sizes("headless", **host, readers, rounds);
    hooks.quitting = true;
    (*host)->exit(0);
    readers.clear();
    loop.get();
  }
  {
    hv::host::BrowserHostSettings settings;
    settings.address_file = folder / "address";
    settings.files = std::make_shared<hv::platform::LinuxPrivateFiles>();
    settings.loop.quit_on_signals = false;
    hv::host::BrowserPage page{
        .keys = {},
        .file = [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
        .policy = [](std::string_view, std::string_view) { return std::string(); },
        .refusal = [](std::string_view, std::string_view) { return std::optional<std::string>(); },
    };
    auto host = hv::host::BrowserHost::create(std::move(settings), std::move(page));
    if (!host) {
      std::fprintf(stderr, "%s\n", host.error().c_str());
      return 1;
    }
    std::ifstream in(folder / "address");
    std::string address((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    if (!std::regex_search(address, m, std::regex("token=([0-9a-f]+)"))) return 1;
    Hooks hooks;
    auto loop = std::async(std::launch::async, [&] { return (*host)->run(hooks); });
    std::vector<std::unique_ptr<Reader>> readers;
    readers.push_back(std::make_unique<WebSocketReader>((*host)->port(), m[1].str(), "main"));
    readers.push_back(std::make_unique<WebSocketReader>((*host)->port(), m[1].str(), "dropzone"));
    run_sizes("browser", **host, readers, rounds);
    hooks.quitting = true;
    (*host)->exit(0);
    loop.get();
  }
  std::printf("peak resident memory %ld MiB\n", peak_rss_kib() / 1024);
  std::filesystem::remove_all(folder);
  return 0;
}
