// How downloads end, counted: the real data server serves one offered file again and again to a phone whose
// TLS layer reads one record at a time (OpenSSL's default, as Android's sockets read) and that ends each
// download one chosen way. Prints how many rows ended completed and how many failed.
//
//   download_ending_bench --dir DIR [--bytes N] [--rounds N] [--ending android|orderly|reset]
//                         [--bind ADDRESS] [--phone-netns FD]
//
// android: the phone reads the whole file, sends its close notification and closes (the PC's own close
// notification is then unread, so its system resets the link). orderly: it reads on to the PC's end and
// closes. reset: it reads 6 of 8 MiB (three quarters of --bytes) and resets the link.
// --bind is the address the server listens on and the phone connects to (default 127.0.0.1). With
// --phone-netns the phone's sockets are made in the network namespace open on that descriptor: a path
// between two private namespaces (the shared lossy_path.py) runs with the server here and the phone there.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "data_server_rig.h"
#include "options.h"
#include "state/state_inner.h"
#include "transfer/data_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "bench-token";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "download_ending_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Options {
  fs::path dir;
  std::uint64_t bytes = 8'388'608;
  int rounds = 100;
  std::string ending = "android";
  std::string bind = "127.0.0.1";
  int phone_netns = -1;
};

// The phone: a blocking OpenSSL client without read-ahead.
class Phone {
 public:
  Phone(const Options& o, std::uint16_t port) {
    static SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) die("socket");
    timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, o.bind.c_str(), &addr.sin_addr) != 1) die("bad --bind");
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) die("TLS handshake");
  }
  ~Phone() {
    SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }

  void write_frame(const std::string& body) {
    const std::uint32_t n = htonl(static_cast<std::uint32_t>(body.size()));
    std::string frame(reinterpret_cast<const char*>(&n), 4);
    frame += body;
    if (SSL_write(ssl_, frame.data(), static_cast<int>(frame.size())) <= 0) die("TLS write");
  }
  bool read_exact(char* into, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      const int r = SSL_read(ssl_, into + got, static_cast<int>(n - got));
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  std::string read_frame() {
    std::uint32_t n = 0;
    if (!read_exact(reinterpret_cast<char*>(&n), 4)) return {};
    std::string body(ntohl(n), '\0');
    if (!read_exact(body.data(), body.size())) return {};
    return body;
  }
  void read_to_end() {
    char byte = 0;
    while (SSL_read(ssl_, &byte, 1) > 0) {
    }
  }
  void close_notify() { (void)SSL_shutdown(ssl_); }
  void reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

// One download of `id`, ended the chosen way. False when the phone could not read what it meant to.
bool run_phone(const Options& o, std::uint16_t port, const std::string& id) {
  Phone phone(o, port);
  phone.write_frame(std::string("{\"op\":\"download\",\"authToken\":\"") + kToken +
                    "\",\"transferId\":\"\",\"fileId\":\"" + id + "\",\"offset\":0}");
  const std::string reply = phone.read_frame();
  if (reply.find("\"ok\":true") == std::string::npos) {
    std::fprintf(stderr, "download_ending_bench: refused: %s\n", reply.c_str());
    return false;
  }
  const std::uint64_t wanted = o.ending == "reset" ? o.bytes / 4 * 3 : o.bytes;
  std::vector<char> buffer(262'144);
  for (std::uint64_t got = 0; got < wanted;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), wanted - got));
    if (!phone.read_exact(buffer.data(), n)) return false;
    got += n;
  }
  // The closing reply of an offer without a hash.
  if (o.ending != "reset" && reply.find("\"sha256\":\"\"") != std::string::npos && phone.read_frame().empty())
    return false;
  if (o.ending == "reset") {
    phone.reset();
  } else if (o.ending == "orderly") {
    phone.read_to_end();
    phone.close_notify();
  } else {
    phone.close_notify();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Options o;
  hv::bench::read_options(argc, argv,
                          {{"--dir", [&](const std::string& v) { o.dir = v; }},
                           {"--bytes", [&](const std::string& v) { o.bytes = std::stoull(v); }},
                           {"--rounds", [&](const std::string& v) { o.rounds = std::stoi(v); }},
                           {"--ending", [&](const std::string& v) { o.ending = v; }},
                           {"--bind", [&](const std::string& v) { o.bind = v; }},
                           {"--phone-netns", [&](const std::string& v) { o.phone_netns = std::stoi(v); }}},
                          die);
  if (o.dir.empty()) die("--dir is required");
  if (o.ending != "android" && o.ending != "orderly" && o.ending != "reset") die("unknown --ending");
  spdlog::set_level(spdlog::level::err);
  fs::create_directories(o.dir);

  hv::transfer::DataServerSettings settings;
  settings.bind_host = o.bind;
  hv::bench::DataServerRig server({.data_dir = o.dir,
                                   .receive_dir = o.dir / "received",
                                   .token = kToken,
                                   .io_threads = 2,
                                   .blocking_threads = 2,
                                   .settings = settings},
                                  die);
  auto& state = server.state;
  const std::uint16_t port = server.port;

  const fs::path source = o.dir / "source.bin";
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    std::string piece(65'536, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 131 + i / 251);
    for (std::uint64_t done = 0; done < o.bytes; done += piece.size())
      out.write(piece.data(),
                static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), o.bytes - done)));
  }

  int completed = 0;
  int failed = 0;
  int phone_faults = 0;
  std::vector<double> waits;
  for (int round = 0; round < o.rounds; ++round) {
    const std::string id = "f" + std::to_string(round);
    {
      hv::records::FileTransfer row;
      row.file_id = id;
      row.direction = "send";
      row.status = hv::records::TransferStatus::pending;
      auto w = state.inner->write();
      w->pending_offers[id] = server.offer_of(source, o.bytes);
      w->file_transfers.insert(w->file_transfers.begin(), row);
    }
    bool read_ok = false;
    // The phone's thread joins the phone's namespace, so its sockets live there.
    std::thread phone([&] {
      if (o.phone_netns >= 0 && ::setns(o.phone_netns, CLONE_NEWNET) != 0) die("setns");
      read_ok = run_phone(o, port, id);
    });
    phone.join();
    if (!read_ok) {
      ++phone_faults;
      continue;
    }
    const auto closed = Clock::now();
    hv::records::TransferStatus status = hv::records::TransferStatus::pending;
    while (Clock::now() - closed < std::chrono::seconds(120)) {
      {
        auto r = state.inner->read();
        for (const auto& row : r->file_transfers)
          if (row.file_id == id) status = row.status;
      }
      if (status == hv::records::TransferStatus::completed || status == hv::records::TransferStatus::failed)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - closed).count());
    if (status == hv::records::TransferStatus::completed) ++completed;
    if (status == hv::records::TransferStatus::failed) ++failed;
  }
  std::sort(waits.begin(), waits.end());
  std::printf(
      "ending %s, %d rounds of %llu bytes on %s: completed %d, failed %d, other %d, phone faults %d; "
      "row decided %.1f ms (median) / %.1f ms (max) after the phone's close\n",
      o.ending.c_str(), o.rounds, static_cast<unsigned long long>(o.bytes), o.bind.c_str(), completed, failed,
      o.rounds - completed - failed, phone_faults, waits[waits.size() / 2], waits.back());
  server.stop();
  std::fflush(stdout);
  std::_Exit(0);
}
