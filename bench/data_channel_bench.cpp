// Data-channel throughput on loopback, against the real data server: uploads and downloads of one large
// file, each run alternating with the matching run of the TLS baseline program (one thread, blocking
// OpenSSL) and, for the upload, with scp to a local sshd, so that every figure is a ratio measured side by
// side. Prints one line per run and a median table at the end.
//
//   data_channel_bench --dir DIR [--bytes N] [--rounds N] [--io-threads N] [--blocking-threads N]
//                      [--baseline PATH --cert FILE --key FILE] [--scp-port P --scp-key FILE]
//                      [--only TEXT]
//
// DIR must have room for about three times --bytes (default 2 GiB). Without --baseline or --scp-port the
// matching comparison is left out. --only keeps the runs whose group (upload, download, many, folder) or
// figure holds TEXT. The phone here is a lean blocking OpenSSL client like the baseline's, so the phone side
// is not what is measured.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "data_server_rig.h"
#include "options.h"
#include "platform_linux/linux_files.h"
#include "state/app_state.h"
#include "tls_client.h"
#include "transfer/data_server.h"
#include "transfer/file_hash.h"
#include "transfer/outgoing.h"
#include "transfer/partial_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 262'144;
constexpr std::size_t kSmallFiles = 1'000;
constexpr std::size_t kSmallFileBytes = 4'096;
const char* kToken = "bench-token";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "data_channel_bench: %s\n", what.c_str());
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

struct Options {
  fs::path dir;
  std::uint64_t bytes = 2ull << 30;
  int rounds = 3;
  unsigned io_threads = 0;
  unsigned blocking_threads = 4;
  std::string baseline, cert, key;
  int scp_port = 0;
  std::string scp_key;
  std::string only;
};

// ---- the phone: a blocking TLS client ----

class PhoneLink : public hv::bench::TlsClient {
 public:
  explicit PhoneLink(std::uint16_t port) : TlsClient(port, [](const char* what) { die(what); }) {}

  using TlsClient::write_all;
  void write_all(const char* data, std::size_t size) { write_all(std::string_view(data, size)); }
  void send_frame(const std::string& json) {
    const std::uint32_t n = htonl(static_cast<std::uint32_t>(json.size()));
    std::string frame(reinterpret_cast<const char*>(&n), 4);
    frame += json;
    write_all(frame.data(), frame.size());
  }
  // Reads on to the PC's end of the stream, as a phone that has the whole file does before it ends its own.
  void read_to_end() {
    char byte = 0;
    while (SSL_read(ssl(), &byte, 1) > 0) {
    }
  }
  std::string read_frame() {
    std::uint32_t n = 0;
    read_exact(reinterpret_cast<char*>(&n), 4);
    std::string body(ntohl(n), '\0');
    read_exact(body.data(), body.size());
    return body;
  }
};

std::uint64_t number_in(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return 0;
  return std::strtoull(json.c_str() + at + key.size() + 3, nullptr, 10);
}

// The content a bench upload sends: one random piece, repeated.
struct Payload {
  std::vector<char> piece = std::vector<char>(kPiece);
  std::uint64_t bytes = 0;
  std::string sha256;

  explicit Payload(std::uint64_t n) : bytes(n) {
    std::uint32_t x = 2463534242u;
    for (char& c : piece) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    hv::base::Sha256 hash;
    for (std::uint64_t sent = 0; sent < n; sent += kPiece)
      hash.update(std::string_view(piece.data(), std::min<std::uint64_t>(kPiece, n - sent)));
    sha256 = hash.finish_hex();
  }
  void write_file(const fs::path& path, std::uint64_t n) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t done = 0; done < n; done += kPiece)
      out.write(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(kPiece, n - done)));
  }
};

std::string upload_json(const std::string& file_id, const std::string& name, std::uint64_t size,
                        const std::string& sha256) {
  return "{\"op\":\"upload\",\"authToken\":\"" + std::string(kToken) +
         "\",\"transferId\":\"bench\",\"fileId\":\"" + file_id + "\",\"fileName\":\"" + name +
         "\",\"relativePath\":\"" + name + "\",\"size\":" + std::to_string(size) + ",\"sha256\":\"" + sha256 +
         "\"}";
}

// One upload from `from` to the end; gives the seconds from connecting to the closing reply.
double upload(std::uint16_t port, const Payload& payload, const std::string& name, bool trailer,
              std::uint64_t expect_resume = 0) {
  const auto start = Clock::now();
  PhoneLink phone(port);
  phone.send_frame(upload_json(name, name, payload.bytes, trailer ? "" : payload.sha256));
  const std::string reply = phone.read_frame();
  if (reply.find("\"ok\":true") == std::string::npos) die("upload refused: " + reply);
  const std::uint64_t resume = number_in(reply, "resumeOffset");
  if (resume != expect_resume) die("unexpected resume offset: " + reply);
  for (std::uint64_t sent = resume; sent < payload.bytes;) {
    const std::size_t skip = static_cast<std::size_t>(sent % kPiece);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece - skip, payload.bytes - sent));
    phone.write_all(payload.piece.data() + skip, n);
    sent += n;
  }
  if (trailer) phone.send_frame("{\"sha256\":\"" + payload.sha256 + "\"}");
  const std::string closing = phone.read_frame();
  if (closing.find("\"verified\":true") == std::string::npos) die("upload failed: " + closing);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double download(std::uint16_t port, const std::string& file_id, std::uint64_t size) {
  const auto start = Clock::now();
  PhoneLink phone(port);
  phone.send_frame("{\"op\":\"download\",\"authToken\":\"" + std::string(kToken) +
                   "\",\"transferId\":\"\",\"fileId\":\"" + file_id + "\",\"offset\":0}");
  const std::string reply = phone.read_frame();
  if (reply.find("\"ok\":true") == std::string::npos) die("download refused: " + reply);
  std::vector<char> buffer(kPiece);
  for (std::uint64_t got = 0; got < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - got));
    phone.read_exact(buffer.data(), n);
    got += n;
  }
  if (reply.find("\"sha256\":\"\"") != std::string::npos) {
    const std::string closing = phone.read_frame();
    if (closing.find("\"verified\":true") == std::string::npos) die("download failed: " + closing);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  phone.read_to_end();
  return seconds;
}

void evict(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) die("open " + path.string());
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Writes back what earlier runs left dirty on the file system of `dir`, so that no timed run pays for
// another's writes (the writeback would otherwise land in whichever run comes next).
void settle(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) die("open " + dir.string());
  ::syncfs(fd);
  ::close(fd);
}

// Reads a freshly written file once from storage, untimed. The first read of new blocks can be much
// slower than any later one (a virtual disk caches below the guest), and without this the first cold run
// alone, whichever it is, would pay for it.
void prime_storage(const fs::path& path) {
  evict(path);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) die("open " + path.string());
  std::vector<char> buffer(kPiece);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

// Runs a command and gives its standard output; the time is measured by the caller.
std::string run_command(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("command failed: " + argv[0]);
  return out;
}

// The seconds the baseline program reports for its bulk run.
double baseline_seconds(const Options& o, std::vector<std::string> extra) {
  std::vector<std::string> argv{o.baseline, "bulk", "--bytes", std::to_string(o.bytes),
                                "--cert",   o.cert, "--key",   o.key};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const std::string out = run_command(argv);
  const auto colon = out.find(": ");
  if (colon == std::string::npos) die("baseline output: " + out);
  return std::strtod(out.c_str() + colon + 2, nullptr);
}

double scp_seconds(const Options& o, const fs::path& source, const fs::path& target) {
  const auto start = Clock::now();
  run_command({"scp", "-q", "-P", std::to_string(o.scp_port), "-i", o.scp_key, "-o",
               "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
               source.string(), "root@127.0.0.1:" + target.string()});
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Options o;
  hv::bench::read_options(
      argc, argv,
      {{"--dir", [&](const std::string& v) { o.dir = v; }},
       {"--bytes", [&](const std::string& v) { o.bytes = std::stoull(v); }},
       {"--rounds", [&](const std::string& v) { o.rounds = std::stoi(v); }},
       {"--io-threads", [&](const std::string& v) { o.io_threads = static_cast<unsigned>(std::stoul(v)); }},
       {"--blocking-threads",
        [&](const std::string& v) { o.blocking_threads = static_cast<unsigned>(std::stoul(v)); }},
       {"--baseline", [&](const std::string& v) { o.baseline = v; }},
       {"--cert", [&](const std::string& v) { o.cert = v; }},
       {"--key", [&](const std::string& v) { o.key = v; }},
       {"--scp-port", [&](const std::string& v) { o.scp_port = std::stoi(v); }},
       {"--scp-key", [&](const std::string& v) { o.scp_key = v; }},
       {"--only", [&](const std::string& v) { o.only = v; }}},
      die);
  if (o.dir.empty()) die("--dir is required");
  spdlog::set_level(spdlog::level::warn);
  const fs::path receive_dir = o.dir / "received";
  fs::remove_all(receive_dir);
  fs::create_directories(receive_dir);

  // The program's arrangement: connections on single-threaded contexts, file work on the blocking pool.
  hv::transfer::DataServerSettings settings;
  settings.bind_host = "127.0.0.1";
  settings.connection_limit = 64;
  hv::bench::DataServerRig server(
      {.data_dir = o.dir,
       .receive_dir = receive_dir,
       .token = kToken,
       .io_threads = o.io_threads != 0 ? o.io_threads : std::max(2u, std::thread::hardware_concurrency()),
       .blocking_threads = o.blocking_threads,
       .settings = settings},
      die);
  auto& state = server.state;
  auto& files = server.files;
  const std::uint16_t port = server.port;

  const Payload payload(o.bytes);
  const fs::path source = o.dir / "source.bin";
  payload.write_file(source, o.bytes);
  prime_storage(source);
  auto offer = [&](const std::string& id, bool with_hash) {
    hv::state::OutgoingFile file = server.offer_of(source, o.bytes);
    file.sha256 = with_hash ? payload.sha256 : std::string();
    state.inner->write()->pending_offers[id] = file;
  };
  auto clear_received = [&] {
    for (const auto& entry : fs::directory_iterator(receive_dir))
      if (entry.is_regular_file()) fs::remove(entry.path());
  };

  std::map<std::string, std::vector<double>> seconds;  // figure -> runs
  std::map<std::string, std::uint64_t> volume;         // figure -> bytes per run
  auto record = [&](const std::string& figure, double s, std::uint64_t bytes) {
    seconds[figure].push_back(s);
    volume[figure] = bytes;
    std::printf("  %-34s %8.3f s  %8.1f MB/s\n", figure.c_str(), s, static_cast<double>(bytes) / s / 1e6);
    std::fflush(stdout);
  };
  // A run is measured when --only is absent or names its group or part of its figure.
  auto wanted = [&](const std::string& group, const std::string& figure) {
    return o.only.empty() || group.find(o.only) != std::string::npos ||
           figure.find(o.only) != std::string::npos;
  };
  // Every timed run starts with nothing left dirty by the one before.
  auto timed = [&](const std::string& group, const std::string& figure, std::uint64_t bytes, auto run) {
    if (!wanted(group, figure)) return;
    settle(o.dir);
    record(figure, run(), bytes);
  };
  const fs::path sink = o.dir / "baseline.sink";
  const std::uint64_t many_bytes = std::min<std::uint64_t>(o.bytes, 128ull << 20);

  int downloads = 0;
  for (int round = 1; round <= o.rounds; ++round) {
    std::printf("round %d\n", round);
    timed("upload", "upload, hash in request", o.bytes,
          [&] { return upload(port, payload, "up.bin", false); });
    clear_received();
    if (!o.baseline.empty()) {
      timed("upload", "baseline bulk --sha --sink", o.bytes, [&] {
        return baseline_seconds(o, {"--sha", "--sink", sink.string()});
      });
      fs::remove(sink);
    }
    if (o.scp_port != 0) {
      timed("upload", "baseline scp", o.bytes, [&] { return scp_seconds(o, source, o.dir / "scp.out"); });
      fs::remove(o.dir / "scp.out");
    }
    timed("upload", "upload, hash in trailer", o.bytes,
          [&] { return upload(port, payload, "trailer.bin", true); });
    clear_received();
    if (wanted("upload", "upload, resumed from half")) {
      // A partial of half the file, as an interrupted upload leaves it; the rest is sent and the whole
      // file hashed again.
      const std::string half_name = "half.bin";
      const auto part = hv::transfer::temp_part_path(receive_dir, half_name, o.bytes, payload.sha256);
      fs::create_directories(part.parent_path());
      payload.write_file(part, o.bytes / 2 / kPiece * kPiece);
      const std::uint64_t resume = fs::file_size(part);
      timed("upload", "upload, resumed from half", o.bytes - resume,
            [&] { return upload(port, payload, half_name, false, resume); });
      clear_received();
    }
    for (bool cold : {false, true}) {
      // Each round starts the three runs at another one: what lies below the page cache (a virtual disk's
      // own cache) serves runs unevenly by their place in the row, so every figure takes each place once
      // in three rounds.
      std::vector<std::function<void()>> runs;
      for (bool with_hash : {false, true}) {
        runs.push_back([&, cold, with_hash] {
          const std::string name = std::string("download, ") + (with_hash ? "hash offered" : "no hash") +
                                   (cold ? ", cold" : ", hot");
          timed("download", name, o.bytes, [&] {
            // A fresh id each time: the server forgets a completed offer just after its last byte went.
            const std::string id = "down" + std::to_string(++downloads);
            offer(id, with_hash);
            if (cold) evict(source);
            return download(port, id, o.bytes);
          });
        });
      }
      if (!o.baseline.empty()) {
        runs.push_back([&, cold] {
          std::vector<std::string> extra{"--src", source.string()};
          if (cold) extra.push_back("--cold");
          timed("download", std::string("baseline bulk --src") + (cold ? " --cold" : ""), o.bytes,
                [&] { return baseline_seconds(o, extra); });
        });
      }
      for (std::size_t i = 0; i < runs.size(); ++i)
        runs[(i + static_cast<std::size_t>(round) - 1) % runs.size()]();
    }
    if (wanted("many", "16 uploads at once (total)")) {
      Payload small(many_bytes);
      timed("many", "16 uploads at once (total)", 16 * many_bytes, [&] {
        const auto start = Clock::now();
        std::vector<std::thread> phones;
        for (int i = 0; i < 16; ++i)
          phones.emplace_back([&, i] { upload(port, small, "many" + std::to_string(i) + ".bin", false); });
        for (auto& t : phones) t.join();
        return std::chrono::duration<double>(Clock::now() - start).count();
      });
      clear_received();
    }
    if (wanted("folder", "folder of 1,000 x 4 KB, collected") ||
        wanted("folder", "folder of 1,000 x 4 KB, downloaded")) {
      // A folder of many small files, as a phone gets a photo folder: each one collected (opened, stamped and
      // hashed), then each one downloaded on a connection of its own.
      const fs::path folder = o.dir / "small";
      if (!fs::exists(folder)) {
        fs::create_directories(folder);
        const Payload small(kSmallFileBytes);
        for (std::size_t i = 0; i < kSmallFiles; ++i)
          small.write_file(folder / ("f" + std::to_string(i) + ".bin"), kSmallFileBytes);
      }
      std::vector<hv::transfer::CollectedFile> collected;
      timed("folder", "folder of 1,000 x 4 KB, collected", kSmallFiles * kSmallFileBytes, [&] {
        const auto start = Clock::now();
        collected = hv::transfer::collect_outgoing_files(files, {folder.string()});
        return std::chrono::duration<double>(Clock::now() - start).count();
      });
      if (collected.empty()) collected = hv::transfer::collect_outgoing_files(files, {folder.string()});
      if (collected.size() != kSmallFiles) die("the small files were not all collected");
      timed("folder", "folder of 1,000 x 4 KB, downloaded", kSmallFiles * kSmallFileBytes, [&] {
        std::vector<std::string> ids;
        for (const auto& small : collected) {
          hv::state::OutgoingFile file;
          file.transfer_id = "bench-folder";
          file.local_path = small.local_path;
          file.file_name = small.file_name;
          file.relative_path = small.relative_path;
          file.size = small.size;
          file.sha256 = small.sha256;
          file.created_at = 1;
          file.stamp = small.stamp;
          ids.push_back("small" + std::to_string(++downloads));
          state.inner->write()->pending_offers[ids.back()] = file;
        }
        const auto start = Clock::now();
        for (const auto& id : ids) download(port, id, kSmallFileBytes);
        return std::chrono::duration<double>(Clock::now() - start).count();
      });
    }
  }

  std::printf("\nmedians of %d rounds, %" PRIu64 " bytes\n", o.rounds, o.bytes);
  for (const auto& [figure, runs] : seconds) {
    const double s = median(runs);
    std::printf("  %-34s %8.3f s  %8.1f MB/s\n", figure.c_str(), s,
                static_cast<double>(volume[figure]) / s / 1e6);
  }
  auto rate = [&](const std::string& figure) {
    return seconds.contains(figure) ? static_cast<double>(volume[figure]) / median(seconds[figure]) : 0.0;
  };
  auto ratio = [&](const std::string& ours, const std::string& theirs) {
    if (rate(ours) > 0 && rate(theirs) > 0)
      std::printf("  %-50s %.2fx\n", (ours + " / " + theirs).c_str(), rate(ours) / rate(theirs));
  };
  std::printf("\nratios\n");
  ratio("upload, hash in request", "baseline bulk --sha --sink");
  ratio("upload, hash in request", "baseline scp");
  ratio("download, no hash, hot", "baseline bulk --src");
  ratio("download, hash offered, hot", "baseline bulk --src");
  ratio("download, no hash, cold", "baseline bulk --src --cold");
  ratio("download, hash offered, cold", "baseline bulk --src --cold");

  server.stop();
  fs::remove(source);
  fs::remove_all(receive_dir);
  fs::remove_all(o.dir / "small");
  std::fflush(stdout);
  std::_Exit(0);
}
