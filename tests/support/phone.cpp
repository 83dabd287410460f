/*
 * Implements the test phone as a blocking TCP socket with an OpenSSL client on top, plus builders
 * for the messages a phone sends and drivers for whole uploads and downloads. connect_tcp makes
 * the Impl that owns the socket, and connect adds the TLS handshake. After that, send and receive
 * move length-prefixed frames through Impl::write_all and Impl::read_exact. The ssl and ctx
 * pointers stay null until handshake or start_handshake runs, so every call that goes through SSL
 * needs one of them first. read_plain_until_closed and the socket-level calls use the descriptor
 * directly. upload_file and download_file reuse open_data_request for the shared opening exchange,
 * then read the PC's JSON reply through the reply_* helpers.
 */
#include "support/phone.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "json/value.h"
#include "json/writer.h"
#include "protocol/frame.h"

namespace hv::testing {

// The state of one connection, owned by a Phone through impl_. fd is -1 once close_socket has run,
// and ctx and ssl stay null until a handshake creates them.
struct Phone::Impl {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;

  // Frees ssl before the context it was made from. SSL_free also frees the memory BIOs that
  // start_handshake handed over with SSL_set_bio. The socket is closed last, and only when
  // close_socket has not already closed it.
  ~Impl() {
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }

  // Loops until every byte is accepted. A non-positive result, such as a write that hits the
  // SO_SNDTIMEO limit, returns an error and may leave only part of the bytes sent.
  std::expected<void, std::string> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return std::unexpected(std::string("TLS write failed"));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Fills exactly `size` bytes. A clean TLS close from the PC (SSL_ERROR_ZERO_RETURN) reports
  // "closed", and any other failure reports the SSL error code and errno. The error queue is
  // cleared so later SSL_get_error calls see only their own failure.
  std::expected<void, std::string> read_exact(char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const int n = SSL_read(ssl, out + got, static_cast<int>(size - got));
      if (n <= 0) {
        const int error = SSL_get_error(ssl, n);
        ERR_clear_error();
        return std::unexpected(error == SSL_ERROR_ZERO_RETURN ? std::string("closed")
                                                              : fmt_error("TLS read failed", error));
      }
      got += static_cast<std::size_t>(n);
    }
    return {};
  }

  // errno is read when the text is built, so a read time-out gives something like "TLS read failed
  // (5, errno Resource temporarily unavailable)".
  static std::string fmt_error(const char* what, int code) {
    return std::string(what) + " (" + std::to_string(code) + ", errno " + std::strerror(errno) + ")";
  }
};

Phone::Phone(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because destroying or moving the unique_ptr<Impl> needs
// Impl's full definition.
Phone::Phone(Phone&&) noexcept = default;
Phone& Phone::operator=(Phone&&) noexcept = default;
Phone::~Phone() = default;

std::expected<Phone, std::string> Phone::connect_tcp(std::uint16_t port, std::chrono::milliseconds timeout,
                                                     const char* from) {
  // A write to a connection the PC has closed must fail, not end the test process.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  auto impl = std::make_unique<Impl>();
  impl->fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (impl->fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Splits the timeout into seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
  // The limits cover every later read and write on the socket, including those OpenSSL makes.
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(impl->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(impl->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Turns off Nagle batching so each small frame leaves at once rather than waiting on the PC's
  // acknowledgement.
  const int one = 1;
  ::setsockopt(impl->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Binding with port 0 fixes only the source address and lets the system choose the local port.
  // `from` must be a dotted IPv4 address that this machine owns.
  sockaddr_in source{};
  source.sin_family = AF_INET;
  if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
      ::bind(impl->fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    return std::unexpected(std::string("cannot connect from ") + from);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // The destination is always 127.0.0.1. Only the source address varies between tests.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(impl->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  // On every earlier failure path the Impl is destroyed on return, which closes the socket.
  return Phone(std::move(impl));
}

std::expected<Phone, std::string> Phone::connect(std::uint16_t port, std::chrono::milliseconds timeout,
                                                 const char* from) {
  auto phone = connect_tcp(port, timeout, from);
  // A TCP failure is returned as is. On a handshake failure the half-made Phone is dropped and
  // only the error text goes back.
  if (!phone) return phone;
  if (auto shaken = phone->handshake(); !shaken) return std::unexpected(shaken.error());
  return phone;
}

std::uint16_t Phone::local_port() const {
  sockaddr_in addr{};
  socklen_t size = sizeof addr;
  // Returns 0 when the system cannot name the socket's local address.
  if (::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return 0;
  return ntohs(addr.sin_port);
}

std::expected<void, std::string> Phone::handshake() {
  // The PC's certificate is self-signed; a real phone pins its fingerprint, which these tests do not need.
  impl_->ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_read_ahead(impl_->ctx, 1);  // whole records per read call, as a phone's TLS stack does
  // The engine reads and writes the socket itself, so the SO_RCVTIMEO and SO_SNDTIMEO limits apply
  // to the handshake and to every later record.
  impl_->ssl = SSL_new(impl_->ctx);
  SSL_set_fd(impl_->ssl, impl_->fd);
  // Blocks until the handshake finishes or fails; only the result 1 means it completed.
  if (SSL_connect(impl_->ssl) != 1) {
    ERR_clear_error();
    return std::unexpected(std::string("TLS handshake failed"));
  }
  return {};
}

// Uses memory BIOs, so the engine never touches the socket. SSL_connect returns as soon as it has
// written the ClientHello into `out` and finds `in` empty.
std::expected<void, std::string> Phone::start_handshake() {
  // The engine writes into memory; its first flight goes to the socket as it is.
  impl_->ctx = SSL_CTX_new(TLS_client_method());
  impl_->ssl = SSL_new(impl_->ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(impl_->ssl, in, out);
  (void)SSL_connect(impl_->ssl);  // wants to read the PC's answer
  ERR_clear_error();
  char* bytes = nullptr;
  // Points `bytes` into out's own buffer, which stays valid because `ssl` owns `out` until the
  // Impl is destroyed.
  const long size = BIO_get_mem_data(out, &bytes);
  if (size <= 0) return std::unexpected(std::string("no ClientHello"));
  std::string_view hello(bytes, static_cast<std::size_t>(size));
  while (!hello.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and the loop handles partial sends.
    const ssize_t n = ::send(impl_->fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    if (n <= 0) return std::unexpected(std::string(std::strerror(errno)));
    hello.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> Phone::send(const protocol::WireMessage& message) {
  // The frame is a 4-byte length prefix for the encoded body followed by the body. A 17-byte JSON
  // body goes out as 21 bytes.
  auto body = protocol::encode_frame(message);
  if (!body) return std::unexpected(body.error());
  const auto prefix = protocol::encode_length_prefix(static_cast<std::uint32_t>(body->size()));
  std::string frame(reinterpret_cast<const char*>(prefix.data()), prefix.size());
  frame += *body;
  return impl_->write_all(frame);
}

std::expected<void, std::string> Phone::send_raw(std::string_view bytes) {
  return impl_->write_all(bytes);
}

// Builds the same framing as send, but over text the caller already has, so malformed or foreign
// JSON can be sent.
std::expected<void, std::string> Phone::send_frame(std::string_view body) {
  const auto prefix = protocol::encode_length_prefix(static_cast<std::uint32_t>(body.size()));
  std::string frame(reinterpret_cast<const char*>(prefix.data()), prefix.size());
  frame += body;
  return impl_->write_all(frame);
}

// Reads the 4-byte prefix first, then has check_frame_length refuse an unacceptable length before
// the buffer is allocated. A zero length gives an empty body.
std::expected<std::string, std::string> Phone::receive_body() {
  std::array<unsigned char, 4> prefix{};
  if (auto r = impl_->read_exact(reinterpret_cast<char*>(prefix.data()), prefix.size()); !r) {
    return std::unexpected(r.error());
  }
  const std::uint32_t length = protocol::decode_length_prefix(prefix);
  if (auto refused = protocol::check_frame_length(length)) return std::unexpected(*refused);
  std::string body(length, '\0');
  if (auto r = impl_->read_exact(body.data(), body.size()); !r) return std::unexpected(r.error());
  return body;
}

// A frame that reads fine but does not parse into a WireMessage reports the parser's error text.
std::expected<protocol::WireMessage, std::string> Phone::receive() {
  auto body = receive_body();
  if (!body) return std::unexpected(body.error());
  auto message = protocol::read_wire_message(*body);
  if (!message) return std::unexpected(message.error().text);
  return std::move(*message);
}

// Any messages the PC sends before the PairResponse are skipped by receive_a.
std::expected<protocol::PairResponse, std::string> Phone::pair(const protocol::PairRequest& request) {
  if (auto sent = send(request); !sent) return std::unexpected(sent.error());
  return receive_a<protocol::PairResponse>();
}

bool Phone::readable(std::chrono::milliseconds wait) {
  // With read-ahead a record can wait inside the engine, read from the socket but not yet decrypted, where
  // SSL_pending does not count it and poll no longer sees it.
  if (SSL_has_pending(impl_->ssl) == 1) return true;
  // poll returns 0 on time-out and -1 on error, and both count as not readable. The wait is in
  // milliseconds.
  pollfd p{impl_->fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// Unframed bytes, as the data channel streams them after its reply.
std::expected<std::string, std::string> Phone::receive_raw(std::size_t n) {
  std::string bytes(n, '\0');
  if (auto r = impl_->read_exact(bytes.data(), n); !r) return std::unexpected(r.error());
  return bytes;
}

// SSL_shutdown sends the close notification without waiting for the PC's own. The socket is then
// shut down both ways but stays open until close_socket or the destructor.
void Phone::close() {
  if (impl_->ssl != nullptr) (void)SSL_shutdown(impl_->ssl);
  ERR_clear_error();
  ::shutdown(impl_->fd, SHUT_RDWR);
}

// Read-ahead was switched on in handshake; with it off, each SSL_read pulls at most one record
// from the socket.
void Phone::read_one_record_at_a_time() {
  SSL_set_read_ahead(impl_->ssl, 0);
}

void Phone::hold_receive_buffer() {
  int size = 0;
  socklen_t length = sizeof size;
  // It reads back as twice the size that was set: setting half keeps the size, and stops its growth.
  if (::getsockopt(impl_->fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return;
  // If the option reads back as 425984, this sets 212992, which the system doubles back to the
  // same 425984.
  size /= 2;
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void Phone::send_close_notify() {
  (void)SSL_shutdown(impl_->ssl);
  ERR_clear_error();
}

void Phone::end_sending() {
  ::shutdown(impl_->fd, SHUT_WR);
}

// Setting fd to -1 keeps the destructor and later calls from closing the descriptor a second time.
void Phone::close_socket() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  impl_->fd = -1;
}

// A linger time of zero makes the close discard unsent data and send a reset instead of a FIN.
void Phone::reset() {
  const linger abort{1, 0};
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close_socket();
}

// Reads and discards single bytes until a read fails. A clean close, a reset or an error counts as
// closed; only a time-out or a want-read result counts as still open.
bool Phone::wait_closed() {
  char byte = 0;
  while (true) {
    const int n = SSL_read(impl_->ssl, &byte, 1);
    if (n > 0) continue;  // whatever was still queued
    const int error = SSL_get_error(impl_->ssl, n);
    ERR_clear_error();
    // A read time-out shows as a system error with EAGAIN: the PC kept the connection open.
    return !(error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) &&
           error != SSL_ERROR_WANT_READ;
  }
}

// Uses the raw descriptor with no TLS, so it suits connections made with connect_tcp alone. An
// orderly end and a reset both return what arrived; a time-out returns an error.
std::expected<std::string, std::string> Phone::read_plain_until_closed() {
  std::string received;
  char buffer[512];
  while (true) {
    const ssize_t n = ::recv(impl_->fd, buffer, sizeof buffer, 0);
    if (n == 0) return received;
    if (n < 0) {
      if (errno == ECONNRESET) return received;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

// Device name and platform are fixed, so tests differ only by id and PIN.
protocol::PairRequest pin_request(std::string device_id, std::string pin) {
  protocol::PairRequest request;
  request.device_id = std::move(device_id);
  request.device_name = "Pixel";
  request.platform = "android";
  request.pin = std::move(pin);
  return request;
}

// Starts from the PIN request and drops its PIN. With an empty `token`, the request carries
// neither a PIN nor a token.
protocol::PairRequest token_request(std::string device_id, std::optional<std::string> token) {
  protocol::PairRequest request = pin_request(std::move(device_id), "");
  request.pin.reset();
  request.auth_token = std::move(token);
  return request;
}

std::string video_handshake_json(const std::optional<std::string>& token, std::string_view codec,
                                 std::uint32_t width, std::uint32_t height) {
  // With no token and the default arguments the result is
  // {"codec":"h264","width":1080,"height":2400}.
  std::string out = "{";
  if (token) out += "\"authToken\":\"" + *token + "\",";
  out += "\"codec\":\"" + std::string(codec) + "\",\"width\":" + std::to_string(width) +
         ",\"height\":" + std::to_string(height) + "}";
  return out;
}

std::string video_packet(std::uint8_t flags, std::uint32_t a, std::uint32_t b, std::uint64_t timestamp_us,
                         std::string_view payload, std::optional<std::uint32_t> announced) {
  std::string out;
  // Writes the low `bytes` bytes of `value`, most significant first. put(3, 4) appends 00 00 00
  // 03.
  const auto put = [&out](std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  // The header is 4+1+4+4+8 = 21 bytes. A payload "abc" with no `announced` starts 00 00 00 03,
  // while `announced` lets the header claim a length the payload does not have.
  put(announced.value_or(static_cast<std::uint32_t>(payload.size())), 4);
  put(flags, 1);
  put(a, 4);
  put(b, 4);
  put(timestamp_us, 8);
  out += payload;
  return out;
}

// Writes every member even when it is empty or zero, with the token written as JSON null when
// absent, in the same order each time.
std::string data_request_json(const protocol::DataRequest& request) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("op", request.op);
  w.key("authToken");
  if (request.auth_token) {
    w.string(*request.auth_token);
  } else {
    w.null();
  }
  w.member("transferId", request.transfer_id);
  w.member("fileId", request.file_id);
  w.member("fileName", request.file_name);
  w.member("relativePath", request.relative_path);
  w.member("size", request.size);
  w.member("sha256", request.sha256);
  w.member("offset", request.offset);
  w.member("copyToClipboard", request.copy_to_clipboard);
  w.member("batchIndex", request.batch_index);
  w.member("batchTotal", request.batch_total);
  w.end_object();
  return out;
}

namespace {

// A whole-number member of a reply; 0 when it is missing.
std::uint64_t reply_number(const std::string& reply, std::string_view key) {
  // Gives 0 when the reply does not parse, lacks the key, or holds something other than a number
  // there.
  auto value = json::parse(reply);
  if (!value) return 0;
  const json::Value* member = value->find(key);
  if (member == nullptr || member->kind() != json::Kind::Number) return 0;
  return std::stoull(std::string(member->as_number().text));
}

// Gives an empty string for an unparsable reply, a missing key, or a non-string member.
std::string reply_text(const std::string& reply, std::string_view key) {
  auto value = json::parse(reply);
  if (!value) return {};
  const json::Value* member = value->find(key);
  if (member == nullptr || member->kind() != json::Kind::String) return {};
  return std::string(member->as_string());
}

// Only a JSON true under "ok" counts. A missing member, a string "true" or an unparsable reply all
// give false.
bool reply_ok(const std::string& reply) {
  auto value = json::parse(reply);
  if (!value) return false;
  const json::Value* ok = value->find("ok");
  return ok != nullptr && ok->kind() == json::Kind::Bool && ok->as_bool();
}

// A data connection that has sent `request` and read the PC's reply into `outcome`.
struct OpenedRequest {
  Phone phone;
  DataOutcome outcome;
};

// Performs the opening exchange shared by uploads and downloads: TLS connect, the request as one
// frame, and one frame back as the reply. It then hands the still-open phone to the caller.
std::expected<OpenedRequest, std::string> open_data_request(std::uint16_t port,
                                                            const protocol::DataRequest& request,
                                                            std::chrono::milliseconds timeout) {
  auto phone = Phone::connect(port, timeout);
  if (!phone) return std::unexpected(phone.error());
  if (auto sent = phone->send_frame(data_request_json(request)); !sent) return std::unexpected(sent.error());
  auto reply = phone->receive_body();
  if (!reply) return std::unexpected(reply.error());
  DataOutcome outcome;
  outcome.reply = std::move(*reply);
  return OpenedRequest{std::move(*phone), std::move(outcome)};
}

}  // namespace

std::expected<DataOutcome, std::string> upload_file(std::uint16_t port, const UploadScript& script,
                                                    std::chrono::milliseconds timeout) {
  auto opened = open_data_request(port, script.request, timeout);
  if (!opened) return std::unexpected(opened.error());
  Phone& phone = opened->phone;
  DataOutcome& outcome = opened->outcome;
  // A refusal ends the upload with only the reply filled in; no raw bytes are sent.
  if (!reply_ok(outcome.reply)) return outcome;

  // The raw bytes begin at the PC's resumeOffset, clamped to the content's size. For 100 bytes of
  // content and a resumeOffset of 40, the last 60 are sent.
  const std::uint64_t resume = reply_number(outcome.reply, "resumeOffset");
  std::string_view rest(script.content);
  rest.remove_prefix(std::min<std::size_t>(resume, rest.size()));
  // A missing cut_after or stall_after defaults to the whole rest, so limit is the smaller of
  // whichever are set. With 200000 bytes left and cut_after 70000, the chunks are 65536 and 4464
  // bytes.
  const std::size_t limit =
      std::min(script.cut_after.value_or(rest.size()), script.stall_after.value_or(rest.size()));
  // In pieces, as a phone streams a file, so that the PC sees many reads.
  constexpr std::size_t kChunk = 64 * 1024;
  for (std::size_t sent = 0; sent < std::min(limit, rest.size()); sent += kChunk) {
    if (auto r = phone.send_raw(rest.substr(sent, std::min(kChunk, std::min(limit, rest.size()) - sent))); !r)
      return std::unexpected(r.error());
  }
  // After a cut the connection is closed with a TLS close and no closing reply is read.
  if (script.cut_after) {
    phone.close();
    return outcome;
  }
  // A stalling upload sends no trailer. It only waits below for whatever the PC sends within the
  // time limit.
  if (!script.stall_after && script.trailer) {
    if (auto r = phone.send_frame(*script.trailer); !r) return std::unexpected(r.error());
  }
  // A failed or timed-out read is not an error here; it leaves `closing` empty.
  auto closing = phone.receive_body();
  if (closing) outcome.closing = std::move(*closing);
  return outcome;
}

std::expected<DataOutcome, std::string> download_file(std::uint16_t port, std::optional<std::string> token,
                                                      std::string file_id, std::uint64_t offset,
                                                      std::chrono::milliseconds timeout) {
  // Members not set here keep their default values and are still written by data_request_json.
  protocol::DataRequest request;
  request.op = "download";
  request.auth_token = std::move(token);
  request.file_id = std::move(file_id);
  request.offset = offset;
  auto opened = open_data_request(port, request, timeout);
  if (!opened) return std::unexpected(opened.error());
  Phone& phone = opened->phone;
  DataOutcome& outcome = opened->outcome;
  if (!reply_ok(outcome.reply)) return outcome;
  const std::uint64_t size = reply_number(outcome.reply, "size");
  const std::uint64_t resume = reply_number(outcome.reply, "resumeOffset");
  // Reads exactly the bytes still owed: with size 1000 and resumeOffset 400, that is 600.
  auto bytes = phone.receive_raw(static_cast<std::size_t>(size - resume));
  if (!bytes) return std::unexpected(bytes.error());
  outcome.bytes = std::move(*bytes);
  // Only an offer without a hash is followed by a closing frame after the bytes; with a hash, none
  // is read.
  if (reply_text(outcome.reply, "sha256").empty()) {
    auto closing = phone.receive_body();
    if (!closing) return std::unexpected(closing.error());
    outcome.closing = std::move(*closing);
  }
  // As a phone that has the whole file: it reads on to the PC's end, then ends its side in order.
  if (!phone.wait_closed()) return std::unexpected(std::string("the PC did not end the download"));
  // Sends the TLS close only after the PC has ended its side.
  phone.close();
  return outcome;
}

AnnexBStream split_annexb(std::string_view stream) {
  // The NAL units: each runs from behind a start code to the next start code (its leading zero included).
  std::vector<std::string_view> nals;
  // npos until the first start code, so bytes before it belong to no NAL unit.
  std::size_t begin = std::string_view::npos;
  for (std::size_t i = 0; i + 2 < stream.size(); ++i) {
    // Matches the 3-byte start code 00 00 01, so a 4-byte code is found one byte in. Its leading
    // zero is then trimmed from the previous unit. In 00 00 00 01 67 AA 00 00 00 01 68 BB, the
    // units are 67 AA and 68 BB.
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    if (begin != std::string_view::npos) {
      std::size_t end = i;
      while (end > begin && stream[end - 1] == 0) --end;
      nals.push_back(stream.substr(begin, end - begin));
    }
    begin = i + 3;
    // Together with the loop's ++i, this resumes the scan just past the start code's 01.
    i += 2;
  }
  // The last unit runs to the stream's end, and an empty tail is not added.
  if (begin != std::string_view::npos && begin < stream.size()) nals.push_back(stream.substr(begin));

  static constexpr std::string_view kStart("\0\0\0\1", 4);
  AnnexBStream out;
  bool have_sps = false;
  bool have_pps = false;
  AccessUnit unit;
  bool unit_has_picture = false;
  // Keeps a unit only if it received a slice, so parameter-less leftovers such as a lone SEI are
  // dropped. It then starts a fresh unit.
  const auto finish = [&] {
    if (unit_has_picture) out.units.push_back(std::move(unit));
    unit = AccessUnit{};
    unit_has_picture = false;
  };
  for (std::string_view nal : nals) {
    if (nal.empty()) continue;
    // The NAL type is the low five bits of the first byte: 1 and 5 are non-IDR and IDR slices, 6
    // SEI, 7 SPS, 8 PPS, 9 access unit delimiter.
    const int type = static_cast<unsigned char>(nal[0]) & 0x1f;
    const bool slice = type == 1 || type == 5;
    // A slice that starts at macroblock 0 (first_mb_in_slice coded as the single bit 1) opens a picture, and
    // so does anything that may only come before one.
    const bool opens = (slice && nal.size() > 1 && (static_cast<unsigned char>(nal[1]) & 0x80) != 0) ||
                       type == 6 || type == 7 || type == 8 || type == 9;
    // A slice that does not start at macroblock 0 joins the current picture. Only an opener closes
    // a picture that already holds a slice.
    if (opens && unit_has_picture) finish();
    // Only the first SPS and the first PPS go into the configuration. Repeats are dropped and
    // never reach a unit.
    if (type == 7 || type == 8) {
      bool& have = type == 7 ? have_sps : have_pps;
      if (!have) {
        have = true;
        out.config.append(kStart).append(nal);
      }
      continue;
    }
    if (type == 9) continue;
    // Every unit kept in a picture, SEI included, gets a 4-byte start code regardless of the start
    // code it had in the input.
    unit.bytes.append(kStart).append(nal);
    if (slice) unit_has_picture = true;
    if (type == 5) unit.key = true;
  }
  // Flushes the last picture, which has no following opener to close it.
  finish();
  return out;
}

}  // namespace hv::testing
