// The real data server on 127.0.0.1, port 0, TLS, with short limits; the simulated phone on the other end.

#include "transfer/data_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/io_context_pool.h"
#include "base/path_text.h"
#include "base/sha256.h"
#include "state/transfers.h"
#include "support/eventually.h"
#include "support/phone.h"
#include "support/server_fixture.h"
#include "support/stranger.h"
#include "transfer/download.h"
#include "transfer/file_hash.h"
#include "transfer/partial_file.h"
#include "transfer/transfer_fixture.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using records::TransferStatus;

// A phone that asked for the download of offer `id` with token-a and has read the PC's accept reply; what it
// does with the bytes is the test's.
std::expected<testing::Phone, std::string> accepted_download(std::uint16_t port, const std::string& id) {
  auto phone = testing::Phone::connect(port);
  if (!phone) return phone;
  protocol::DataRequest request;
  request.op = "download";
  request.auth_token = "token-a";
  request.file_id = id;
  if (auto sent = phone->send_frame(testing::data_request_json(request)); !sent)
    return std::unexpected(sent.error());
  if (auto reply = phone->receive_body(); !reply) return std::unexpected(reply.error());
  return phone;
}

std::uint64_t number_after(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  return at == std::string::npos ? 0 : std::stoull(json.substr(at + key.size() + 3));
}

// The PC's end of a loopback connection as the system lists it: its TCP state, and the bytes it has written
// that the other end's system has not acknowledged (its FIN counted as one).
struct PcSide {
  int state = 0;
  std::uint64_t unacknowledged = 0;
};
constexpr int kFinWait1 = 4;  // it has ended its side; the other end has not acknowledged all of it yet

std::optional<PcSide> pc_side(std::uint16_t pc_port, std::uint16_t phone_port) {
  std::ifstream table("/proc/thread-self/net/tcp");
  std::string line;
  std::getline(table, line);  // the headings
  const std::string local = fmt::format("0100007F:{:04X}", pc_port);
  const std::string remote = fmt::format("0100007F:{:04X}", phone_port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    if (from == local && to == remote)
      return PcSide{std::stoi(state, nullptr, 16),
                    std::stoull(queues.substr(0, queues.find(':')), nullptr, 16)};
  }
  return std::nullopt;
}

class DataServer : public ::testing::Test {
 protected:
  explicit DataServer(std::size_t connection_limit = 16, std::chrono::milliseconds raw_io = 60s,
                      std::chrono::milliseconds first_frame = 60s) {
    {
      auto inner = f.state.inner->write();
      inner->trusted_tokens["phone-a"] = "token-a";
      inner->trusted_tokens["phone-b"] = "token-b";
    }
    DataServerSettings settings;
    settings.bind_host = "127.0.0.1";
    settings.port = 0;
    settings.connection_limit = connection_limit;
    // Longer than the phone's own waits (20 s): a phone doing its part is never ended by a limit, however
    // slow the machine, while a test of a limit firing passes its own.
    settings.tls_handshake_timeout = 60s;
    settings.first_frame_timeout = first_frame;
    settings.limits.frames = {60s, 60s, 60s};
    settings.limits.raw_io = raw_io;
    auto bound = asio::co_spawn(
        io, run_data_server(std::make_shared<const TransferServices>(f.services), settings, pool),
        asio::use_future);
    thread = std::thread([this] { io.run(); });
    auto endpoint = bound.get();
    port = endpoint ? endpoint->port() : 0;
  }
  ~DataServer() override {
    io.stop();
    thread.join();
    pool.stop();
    // File work still on the blocking pool resumes its connection on the connection's context: it ends
    // before the pool's contexts are destroyed, as the program's runtime has it.
    f.blocking.join();
  }

  protocol::DataRequest upload_request(std::string file_id, std::string name, const std::string& content) {
    protocol::DataRequest request;
    request.op = "upload";
    request.auth_token = "token-b";
    request.transfer_id = "t1";
    request.file_id = std::move(file_id);
    request.relative_path = std::move(name);
    request.size = content.size();
    request.sha256 = base::sha256_hex(content);
    return request;
  }

  // The phone sends a small upload "u<i>" on a connection of its own, which is answered.
  void upload_answered(int i) {
    const auto id = fmt::format("u{}", i);
    auto phone = testing::Phone::connect(port, testing::kStrangerExchangeBound);
    ASSERT_TRUE(phone.has_value()) << phone.error();
    ASSERT_TRUE(phone->send_frame(testing::data_request_json(upload_request(id, id + ".bin", "content"))));
    auto reply = phone->receive_body();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_TRUE(reply->starts_with(R"({"ok":true)")) << *reply;
    phone->close();
  }

  // The phone sends twenty small uploads, one connection each: every one is answered.
  void expect_twenty_uploads_answered() {
    testing::expect_each_within(20, testing::kStrangerExchangeBound, [&](int i) { upload_answered(i); });
  }

  // Offers a file as the offer code would, under `file_id`.
  void offer(const std::string& file_id, const std::string& name, const std::string& content,
             const std::string& sha256 = "") {
    const auto path = f.folder.path() / "out" / name;
    testing::write_file(path, content);
    state::OutgoingFile offer;
    offer.transfer_id = "t2";
    offer.local_path = path;
    offer.file_name = name;
    offer.relative_path = name;
    offer.size = content.size();
    offer.sha256 = sha256;
    offer.created_at = 1;
    offer.stamp = transfer::file_stamp(f.disk, path).value();
    records::FileTransfer row;
    row.file_id = file_id;
    row.direction = "send";
    row.status = TransferStatus::pending;
    auto inner = f.state.inner->write();
    inner->pending_offers[file_id] = offer;
    inner->file_transfers.insert(inner->file_transfers.begin(), row);
  }

  testing::TransferFixture f;
  testing::SharedLogCapture log{"transfer"};
  base::IoContextPool pool{
      2};  // outlives the accept loop's context, whose pending accept holds a socket of it
  asio::io_context io;
  std::thread thread;
  std::uint16_t port = 0;
};

TEST_F(DataServer, AcceptsAnyPairedPhonesTokenAndRefusesTheRest) {
  ASSERT_NE(port, 0);
  const std::string content = "hello over TLS";
  auto request = upload_request("u1", "hello.txt", content);
  auto stored = testing::upload_file(port, {request, content, {}, {}, {}});
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->reply,
            R"({"ok":true,"size":14,"fileName":"hello.txt","relativePath":"hello.txt","resumeOffset":0})");
  EXPECT_EQ(stored->closing,
            fmt::format(R"({{"ok":true,"size":14,"sha256":"{}","verified":true,"savedPath":"{}"}})",
                        base::sha256_hex(content), base::path_to_utf8(f.receive_dir / "hello.txt")));
  EXPECT_EQ(testing::read_file(f.receive_dir / "hello.txt"), content);
  EXPECT_EQ(f.row("u1").status, TransferStatus::completed);

  const std::string unauthorized = R"({"ok":false,"reason":"Unauthorized token"})";
  for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    request.auth_token = token;
    auto refused = testing::upload_file(port, {request, content, {}, {}, {}});
    ASSERT_TRUE(refused.has_value()) << refused.error();
    EXPECT_EQ(refused->reply, unauthorized);
  }
  auto phone = testing::Phone::connect(port);
  ASSERT_TRUE(phone.has_value());
  ASSERT_TRUE(phone->send_frame(R"({"op":"download","transferId":"t","fileId":"f"})").has_value());
  EXPECT_EQ(phone->receive_body().value_or(""), unauthorized);
  EXPECT_TRUE(phone->wait_closed());

  request.auth_token = "token-a";
  request.op = "Upload";
  auto unsupported = testing::upload_file(port, {request, content, {}, {}, {}});
  ASSERT_TRUE(unsupported.has_value());
  EXPECT_EQ(unsupported->reply, R"({"ok":false,"reason":"Unsupported op: Upload"})");
}

TEST_F(DataServer, DownloadsAnOfferAndLogsARequestThatDoesNotRead) {
  const std::string content(700'000, 'd');
  offer("f1", "movie.bin", content);
  auto got = testing::download_file(port, "token-a", "f1", 100);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->bytes == content.substr(100));
  EXPECT_EQ(got->closing, fmt::format(R"({{"ok":true,"size":700000,"sha256":"{}","verified":true}})",
                                      base::sha256_hex(content)));
  EXPECT_TRUE(testing::eventually([&] { return f.row("f1").status == TransferStatus::completed; }));

  auto phone = testing::Phone::connect(port);
  ASSERT_TRUE(phone.has_value());
  ASSERT_TRUE(phone->send_frame(R"({"op":"upload","authToken":5})").has_value());
  EXPECT_TRUE(phone->wait_closed());
  EXPECT_TRUE(testing::eventually([&] {
    return log.has_line_containing(
        fmt::format("warning Data connection 127.0.0.1:{} closed with error: ", phone->local_port()));
  }));
}

// The PC may have handed the whole file to the kernel when the phone, which has read only its first 64 KiB,
// is cut off: that is no completion, and the phone then resumes from what it holds.
TEST_F(DataServer, APhoneCutOffAfterThePcWroteEverythingResumesTheDownload) {
  std::string content(1'048'576, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 4099);
  for (const bool with_hash : {false, true}) {
    SCOPED_TRACE(with_hash ? "offered with its hash" : "hashed while sent");
    const std::string id = with_hash ? "hashed" : "streamed";
    offer(id, id + ".bin", content, with_hash ? base::sha256_hex(content) : "");
    std::string held;
    {
      auto phone = accepted_download(port, id);
      ASSERT_TRUE(phone.has_value()) << phone.error();
      held = phone->receive_raw(65'536).value_or("");
    }  // closed with the rest unread: the connection is reset
    ASSERT_TRUE(testing::eventually([&] { return f.row(id).status == TransferStatus::failed; }));
    EXPECT_EQ(f.row(id).error, std::string(transfer::kNotTakenWhole));

    auto resumed = testing::download_file(port, "token-a", id, held.size());
    ASSERT_TRUE(resumed.has_value()) << resumed.error();
    EXPECT_EQ(number_after(resumed->reply, "resumeOffset"), 65'536u);
    EXPECT_TRUE(held + resumed->bytes == content);
    if (!with_hash) {
      EXPECT_NE(resumed->closing.find(base::sha256_hex(content)), std::string::npos);
    }
    EXPECT_TRUE(testing::eventually([&] { return f.row(id).status == TransferStatus::completed; }));
  }
}

// A phone may send a file under the id of one the PC offered it: the upload gets a row of its own, the
// download's row still shows the download, and the phone's later report of the download still judges it.
TEST_F(DataServer, AnUploadUnderAnOfferedIdLeavesTheDownloadsRowToTheDownload) {
  const std::string offered(1'048'576, 'o');
  offer("x", "offered.bin", offered, base::sha256_hex(offered));
  auto downloaded = testing::download_file(port, "token-a", "x", 0);
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  ASSERT_TRUE(testing::eventually([&] { return f.row("x", "send").status == TransferStatus::completed; }));

  const std::string sent(2'097'152, 's');
  auto uploaded = testing::upload_file(port, {upload_request("x", "sent.bin", sent), sent, {}, {}, {}});
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error();
  EXPECT_NE(uploaded->closing.find(R"("verified":true)"), std::string::npos);
  const records::FileTransfer received = f.row("x", "receive");
  EXPECT_EQ(received.status, TransferStatus::completed);
  EXPECT_EQ(received.bytes_transferred, sent.size());
  EXPECT_EQ(received.total_bytes, sent.size());
  const records::FileTransfer download = f.row("x", "send");
  EXPECT_EQ(download.status, TransferStatus::completed);
  EXPECT_EQ(download.bytes_transferred, offered.size());
  EXPECT_EQ(f.state.inner->read()->file_transfers.size(), 2u);

  // The phone's report of the download, as the control link applies it.
  EXPECT_EQ(state::apply_phone_report(f.state,
                                      {.file_id = "x",
                                       .bytes_transferred = 4096,
                                       .status = TransferStatus::failed,
                                       .error = "Sai mã băm"},
                                      base::now_millis()),
            state::PhoneReport::applied);
  EXPECT_EQ(f.row("x", "send").status, TransferStatus::failed);
  EXPECT_EQ(f.row("x", "send").error, "Sai mã băm");
  EXPECT_EQ(f.row("x", "receive"), received);
}

// How a phone ends a download, each on loopback through a phone whose TLS layer reads one record at a time:
// the PC's close notification right behind the last byte then stays unread in its buffer, and its close
// resets the connection. Delivered: every byte acknowledged and an end in order (its close notification or
// its FIN), a reset after it or not. The phone's own report, when it sends one, is final for the download
// that has sent its bytes (one that comes while a newer download still sends speaks of an earlier one), and
// its late running reports move no ended row.
TEST_F(DataServer, EachWayAPhoneEndsADownloadEndsItsRowAsTheRulesSay) {
  constexpr std::size_t kBig = 8'388'608;
  std::string content(kBig, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 8191);
  // The phone's report, as the control link applies it.
  const auto report = [&](const std::string& id, TransferStatus status, std::uint64_t bytes,
                          std::optional<std::string> error = std::nullopt) {
    state::apply_phone_report(f.state,
                              {.file_id = id,
                               .bytes_transferred = bytes,
                               .status = status,
                               .error = std::move(error),
                               .verified = status == TransferStatus::completed},
                              base::now_millis());
  };
  const auto shows = [&](const std::string& id, TransferStatus status) {
    return testing::eventually([&] { return f.row(id).status == status; });
  };
  struct Script {
    testing::Phone& phone;
    const std::string& id;
    bool with_hash;
  };
  // Reads the file and, for an offer without a hash, the closing reply: exactly what the phone asks for.
  const auto take_file = [&](Script& s) {
    EXPECT_TRUE(s.phone.receive_raw(kBig).value_or("") == content);
    if (!s.with_hash) {
      EXPECT_NE(s.phone.receive_body().value_or(""), "");
    }
  };
  // The PC's close notification has come and waits unread: the phone's close now resets the connection.
  // (A phone that closes before it comes sends a FIN, an end in order.)
  const auto end_unread = [&](Script& s) { EXPECT_TRUE(s.phone.readable(20s)); };
  struct Case {
    const char* name;
    bool with_hash;
    std::function<void(Script&)> phone;
    TransferStatus status;
    bool verified;  // only the phone's report marks the row checked
  };
  const Case cases[] = {
      {"its close notification, then close", true,
       [&](Script& s) {
         take_file(s);
         end_unread(s);
         s.phone.send_close_notify();
         s.phone.close_socket();
       },
       TransferStatus::completed, false},
      {"its close notification, then close, behind the closing reply", false,
       [&](Script& s) {
         take_file(s);
         end_unread(s);
         s.phone.send_close_notify();
         s.phone.close_socket();
       },
       TransferStatus::completed, false},
      {"a bare close", true,
       [&](Script& s) {
         take_file(s);
         end_unread(s);
         s.phone.close_socket();
       },
       TransferStatus::failed, false},
      {"an orderly end: it reads to the PC's end, then closes in turn", true,
       [&](Script& s) {
         take_file(s);
         EXPECT_TRUE(s.phone.wait_closed());
         s.phone.close();
       },
       TransferStatus::completed, false},
      {"its close notification first, then it reads to the end", false,
       [&](Script& s) {
         s.phone.send_close_notify();
         take_file(s);
         EXPECT_TRUE(s.phone.wait_closed());
         s.phone.close_socket();
       },
       TransferStatus::completed, false},
      {"a half-close: the PC decides while the phone is still open", true,
       [&](Script& s) {
         take_file(s);
         s.phone.end_sending();
         EXPECT_TRUE(shows(s.id, TransferStatus::completed));
         s.phone.close_socket();
       },
       TransferStatus::completed, false},
      {"idle, then killed: the row shows the bytes sent meanwhile", true,
       [&](Script& s) {
         take_file(s);
         EXPECT_TRUE(testing::eventually([&] {
           const auto row = f.row(s.id);
           return row.status == TransferStatus::transferring && row.bytes_transferred == kBig;
         }));
         end_unread(s);
         s.phone.close_socket();
       },
       TransferStatus::failed, false},
      {"its close notification with bytes still unacknowledged, then a reset", true,
       [&](Script& s) {
         // Its buffer stays small and fills: the PC hands the rest of the file to its system, ends its
         // side, and waits with bytes before its close notification unacknowledged.
         s.phone.hold_receive_buffer();
         std::size_t read = 0;
         std::optional<PcSide> pc;
         while (read < kBig) {
           pc = pc_side(port, s.phone.local_port());
           if (pc && pc->state == kFinWait1) break;
           auto got = s.phone.receive_raw(std::min<std::size_t>(16'384, kBig - read));
           ASSERT_TRUE(got.has_value()) << got.error();
           read += got->size();
         }
         ASSERT_TRUE(pc.has_value());
         EXPECT_GT(pc->unacknowledged, 16'384u) << "read " << read;  // a record of the file at least
         s.phone.send_close_notify();
         s.phone.reset();
       },
       TransferStatus::failed, false},
      {"a reset at 6 of 8 MiB", true,
       [&](Script& s) {
         EXPECT_EQ(s.phone.receive_raw(6'291'456).value_or("").size(), 6'291'456u);
         s.phone.reset();
       },
       TransferStatus::failed, false},
      {"1 KiB short, its end in order, then a failed report", true,
       [&](Script& s) {
         EXPECT_EQ(s.phone.receive_raw(kBig - 1024).value_or("").size(), kBig - 1024);
         s.phone.send_close_notify();
         s.phone.close_socket();
         // Nothing on the wire tells it from a delivery.
         EXPECT_TRUE(shows(s.id, TransferStatus::completed));
         report(s.id, TransferStatus::failed, kBig - 1024, "Sai mã băm");
       },
       TransferStatus::failed, false},
      {"a completed report, then a bare close", true,
       [&](Script& s) {
         take_file(s);
         report(s.id, TransferStatus::completed, kBig);
         end_unread(s);
         s.phone.close_socket();
       },
       TransferStatus::completed, true},
      {"a bare close, then a completed report", true,
       [&](Script& s) {
         take_file(s);
         end_unread(s);
         s.phone.close_socket();
         EXPECT_TRUE(shows(s.id, TransferStatus::failed));
         report(s.id, TransferStatus::completed, kBig);
       },
       TransferStatus::completed, true},
      {"a completed report, a late running one, then an orderly end", true,
       [&](Script& s) {
         take_file(s);
         report(s.id, TransferStatus::completed, kBig);
         report(s.id, TransferStatus::transferring, kBig - 65'536);
         EXPECT_TRUE(s.phone.wait_closed());
         s.phone.close();
       },
       TransferStatus::completed, true},
      {"an orderly end, then a late running report", true,
       [&](Script& s) {
         take_file(s);
         EXPECT_TRUE(s.phone.wait_closed());
         s.phone.close();
         EXPECT_TRUE(shows(s.id, TransferStatus::completed));
         report(s.id, TransferStatus::transferring, kBig - 65'536);
       },
       TransferStatus::completed, false},
      {"a reset at 6 of 8 MiB, asked again, the failed report of the first while the second is sent", true,
       [&](Script& s) {
         constexpr std::size_t kHeld = 6'291'456;
         EXPECT_EQ(s.phone.receive_raw(kHeld).value_or("").size(), kHeld);
         s.phone.reset();
         EXPECT_TRUE(shows(s.id, TransferStatus::failed));
         // The second download moves to where the phone resumes before it sends a byte: the report comes
         // then.
         f.disk.before_seek = [&] {
           report(s.id, TransferStatus::failed, kHeld, "Sai mã băm");
           return std::optional<std::error_code>();
         };
         auto again = testing::download_file(port, "token-a", s.id, kHeld);
         f.disk.before_seek = nullptr;
         ASSERT_TRUE(again.has_value()) << again.error();
         EXPECT_TRUE(again->bytes == content.substr(kHeld));
         EXPECT_TRUE(testing::eventually(
             [&] { return log.has_line_containing(fmt::format("Sent file '{}.bin'", s.id)); }));
       },
       TransferStatus::completed, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("e{}", n++);
    offer(id, id + ".bin", content, c.with_hash ? base::sha256_hex(content) : "");
    auto phone = accepted_download(port, id);
    ASSERT_TRUE(phone.has_value()) << phone.error();
    phone->read_one_record_at_a_time();
    const std::uint16_t phone_port = phone->local_port();
    Script script{*phone, id, c.with_hash};
    c.phone(script);
    // The data link's own end, whichever it was.
    ASSERT_TRUE(testing::eventually([&] {
      return log.has_line_containing(fmt::format("Sent file '{}.bin'", id)) ||
             log.has_line_containing(
                 fmt::format("Data connection 127.0.0.1:{} closed with error", phone_port));
    }));
    const auto row = f.row(id);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.sha256_verified, c.verified);
    const std::int64_t completed_at = f.state.inner->read()->pending_offers.at(id).completed_at;
    if (c.status == TransferStatus::completed) {
      EXPECT_EQ(row.error, std::nullopt);
      EXPECT_NE(completed_at, 0);  // ended as a delivered download: not served again after a while
    } else {
      EXPECT_NE(row.error, std::nullopt);
      EXPECT_EQ(completed_at, 0);  // kept open: the phone can ask again
    }
  }
}

TEST_F(DataServer, TheSeventeenthConnectionBesideSixteenUploadsIsClosedBeforeTls) {
  std::vector<testing::Phone> held;
  for (int i = 0; i < 16; ++i) {  // each upload waits for its bytes, holding a slot
    auto phone = testing::Phone::connect(port);
    ASSERT_TRUE(phone.has_value()) << phone.error();
    const auto id = fmt::format("u{}", i);
    ASSERT_TRUE(phone->send_frame(testing::data_request_json(upload_request(id, id + ".bin", "content"))));
    auto reply = phone->receive_body();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_TRUE(reply->starts_with(R"({"ok":true)")) << *reply;
    held.push_back(std::move(*phone));
  }
  auto extra = testing::Phone::connect_tcp(port);
  ASSERT_TRUE(extra.has_value());
  auto sent = extra->read_plain_until_closed();
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(*sent, "");
  EXPECT_TRUE(testing::eventually([&] {
    return log.has_line_containing(fmt::format(
        "warning Data server connection limit reached; dropping 127.0.0.1:{}", extra->local_port()));
  }));
}

// A stranger at another address holds a hundred bare connections and opens each again once it is closed;
// the phone's uploads still go through, twenty times of twenty.
TEST_F(DataServer, AStrangersHundredBareConnectionsKeepNoPhoneOut) {
  testing::Stranger stranger(port, 100);
  // Every slot is held: the server has begun to close the stranger's connections.
  ASSERT_TRUE(testing::eventually([&] { return stranger.opened() >= 200; }));
  expect_twenty_uploads_answered();
  // The first connection turned away has a warning of its own; the others wait for the port's summary.
  EXPECT_EQ(
      std::ranges::count_if(log.lines(),
                            [](const std::string& line) {
                              return line.starts_with("warning Data server connection limit reached") ||
                                     line.ends_with(" closed with error: Gave way to a newer connection");
                            }),
      1);
}

// Strangers at sixty-four other addresses each finish a TLS handshake, then say nothing, and open a
// connection again as soon as theirs is closed: four times as many as the slots, so each pushed out can push
// out another. The phone has shown its token before they come (a paired phone has done so on the control
// link before it opens this channel), so its address has proved itself. Its uploads still go through,
// twenty times of twenty.
TEST_F(DataServer, SilentStrangersAtSixtyFourAddressesKeepNoPhoneOut) {
  upload_answered(20);
  testing::Stranger strangers(port, testing::StrangerShape{.addresses = 64, .tls = true});
  // Silent strangers have held every slot (16), and have been pushed out or turned away.
  ASSERT_TRUE(
      testing::eventually([&] { return strangers.handshakes() >= 16 && strangers.opened() >= 2 * 64; }));
  expect_twenty_uploads_answered();
}

// Over TLS a raw read takes every record that has arrived; the end of the stream met after them must
// still come only once they have landed.
TEST_F(DataServer, AnUploadCutMidwayKeepsEveryByteThatArrived) {
  std::string content(300'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 1000);
  auto request = upload_request("u1", "cut.bin", content);
  auto cut = testing::upload_file(port, {request, content, {}, 150'001, {}});
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_TRUE(testing::eventually([&] { return f.row("u1").status == TransferStatus::failed; }));
  EXPECT_EQ(
      f.row("u1").error,
      "Nhận tệp thất bại: Kết nối bị gián đoạn giữa chừng (150001/300000 bytes — có thể gửi lại để Resume)");
  const auto part = temp_part_path(f.receive_dir, "cut.bin", content.size(), request.sha256);
  const std::string kept = testing::read_file(part);
  EXPECT_EQ(kept.size(), 150'001u);
  EXPECT_TRUE(kept == content.substr(0, 150'001));

  auto resumed = testing::upload_file(port, {request, content, {}, {}, {}});
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_EQ(number_after(resumed->reply, "resumeOffset"), 150'001u);
  EXPECT_NE(resumed->closing.find(R"("verified":true)"), std::string::npos);
  EXPECT_TRUE(testing::read_file(f.receive_dir / "cut.bin") == content);
}

class StalledPhone : public DataServer {
 protected:
  StalledPhone() : DataServer(16, 300ms) {}
};

TEST_F(StalledPhone, AnUploadThatStallsEndsAfterTheReadLimitKeepingWhatArrived) {
  const std::string content(300'000, 's');
  auto request = upload_request("u1", "slow.bin", content);
  auto stalled = testing::upload_file(port, {request, content, {}, {}, 100'000});
  ASSERT_TRUE(stalled.has_value()) << stalled.error();
  EXPECT_EQ(stalled->closing, "");  // no reply: the connection just ends
  EXPECT_TRUE(testing::eventually([&] { return f.row("u1").status == TransferStatus::failed; }));
  EXPECT_EQ(
      f.row("u1").error,
      "Nhận tệp thất bại: Điện thoại ngừng gửi dữ liệu quá lâu (100000/300000 bytes — có thể gửi lại để "
      "Resume)");
  EXPECT_EQ(f.row("u1").bytes_transferred, 100'000u);

  // The phone comes back and the upload resumes where the partial file ends.
  auto resumed = testing::upload_file(port, {request, content, {}, {}, {}});
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_EQ(number_after(resumed->reply, "resumeOffset"), 100'000u);
  EXPECT_NE(resumed->closing.find(R"("verified":true)"), std::string::npos);
  EXPECT_EQ(testing::read_file(f.receive_dir / "slow.bin"), content);
}

class ShortFirstFrame : public DataServer {
 protected:
  ShortFirstFrame() : DataServer(16, 60s, 300ms) {}
};

// A phone sends its request as soon as its handshake is done: a peer that is silent after TLS, or stops
// inside the request's length or its body, is closed at the short first-frame limit, not the frames' own;
// the body has no fresh limit of its own.
TEST_F(ShortFirstFrame, SilenceAfterTlsEndsAtTheFirstFrameLimit) {
  auto silent = testing::Phone::connect(port);
  ASSERT_TRUE(silent.has_value()) << silent.error();
  auto half = testing::Phone::connect(port);
  ASSERT_TRUE(half.has_value()) << half.error();
  ASSERT_TRUE(half->send_raw(std::string("\0\0", 2)));
  auto cut = testing::Phone::connect(port);
  ASSERT_TRUE(cut.has_value()) << cut.error();
  ASSERT_TRUE(cut->send_raw(std::string("\0\0\0\x20{\"op\"", 9)));
  EXPECT_TRUE(silent->wait_closed());
  EXPECT_TRUE(half->wait_closed());
  EXPECT_TRUE(cut->wait_closed());
  for (const auto* phone : {&*silent, &*half, &*cut}) {
    EXPECT_TRUE(testing::eventually([&] {
      return log.has_line_containing(fmt::format("warning Data connection 127.0.0.1:{} closed with error: {}",
                                                 phone->local_port(), kDeadlineElapsed));
    }));
  }
}

class ManyTransfers : public DataServer {
 protected:
  // Room for a connection whose slot is not given back yet when the next one arrives.
  ManyTransfers() : DataServer(64) {}
};

TEST_F(ManyTransfers, SixteenUploadsAndSixteenDownloadsAtOnce) {
  constexpr int kCount = 16;
  std::vector<std::string> contents;
  for (int i = 0; i < kCount; ++i) {
    contents.push_back(std::string(300'000 + static_cast<std::size_t>(i) * 1000, static_cast<char>('a' + i)));
    offer(fmt::format("down{}", i), fmt::format("d{}.bin", i), contents.back());
  }
  std::vector<std::thread> phones;
  std::atomic<int> good{0};
  for (int i = 0; i < kCount; ++i) {
    phones.emplace_back([&, i] {
      auto request = upload_request(fmt::format("up{}", i), fmt::format("u{}.bin", i), contents[i]);
      auto up = testing::upload_file(port, {request, contents[i], {}, {}, {}});
      auto down = testing::download_file(port, "token-a", fmt::format("down{}", i), 0);
      if (up && up->closing.find(R"("verified":true)") != std::string::npos && down &&
          down->bytes == contents[i])
        ++good;
    });
  }
  for (auto& t : phones) t.join();
  EXPECT_EQ(good.load(), kCount);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(testing::read_file(f.receive_dir / fmt::format("u{}.bin", i)), contents[i]);
  }
}

}  // namespace
}  // namespace hv::transfer
