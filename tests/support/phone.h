#pragma once

// A phone for tests and benchmarks: a blocking TLS client on loopback that speaks the control link. It
// can pair by PIN, token or ID token, send and receive WireMessages, and misbehave on purpose (a wrong
// first frame, silence, half a frame). On the video channel it sends any handshake and packets of any
// flags and sizes (send_frame, send_raw with video_packet), stalls, or closes mid-payload (by going away).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/handshake.h"
#include "protocol/wire_message.h"

namespace hv::testing {

class Phone {
 public:
  // TCP connect to 127.0.0.1:`port` from the loopback address `from`; every later read waits at most
  // `timeout`.
  static std::expected<Phone, std::string> connect_tcp(
      std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10),
      const char* from = "127.0.0.1");
  // TCP connect and TLS handshake.
  static std::expected<Phone, std::string> connect(
      std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10),
      const char* from = "127.0.0.1");

  Phone(Phone&&) noexcept;
  Phone& operator=(Phone&&) noexcept;
  ~Phone();

  std::expected<void, std::string> handshake();
  // Sends the opening flight of a TLS handshake and nothing more: the PC answers it and then waits for the
  // rest, which never comes.
  std::expected<void, std::string> start_handshake();

  // The port of this end of the connection, as the PC's logs name it.
  std::uint16_t local_port() const;

  // One frame with the message's compact JSON.
  std::expected<void, std::string> send(const protocol::WireMessage& message);
  // Bytes as they are: a frame cut short, a bad length.
  std::expected<void, std::string> send_raw(std::string_view bytes);
  // One frame with `body` as it is (the video and data channels' requests).
  std::expected<void, std::string> send_frame(std::string_view body);

  std::expected<protocol::WireMessage, std::string> receive();
  // The next message of type T; messages of other types before it are skipped.
  template <class T>
  std::expected<T, std::string> receive_a() {
    while (true) {
      auto message = receive();
      if (!message) return std::unexpected(message.error());
      if (auto* wanted = std::get_if<T>(&*message)) return std::move(*wanted);
    }
  }
  // The raw body of the next frame.
  std::expected<std::string, std::string> receive_body();

  // Sends the request as the first frame and reads the reply.
  std::expected<protocol::PairResponse, std::string> pair(const protocol::PairRequest& request);

  // True when a read would find bytes (held by the TLS engine, or on the socket) within `wait`.
  bool readable(std::chrono::milliseconds wait);

  // Data channel: exactly `n` raw bytes (an error when the connection ends first).
  std::expected<std::string, std::string> receive_raw(std::size_t n);
  // Ends the connection with a TLS close, as a phone that gives up does.
  void close();

  // Data channel, read as Android's TLS sockets (and OpenSSL's defaults) do: one record per read and
  // nothing past the bytes asked for, so what the PC sends after them stays in this system's buffer.
  void read_one_record_at_a_time();
  // Keeps this system's receive buffer at its present size, as a phone that reads slowly: it no longer
  // grows with the reads, so once it is full what the PC sends waits unacknowledged in the PC's system.
  void hold_receive_buffer();
  // The TLS close notification alone; the connection stays open both ways.
  void send_close_notify();
  // The end of the sending side (a FIN) without a TLS close notification; reads go on.
  void end_sending();
  // Closes the socket as an app's close or a killed process does: with bytes still unread, the system
  // resets the connection instead of ending it.
  void close_socket();
  // Resets the connection whatever it holds.
  void reset();

  // True when the PC closes the connection (or it fails) before the read time limit.
  bool wait_closed();
  // Bytes the PC sends on the plain TCP connection before it closes; for "nothing was sent" checks.
  std::expected<std::string, std::string> read_plain_until_closed();

 private:
  struct Impl;
  explicit Phone(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A pairing request with the given device id and PIN (no token, no transport).
protocol::PairRequest pin_request(std::string device_id, std::string pin);
// A pairing request with the given device id and the auth token the PC gave it (no PIN).
protocol::PairRequest token_request(std::string device_id, std::optional<std::string> token);

// The video channel's opening record: {"authToken":...,"codec":...,"width":...,"height":...}, the token
// left out when none.
std::string video_handshake_json(const std::optional<std::string>& token, std::string_view codec = "h264",
                                 std::uint32_t width = 1080, std::uint32_t height = 2400);

// One packet of the video channel: the 21-byte header (payloadLen, flags, a, b, timestampUs; big-endian)
// and the payload. `announced` stands in the header in place of the payload's length.
std::string video_packet(std::uint8_t flags, std::uint32_t a, std::uint32_t b, std::uint64_t timestamp_us,
                         std::string_view payload, std::optional<std::uint32_t> announced = std::nullopt);

// The data channel's opening request as a phone writes it: every key, in the record's order; a null token
// when it has none.
std::string data_request_json(const protocol::DataRequest& request);

// One upload over the data channel. The request is sent as given (its `sha256` is what the phone
// announces); the raw bytes start where the PC's reply says.
struct UploadScript {
  protocol::DataRequest request;
  std::string content;                     // the whole file
  std::optional<std::string> trailer;      // a trailer frame's JSON, sent after the raw bytes
  std::optional<std::size_t> cut_after;    // close the connection after this many raw bytes
  std::optional<std::size_t> stall_after;  // send no more after this many raw bytes; wait for the PC
};

struct DataOutcome {
  std::string reply;    // the PC's first reply
  std::string bytes;    // a download's raw bytes
  std::string closing;  // the PC's closing reply; empty when none came
};

std::expected<DataOutcome, std::string> upload_file(
    std::uint16_t port, const UploadScript& script,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// One download over the data channel: the raw bytes from `offset`, and the closing reply when the
// offer had no hash. Then, as a phone does, it reads on to the PC's end of the stream and ends its own
// side in order.
std::expected<DataOutcome, std::string> download_file(
    std::uint16_t port, std::optional<std::string> token, std::string file_id, std::uint64_t offset,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// An Annex B H.264 stream cut as a phone's encoder hands it out: the first sequence and picture parameter
// sets as the configuration, then one unit per picture (its NAL units behind 4-byte start codes, without
// parameter sets or delimiters) with whether it holds an IDR slice.
struct AccessUnit {
  std::string bytes;
  bool key = false;
};
struct AnnexBStream {
  std::string config;
  std::vector<AccessUnit> units;
};
AnnexBStream split_annexb(std::string_view stream);

}  // namespace hv::testing
