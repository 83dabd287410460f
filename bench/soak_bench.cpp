// The program's memory under sustained load, end to end: the real program, 32 paired phones on the control
// link, 16 transfer loops (uploads and downloads of 1–64 MiB, a quarter of them cut part-way and resumed)
// and 8 video loops (H.264-shaped packets at 30 a second, each stream ended after a while and opened again),
// all at once for N minutes. Every transfer is checked byte for byte (an upload's file as it landed on disk,
// a download's bytes as they arrived), so nothing lost or corrupted goes unnoticed.
//
// Each sample (once a minute unless told) prints the program's RSS and what it is made of: the program's own
// account of what it holds (pieces, video buffers, TLS connections) and its allocator's (in use, free,
// mapped, arenas), which the program writes when HALVORANTIS_MEMORY_REPORT names a file; and the kernel's
// view of its anonymous memory. At the end: the RSS series, its least-squares slope over the whole run and
// over the run after the first few minutes, and the totals moved.
//
//   soak_bench path/to/halvorantis [--minutes N] [--sample-seconds S] [--warm-up-minutes W]
//              [--phones N] [--transfers N] [--videos N] [--max-mib M] [--env NAME=VALUE ...]
//
// Root: it enters a network namespace of its own, since the program broadcasts discovery beacons. Pin it
// with taskset to keep it off other work: the program it starts inherits the CPUs.
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "json/value.h"
#include "lean_phone.h"
#include "support/local_socket.h"
#include "support/private_network.h"
#include "support/program_process.h"

namespace {

namespace fs = std::filesystem;
using namespace hv::bench;
using namespace std::chrono_literals;

// The ports the program is reached on over loopback: control links for pairing and offers, data
// links for uploads and downloads, and video links.
constexpr std::uint16_t kControlPort = 45871;
constexpr std::uint16_t kDataPort = 45872;
constexpr std::uint16_t kVideoPort = 45873;
constexpr std::size_t kMiB = 1 << 20;

// Set once sampling ends or the run gives up; every loop checks it between steps, and
// with_retries, Offers::take and Tally::fail stop on it.
std::atomic<bool> g_stop{false};

struct Options {
  fs::path binary;
  double minutes = 10;
  int sample_seconds = 60;
  // Samples taken at or after this minute make up the settled slopes in the summary.
  double warm_up_minutes = 5;
  int phones = 32;
  int transfers = 16;
  int videos = 8;
  std::size_t max_mib = 64;
  std::vector<std::string> environment;  // more of the program's environment (allocator settings, say)
};

// What the loops did, for the summary; failures are what the run is checked for.
struct Tally {
  // Payload bytes of finished transfers; an upload adds its resumed tail plus the part sent before
  // the cut, a download its whole size.
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> uploads{0}, downloads{0}, cut{0}, resumed{0};
  std::atomic<std::uint64_t> video_frames{0}, video_bytes{0}, video_streams{0};
  // Counts each failed attempt in with_retries and each refused video handshake.
  std::atomic<std::uint64_t> busy_retries{0};
  std::atomic<std::uint64_t> failures{0};
  // Guards failure_texts only; every counter is atomic and is read without it.
  std::mutex mutex;
  std::vector<std::string> failure_texts;

  // A transfer the end of the run cut short is no failure.
  void fail(std::string what) {
    // Once stopping has begun, cut-off transfers are dropped here, without counting or printing.
    if (g_stop.load()) return;
    ++failures;
    std::lock_guard lock(mutex);
    std::string text = fmt::format("{:%T} {}", std::chrono::system_clock::now(), what);
    std::fprintf(stderr, "failure: %s\n", text.c_str());
    // Every failure is counted and printed, but only the first 20 texts are kept for the summary.
    if (failure_texts.size() < 20) failure_texts.push_back(std::move(text));
  }
};
Tally g_tally;

// ---- a blocking TLS link whose failures are values (connections are cut and refused on purpose here) ----

class Link {
 public:
  // Returns null on a failed socket, connect or handshake, freeing what was made, so callers can
  // retry.
  static std::unique_ptr<Link> open(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    set_no_delay(fd);
    timeval limit{60, 0};  // a stuck program shows as a failure, not a hung bench
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return nullptr;
    }
    SSL* ssl = SSL_new(client_context());
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
      SSL_free(ssl);
      ::close(fd);
      return nullptr;
    }
    // Plain new, since the constructor is private and make_unique cannot reach it.
    return std::unique_ptr<Link>(new Link(fd, ssl));
  }
  // Frees the SSL object without SSL_shutdown, so dropping a Link sends no TLS close alert.
  ~Link() {
    SSL_free(ssl_);
    ::close(fd_);
  }

  bool write_all(const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
      // Each SSL_write is capped at 1 MiB so its length fits an int; a partial write advances by
      // what was taken.
      const int n = SSL_write(ssl_, at, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // Loops until `size` bytes arrived; any error, close or the 60 s receive timeout gives false.
  bool read_exact(void* into, std::size_t size) {
    char* at = static_cast<char*>(into);
    while (size > 0) {
      const int n = SSL_read(ssl_, at, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // The prefix and body are joined so the frame goes out through one write_all.
  bool send_frame(std::string_view body) {
    const auto prefix = hv::protocol::encode_length_prefix(static_cast<std::uint32_t>(body.size()));
    std::string frame(reinterpret_cast<const char*>(prefix.data()), prefix.size());
    frame += body;
    return write_all(frame.data(), frame.size());
  }
  std::optional<std::string> read_frame() {
    std::array<unsigned char, 4> prefix{};
    if (!read_exact(prefix.data(), prefix.size())) return std::nullopt;
    const std::uint32_t length = hv::protocol::decode_length_prefix(prefix);
    // A length over 16 MiB is taken as a broken link, before any body is allocated.
    if (length > (16u << 20)) return std::nullopt;
    std::string body(length, '\0');
    if (!read_exact(body.data(), body.size())) return std::nullopt;
    return body;
  }
  // Whether a read would find bytes (in the TLS engine or on the socket) within `wait`.
  bool readable_within(std::chrono::milliseconds wait) {
    // Bytes OpenSSL has already decrypted do not show on the socket, so they are checked first;
    // poll alone could wait while a frame is ready.
    if (SSL_pending(ssl_) > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  // The connection drops as a phone's does when its network goes: no TLS close, no more bytes.
  void cut() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  Link(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  int fd_;
  SSL* ssl_;
};

// Only quotes and backslashes are escaped; every other character passes through as it is.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

using hv::json::Kind;

// Null for a non-object as well as a missing key, so the chained lookups in current_pin can stop
// at any level.
const hv::json::Value* field(const hv::json::Value& object, std::string_view key) {
  return object.kind() == Kind::Object ? object.find(key) : nullptr;
}

std::optional<hv::json::Value> parse_object(std::string_view text) {
  auto value = hv::json::parse(text);
  if (!value || value->kind() != Kind::Object) return std::nullopt;
  return std::move(*value);
}

// Zero when the key is missing or not a number; otherwise the number's text is read in base 10, so
// 4096 gives 4096.
std::uint64_t number_field(const hv::json::Value& object, std::string_view key) {
  const auto* v = field(object, key);
  if (v == nullptr || v->kind() != Kind::Number) return 0;
  return std::strtoull(std::string(v->as_number().text).c_str(), nullptr, 10);
}

// Only a JSON boolean true counts; the string "true" or the number 1 does not.
bool true_field(const hv::json::Value& object, std::string_view key) {
  const auto* v = field(object, key);
  return v != nullptr && v->kind() == Kind::Bool && v->as_bool();
}

bool is_string(const hv::json::Value* v) {
  return v != nullptr && v->kind() == Kind::String;
}

// ---- the window: calls answered on a reader thread that also drains every event ----

class Window {
 public:
  // The caller has already sent the hello line on `fd`; from here the reader thread owns every
  // receive.
  explicit Window(int fd) : fd_(fd) {
    reader_ = std::thread([this] { read_lines(); });
  }
  // shutdown makes the reader's blocked recv return, so join can finish; the fd is closed only
  // after, while nothing still uses it.
  ~Window() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }

  // Returns an answer only when one with this id arrives within 60 s; a failed send, the timeout
  // or a closed socket give nullopt.
  std::optional<hv::json::Value> call(std::string_view command, std::string_view args_json) {
    // mutex_ is held while the id is taken and the line sent; the wait below releases it so the
    // reader can file answers.
    std::unique_lock lock(mutex_);
    const int id = ++next_id_;
    // The command name goes in unescaped and args_json must already be JSON text.
    const std::string line =
        fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, command, args_json) + "\n";
    {
      std::lock_guard write_lock(write_mutex_);
      std::string_view rest = line;
      while (!rest.empty()) {
        const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    // Waking on closed_ as well lets a call end as soon as the socket closes; the find below then
    // fails.
    if (!answered_.wait_for(lock, 60s, [&] { return answers_.contains(id) || closed_; })) return std::nullopt;
    auto it = answers_.find(id);
    if (it == answers_.end()) return std::nullopt;
    auto answer = std::move(it->second);
    answers_.erase(it);
    return answer;
  }

  std::uint64_t event_bytes() const { return event_bytes_.load(); }

 private:
  // Splits the stream into newline-ended lines; lines starting exactly with {"id": are answers
  // filed by id, every other line is an event, only counted.
  void read_lines() {
    std::vector<char> buffer(4 << 20);
    std::size_t begin = 0, end = 0;
    while (true) {
      // Searches only the unread part [begin, end) for the next newline.
      if (const void* nl = std::memchr(buffer.data() + begin, '\n', end - begin); nl != nullptr) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(nl) - (buffer.data() + begin));
        const std::string_view line(buffer.data() + begin, length);
        begin += length + 1;
        if (line.starts_with(R"({"id":)")) {
          if (auto answer = parse_object(line)) {
            std::lock_guard lock(mutex_);
            // The id is read with number_field, so an answer without a numeric id is filed under
            // 0.
            answers_[static_cast<int>(number_field(*answer, "id"))] = std::move(*answer);
            answered_.notify_all();
          }
        } else {
          event_bytes_ += line.size();
        }
        // Keeps taking lines already in the buffer before reading more.
        continue;
      }
      // Moves the unfinished line to the front so reads append after it.
      if (begin > 0) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
      }
      // Growth happens only when one unfinished line fills the whole buffer; with 4 MiB full, it
      // becomes 8 MiB.
      if (end == buffer.size()) buffer.resize(buffer.size() * 2);
      const ssize_t n = ::recv(fd_, buffer.data() + end, buffer.size() - end, 0);
      // End of stream or an error ends the loop; closed_ then wakes every waiting call.
      if (n <= 0) break;
      end += static_cast<std::size_t>(n);
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    answered_.notify_all();
  }

  int fd_;
  std::thread reader_;
  std::mutex write_mutex_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<int, hv::json::Value> answers_;
  int next_id_ = 0;
  bool closed_ = false;
  std::atomic<std::uint64_t> event_bytes_{0};
};

// ---- the phones' control links: paired, then read to the end; file offers are kept by file name ----

class Offers {
 public:
  // A second offer under the same name replaces the first id.
  void add(const std::string& name, const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_[name] = id;
    changed_.notify_all();
  }
  // Waits up to 60 s for `name`; nullopt on timeout or once stopping. The entry is removed, so
  // each offer is taken once.
  std::optional<std::string> take(const std::string& name) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 60s, [&] { return ids_.contains(name) || g_stop.load(); }))
      return std::nullopt;
    auto it = ids_.find(name);
    if (it == ids_.end()) return std::nullopt;
    std::string id = std::move(it->second);
    ids_.erase(it);
    return id;
  }
  // Lets waiters recheck g_stop at the end of the run instead of sitting out their 60 s.
  void wake() { changed_.notify_all(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> ids_;
};
Offers g_offers;

// `reader` holds a raw pointer to `link`, so the link must outlive the thread; main joins every
// reader before `phones` is destroyed.
struct ControlPhone {
  std::unique_ptr<Link> link;
  std::string token;
  std::thread reader;
};

// An empty string if encoding fails.
std::string ping_body() {
  auto body = hv::protocol::encode_frame(hv::protocol::Ping{1});
  return body ? *body : std::string();
}

// The PIN sits at ok.pairing.pin in the get_app_state answer; any missing level or a non-string
// gives nullopt.
std::optional<std::string> current_pin(Window& window) {
  auto answer = window.call("get_app_state", "{}");
  const auto* ok = answer ? field(*answer, "ok") : nullptr;
  const auto* pairing = ok ? field(*ok, "pairing") : nullptr;
  const auto* pin = pairing ? field(*pairing, "pin") : nullptr;
  if (!is_string(pin)) return std::nullopt;
  return std::string(pin->as_string());
}

// Pairs one phone with the PIN the program shows now; the connect is retried up to 500 times, 10
// ms apart, about 5 s.
std::optional<ControlPhone> pair_phone(Window& window, int index) {
  auto pin = current_pin(window);
  if (!pin) return std::nullopt;
  ControlPhone phone;
  for (int i = 0; i < 500 && !phone.link; ++i) {
    phone.link = Link::open(kControlPort);
    if (!phone.link) std::this_thread::sleep_for(10ms);
  }
  if (!phone.link) return std::nullopt;
  // A distinct device id and name per index, so each pairing counts as its own phone.
  hv::protocol::PairRequest request = pin_request(fmt::format("soak-phone-{}", index));
  request.device_name = fmt::format("Soak {}", index);
  request.pin = *pin;
  const std::string frame = frame_of(request);
  if (!phone.link->write_all(frame.data(), frame.size())) return std::nullopt;
  auto body = phone.link->read_frame();
  if (!body) return std::nullopt;
  auto reply = hv::protocol::read_wire_message(*body);
  auto* response = reply ? std::get_if<hv::protocol::PairResponse>(&*reply) : nullptr;
  // A pairing is good only if accepted and carrying a token; the data and video links authenticate
  // with that token.
  if (response == nullptr || !response->accepted || !response->auth_token) return std::nullopt;
  phone.token = *response->auth_token;
  phone.reader = std::thread([link = phone.link.get()] {
    // A ping every 10 s, as a phone's heartbeat: the PC drops a link that has said nothing for a while.
    auto next_ping = Clock::now() + 10s;
    while (true) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_ping - Clock::now());
      // An overdue ping clamps the wait to zero, so poll returns at once and the ping goes out.
      if (!link->readable_within(std::max(wait, 0ms))) {
        if (!link->send_frame(ping_body())) break;
        next_ping = Clock::now() + 10s;
        continue;
      }
      auto message_body = link->read_frame();
      if (!message_body) break;
      auto message = hv::protocol::read_wire_message(*message_body);
      // A frame the reader cannot decode is skipped, not treated as a closed link.
      if (!message) continue;
      if (auto* offer = std::get_if<hv::protocol::FileOffer>(&*message)) {
        // Offers are filed by file name, which is what download_once waits on.
        for (const auto& file : offer->files) g_offers.add(file.file_name, file.file_id);
      }
    }
  });
  return phone;
}

// ---- what the phones send: slices of one random block ----

class Content {
 public:
  // A fixed seed gives the same bytes every run. The extra 32 MiB lets slices start anywhere up to
  // spare(): with 64 MiB max, the block is 96 MiB, and an offset of at most 32 MiB plus a size of
  // at most 64 MiB ends at 96 MiB.
  explicit Content(std::size_t max_bytes) : bytes_(max_bytes + 32 * kMiB) {
    std::mt19937_64 random(0x50a4);
    for (std::size_t i = 0; i + 8 <= bytes_.size(); i += 8) {
      const std::uint64_t x = random();
      std::memcpy(bytes_.data() + i, &x, 8);
    }
  }
  const char* at(std::size_t offset) const { return bytes_.data() + offset; }
  std::size_t spare() const { return 32 * kMiB; }

 private:
  std::vector<char> bytes_;
};

// Waits out a full server (its connection limit closes the newest before TLS) or a partial file that a cut
// connection still holds.
template <class Attempt>
bool with_retries(Attempt attempt) {
  // Up to 1800 attempts 100 ms apart, about three minutes; it returns false at once when stopping
  // begins.
  for (int i = 0; i < 1800 && !g_stop.load(); ++i) {
    if (attempt()) return true;
    ++g_tally.busy_retries;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string upload_request(const std::string& token, const std::string& name, std::size_t size,
                           const std::string& sha256) {
  // The name serves as file id, file name and relative path, and every upload uses the same
  // transfer id.
  return fmt::format(
      R"({{"op":"upload","authToken":{},"transferId":"soak","fileId":{},"fileName":{},"relativePath":{},"size":{},"sha256":"{}"}})",
      json_string(token), json_string(name), json_string(name), json_string(name), size, sha256);
}

// One upload, cut after `cut_at` bytes and resumed when given; then the file on disk is compared with what
// was sent, and removed.
void upload_once(const std::string& token, const Content& content, std::size_t offset, std::size_t size,
                 const std::string& name, std::optional<std::size_t> cut_at, const fs::path& receive_dir) {
  const char* bytes = content.at(offset);
  // The hash covers the whole file, in both the cut and the resumed attempt.
  const std::string request =
      upload_request(token, name, size, hv::base::sha256_hex(std::string_view(bytes, size)));
  // The cut attempt: once the upload is accepted, only the first cut_at bytes are sent before the
  // link drops.
  if (cut_at) {
    bool sent = with_retries([&] {
      auto link = Link::open(kDataPort);
      if (!link || !link->send_frame(request)) return false;
      auto reply = link->read_frame();
      if (!reply) return false;
      auto value = parse_object(*reply);
      if (!value || !true_field(*value, "ok")) return false;
      if (!link->write_all(bytes, *cut_at)) return false;
      link->cut();
      return true;
    });
    // fail returns void, so returning its call ends this upload.
    if (!sent) return g_tally.fail(name + ": the upload to cut could not start");
    ++g_tally.cut;
  }
  std::string outcome;
  std::string refusal;
  std::uint64_t resume = 0;
  // Sends the same request again; the reply's resumeOffset says where the program wants the bytes
  // to continue.
  bool done = with_retries([&] {
    auto link = Link::open(kDataPort);
    if (!link || !link->send_frame(request)) return false;
    auto reply = link->read_frame();
    if (!reply) return false;
    auto value = parse_object(*reply);
    // The refusal text is kept for the failure message if every retry is refused.
    if (!value || !true_field(*value, "ok")) {  // the cut one may still hold the partial
      refusal = *reply;
      return false;
    }
    resume = number_field(*value, "resumeOffset");
    // Setting `outcome` and returning true ends the retries and turns the attempt into a failure;
    // a resume past the end of the file or past what the cut sent is such a case.
    if (resume > size || (cut_at && resume > *cut_at)) {
      outcome = "resumed past what was sent: " + *reply;
      return true;
    }
    // Only the part from the resume offset on is sent.
    if (!link->write_all(bytes + resume, size - resume)) {
      outcome = "the raw bytes could not be sent";
      return true;
    }
    auto closing = link->read_frame();
    auto closing_value = closing ? parse_object(*closing) : std::nullopt;
    // The closing frame must carry verified: true; a missing frame shows as "(closed)".
    if (!closing_value || !true_field(*closing_value, "verified"))
      outcome = "not verified: " + closing.value_or("(closed)");
    return true;
  });
  if (!done) return g_tally.fail(name + ": the upload could not start " + refusal);
  if (!outcome.empty()) return g_tally.fail(name + ": " + outcome);
  // Counted as resumed only when the program took up the partial file, not when it started again
  // from zero.
  if (cut_at && resume > 0) ++g_tally.resumed;
  // The file as it landed.
  const fs::path saved = receive_dir / name;
  const int fd = ::open(saved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return g_tally.fail(name + ": not in the receive folder");
  std::vector<char> chunk(4 * kMiB);
  std::size_t checked = 0;
  bool same = true;
  // Reads the saved file in 4 MiB chunks, stopping at the first difference or once it runs past
  // `size`; `checked` counts the bytes read.
  for (ssize_t n; same && (n = ::read(fd, chunk.data(), chunk.size())) > 0;
       checked += static_cast<std::size_t>(n))
    same = checked + static_cast<std::size_t>(n) <= size &&
           std::memcmp(chunk.data(), bytes + checked, static_cast<std::size_t>(n)) == 0;
  ::close(fd);
  fs::remove(saved);
  // A short file fails too, through checked != size.
  if (!same || checked != size) return g_tally.fail(name + ": the saved file differs from what was sent");
  // A 10 MiB upload cut at 3 MiB and resumed at 3 MiB adds 7 + 3 = 10 MiB; resumed at 0 it adds 10
  // + 3 = 13, counting both passes.
  g_tally.bytes += size - resume + (cut_at ? *cut_at : 0);
  ++g_tally.uploads;
}

// One download of a file the PC offers, cut after `cut_at` bytes and resumed when given; every byte is
// compared with the file's.

void download_once(Window& window, const std::string& token, const Content& content, std::size_t offset,
                   std::size_t size, const std::string& name, std::optional<std::size_t> cut_at,
                   const fs::path& source_dir) {
  const char* bytes = content.at(offset);
  const fs::path source = source_dir / name;
  {
    // The source file is written first, as the file the window will offer.
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, bytes, size) == static_cast<ssize_t>(size);
    if (fd >= 0) ::close(fd);
    if (!written) return g_tally.fail(name + ": the source file could not be written");
  }
  // The answer must hold "ok"; otherwise its "err" text, or "no answer", goes into the failure.
  auto offered = window.call("send_files", R"({"paths":[)" + json_string(source.string()) + "]}");
  if (!offered || field(*offered, "ok") == nullptr) {
    fs::remove(source);
    const auto* err = offered ? field(*offered, "err") : nullptr;
    return g_tally.fail(
        name + ": send_files failed: " + (is_string(err) ? std::string(err->as_string()) : "no answer"));
  }
  // The offer arrives on a phone's control link and is handed over by that phone's reader thread.
  auto file_id = g_offers.take(name);
  if (!file_id) {
    fs::remove(source);
    if (!g_stop.load()) g_tally.fail(name + ": no offer came");
    return;
  }
  std::vector<char> chunk(256 * 1024);
  std::string outcome;
  std::string refusal;
  std::size_t got = 0;
  // One try at the bytes [from, until): the download is asked at offset `from` and each chunk is
  // compared with the content at the same offset. Returning false asks with_retries to retry; true
  // with an empty outcome is success.
  auto attempt = [&](std::size_t from, std::size_t until) {
    auto link = Link::open(kDataPort);
    const std::string request =
        fmt::format(R"({{"op":"download","authToken":{},"transferId":"","fileId":{},"offset":{}}})",
                    json_string(token), json_string(*file_id), from);
    if (!link || !link->send_frame(request)) return false;
    auto reply = link->read_frame();
    if (!reply) return false;
    auto value = parse_object(*reply);
    if (!value || !true_field(*value, "ok")) {
      refusal = *reply;
      // The PC keeps a completed offer open to a resume, however much of it the cut left unread.
      if (from > 0 && reply->find("File offer not found") != std::string::npos) {
        outcome = "the offer was gone on resuming";
        return true;
      }
      return false;
    }
    // The program must resume exactly where asked; anything else fails the transfer.
    if (number_field(*value, "resumeOffset") != from) {
      outcome = "resumed elsewhere: " + *reply;
      return true;
    }
    const auto* sha = field(*value, "sha256");
    // When the first reply carries no sha256, or an empty one, a closing frame with the
    // verification follows the bytes.
    const bool closing_reply = !is_string(sha) || sha->as_string().empty();
    for (got = from; got < until;) {
      const std::size_t n = std::min(chunk.size(), until - got);
      if (!link->read_exact(chunk.data(), n)) {
        outcome = fmt::format("the connection ended at {} of {}", got, size);
        return true;
      }
      if (std::memcmp(chunk.data(), bytes + got, n) != 0) {
        outcome = fmt::format("bytes differ in [{}, {})", got, got + n);
        return true;
      }
      got += n;
    }
    // The cut attempt ends here by dropping the link without reading any closing frame.
    if (until < size) {
      link->cut();
      return true;
    }
    if (closing_reply) {
      auto closing = link->read_frame();
      auto closing_value = closing ? parse_object(*closing) : std::nullopt;
      if (!closing_value || !true_field(*closing_value, "verified"))
        outcome = "not verified: " + closing.value_or("(closed)");
    }
    return true;
  };
  std::size_t from = 0;
  if (cut_at) {
    // A cut attempt that never started, or one that found a fault, fails the whole download.
    if (!with_retries([&] { return attempt(0, *cut_at); }) || !outcome.empty()) {
      fs::remove(source);
      return g_tally.fail(name + ": the download to cut: " + (outcome.empty() ? "could not start" : outcome));
    }
    ++g_tally.cut;
    from = *cut_at;
  }
  // The resumed attempt asks from cut_at, or from zero when there was no cut.
  const bool done = with_retries([&] { return attempt(from, size); });
  fs::remove(source);
  if (!done) return g_tally.fail(name + ": the download could not start " + refusal);
  if (!outcome.empty()) return g_tally.fail(name + ": " + outcome);
  if (cut_at) ++g_tally.resumed;
  // Both passes together carry the whole file once, so `size` is added.
  g_tally.bytes += size;
  ++g_tally.downloads;
}

void transfer_loop(int index, Window& window, const std::string& token, const Content& content,
                   std::size_t max_bytes, const fs::path& receive_dir, const fs::path& source_dir) {
  // Seeded by index, so each loop repeats its sizes, offsets and cuts from run to run.
  std::mt19937_64 random(1000 + static_cast<std::uint64_t>(index));
  for (std::uint64_t n = 0; !g_stop.load(); ++n) {
    // Sizes run from 1 MiB to max_bytes inclusive.
    const std::size_t size = std::uniform_int_distribution<std::size_t>(kMiB, max_bytes)(random);
    const std::size_t offset = std::uniform_int_distribution<std::size_t>(0, content.spare())(random);
    std::optional<std::size_t> cut_at;
    // About one transfer in four is cut; a cut point in [1, size - 1] leaves bytes for both
    // passes.
    if (random() % 4 == 0) cut_at = std::uniform_int_distribution<std::size_t>(1, size - 1)(random);
    // Even rounds upload and odd rounds download.
    const bool up = n % 2 == 0;
    // The loop index and round number make every name distinct, so offers filed by name do not
    // collide.
    const std::string name = fmt::format("{}{}-{}.bin", up ? "u" : "d", index, n);
    if (up)
      upload_once(token, content, offset, size, name, cut_at, receive_dir);
    else
      download_once(window, token, content, offset, size, name, cut_at, source_dir);
  }
}

// ---- video: H.264-shaped packets, 30 a second, a key frame each second ----

std::string video_packet(std::uint8_t flags, std::uint32_t a, std::uint32_t b, std::uint64_t timestamp_us,
                         std::string_view payload) {
  // A 21-byte header, then the payload: payload length (4 bytes), a flag byte, the two values `a`
  // and `b` (4 bytes each) and the timestamp (8 bytes), all big-endian.
  std::string packet(21, '\0');
  auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
    // Writes the lowest byte last: put(0, 300, 4) stores 00 00 01 2C.
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
      packet[at + static_cast<std::size_t>(i)] = static_cast<char>(value);
  };
  put(0, payload.size(), 4);
  packet[4] = static_cast<char>(flags);
  put(5, a, 4);
  put(9, b, 4);
  put(13, timestamp_us, 8);
  packet.append(payload);
  return packet;
}

// Opens a video link, streams for a while, and starts over; a refused handshake counts as a busy
// retry and waits 500 ms.
void video_loop(int index, const std::string& token, const Content& content) {
  std::mt19937_64 random(2000 + static_cast<std::uint64_t>(index));
  const std::string handshake =
      fmt::format(R"({{"authToken":{},"codec":"h264","width":1080,"height":2400}})", json_string(token));
  while (!g_stop.load()) {
    auto link = Link::open(kVideoPort);
    auto reply = link && link->send_frame(handshake) ? link->read_frame() : std::nullopt;
    auto value = reply ? parse_object(*reply) : std::nullopt;
    if (!value || !true_field(*value, "ok")) {
      ++g_tally.busy_retries;
      std::this_thread::sleep_for(500ms);
      continue;
    }
    ++g_tally.video_streams;
    // Each stream lasts 5 to 24 s.
    const auto until = Clock::now() + std::chrono::seconds(5 + random() % 20);
    // The first packet has flag 0x02 and a 48-byte payload taken from the content at this loop's
    // index.
    const std::string config = video_packet(0x02, 1080, 2400, 0, std::string_view(content.at(index), 48));
    bool open = link->write_all(config.data(), config.size());
    auto next = Clock::now();
    for (std::uint64_t frame = 0; open && !g_stop.load() && Clock::now() < until; ++frame) {
      // Every 30th packet is a key frame of 60,000 to 99,999 bytes; the rest are 4,000 to 23,999
      // bytes.
      const bool key = frame % 30 == 0;
      const std::size_t size = key ? 60'000 + random() % 40'000 : 4'000 + random() % 20'000;
      const std::string packet = video_packet(key ? 0x01 : 0x00, 1080, 2400, frame * 33'333,
                                              std::string_view(content.at(random() % content.spare()), size));
      open = link->write_all(packet.data(), packet.size());
      if (open) {
        ++g_tally.video_frames;
        g_tally.video_bytes += packet.size();
      }
      // Paced against a running schedule, so a late wake-up does not push later frames back; when
      // behind, sleep_until returns at once.
      next += 33'333us;
      std::this_thread::sleep_until(next);
    }
    // Another loop's stream took over (the PC closes the older one): wait a moment, as a phone would.
    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 4000));
  }
}

// ---- the samples ----

// A "Key: N kB" line of /proc/PID/status, in MiB.
double status_mib(const std::string& status, std::string_view key) {
  // Finds "Key:" and reads the kB number after it, skipping spaces: "VmRSS:  204800 kB" gives 200.
  // A missing key gives 0.
  const auto at = status.find(std::string(key) + ":");
  if (at == std::string::npos) return 0;
  return std::strtod(status.c_str() + at + key.size() + 1, nullptr) / 1024.0;
}

// The anonymous memory resident, by mapping: the main heap, mappings of 1 MiB and more (the allocator's
// arenas, thread stacks and large blocks), and smaller ones.
struct AnonymousSplit {
  double heap = 0, large = 0, small = 0;
};
// Sums the resident anonymous memory of each mapping into heap, large or small, by the header that
// opens each mapping in smaps.
AnonymousSplit anonymous_split(pid_t pid) {
  AnonymousSplit split;
  const std::string smaps = hv::app::testing::read_file(fmt::format("/proc/{}/smaps", pid));
  std::size_t at = 0;
  std::string name;
  std::uint64_t from = 0, to = 0;
  bool anonymous = false;
  while (at < smaps.size()) {
    const auto end = smaps.find('\n', at);
    const std::string_view line(smaps.data() + at, (end == std::string::npos ? smaps.size() : end) - at);
    at = end == std::string::npos ? smaps.size() : end + 1;
    // A header starts with a hex address and has its '-' within 16 characters; "AnonHugePages:"
    // starts with a hex letter but has no '-', so it is not taken for one.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      std::sscanf(std::string(line).c_str(), "%lx-%lx", &from, &to);
      // The path is the sixth field; anonymous mappings have none (or a [name]).
      int fields = 0;
      std::size_t i = 0;
      // Skips five fields (address, permissions, offset, device, inode) to reach the path.
      while (i < line.size() && fields < 5) {
        while (i < line.size() && line[i] != ' ') ++i;
        while (i < line.size() && line[i] == ' ') ++i;
        ++fields;
      }
      name = std::string(line.substr(i));
      // Only mappings with no path or named [heap] are counted; other bracketed names are not.
      anonymous = name.empty() || name == "[heap]";
    } else if (anonymous && line.starts_with("Anonymous:")) {
      const double mib = std::strtod(std::string(line.substr(10)).c_str(), nullptr) / 1024.0;
      // Large and small are told apart by the mapping's address span, not by how much of it is
      // resident.
      if (name == "[heap]")
        split.heap += mib;
      else if (to - from >= kMiB)
        split.large += mib;
      else
        split.small += mib;
    }
  }
  return split;
}

// A minute and a MiB figure; also used for the RSS beyond the pieces in flight.
struct Sample {
  double minute = 0;
  double rss = 0;
};

// Least-squares slope of RSS over minutes.
double slope(const std::vector<Sample>& samples) {
  // Fewer than two samples give a slope of 0.
  if (samples.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& s : samples) {
    sx += s.minute;
    sy += s.rss;
    sxx += s.minute * s.minute;
    sxy += s.minute * s.rss;
  }
  const double n = static_cast<double>(samples.size());
  // For (1, 100), (2, 102), (3, 104): n = 3, sx = 6, sy = 306, sxx = 14, sxy = 616, so (1848 -
  // 1836) / (42 - 36) = 2 MiB/min.
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The program's own account, as written to the report file: "key value" lines, values in bytes or counts.
std::map<std::string, double> program_account(const fs::path& report) {
  // Splits each line at its first space; lines without one are skipped, and a repeated key keeps
  // its last value. Empty text gives an empty map.
  std::map<std::string, double> out;
  const std::string text = hv::app::testing::read_file(report);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, (end == std::string::npos ? text.size() : end) - at);
    at = end == std::string::npos ? text.size() : end + 1;
    const auto space = line.find(' ');
    if (space != std::string::npos)
      out[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return out;
}

std::string account_text(const std::map<std::string, double>& account) {
  if (account.empty()) return "(no report from the program)";
  // Byte figures become MiB and counts stay as they are; a key missing from the report reads as 0.
  auto mib = [&](const char* key) {
    auto it = account.find(key);
    return it == account.end() ? 0.0 : it->second / static_cast<double>(kMiB);
  };
  auto count = [&](const char* key) {
    auto it = account.find(key);
    return it == account.end() ? 0.0 : it->second;
  };
  // The anonymous memory the figures above do not cover: thread stacks, the allocator's own books, and
  // whatever else the program maps.
  const double other = mib("rss_anon") - mib("malloc_arena_bytes") - mib("malloc_mmapped");
  return fmt::format(
      "at the report RSS {:.1f} = file {:.1f} + anon {:.1f} | pieces {:.1f} (kept free {:.1f}) | video "
      "buffers "
      "{:.1f} ({:.0f} sessions) | OpenSSL {:.1f} | malloc: in use {:.1f} + mapped blocks {:.1f}, free in "
      "arenas "
      "{:.1f} (top {:.1f}), arena memory {:.1f} in {:.0f} arenas | other anon {:.1f} (MiB)",
      mib("rss"), mib("rss_file"), mib("rss_anon"), mib("piece_bytes"), mib("piece_kept_bytes"),
      mib("video_buffer_bytes"), count("video_sessions"), mib("openssl_bytes"), mib("malloc_in_use"),
      mib("malloc_mmapped"), mib("malloc_free"), mib("malloc_top_free"), mib("malloc_arena_bytes"),
      count("malloc_arenas"), other);
}

}  // namespace

int main(int argc, char** argv) {
  // Ignored so that a write on a connection the program closed fails with an error instead of
  // ending the bench.
  std::signal(SIGPIPE, SIG_IGN);
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the value; a flag at the end of the line exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "soak_bench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--minutes")
      o.minutes = std::stod(value());
    else if (a == "--sample-seconds")
      o.sample_seconds = std::stoi(value());
    else if (a == "--warm-up-minutes")
      o.warm_up_minutes = std::stod(value());
    else if (a == "--phones")
      o.phones = std::stoi(value());
    else if (a == "--transfers")
      o.transfers = std::stoi(value());
    else if (a == "--videos")
      o.videos = std::stoi(value());
    else if (a == "--max-mib")
      o.max_mib = std::stoul(value());
    else if (a == "--env")
      o.environment.push_back(value());
    else if (!a.starts_with("--") && o.binary.empty())
      o.binary = a;
    else {
      std::fprintf(stderr,
                   "usage: soak_bench path/to/halvorantis [--minutes N] [--sample-seconds S] "
                   "[--warm-up-minutes W] [--phones N] [--transfers N] [--videos N] [--max-mib M]\n");
      return 2;
    }
  }
  if (o.binary.empty()) o.binary = std::getenv("HALVORANTIS_BINARY") ? std::getenv("HALVORANTIS_BINARY") : "";
  // Transfer loops take phones from the front and video loops from the back, so each count must
  // not exceed the phones; together they may share phones.
  if (o.binary.empty() || o.videos > o.phones || o.transfers > o.phones) {
    std::fprintf(stderr, "soak_bench: give the program's path, and at least as many phones as loops\n");
    return 2;
  }
  // Discovery beacons then stay inside this namespace.
  if (auto entered = hv::testing::enter_private_network(); !entered) {
    std::fprintf(stderr, "%s\n", entered.error().c_str());
    return 1;
  }
  using namespace hv::app::testing;
  // A folder per process id, emptied first so nothing from an earlier run is seen.
  const fs::path root = fs::temp_directory_path() / fmt::format("hv-soak-{}", ::getpid());
  fs::remove_all(root);
  auto environment = program_environment(root, "warn");
  const fs::path report = root / "memory-report";
  environment.push_back("HALVORANTIS_MEMORY_REPORT=" + report.string());
  // The --env settings come last in the environment.
  environment.insert(environment.end(), o.environment.begin(), o.environment.end());
  // upload_once reads each uploaded file back from this folder.
  const fs::path receive_dir = root / "downloads" / "Halvorantis";
  const fs::path source_dir = root / "sources";
  fs::create_directories(source_dir);
  auto pid = start_program(o.binary, environment, root / "out.log");
  if (!pid) return 1;
  // Prints the program's log, kills it and leaves with _Exit, which runs no destructors, so
  // running loop threads and a Window are never joined.
  auto give_up = [&](const std::string& why) {
    std::fprintf(stderr, "soak_bench: %s\n%s", why.c_str(), read_file(root / "out.log").c_str());
    g_stop = true;
    kill_program(*pid);
    std::_Exit(1);
  };

  std::unique_ptr<Window> window;
  // Up to 3000 tries, 10 ms apart, about 30 s, for the program's socket; the hello line connects
  // as the main window.
  for (int i = 0; i < 3000 && !window; ++i) {
    const int fd = hv::testing::connect_local_socket(root / "run" / "halvorantis.sock");
    const std::string_view hello = "{\"window\":\"main\"}\n";
    if (fd >= 0 &&
        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
      window = std::make_unique<Window>(fd);
    } else {
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(10ms);
    }
  }
  if (!window) give_up("no window could connect");
  std::vector<ControlPhone> phones;
  // Phones pair one after another, each reading the PIN anew; any failure gives up the run.
  for (int i = 0; i < o.phones; ++i) {
    auto phone = pair_phone(*window, i);
    if (!phone) give_up(fmt::format("phone {} could not pair", i));
    phones.push_back(std::move(*phone));
  }
  const Content content(o.max_mib * kMiB);
  std::printf(
      "soak: %d phones, %d transfer loops (1-%zu MiB, a quarter cut and resumed), %d video loops, %.0f min\n",
      o.phones, o.transfers, o.max_mib, o.videos, o.minutes);
  std::fflush(stdout);

  std::vector<std::thread> loops;
  // The loops hold window, phones, content and o by reference, so all must live until the joins
  // below; phones is not changed after this point.
  for (int i = 0; i < o.transfers; ++i)
    loops.emplace_back([&, i] {
      transfer_loop(i, *window, phones[static_cast<std::size_t>(i)].token, content, o.max_mib * kMiB,
                    receive_dir, source_dir);
    });
  for (int i = 0; i < o.videos; ++i)
    loops.emplace_back(
        [&, i] { video_loop(i, phones[static_cast<std::size_t>(o.phones - 1 - i)].token, content); });

  const auto start = Clock::now();
  const std::string status_path = fmt::format("/proc/{}/status", *pid);
  std::vector<Sample> samples;
  std::vector<Sample> beyond_pieces;
  std::uint64_t moved_before = 0;
  // Sample n is due at start + n sample periods, so the samples keep to one schedule whatever each
  // takes.
  for (int n = 1;; ++n) {
    const auto at = start + std::chrono::seconds(o.sample_seconds) * n;
    while (Clock::now() < at) {
      std::this_thread::sleep_for(200ms);
      // Checked every 200 ms, so an exit during the run ends the bench with its log.
      if (wait_exit(*pid, 0ms)) give_up("the program ended during the run");
    }
    // The program's report comes first: it is asked for now, and written within the second.
    ::kill(*pid, SIGUSR1);
    std::this_thread::sleep_for(1s);
    const std::string status = read_file(status_path);
    const double minute = seconds_since(start) / 60.0;
    const double rss = status_mib(status, "VmRSS");
    const auto account = program_account(report);
    // The pieces in flight swing with how many transfers happen to be mid-way; what lies beyond them is
    // where a leak would show. Both from the report, taken at one moment.
    const auto figure = [&account](const char* key) {
      auto it = account.find(key);
      return it == account.end() ? 0.0 : it->second / static_cast<double>(kMiB);
    };
    samples.push_back({minute, rss});
    // The report's RSS less its pieces in flight, in MiB.
    beyond_pieces.push_back({minute, figure("rss") - figure("piece_bytes")});
    const auto split = anonymous_split(*pid);
    const std::uint64_t moved = g_tally.bytes.load();
    std::printf(
        "min %5.1f  RSS %6.1f MiB (anon %.1f: heap %.1f, maps>=1MiB %.1f, small %.1f; file %.1f)  moved %.2f "
        "GiB "
        "(+%.0f MB/s)  up %lu down %lu cut %lu video %lu frames  failures %lu\n",
        minute, rss, status_mib(status, "RssAnon"), split.heap, split.large, split.small,
        status_mib(status, "RssFile"), static_cast<double>(moved) / (1 << 30),
        static_cast<double>(moved - moved_before) / 1e6 / o.sample_seconds, g_tally.uploads.load(),
        g_tally.downloads.load(), g_tally.cut.load(), g_tally.video_frames.load(), g_tally.failures.load());
    std::printf("          program: %s\n", account_text(account).c_str());
    std::fflush(stdout);
    moved_before = moved;
    // Sampling ends with the first sample at or beyond the run's length; with 10 minutes and 60 s
    // samples that is the tenth, taken just after minute 10.
    if (minute >= o.minutes) break;
  }

  // Shutdown order matters: stop, wake waiters on offers, join the loops, then stop the program;
  // the phone readers end only once the program is gone and their reads or pings fail.
  g_stop = true;
  g_offers.wake();
  for (auto& t : loops) t.join();
  const double elapsed = seconds_since(start);
  ::kill(*pid, SIGTERM);
  // SIGTERM gets 30 s to end the program before it is killed.
  const auto code = wait_exit(*pid, 30s);
  if (!code) kill_program(*pid);
  for (auto& phone : phones) phone.reader.join();
  // Read before reset, since destroying the Window closes the socket and joins its reader.
  const std::uint64_t event_bytes = window->event_bytes();
  window.reset();

  std::printf("\nRSS series (MiB):");
  for (const auto& s : samples) std::printf(" %.1f", s.rss);
  // Only samples from the warm-up minute on go into the settled slope.
  std::vector<Sample> settled;
  for (const auto& s : samples)
    if (s.minute >= o.warm_up_minutes) settled.push_back(s);
  std::printf("\nslope: %+.3f MiB/min over all %zu samples; %+.3f MiB/min over the %zu from minute %.0f on\n",
              slope(samples), samples.size(), slope(settled), settled.size(), o.warm_up_minutes);
  std::printf("RSS beyond the pieces in flight (MiB):");
  for (const auto& s : beyond_pieces) std::printf(" %.1f", s.rss);
  std::vector<Sample> settled_beyond;
  for (const auto& s : beyond_pieces)
    if (s.minute >= o.warm_up_minutes) settled_beyond.push_back(s);
  std::printf("\nits slope: %+.3f MiB/min over all; %+.3f MiB/min from minute %.0f on\n",
              slope(beyond_pieces), slope(settled_beyond), o.warm_up_minutes);
  std::printf(
      "moved %.1f GiB in %.1f min (%.0f MB/s): %lu uploads, %lu downloads, %lu cut and %lu of them resumed; "
      "video "
      "%lu streams, %lu frames, %.2f GiB; window events %.2f GiB; %lu waits for a busy server\n",
      static_cast<double>(g_tally.bytes.load()) / (1 << 30), elapsed / 60,
      static_cast<double>(g_tally.bytes.load()) / 1e6 / elapsed, g_tally.uploads.load(),
      g_tally.downloads.load(), g_tally.cut.load(), g_tally.resumed.load(), g_tally.video_streams.load(),
      g_tally.video_frames.load(), static_cast<double>(g_tally.video_bytes.load()) / (1 << 30),
      static_cast<double>(event_bytes) / (1 << 30), g_tally.busy_retries.load());
  std::printf("failures (lost or corrupted): %lu; program exit %s\n", g_tally.failures.load(),
              code ? std::to_string(*code).c_str() : "(killed)");
  for (const auto& text : g_tally.failure_texts) std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
  // The folder is kept when anything failed, with the program's log and files.
  if (g_tally.failures.load() == 0) fs::remove_all(root);
  // Success needs no failures and an exit status of 0 from the program; a killed program counts as
  // failing.
  return g_tally.failures.load() == 0 && code == 0 ? 0 : 1;
}
