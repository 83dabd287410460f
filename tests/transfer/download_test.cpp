// Serving offered files, on an in-memory connection.

#include "transfer/download.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/path_text.h"
#include "base/sha256.h"
#include "state/transfers.h"
#include "transfer/transfer_fixture.h"

namespace hv::transfer {
namespace {

using records::TransferStatus;
using testing::Link;
using testing::PhoneEnd;

constexpr std::uint64_t kSize = 600'000;  // a little over two pieces

std::string file_bytes(std::size_t n, unsigned seed = 7) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xFF);
  return bytes;
}

class Downloads : public ::testing::Test {
 protected:
  void offer(const std::string& file_id, const std::string& content, std::uint64_t size, bool with_hash) {
    source = f.folder.path() / "out" / "clip.bin";
    testing::write_file(source, content);
    state::OutgoingFile offer;
    offer.transfer_id = "t-1";
    offer.local_path = source;
    offer.file_name = "clip.bin";
    offer.relative_path = "Clips/clip.bin";
    offer.size = size;
    offer.sha256 = with_hash ? base::sha256_hex(content.substr(0, size)) : "";
    offer.created_at = 1;
    records::FileTransfer row;
    row.file_id = file_id;
    row.transfer_id = "t-1";
    row.direction = "send";
    row.status = TransferStatus::pending;
    row.total_bytes = size;
    auto inner = f.state.inner->write();
    inner->pending_offers[file_id] = offer;
    inner->file_transfers.insert(inner->file_transfers.begin(), row);
  }

  // Runs one download request; `phone` plays the phone's part.
  template <class Phone>
  std::expected<void, std::string> download(const std::string& file_id, std::uint64_t offset, Phone phone) {
    protocol::DataRequest request;
    request.op = "download";
    request.file_id = file_id;
    request.offset = offset;
    Link link;
    PhoneEnd end = link.start([&](DataConnection& c) { return serve_download(c, request, f.services); });
    phone(end);
    return link.result();
  }

  // Whether an event since the shell was last cleared showed a row "transferring".
  bool saw_transferring() {
    for (const auto& event : f.shell->events())
      if (event.payload.find(R"("status":"transferring")") != std::string::npos) return true;
    return false;
  }

  bool has_offer(const std::string& file_id) {
    return f.state.inner->read()->pending_offers.contains(file_id);
  }

  testing::TransferFixture f;
  std::filesystem::path source;
};

TEST_F(Downloads, SendsFromTheResumeOffsetWithOrWithoutAHash) {
  const std::string content = file_bytes(kSize);
  struct Case {
    bool with_hash;
    std::uint64_t offset;
    std::uint64_t resume;
  };
  const Case cases[] = {{true, 0, 0},  {true, 300'001, 300'001},  {true, kSize + 9, kSize},
                        {false, 0, 0}, {false, 300'001, 300'001}, {false, kSize + 9, kSize}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("hash {} offset {}", c.with_hash, c.offset));
    const std::string id = fmt::format("f{}", n++);
    offer(id, content, kSize, c.with_hash);
    const std::string hash = c.with_hash ? base::sha256_hex(content) : "";
    auto result = download(id, c.offset, [&](PhoneEnd& phone) {
      EXPECT_EQ(phone.read_frame(),
                fmt::format(R"({{"ok":true,"size":{},"fileName":"clip.bin","relativePath":"Clips/clip.bin",)"
                            R"("sha256":"{}","resumeOffset":{}}})",
                            kSize, hash, c.resume));
      EXPECT_TRUE(phone.read_raw(kSize - c.resume) == content.substr(c.resume));
      if (!c.with_hash) {
        EXPECT_EQ(phone.read_frame(), fmt::format(R"({{"ok":true,"size":{},"sha256":"{}","verified":true}})",
                                                  kSize, base::sha256_hex(content)));
      }
      EXPECT_TRUE(phone.ended());
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto row = f.row(id);
    EXPECT_EQ(row.status, TransferStatus::completed);
    EXPECT_EQ(row.bytes_transferred, kSize);
    EXPECT_TRUE(row.sha256_verified);
    EXPECT_NE(f.state.inner->read()->pending_offers.at(id).completed_at, 0);  // kept for a resume
  }
}

TEST_F(Downloads, AFileShorterThanItsOfferFailsAndKeepsTheOffer) {
  const std::string content = file_bytes(kSize);
  constexpr char kChanged400k[] = "Tệp nguồn thay đổi/thiếu dữ liệu (400000/600000 bytes)";
  constexpr char kShortenedOnResume[] = "Tệp nguồn bị rút ngắn khi tiếp tục gửi";
  struct Case {
    bool with_hash;
    std::uint64_t offset;
    std::uint64_t resume;
    std::size_t raw_bytes;  // what the phone gets before the connection ends
    std::string error;
  };
  // The file holds 400,000 of its 600,000 offered bytes. Without a hash, a resume reads the prefix to hash
  // it, at any offset up to and past the size, and finds it short; with one, the prefix is skipped.
  const Case cases[] = {
      {false, 0, 0, 400'000, kChanged400k},
      {true, 0, 0, 400'000, kChanged400k},
      {false, 500'000, 500'000, 0, kShortenedOnResume},
      {false, kSize, kSize, 0, kShortenedOnResume},
      {false, kSize + 9, kSize, 0, kShortenedOnResume},
      {true, 500'000, 500'000, 0, "Tệp nguồn thay đổi/thiếu dữ liệu (500000/600000 bytes)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("hash {} offset {}", c.with_hash, c.offset));
    const std::string id = fmt::format("f{}", n++);
    offer(id, content, kSize, c.with_hash);
    testing::write_file(source, content.substr(0, 400'000));
    auto failed = download(id, c.offset, [&](PhoneEnd& phone) {
      EXPECT_NE(phone.read_frame().find(fmt::format(R"("resumeOffset":{})", c.resume)), std::string::npos);
      EXPECT_EQ(phone.read_raw(kSize - c.resume).size(), c.raw_bytes);
      EXPECT_TRUE(phone.ended());  // no closing reply
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.error);
    const auto row = f.row(id);
    EXPECT_EQ(row.status, TransferStatus::failed);
    EXPECT_EQ(row.bytes_transferred, c.resume);
    EXPECT_EQ(row.error, "Gửi tệp thất bại: " + c.error);
    EXPECT_FALSE(row.sha256_verified);
    EXPECT_TRUE(has_offer(id));
  }
}

TEST_F(Downloads, AFailedOfferIsServedAgainAndACompletedOneIsGone) {
  const std::string content = file_bytes(kSize);
  offer("f1", content, kSize, false);
  f.services.limits.progress_interval = std::chrono::milliseconds(0);

  testing::write_file(source, content.substr(0, 400'000));
  auto failed = download("f1", 0, [&](PhoneEnd& phone) {
    phone.read_frame();
    phone.read_raw(kSize);
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(f.row("f1").status, TransferStatus::failed);

  // Restored, it is served again, progress reported on the way; then it is gone.
  testing::write_file(source, content);
  f.shell->clear();
  auto served = download("f1", 0, [&](PhoneEnd& phone) {
    phone.read_frame();
    EXPECT_EQ(phone.read_raw(kSize).size(), kSize);
    phone.read_frame();
  });
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_TRUE(saw_transferring());
  EXPECT_EQ(f.row("f1").status, TransferStatus::completed);

  // Gone once it was completed ten minutes ago.
  f.state.inner->write()->pending_offers.at("f1").completed_at = base::now_millis() - 600'000;
  auto again = download("f1", 0, [&](PhoneEnd& phone) {
    EXPECT_EQ(phone.read_frame(), R"({"ok":false,"reason":"File offer not found"})");
  });
  EXPECT_TRUE(again.has_value());
  EXPECT_FALSE(has_offer("f1"));
}

// The PC counts a download complete once its last byte is in the kernel; the phone may have read far less.
TEST_F(Downloads, ACompletedOfferIsResumedWithinTenMinutesAndItsRowRunsAgain) {
  const std::string content = file_bytes(kSize);
  offer("f1", content, kSize, false);
  auto first = download("f1", 0, [&](PhoneEnd& phone) {
    phone.read_frame();
    phone.read_raw(kSize);
    phone.read_frame();
  });
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(f.row("f1").status, TransferStatus::completed);

  f.state.inner->write()->pending_offers.at("f1").completed_at = base::now_millis() - 500'000;
  f.shell->clear();
  auto resumed = download("f1", 65'536, [&](PhoneEnd& phone) {
    EXPECT_NE(phone.read_frame().find(R"("resumeOffset":65536})"), std::string::npos);
    EXPECT_TRUE(phone.read_raw(kSize - 65'536) == content.substr(65'536));
    EXPECT_EQ(phone.read_frame(), fmt::format(R"({{"ok":true,"size":{},"sha256":"{}","verified":true}})",
                                              kSize, base::sha256_hex(content)));
  });
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_TRUE(saw_transferring());
  auto row = f.row("f1");
  EXPECT_EQ(row.status, TransferStatus::completed);
  EXPECT_EQ(row.bytes_transferred, kSize);
  EXPECT_TRUE(row.sha256_verified);
  EXPECT_TRUE(has_offer("f1"));

  // Failing this time, it is an open offer again, whatever the time since its completion; the row says so.
  testing::write_file(source, content.substr(0, 400'000));
  auto failed = download("f1", 300'000, [&](PhoneEnd& phone) {
    phone.read_frame();
    phone.read_raw(kSize);
  });
  ASSERT_FALSE(failed.has_value());
  row = f.row("f1");
  EXPECT_EQ(row.status, TransferStatus::failed);
  EXPECT_EQ(row.bytes_transferred, 300'000u);
  EXPECT_FALSE(row.sha256_verified);
  EXPECT_EQ(f.state.inner->read()->pending_offers.at("f1").completed_at, 0);
}

// Cut off part way, the phone asks again from what it holds: the row then shows that download alone, not
// the cut's error beside its success.
TEST_F(Downloads, AResumeAfterACutEndsCompletedWithoutTheCutsError) {
  constexpr std::uint64_t kBig = 4'194'304;  // far more than the connection holds unread
  const std::string content = file_bytes(kBig);
  offer("f1", content, kBig, true);
  auto cut = download("f1", 0, [&](PhoneEnd& phone) {
    phone.read_frame();
    EXPECT_EQ(phone.read_raw(1'000'000).size(), 1'000'000u);
    phone.close();
  });
  ASSERT_FALSE(cut.has_value());
  ASSERT_TRUE(f.row("f1").error.has_value());
  EXPECT_TRUE(f.row("f1").error->starts_with("Gửi tệp thất bại: ")) << *f.row("f1").error;

  auto resumed = download("f1", 1'000'000, [&](PhoneEnd& phone) {
    EXPECT_NE(phone.read_frame().find(R"("resumeOffset":1000000})"), std::string::npos);
    EXPECT_TRUE(phone.read_raw(kBig - 1'000'000) == content.substr(1'000'000));
  });
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  const auto row = f.row("f1");
  EXPECT_EQ(row.status, TransferStatus::completed);
  EXPECT_EQ(row.error, std::nullopt);
  EXPECT_TRUE(row.sha256_verified);
  EXPECT_EQ(row.bytes_transferred, kBig);
}

// The PC may see a cut only after the phone has asked again (a connection that went quiet ends at its write
// limit): the earlier download's late end changes neither the row nor the offer.
TEST_F(Downloads, AnEarlierDownloadEndingLateLeavesTheNewerOnesRow) {
  constexpr std::uint64_t kBig = 4'194'304;
  const std::string content = file_bytes(kBig);
  offer("f1", content, kBig, false);
  auto stale = download("f1", 0, [&](PhoneEnd& quiet) {
    quiet.read_frame();
    quiet.read_raw(65'536);  // the PC has begun sending: this download owns the row until the next begins
    auto again = download("f1", 65'536, [&](PhoneEnd& phone) {
      phone.read_frame();
      EXPECT_TRUE(phone.read_raw(kBig - 65'536) == content.substr(65'536));
      phone.read_frame();
    });
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(f.row("f1").status, TransferStatus::completed);
    quiet.close();
  });
  ASSERT_FALSE(stale.has_value());
  const auto row = f.row("f1");
  EXPECT_EQ(row.status, TransferStatus::completed);
  EXPECT_EQ(row.error, std::nullopt);
  EXPECT_TRUE(row.sha256_verified);
  EXPECT_NE(f.state.inner->read()->pending_offers.at("f1").completed_at, 0);
}

// The phone asks again while its first download is still under way, gives that second one up, and the
// first then sends the whole file: the phone has every byte, so the row ends completed and the offer is
// spent as after any completion.
TEST_F(Downloads, AnEarlierDownloadDeliveringAfterANewerOneFailedEndsCompleted) {
  constexpr std::uint64_t kBig = 4'194'304;
  const std::string content = file_bytes(kBig);
  offer("f1", content, kBig, true);
  auto first = download("f1", 0, [&](PhoneEnd& slow) {
    slow.read_frame();
    EXPECT_TRUE(slow.read_raw(65'536) == content.substr(0, 65'536));
    auto given_up = download("f1", 65'536, [&](PhoneEnd& phone) {
      phone.read_frame();
      phone.read_raw(65'536);
      phone.close();
    });
    ASSERT_FALSE(given_up.has_value());
    EXPECT_EQ(f.row("f1").status, TransferStatus::failed);
    EXPECT_TRUE(slow.read_raw(kBig - 65'536) == content.substr(65'536));
  });
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto row = f.row("f1");
  EXPECT_EQ(row.status, TransferStatus::completed);
  EXPECT_EQ(row.error, std::nullopt);
  EXPECT_TRUE(row.sha256_verified);
  EXPECT_EQ(row.bytes_transferred, kBig);
  EXPECT_NE(f.state.inner->read()->pending_offers.at("f1").completed_at, 0);
}

// Clearing the finished rows ends their offers, the ten minutes of resume included.
TEST_F(Downloads, AClearedRowsOfferIsNotFound) {
  const std::string content = file_bytes(kSize);
  offer("f1", content, kSize, true);
  auto served = download("f1", 0, [&](PhoneEnd& phone) {
    phone.read_frame();
    phone.read_raw(kSize);
  });
  ASSERT_TRUE(served.has_value()) << served.error();
  state::clear_finished_transfers(f.state);
  auto again = download("f1", 0, [&](PhoneEnd& phone) {
    EXPECT_EQ(phone.read_frame(), R"({"ok":false,"reason":"File offer not found"})");
  });
  EXPECT_TRUE(again.has_value());
  EXPECT_FALSE(has_offer("f1"));
}

TEST_F(Downloads, ALongerFileSendsExactlyTheOfferedSize) {
  const std::string content = file_bytes(kSize + 70'000);
  offer("f1", content, kSize, false);
  auto result = download("f1", 0, [&](PhoneEnd& phone) {
    phone.read_frame();
    EXPECT_TRUE(phone.read_raw(kSize) == content.substr(0, kSize));
    EXPECT_EQ(phone.read_frame(), fmt::format(R"({{"ok":true,"size":{},"sha256":"{}","verified":true}})",
                                              kSize, base::sha256_hex(content.substr(0, kSize))));
    EXPECT_TRUE(phone.ended());
  });
  EXPECT_TRUE(result.has_value());
}

TEST_F(Downloads, AMissingFileEndsTheConnectionWithoutAReply) {
  offer("f1", "abc", 3, true);
  std::filesystem::remove(source);
  auto result = download("f1", 0, [&](PhoneEnd& phone) { EXPECT_TRUE(phone.ended()); });
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(f.row("f1").status, TransferStatus::pending);
  EXPECT_TRUE(has_offer("f1"));
}

}  // namespace
}  // namespace hv::transfer
