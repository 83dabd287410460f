// A phone on the command line, for the page tests: pairs with the PC's control server by PIN, then sends
// each wire message it reads from standard input (one JSON object a line, as in a frame's body) and prints
// each message it receives as one JSON line, the pairing answer first (pongs aside: it pings every 5 s, as a
// phone does). Ends when the PC closes the link.
//
//   phone_tool <port> <pin> [--device-id ID] [--name NAME] [--transport wifi|usb] [--token TOKEN]
//              [--video-port PORT]
// With --token it pairs as a phone the PC already trusts (the PIN is then not looked at).
//
// A line that starts with "video" drives the video channel instead, with the token the pairing gave:
//   video open [CODEC]                    connect and hand over the token (CODEC "h264" unless given)
//   video h264 FILE FPS WIDTH HEIGHT      an Annex B file: its parameter sets as one configuration packet,
//                                         then one packet per picture with its key flag, FPS a second,
//                                         looping
//   video jpeg FILE WIDTH HEIGHT [FPS]    one JPEG picture, once or FPS times a second
//   video pcm FILE RATE CHANNELS          signed 16-bit PCM in 20 ms blocks, in time, looping
//   video stop                            ends every stream; the connection stays
//   video close                           closes the connection
// Each is answered on standard output with {"video":WORD,"ok":true|false[,"error":TEXT]}; a stream that
// starts over from its first picture sends the configuration again, as a phone whose encoder restarted. A
// key-frame request from the PC starts a playing H.264 stream over; with none playing it goes unanswered.
//
// A line "upload FILE NAME" sends FILE's bytes over the data channel (the control port + 1) as one file
// named NAME (the rest of the line; a NAME with "/" is a file of a folder the phone sends, its relative
// path), with its SHA-256 and the pairing's token, and answers
// {"upload":true|false,"reply":…,"closing":…[,"error":TEXT]} with the PC's replies (null when none came).
// A line "download FILE_ID" takes the file the PC offered under that id, whole, as a phone accepting an
// offer does, and answers {"download":true|false,"bytes":N[,"error":TEXT]}.
//
// Exit codes: 0 the PC closed the link, 1 pairing failed or was refused, 2 bad arguments.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/sha256.h"
#include "protocol/frame.h"
#include "support/phone.h"

namespace {

void print(const hv::protocol::WireMessage& message) {
  std::string line;
  hv::protocol::write_wire_message_json(message, line);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: phone_tool <port> <pin> [--device-id ID] [--name NAME] [--transport wifi|usb] "
               "[--token TOKEN] [--video-port PORT]\n");
  return 2;
}

using Clock = std::chrono::steady_clock;

void answer(std::string_view word, const std::string& error = "") {
  std::string line = "{\"video\":\"" + std::string(word) + "\",\"ok\":" + (error.empty() ? "true" : "false");
  if (!error.empty()) {
    line += ",\"error\":\"";
    for (char c : error) line += (c == '"' || c == '\\') ? '_' : c;
    line += "\"";
  }
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One upload from the file `path` under the name `name`, answered on standard output.
void upload(std::uint16_t port, const std::optional<std::string>& token, const std::string& path,
            const std::string& name) {
  const auto content = read_file(path);
  std::string line = "{\"upload\":";
  std::string error;
  if (!content) {
    error = "unreadable file";
  } else {
    hv::testing::UploadScript script;
    script.request.op = "upload";
    script.request.auth_token = token;
    script.request.transfer_id = "tool-" + name;
    script.request.file_id = "tool-" + name;
    script.request.file_name = name.substr(name.rfind('/') + 1);
    if (name.find('/') != std::string::npos) script.request.relative_path = name;
    script.request.size = content->size();
    script.request.sha256 = hv::base::sha256_hex(*content);
    script.content = *content;
    auto outcome = hv::testing::upload_file(port, script);
    if (outcome) {
      const auto json_or_null = [](const std::string& text) { return text.empty() ? "null" : text; };
      line += outcome->closing.empty() ? "false" : "true";
      line += ",\"reply\":" + json_or_null(outcome->reply) + ",\"closing\":" + json_or_null(outcome->closing);
    } else {
      error = outcome.error();
    }
  }
  if (!error.empty()) {
    line += "false,\"reply\":null,\"closing\":null,\"error\":\"";
    for (char c : error) line += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    line += "\"";
  }
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// One download of an offered file from its start, answered on standard output.
void download(std::uint16_t port, const std::optional<std::string>& token, const std::string& file_id) {
  auto outcome = hv::testing::download_file(port, token, file_id, 0);
  std::string line = "{\"download\":" + std::string(outcome ? "true" : "false") +
                     ",\"bytes\":" + std::to_string(outcome ? outcome->bytes.size() : 0);
  if (!outcome) {
    line += ",\"error\":\"";
    for (char c : outcome.error()) {
      line += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    }
    line += "\"";
  }
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// A paced series of packets: when the next one is due and how far apart they are.
struct Pace {
  Clock::time_point due{};
  Clock::duration period{};

  void start(double per_second) {
    period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / per_second));
    due = Clock::now();
  }
  // Moves on by one period; a sender that fell far behind starts again from now rather than bursting.
  void advance() {
    due += period;
    if (Clock::now() - due > std::chrono::milliseconds(200)) due = Clock::now();
  }
};

struct H264Stream {
  hv::testing::AnnexBStream stream;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t next = 0;
  Pace pace;
};

struct JpegStream {
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool repeat = false;
  Pace pace;
};

struct PcmStream {
  std::string bytes;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::size_t block = 0;
  std::size_t offset = 0;
  Pace pace;
};

// The video channel's side of the tool: one connection and the streams that feed it.
class VideoSender {
 public:
  VideoSender(std::uint16_t port, std::optional<std::string> token) : port_(port), token_(std::move(token)) {}

  void command(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::string video, word;
    in >> video >> word;
    if (word == "open") {
      std::string codec = "h264";
      in >> codec;
      answer(word, open(codec));
    } else if (word == "close") {
      stop();
      phone_.reset();
      answer(word);
    } else if (word == "stop") {
      stop();
      answer(word);
    } else if (word == "h264") {
      std::string path;
      double fps = 0;
      H264Stream s;
      in >> path >> fps >> s.width >> s.height;
      auto bytes = read_file(path);
      if (!in || fps <= 0 || !bytes) return answer(word, "bad arguments or unreadable file");
      s.stream = hv::testing::split_annexb(*bytes);
      if (s.stream.config.empty() || s.stream.units.empty()) return answer(word, "no H.264 pictures");
      s.pace.start(fps);
      h264_ = std::move(s);
      answer(word);
    } else if (word == "jpeg") {
      std::string path;
      double fps = 0;
      JpegStream s;
      in >> path >> s.width >> s.height;
      if (!(in >> fps)) fps = 0;
      auto bytes = read_file(path);
      if (s.width == 0 || !bytes || bytes->empty()) return answer(word, "bad arguments or unreadable file");
      s.bytes = std::move(*bytes);
      s.repeat = fps > 0;
      s.pace.start(s.repeat ? fps : 1);
      jpeg_ = std::move(s);
      answer(word);
    } else if (word == "pcm") {
      std::string path;
      PcmStream s;
      in >> path >> s.rate >> s.channels;
      auto bytes = read_file(path);
      if (!in || s.rate == 0 || s.channels == 0 || !bytes)
        return answer(word, "bad arguments or unreadable file");
      s.block = s.rate / 50 * s.channels * 2;
      if (bytes->size() < s.block) return answer(word, "shorter than one block");
      s.bytes = std::move(*bytes);
      s.pace.start(50);
      pcm_ = std::move(s);
      answer(word);
    } else {
      answer(word.empty() ? "?" : word, "unknown video command");
    }
  }

  // A key-frame request while an H.264 stream plays starts it over from its first picture, a key frame, as
  // a phone's encoder answers one at once; with no stream playing it goes unanswered.
  void key_frame_requested() {
    if (h264_) h264_->next = 0;
  }

  // How long the main loop may wait before a packet is due; -1 with nothing to send.
  int wait_ms() const {
    std::optional<Clock::time_point> next;
    for (const Pace* p :
         {h264_ ? &h264_->pace : nullptr, jpeg_ ? &jpeg_->pace : nullptr, pcm_ ? &pcm_->pace : nullptr}) {
      if (p && (!next || p->due < *next)) next = p->due;
    }
    if (!next || !phone_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }

  // Sends whatever is due.
  void run() {
    if (!phone_) return;
    const auto now = Clock::now();
    if (h264_ && h264_->pace.due <= now) {
      H264Stream& s = *h264_;
      if (s.next == 0) send(hv::testing::video_packet(0x02, s.width, s.height, clock_us(), s.stream.config));
      const auto& unit = s.stream.units[s.next];
      send(hv::testing::video_packet(unit.key ? 0x01 : 0x00, s.width, s.height, clock_us(), unit.bytes));
      s.next = (s.next + 1) % s.stream.units.size();
      s.pace.advance();
    }
    if (jpeg_ && jpeg_->pace.due <= now) {
      send(hv::testing::video_packet(0x04, jpeg_->width, jpeg_->height, clock_us(), jpeg_->bytes));
      if (jpeg_->repeat) {
        jpeg_->pace.advance();
      } else {
        jpeg_.reset();
      }
    }
    if (pcm_ && pcm_->pace.due <= now) {
      PcmStream& s = *pcm_;
      if (s.offset + s.block > s.bytes.size()) s.offset = 0;
      send(hv::testing::video_packet(0x08, s.rate, s.channels, clock_us(),
                                     std::string_view(s.bytes).substr(s.offset, s.block)));
      s.offset += s.block;
      s.pace.advance();
    }
  }

 private:
  std::string open(const std::string& codec) {
    stop();
    phone_.reset();
    auto phone = hv::testing::Phone::connect(port_, std::chrono::seconds(10));
    if (!phone) return phone.error();
    if (auto sent = phone->send_frame(hv::testing::video_handshake_json(token_, codec, 1080, 2400)); !sent) {
      return sent.error();
    }
    auto reply = phone->receive_body();
    if (!reply) return reply.error();
    if (*reply != "{\"ok\":true}") return "refused";
    phone_.emplace(std::move(*phone));
    started_ = Clock::now();
    return "";
  }

  void stop() {
    h264_.reset();
    jpeg_.reset();
    pcm_.reset();
  }

  std::uint64_t clock_us() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count());
  }

  void send(const std::string& packet) {
    if (!phone_) return;
    if (auto sent = phone_->send_raw(packet); !sent) {
      stop();
      phone_.reset();
      answer("closed", sent.error());
    }
  }

  std::uint16_t port_;
  std::optional<std::string> token_;
  std::optional<hv::testing::Phone> phone_;
  Clock::time_point started_ = Clock::now();
  std::optional<H264Stream> h264_;
  std::optional<JpegStream> jpeg_;
  std::optional<PcmStream> pcm_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const int port = std::atoi(argv[1]);
  if (port <= 0 || port > 65535) return usage();
  hv::protocol::PairRequest request = hv::testing::pin_request("phone-tool", argv[2]);
  request.device_name = "Phone Tool";
  int video_port = 45873;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--device-id") {
      request.device_id = argv[i + 1];
    } else if (option == "--name") {
      request.device_name = argv[i + 1];
    } else if (option == "--transport") {
      request.transport = argv[i + 1];
    } else if (option == "--token") {
      request.auth_token = argv[i + 1];
    } else if (option == "--video-port") {
      video_port = std::atoi(argv[i + 1]);
      if (video_port <= 0 || video_port > 65535) return usage();
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0) return usage();

  auto phone = hv::testing::Phone::connect(static_cast<std::uint16_t>(port), std::chrono::seconds(30));
  if (!phone) {
    std::fprintf(stderr, "phone_tool: %s\n", phone.error().c_str());
    return 1;
  }
  auto answer = phone->pair(request);
  if (!answer) {
    std::fprintf(stderr, "phone_tool: %s\n", answer.error().c_str());
    return 1;
  }
  print(*answer);
  if (!answer->accepted) return 1;
  VideoSender video(static_cast<std::uint16_t>(video_port), answer->auth_token);

  std::string input;
  bool input_open = true;
  // As a phone does, it pings while the link is up, so the PC's heartbeat limit never ends a test that
  // leaves it silent for long; the pongs are not printed.
  constexpr auto kPingEvery = std::chrono::seconds(5);
  auto next_ping = Clock::now() + kPingEvery;
  while (true) {
    if (Clock::now() >= next_ping) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      if (auto sent = phone->send(hv::protocol::Ping{ms.count()}); !sent) {
        std::fprintf(stderr, "phone_tool: %s\n", sent.error().c_str());
        return 0;
      }
      next_ping = Clock::now() + kPingEvery;
    }
    // What the PC sent first, then a look at standard input.
    while (phone->readable(std::chrono::milliseconds(0))) {
      auto message = phone->receive();
      if (!message) return 0;
      if (std::holds_alternative<hv::protocol::Pong>(*message)) continue;
      if (const auto* control = std::get_if<hv::protocol::MirrorControl>(&*message);
          control != nullptr && control->action == "request_keyframe" && control->active) {
        video.key_frame_requested();
      }
      print(*message);
    }
    if (!input_open) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_ping - Clock::now());
      if (phone->readable(std::max(left, std::chrono::milliseconds(0)))) continue;
      if (Clock::now() < next_ping) return 0;
      continue;
    }
    video.run();
    const int due = video.wait_ms();
    pollfd fds{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fds, 1, due < 0 || due > 20 ? 20 : due) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input_open = false;
      continue;
    }
    input.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
      std::string_view line(input.data(), end);
      if (line.empty()) continue;
      if (line.starts_with("video")) {
        video.command(line);
        continue;
      }
      if (line.starts_with("upload ")) {
        std::string_view rest = line.substr(7);
        const std::size_t space = rest.find(' ');
        if (space == std::string_view::npos) {
          std::fprintf(stderr, "phone_tool: upload FILE NAME\n");
        } else {
          upload(static_cast<std::uint16_t>(port + 1), answer->auth_token, std::string(rest.substr(0, space)),
                 std::string(rest.substr(space + 1)));
        }
        continue;
      }
      if (line.starts_with("download ")) {
        download(static_cast<std::uint16_t>(port + 1), answer->auth_token, std::string(line.substr(9)));
        continue;
      }
      auto message = hv::protocol::read_wire_message(line);
      if (!message) {
        std::fprintf(stderr, "phone_tool: not a wire message: %s\n",
                     hv::protocol::log_form(message.error()).c_str());
        continue;
      }
      if (auto sent = phone->send(*message); !sent) {
        std::fprintf(stderr, "phone_tool: %s\n", sent.error().c_str());
        return 0;
      }
    }
  }
}
