// Serving offered files, on an in-memory connection.

#include "transfer/download.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/path_text.h"
#include "base/sha256.h"
#include "state/persist_config_async.h"
#include "state/transfers.h"
#include "support/eventually.h"
#include "support/missing_facility.h"
#include "support/run_coro.h"
#include "transfer/file_hash.h"
#include "transfer/transfer_fixture.h"

namespace hv::transfer {
namespace {

using records::TransferStatus;
using testing::Link;
using testing::PhoneEnd;
namespace fs = std::filesystem;

constexpr std::uint64_t kSize = 600'000;  // a little over two pieces

std::string file_bytes(std::size_t n, unsigned seed = 7) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xFF);
  return bytes;
}

class Downloads : public ::testing::Test {
 protected:
  void offer(const std::string& file_id, const std::string& content, std::uint64_t size, bool with_hash,
             const std::string& name = "clip.bin") {
    source = out / name;
    fs::remove(source);  // a FIFO an earlier case left would take no bytes
    testing::write_file(source, content);
    state::OutgoingFile offer;
    offer.transfer_id = "t-1";
    offer.local_path = source;
    offer.file_name = "clip.bin";
    offer.relative_path = "Clips/clip.bin";
    offer.size = size;
    if (with_hash) {  // as an offer is made: the hash, and its marks
      auto file = f.disk.open_source_file(source);
      ASSERT_TRUE(file.has_value());
      auto hashed = sha256_file_marked(file->get());
      ASSERT_TRUE(hashed.has_value());
      offer.sha256 = base::sha256_hex(content.substr(0, size));
      if (size == content.size()) {
        EXPECT_EQ(hashed->hex, offer.sha256);
      }
      offer.hash_marks = hashed->marks;
    }
    offer.created_at = 1;
    offer.stamp = stamp_now();
    offered_stamp = offer.stamp;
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
    end.close();
    return link.result();
  }

  platform::FileStamp stamp_now() {
    auto stamp = file_stamp(f.disk, source);
    EXPECT_TRUE(stamp.has_value());
    return stamp.value_or(platform::FileStamp{});
  }

  // The same bytes' length written over in place, never shorter meanwhile, later than the offer's time.
  void overwrite(std::string_view content) {
    const auto offered = fs::last_write_time(source);
    {
      std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
      file.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    fs::last_write_time(source, offered + std::chrono::seconds(2));
  }

  // Other bytes of the same length written over in place, and the time of writing put back as it was: only
  // the change time, which no program sets, tells. The file system's clock moves in steps of a few
  // milliseconds, so the change waits for it to have moved past the offer's.
  void overwrite_keeping_its_time(std::string_view content) {
    const auto offered = fs::last_write_time(source);
    const fs::path probe = f.folder.path() / "probe";
    ASSERT_TRUE(testing::eventually([&] {
      testing::write_file(probe, "x");
      return change_time_ns(probe) > offered_stamp.changed_ns;
    }));
    {
      std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
      file.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    fs::last_write_time(source, offered);
    EXPECT_EQ(fs::last_write_time(source), offered);
  }

  // A change of what a file is beside its content (its permissions, links, extended attributes), made once
  // the file system's clock has moved past the offer's change time, so that the change time shows it.
  void change_beside_its_content(const std::function<void()>& change) {
    const fs::path probe = f.folder.path() / "probe";
    ASSERT_TRUE(testing::eventually([&] {
      testing::write_file(probe, "x");
      return change_time_ns(probe) > offered_stamp.changed_ns;
    }));
    change();
    EXPECT_GT(change_time_ns(source), offered_stamp.changed_ns);
    EXPECT_EQ(stamp_now().modified_ns, offered_stamp.modified_ns);
  }

  // Whether files in `folder` take a user extended attribute; only ENOTSUP says no.
  static bool takes_user_attributes(const fs::path& folder) {
    const fs::path probe = folder / "attribute-probe";
    testing::write_file(probe, "x");
    const bool taken = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    EXPECT_TRUE(taken || errno == ENOTSUP) << std::strerror(errno);
    fs::remove(probe);
    return taken;
  }

  static std::int64_t change_time_ns(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec;
  }

  // The file written anew as an editor saves it, later than the offer's time.
  void rewrite(std::string_view content) {
    const auto offered = fs::last_write_time(source);
    testing::write_file(source, content);
    fs::last_write_time(source, offered + std::chrono::seconds(2));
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
  std::filesystem::path out = f.folder.path() / "out";  // where offered files are made
  std::filesystem::path source;
  platform::FileStamp offered_stamp;  // of the last offer made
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
    EXPECT_FALSE(row.sha256_verified);  // the phone compares the hash, and its report says so
    EXPECT_NE(f.state.inner->read()->pending_offers.at(id).completed_at, 0);  // kept for a resume
  }
}

// A file changed since its offer is judged by its content where the offer's hash can tell, else by what its
// stamp tells of its content (length, time of writing, identity). Without a hash such a change is refused as
// an unknown offer is, the row failing with the cause. What leaves the content as it was (permissions, a
// link, an extended attribute, a rename with a link back) moves only the change time, and the file is sent;
// so is one rewritten with its time of writing put back before the download, which nothing but a hash could
// tell. With a hash, any change is worth a look at the bytes: a file still holding the offered bytes
// (touched, or grown) is sent, exactly its offered size, and other bytes, or fewer, are refused. A change
// while the file is sent (one larger than the PC reads ahead, so that the change meets the reads) has what
// went judged before the download counts: with a hash, the hash of the bytes as they went (those read
// before the stamp moved taken as offered, the offer's hash going on from its mark over the rest), so bytes
// rewritten once they had gone change nothing, and a mix fails even when the file was put back before the
// end; without one, the file as it is once its last byte
// went must still hold what went (no closing reply vouches for a mix, even one whose time of writing was
// put back), while a touch, bytes added or new permissions still complete. Anything that is no longer a
// regular file is refused at once. A change the stamp does not show (one too close in time to tell) is
// still caught by the offered length.
TEST_F(Downloads, AFileChangedSinceItsOfferIsJudgedByItsContentWhereAHashCanTell) {
  constexpr std::uint64_t kLarge = 16'000'000;  // the largest a hash is offered with, about
  constexpr std::uint64_t kHuge = 24ull << 20;  // offered without a hash
  const std::string content = file_bytes(kSize);
  const std::string changed = file_bytes(kSize, 9);
  const std::string large = file_bytes(kLarge);
  const std::string large_changed = file_bytes(kLarge, 9);
  const std::string huge = file_bytes(kHuge);
  const std::string huge_changed = file_bytes(kHuge, 9);
  const std::string kChanged(kChangedSinceOffer);
  const std::string kNotRegular = "Không mở được tệp trên máy tính: không phải là tệp thường";
  // Indexers write user extended attributes; a temporary folder on tmpfs may take none, while the build
  // folder's file system, the tests' working folder, does.
  std::optional<testing::TempFolder> attributes_folder;
  if (!takes_user_attributes(out)) {
    attributes_folder.emplace(fs::current_path());
    out = attributes_folder->path();
  }
  const bool attributes = takes_user_attributes(out);
  struct Case {
    const char* name;
    bool with_hash;
    std::uint64_t offset;
    std::function<void()> change;
    bool unseen;      // the offer's stamp is the changed file's: only the read can tell
    bool while_sent;  // the change comes after the accepting reply, once the phone has 1/16 of the file
    std::string refusal;
    std::optional<std::string> error;  // none: completed
    bool any_bytes = false;            // completed with whatever the file held as it was read
    std::uint64_t size = kSize;
    std::function<void()> then = {};  // while sent, once the phone has half of the file
  };
  const auto touch = [&] {
    fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(2));
  };
  const auto grow = [&] { std::ofstream(source, std::ios::binary | std::ios::app) << "more"; };
  const auto time_set_back = [&] { overwrite_keeping_its_time(changed); };
  const auto first_4_kib_rewritten = [&] { overwrite(std::string_view(large_changed).substr(0, 4'096)); };
  const auto fifo = [&] {
    fs::remove(source);
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  };
  const auto chmod = [&] {
    change_beside_its_content(
        [&] { fs::permissions(source, fs::perms::owner_read, fs::perm_options::replace); });
  };
  const auto hard_link = [&] {
    change_beside_its_content([&] { fs::create_hard_link(source, out / "clip.bin.backup"); });
  };
  const auto attribute = [&] {
    if (attributes) {
      change_beside_its_content([&] {
        EXPECT_EQ(::setxattr(source.c_str(), "user.indexed", "1", 1, 0), 0) << std::strerror(errno);
      });
    }
  };
  const auto renamed_and_linked_back = [&] {
    change_beside_its_content([&] {
      fs::rename(source, out / "clip.bin.moved");
      fs::create_hard_link(out / "clip.bin.moved", source);
    });
  };
  const Case cases[] = {
      {"unchanged", true, 0, [] {}, false, false, "", std::nullopt},
      {"unchanged, streamed hash", false, 0, [] {}, false, false, "", std::nullopt},
      {"touched", true, 0, touch, false, false, "", std::nullopt},
      {"touched, streamed hash", false, 0, touch, false, false, kChanged, kChanged},
      {"grown", true, 0, grow, false, false, "", std::nullopt},
      {"grown, streamed hash", false, 0, grow, false, false, kChanged, kChanged},
      {"permissions changed", true, 0, chmod, false, false, "", std::nullopt},
      {"permissions changed, streamed hash", false, 0, chmod, false, false, "", std::nullopt},
      {"linked by a backup, streamed hash", false, 0, hard_link, false, false, "", std::nullopt},
      {"given an extended attribute, streamed hash", false, 0, attribute, false, false, "", std::nullopt},
      {"renamed and linked back, streamed hash", false, 0, renamed_and_linked_back, false, false, "",
       std::nullopt},
      {"same size rewritten", true, 0, [&] { rewrite(changed); }, false, false, kChanged, kChanged},
      {"rewritten with the time set back", true, 0, time_set_back, false, false, kChanged, kChanged},
      {"rewritten with the time set back, streamed hash", false, 0, time_set_back, false, false, "",
       std::nullopt, true},
      {"shrunk", true, 0, [&] { rewrite(content.substr(0, 400'000)); }, false, false, kChanged, kChanged},
      {"deleted", false, 0, [&] { fs::remove(source); }, false, false, std::string(kGoneSinceOffer),
       std::string(kGoneSinceOffer)},
      {"made a FIFO", true, 0, fifo, false, false, kNotRegular, kNotRegular},
      {"made a FIFO, streamed hash", false, 0, fifo, false, false, kNotRegular, kNotRegular},
      {"written to while sent", true, 0, [&] { overwrite(large_changed); }, false, true, "", kChanged, false,
       kLarge},
      {"written to while sent and put back", true, 0, [&] { overwrite(large_changed); }, false, true, "",
       kChanged, false, kLarge, [&] { overwrite(large); }},
      {"written to while a resume is sent", true, 2'000'000, [&] { overwrite(large_changed); }, false, true,
       "", kChanged, false, kLarge},
      {"grown while sent", true, 0, grow, false, true, "", std::nullopt, false, kLarge},
      {"touched while sent", true, 0, touch, false, true, "", std::nullopt, false, kLarge},
      {"permissions changed while a resume is sent", true, 2'000'000, chmod, false, true, "", std::nullopt,
       false, kLarge},
      {"written to while sent, streamed hash", false, 0, [&] { overwrite(changed); }, false, true, "",
       kChanged},
      {"first 4 KiB rewritten once sent", true, 0, first_4_kib_rewritten, false, true, "", std::nullopt,
       false, kLarge},
      {"first 4 KiB rewritten while a resume is sent", true, 2'000'000, first_4_kib_rewritten, false, true,
       "", std::nullopt, false, kLarge},
      {"rewritten with the time set back once sent, streamed hash", false, 0, time_set_back, false, true, "",
       kChanged},
      {"rewritten with the time set back while sent, streamed hash", false, 0,
       [&] { overwrite_keeping_its_time(huge_changed); }, false, true, "", kChanged, false, kHuge},
      {"touched while sent, streamed hash", false, 0, touch, false, true, "", std::nullopt, false, kLarge},
      {"grown while sent, streamed hash", false, 0, grow, false, true, "", std::nullopt, false, kLarge},
      {"permissions changed while a resume is sent, streamed hash", false, 2'000'000, chmod, false, true, "",
       std::nullopt, false, kLarge},
      {"shrunk, unseen", false, 0, [&] { rewrite(content.substr(0, 400'000)); }, true, false, "",
       "Gửi tệp thất bại: Tệp nguồn thay đổi/thiếu dữ liệu (400000/600000 bytes)"},
      {"shrunk below the resume offset, unseen", false, 500'000, [&] { rewrite(content.substr(0, 400'000)); },
       true, false, "", "Gửi tệp thất bại: Tệp nguồn bị rút ngắn khi tiếp tục gửi"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("f{}", n++);
    const std::string& original = c.size == kHuge ? huge : c.size == kLarge ? large : content;
    offer(id, original, c.size, c.with_hash);
    if (!c.while_sent) c.change();
    if (c.unseen) f.state.inner->write()->pending_offers.at(id).stamp = stamp_now();
    std::string bytes;
    std::string closing;
    auto result = download(id, c.offset, [&](PhoneEnd& phone) {
      const std::string reply = phone.read_frame();
      if (!c.refusal.empty()) {
        EXPECT_EQ(reply, fmt::format(R"({{"ok":false,"reason":"{}"}})", c.refusal));
        EXPECT_TRUE(phone.ended());
        return;
      }
      EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
      const std::uint64_t left = c.size - c.offset;
      if (c.while_sent) {
        // The PC cannot send it all before the phone reads: a large file's rest is read after the change.
        bytes = phone.read_raw(left / 16);
        c.change();
        if (c.then) {
          bytes += phone.read_raw(left / 2 - bytes.size());
          c.then();
        }
      }
      bytes += phone.read_raw(left - bytes.size());
      if (!c.with_hash) closing = phone.read_frame();
      EXPECT_TRUE(phone.ended());
    });
    const auto row = f.row(id);
    EXPECT_TRUE(has_offer(id));
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(bytes.size(), c.size - c.offset);
      if (!c.any_bytes) {
        EXPECT_TRUE(bytes == original.substr(c.offset));
      }
      if (!c.with_hash) {  // the closing reply vouches for exactly what was sent, after the prefix
        EXPECT_NE(closing.find(base::sha256_hex(original.substr(0, c.offset) + bytes)), std::string::npos)
            << closing;
      }
      EXPECT_EQ(row.status, TransferStatus::completed);
      continue;
    }
    EXPECT_EQ(result.has_value(), !c.refusal.empty());
    EXPECT_EQ(row.status, TransferStatus::failed);
    EXPECT_EQ(row.error, c.error);
    EXPECT_EQ(row.bytes_transferred, c.offset);
    EXPECT_FALSE(row.sha256_verified);
    EXPECT_EQ(closing, "");  // no closing reply vouches for what was sent
  }
  if (!attributes) HV_MISSING_FACILITY("no file system here takes user extended attributes");
}

// A resume with the offer's hash sends only the bytes from its offset, the phone holding those before from an
// earlier download. A change of the file seen at the first piece has the offer's hash go on from its last
// mark before the offset: the bytes from that mark to the offset, which the phone holds, are read again as
// the file has them then, and the rest as they went. So a change before that mark leaves the download as it
// was, and one between the mark and the offset fails it (the PC cannot vouch for what the phone holds there,
// and a next request is refused at once, the file being no longer the offered one).
TEST_F(Downloads, AResumeWhoseFileChangesBeforeItsFirstPieceIsJudgedFromTheOffersMark) {
  constexpr std::uint64_t kLarge = 16'000'000;
  constexpr std::uint64_t kOffset = 2'000'000;  // 1,835,008 is the last mark before it
  const std::string large = file_bytes(kLarge);
  struct Case {
    const char* name;
    std::uint64_t at;  // where 4 KiB are written over as the reader moves to the offset
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"before the mark", 0, std::nullopt},
      {"between the mark and the offset", kOffset - 4'096, std::string(kChangedSinceOffer)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("r{}", n++);
    offer(id, large, kLarge, true);
    bool changed = false;
    f.disk.before_seek = [&]() -> std::optional<std::error_code> {
      if (!std::exchange(changed, true)) {
        {
          std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
          file.seekp(static_cast<std::streamoff>(c.at));
          const std::string other = file_bytes(4'096, 9);
          file.write(other.data(), static_cast<std::streamsize>(other.size()));
        }
        fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(2));
      }
      return std::nullopt;
    };
    std::string bytes;
    auto result = download(id, kOffset, [&](PhoneEnd& phone) {
      EXPECT_NE(phone.read_frame().find(R"("ok":true)"), std::string::npos);
      bytes = phone.read_raw(kLarge - kOffset);
      EXPECT_TRUE(phone.ended());
    });
    f.disk.before_seek = nullptr;
    EXPECT_TRUE(changed);
    EXPECT_TRUE(bytes == large.substr(kOffset));  // the offered bytes went either way
    const auto row = f.row(id);
    EXPECT_EQ(result.has_value(), !c.error);
    EXPECT_EQ(row.status, c.error ? TransferStatus::failed : TransferStatus::completed);
    EXPECT_EQ(row.error, c.error);
    EXPECT_TRUE(has_offer(id));
  }
}

// Four offered files made FIFOs and asked for at once hold none of the four blocking threads: each is
// refused at once, and a download and a settings save asked for beside them end as usual.
TEST_F(Downloads, FifosInPlaceOfOfferedFilesAreRefusedAndHoldUpNothing) {
  const std::string content = file_bytes(kSize);
  std::vector<fs::path> pipes;
  std::vector<protocol::DataRequest> requests;
  for (int i = 0; i < 4; ++i) {
    offer(fmt::format("p{}", i), content, kSize, i % 2 == 0, fmt::format("pipe{}.bin", i));
    fs::remove(source);
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    pipes.push_back(source);
  }
  offer("plain", content, kSize, true, "plain.bin");
  for (const char* id : {"p0", "p1", "p2", "p3", "plain"}) {
    requests.emplace_back();
    requests.back().op = "download";
    requests.back().file_id = id;
  }
  Link links[5];
  std::vector<PhoneEnd> phones;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    phones.push_back(
        links[i].start([&, i](DataConnection& c) { return serve_download(c, requests[i], f.services); }));
  }
  std::atomic<bool> saved = false;
  std::thread saver([&] {
    testing::run_coro(state::persist_config(f.state, f.blocking));
    saved = true;
  });
  const bool saved_in_time = testing::eventually([&] { return saved.load(); });
  // Were a blocking thread still waiting in a pipe's open, a writer lets it go: the test then fails rather
  // than hangs.
  for (const fs::path& pipe : pipes) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  saver.join();
  EXPECT_TRUE(saved_in_time);
  EXPECT_TRUE(fs::exists(f.folder.path() / "config.json"));

  const std::string refusal =
      R"({"ok":false,"reason":"Không mở được tệp trên máy tính: không phải là tệp thường"})";
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(phones[i].read_frame(), refusal);
    EXPECT_TRUE(phones[i].ended());
  }
  EXPECT_NE(phones[4].read_frame().find(R"("ok":true)"), std::string::npos);
  EXPECT_TRUE(phones[4].read_raw(kSize) == content);
  EXPECT_TRUE(phones[4].ended());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    phones[i].close();
    EXPECT_TRUE(links[i].result().has_value());
  }
  for (const char* id : {"p0", "p1", "p2", "p3"}) {
    EXPECT_EQ(f.row(id).status, TransferStatus::failed);
    EXPECT_EQ(f.row(id).error, "Không mở được tệp trên máy tính: không phải là tệp thường");
  }
  EXPECT_EQ(f.row("plain").status, TransferStatus::completed);
}

// A download is complete when the phone has taken the whole file: it reads to the PC's end and ends the link
// in order after it. A phone that drops or resets the link, or never ends it, has not; the offer stays for
// it to ask again.
TEST_F(Downloads, CompletedOnlyOnceThePhoneHasTakenTheWholeFile) {
  constexpr std::uint64_t kBig = 8'388'608;
  const std::string content = file_bytes(kBig);
  f.services.limits.raw_io = std::chrono::seconds(2);  // the silent phone's wait; each write takes far less
  struct Case {
    const char* name;
    bool with_hash;
    std::function<void(PhoneEnd&, const std::string&)> phone;
    bool completed;
  };
  const Case cases[] = {
      {"reads all and ends in order", true,
       [&](PhoneEnd& phone, const std::string&) {
         phone.read_frame();
         EXPECT_TRUE(phone.read_raw(kBig) == content);
         EXPECT_TRUE(phone.ended());
       },
       true},
      {"reads all and the closing reply and ends in order", false,
       [&](PhoneEnd& phone, const std::string&) {
         phone.read_frame();
         EXPECT_TRUE(phone.read_raw(kBig) == content);
         EXPECT_NE(phone.read_frame(), "");
         EXPECT_TRUE(phone.ended());
       },
       true},
      {"reads the reply and drops", true,
       [](PhoneEnd& phone, const std::string&) {
         phone.read_frame();
         phone.drop();
       },
       false},
      {"reads 6 of 8 MiB and resets", false,
       [](PhoneEnd& phone, const std::string&) {
         phone.read_frame();
         phone.read_raw(6'291'456);
         phone.drop();
       },
       false},
      {"reads the bytes, drops before the closing reply", false,
       [](PhoneEnd& phone, const std::string&) {
         phone.read_frame();
         phone.read_raw(kBig);
         phone.drop();
       },
       false},
      {"reads all and never ends", true,
       [&](PhoneEnd& phone, const std::string& id) {
         phone.read_frame();
         phone.read_raw(kBig);
         EXPECT_TRUE(phone.ended());
         EXPECT_TRUE(testing::eventually([&] { return f.row(id).status == TransferStatus::failed; },
                                         std::chrono::seconds(20)));
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("f{}", n++);
    offer(id, content, kBig, c.with_hash);
    auto result = download(id, 0, [&](PhoneEnd& phone) { c.phone(phone, id); });
    const auto row = f.row(id);
    EXPECT_EQ(result.has_value(), c.completed);
    if (c.completed) {
      EXPECT_EQ(row.status, TransferStatus::completed);
      EXPECT_NE(f.state.inner->read()->pending_offers.at(id).completed_at, 0);
    } else {
      EXPECT_EQ(row.status, TransferStatus::failed);
      EXPECT_EQ(row.error, std::string(kNotTakenWhole));
      EXPECT_FALSE(row.sha256_verified);
      EXPECT_EQ(f.state.inner->read()->pending_offers.at(id).completed_at, 0);
    }
  }
}

TEST_F(Downloads, AFailedOfferIsServedAgainAndACompletedOneIsGone) {
  const std::string content = file_bytes(kSize);
  offer("f1", content, kSize, true);
  f.services.limits.progress_interval = std::chrono::milliseconds(0);

  const auto offered = fs::last_write_time(source);
  rewrite(content.substr(0, 400'000));
  auto failed = download("f1", 0, [&](PhoneEnd& phone) { phone.read_frame(); });
  ASSERT_TRUE(failed.has_value()) << failed.error();
  EXPECT_EQ(f.row("f1").status, TransferStatus::failed);

  // Put back as it was offered, its bytes are those the offer's hash describes: it is served again, progress
  // reported on the way; then it is gone.
  testing::write_file(source, content);
  fs::last_write_time(source, offered);
  f.shell->clear();
  auto served = download("f1", 0, [&](PhoneEnd& phone) {
    phone.read_frame();
    EXPECT_EQ(phone.read_raw(kSize).size(), kSize);
    EXPECT_TRUE(phone.ended());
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

// The phone may lose its copy after a completion: it asks again within ten minutes.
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
  EXPECT_FALSE(row.sha256_verified);  // the phone compares the closing reply's hash, not the PC
  EXPECT_TRUE(has_offer("f1"));

  // Failing this time, it is an open offer again, whatever the time since its completion; the row says so.
  rewrite(content.substr(0, 400'000));
  auto failed = download("f1", 300'000, [&](PhoneEnd& phone) { phone.read_frame(); });
  ASSERT_TRUE(failed.has_value()) << failed.error();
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
  EXPECT_EQ(f.row("f1").error, std::string(kNotTakenWhole));

  auto resumed = download("f1", 1'000'000, [&](PhoneEnd& phone) {
    EXPECT_NE(phone.read_frame().find(R"("resumeOffset":1000000})"), std::string::npos);
    EXPECT_TRUE(phone.read_raw(kBig - 1'000'000) == content.substr(1'000'000));
  });
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  const auto row = f.row("f1");
  EXPECT_EQ(row.status, TransferStatus::completed);
  EXPECT_EQ(row.error, std::nullopt);
  EXPECT_FALSE(row.sha256_verified);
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
  EXPECT_FALSE(row.sha256_verified);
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
  EXPECT_FALSE(row.sha256_verified);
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

}  // namespace
}  // namespace hv::transfer
