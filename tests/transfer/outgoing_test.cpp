// Collecting files to offer and offering them to the phone.

#include "transfer/outgoing.h"
#include "platform_linux/linux_files.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "base/path_text.h"
#include "base/sha256.h"
#include "protocol/frame.h"
#include "support/log_capture.h"
#include "support/run_coro.h"
#include "transfer/file_hash.h"
#include "transfer/transfer_fixture.h"

namespace hv::transfer {
namespace {

namespace fs = std::filesystem;
using hv::testing::run_coro;

// A file of `size` bytes that takes no room on disk.
void sparse_file(const fs::path& path, std::uintmax_t size) {
  // Writing an empty file and then growing it with resize_file leaves a hole, so the file reads
  // back as `size` zero bytes; this is why the hashes below are those of runs of '\0'.
  testing::write_file(path, "");
  fs::resize_file(path, size);
}

// Sixteen 4 MiB files (64 MiB together) get a hash and the four after them do not, while the 20
// MiB file before them gets none and takes nothing from the budget.
TEST(CollectOutgoingFiles, HashesWithinTheBudget) {
  testing::TempFolder folder;
  std::vector<std::string> paths;
  // A 20 MiB file first: over the per-file limit, it leaves the budget to the sixteen after it.
  sparse_file(folder.path() / "big.bin", 20 * 1024 * 1024);
  paths.push_back(base::path_to_utf8(folder.path() / "big.bin"));
  for (int i = 0; i < 20; ++i) {
    const fs::path path = folder.path() / fmt::format("f{:02}.bin", i);
    sparse_file(path, 4 * 1024 * 1024);
    paths.push_back(base::path_to_utf8(path));
  }
  // Results keep the order of the input paths, which the indexing below relies on.
  const auto files = collect_outgoing_files(platform::LinuxFiles{}, paths);
  ASSERT_EQ(files.size(), 21u);
  // An empty sha256 is how an unhashed file shows.
  EXPECT_EQ(files[0].sha256, "");
  const std::string zeros_hash = base::sha256_hex(std::string(4 * 1024 * 1024, '\0'));
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(i);
    // Index i holds f(i-1) because big.bin took index 0: i = 1 is f00.bin and i = 20 is f19.bin.
    EXPECT_EQ(files[i].file_name, fmt::format("f{:02}.bin", i - 1));
    // A file given directly, not inside a folder, is offered under its bare name.
    EXPECT_EQ(files[i].relative_path, files[i].file_name);
    EXPECT_EQ(files[i].size, 4u * 1024 * 1024);
    EXPECT_EQ(files[i].sha256, i <= 16 ? zeros_hash : "");
    // With the hash, its state after each 256 KiB: the hash of the file goes on from any of them.
    ASSERT_EQ(files[i].hash_marks != nullptr, i <= 16);
    if (i <= 16) {
      // 4 MiB split into 256 KiB steps gives 16 marks.
      EXPECT_EQ(files[i].hash_marks->size(), 16u);
      // Resuming from the third mark and feeding the remaining 4 MiB - 768 KiB of zeros must give
      // the same hash as hashing the whole file.
      auto from_mark = hash_state_at(files[i].hash_marks.get(), 3 * kHashMarkBytes);
      ASSERT_TRUE(from_mark.has_value());
      from_mark->update(std::string(4 * 1024 * 1024 - 3 * kHashMarkBytes, '\0'));
      EXPECT_EQ(from_mark->finish_hex(), zeros_hash);
      // An offset that is not on a mark boundary finds no state.
      EXPECT_FALSE(hash_state_at(files[i].hash_marks.get(), kHashMarkBytes + 1).has_value());
    }
    // What a download compares the file with, hashed or not.
    EXPECT_EQ(files[i].stamp, file_stamp(platform::LinuxFiles{}, files[i].local_path).value());
  }
}

// Symlinks inside a walked folder are not followed, whether they point at a file or at a folder,
// so link.jpg and linked-folder/c.jpg never appear.
TEST(CollectOutgoingFiles, WalksFoldersWithoutTakingLinks) {
  testing::TempFolder folder;
  const fs::path photos = folder.path() / "Photos";
  testing::write_file(photos / "a.jpg", "a");
  testing::write_file(photos / "trip" / "b.jpg", "bb");
  testing::write_file(folder.path() / "elsewhere" / "c.jpg", "c");
  fs::create_symlink(folder.path() / "elsewhere" / "c.jpg", photos / "link.jpg");
  fs::create_directory_symlink(folder.path() / "elsewhere", photos / "linked-folder");

  // The trailing "/" on the folder path still gives the "Photos/" prefix, and the missing path is
  // dropped without an entry.
  const auto files =
      collect_outgoing_files(platform::LinuxFiles{}, {base::path_to_utf8(photos) + "/",
                                                      base::path_to_utf8(folder.path() / "missing.jpg"),
                                                      base::path_to_utf8(photos / "a.jpg")});
  std::set<std::string> in_folder;
  // All entries but the last come from the folder walk; a set is used because the walk's order is
  // not checked.
  for (std::size_t i = 0; i + 1 < files.size(); ++i) in_folder.insert(files[i].relative_path);
  EXPECT_EQ(in_folder, (std::set<std::string>{"Photos/a.jpg", "Photos/trip/b.jpg"}));
  // Two files from the folder plus a.jpg given on its own; the missing path adds nothing.
  ASSERT_EQ(files.size(), 3u);
  // The same file given again on its own is not merged with its folder entry: it appears twice,
  // once as "Photos/a.jpg" and once as "a.jpg".
  EXPECT_EQ(files.back().relative_path, "a.jpg");
  for (const auto& file : files) {
    // These small files are all within the budget, so each carries the hash of its own content.
    EXPECT_EQ(file.sha256, base::sha256_hex(testing::read_file(file.local_path)));
  }
}

// A name that is not UTF-8 is offered as text with U+FFFD in place of its stray bytes; the file itself is
// still reached through its real path.
TEST(CollectOutgoingFiles, NamesThatAreNotUtf8BecomeTextAndThePathStaysReal) {
  testing::TempFolder folder;
  const fs::path mixed = folder.path() / "Mixed";
  testing::write_file(mixed / "sub\xC3" / "bad\xff\xfe.bin", "bytes");
  testing::write_file(folder.path() / "lone\x80.txt", "lone");
  const auto files = collect_outgoing_files(
      platform::LinuxFiles{}, {base::path_to_utf8(mixed), (folder.path() / "lone\x80.txt").native()});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].file_name, "bad\uFFFD\uFFFD.bin");
  // Each stray byte in the folder and file names becomes its own U+FFFD in relative_path too.
  EXPECT_EQ(files[0].relative_path, "Mixed/sub\uFFFD/bad\uFFFD\uFFFD.bin");
  // local_path keeps the original bytes, so the file can still be opened.
  EXPECT_EQ(files[0].local_path, mixed / "sub\xC3" / "bad\xff\xfe.bin");
  EXPECT_EQ(files[0].sha256, base::sha256_hex("bytes"));
  EXPECT_EQ(files[1].file_name, "lone\uFFFD.txt");
  EXPECT_EQ(files[1].relative_path, "lone\uFFFD.txt");
  EXPECT_EQ(testing::read_file(files[1].local_path), "lone");
}

// Runs `work` on a thread of its own that has let go of the capabilities to read and search past permission
// bits, so that a file's mode counts even when the suite runs as root. Capabilities belong to a thread: the
// rest of the process keeps its own, and can still clean up.
template <class Work>
auto with_permission_bits_enforced(Work work) {
  // result is default-constructed here and assigned inside the thread; join() before the return
  // makes the write visible and keeps the captured references alive while work runs.
  decltype(work()) result;
  std::thread([&] {
    // Version 3 of the header with pid 0 addresses the calling thread, and version 3 carries its
    // bits in two 32-bit words, hence data[2].
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // A failing ASSERT here returns only from the thread's lambda, so work is skipped and result
    // keeps its default value.
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      data[capability / 32].effective &= ~(1u << (capability % 32));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    result = work();
  }).join();
  return result;
}

// Each of the four unreadable cases is left out with its own warning, while the readable files
// around them, including one in a subfolder, are still taken.
TEST(CollectOutgoingFiles, LeavesOutOnlyWhatCannotBeRead) {
  testing::TempFolder folder;
  const fs::path docs = folder.path() / "Docs";
  testing::write_file(docs / "a.txt", "a");
  testing::write_file(docs / "trip" / "b.txt", "b");
  testing::write_file(docs / "z.txt", "z");
  testing::write_file(docs / "secret.txt", "s");            // cannot be opened
  testing::write_file(docs / "odd\n\xff.txt", "o");         // nor this one, whose name shapes no log line
  testing::write_file(docs / "locked" / "inner.txt", "i");  // its folder cannot be listed
  testing::write_file(docs / "blind" / "hidden.txt", "h");  // listed, but cannot be examined
  // With no permission bits at all, opening the file fails once the override capabilities are
  // gone.
  fs::permissions(docs / "secret.txt", fs::perms::none);
  fs::permissions(docs / "odd\n\xff.txt", fs::perms::none);
  // A folder with no bits cannot be listed, so inner.txt is never seen.
  fs::permissions(docs / "locked", fs::perms::none);
  // Read without execute lets the folder's names be listed but not examined, which gives the
  // "folder entry" warning for hidden.txt rather than the "folder" one.
  fs::permissions(docs / "blind", fs::perms::owner_read);

  testing::LogCapture log("transfer");
  // The walk has to run on the stripped thread, or a root test run would read every one of these
  // files.
  const auto files = with_permission_bits_enforced(
      [&] { return collect_outgoing_files(platform::LinuxFiles{}, {base::path_to_utf8(docs)}); });
  std::set<std::string> taken;
  for (const auto& file : files) taken.insert(file.relative_path);
  EXPECT_EQ(taken, (std::set<std::string>{"Docs/a.txt", "Docs/trip/b.txt", "Docs/z.txt"}));

  using ::testing::Contains;
  using ::testing::StartsWith;
  const auto lines = log.lines();
  // StartsWith is used because the text after the colon is the open error's message; the two
  // folder warnings below are matched whole.
  EXPECT_THAT(lines, Contains(StartsWith(fmt::format("warning Skipping locked/unreadable folder entry {}: ",
                                                     base::path_to_utf8(docs / "secret.txt")))));
  // The newline and the 0xff byte of the name appear escaped as \n and \xff, so the warning stays
  // on one log line.
  EXPECT_THAT(lines, Contains(StartsWith(fmt::format("warning Skipping locked/unreadable folder entry {}: ",
                                                     base::path_to_utf8(docs) + "/odd\\n\\xff.txt"))));
  EXPECT_THAT(lines, Contains(fmt::format("warning Skipping unreadable folder {}: Permission denied",
                                          base::path_to_utf8(docs / "locked"))));
  EXPECT_THAT(lines, Contains(fmt::format("warning Skipping unreadable folder entry {}: Permission denied",
                                          base::path_to_utf8(docs / "blind" / "hidden.txt"))));
}

// A file swapped for a FIFO after the walk has seen a file there is left out at its open, which waits for no
// writer; the rest of the batch goes on.
TEST(CollectOutgoingFiles, AFileSwappedForAFifoAsItIsOpenedIsLeftOutAtOnce) {
  testing::TempFolder folder;
  const fs::path docs = folder.path() / "Docs";
  testing::write_file(docs / "a.txt", "a");
  testing::write_file(docs / "swapped.txt", "s");
  testing::write_file(folder.path() / "alone.txt", "x");
  testing::write_file(folder.path() / "z.txt", "z");
  // before_open_source runs just before a source file is opened, after the walk has already seen a
  // regular file at that path.
  testing::FailingDisk disk;
  disk.before_open_source = [](const fs::path& path) {
    // Only these two are swapped; a.txt and z.txt are opened as they were written.
    if (path.filename() != "swapped.txt" && path.filename() != "alone.txt") return;
    fs::remove(path);
    // A reader's plain open of a FIFO waits for a writer, and none ever comes here, so the test
    // returning at all shows the open does not wait.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };

  testing::LogCapture log("transfer");
  const auto files =
      collect_outgoing_files(disk, {base::path_to_utf8(docs), base::path_to_utf8(folder.path() / "alone.txt"),
                                    base::path_to_utf8(folder.path() / "z.txt")});
  std::vector<std::string> taken;
  for (const auto& file : files) taken.push_back(file.relative_path);
  // A vector is compared rather than a set: what is kept stays in the order of its input.
  EXPECT_EQ(taken, (std::vector<std::string>{"Docs/a.txt", "z.txt"}));
  using ::testing::Contains;
  // A file met while walking a folder is reported as a "folder entry", while one given directly is
  // reported as a "file".
  EXPECT_THAT(log.lines(), Contains(fmt::format("warning Skipping locked/unreadable folder entry {}: not a "
                                                "regular file",
                                                base::path_to_utf8(docs / "swapped.txt"))));
  EXPECT_THAT(log.lines(),
              Contains(fmt::format("warning Skipping locked/unreadable file {}: not a regular file",
                                   base::path_to_utf8(folder.path() / "alone.txt"))));
}

// Times are in milliseconds: 7,200,000 is two hours and 600,000 is ten minutes; offers reaching
// either limit exactly are dropped, while one millisecond less keeps them.
TEST(PruneStaleOffers, DropsOffersTwoHoursOldAndThoseCompletedTenMinutesAgo) {
  std::unordered_map<std::string, state::OutgoingFile> offers;
  const std::int64_t now = 10'000'000'000;
  // Entries made through operator[] leave completed_at at its default, which counts as not
  // completed.
  offers["old"].created_at = now - 7'200'000;
  offers["young"].created_at = now - 7'199'999;
  // A completed offer is kept for a resume, but never past the two hours.
  auto completed = [&](const std::string& id, std::int64_t created_at, std::int64_t completed_at) {
    offers[id].created_at = created_at;
    offers[id].completed_at = completed_at;
  };
  completed("done long ago", now - 1000, now - 600'000);
  completed("done lately", now - 1000, now - 599'999);
  // Completed only one millisecond ago, it is still dropped because it was created two hours ago.
  completed("old, done lately", now - 7'200'000, now - 1);
  prune_stale_offers(offers, now);
  std::set<std::string> kept;
  for (const auto& [id, offer] : offers) kept.insert(id);
  EXPECT_EQ(kept, (std::set<std::string>{"young", "done lately"}));
}

class SendFiles : public ::testing::Test {
 protected:
  testing::TransferFixture f;
};

// 600 files are offered as 250 + 250 + 100, all three offers under the same transfer_id.
TEST_F(SendFiles, OffersInGroupsOf250UnderOneTransferId) {
  auto phone = f.connect_phone();
  std::vector<std::string> paths;
  for (int i = 0; i < 600; ++i) {
    const fs::path path = f.folder.path() / "out" / fmt::format("{}.txt", i);
    testing::write_file(path, "x");
    paths.push_back(base::path_to_utf8(path));
  }
  {
    // The write lock lives only within this block, so it is released before send_files_to_phone
    // takes the state again.
    auto inner = f.state.inner->write();
    // created_at = 1 is far older than two hours, so the send's pruning removes this entry.
    inner->pending_offers["stale"].created_at = 1;
  }
  auto sent = run_coro(send_files_to_phone(f.services, paths));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(*sent, 600u);

  std::vector<protocol::FileOffer> offers;
  // Drains every frame the phone received; each must hold a FileOffer, or std::get throws.
  while (auto frame = phone.try_receive())
    offers.push_back(std::get<protocol::FileOffer>(protocol::read_wire_message(frame->body()).value()));
  ASSERT_EQ(offers.size(), 3u);
  EXPECT_EQ(offers[0].files.size(), 250u);
  EXPECT_EQ(offers[1].files.size(), 250u);
  EXPECT_EQ(offers[2].files.size(), 100u);
  for (const auto& offer : offers) {
    EXPECT_EQ(offer.transfer_id, offers[0].transfer_id);
    EXPECT_EQ(offer.data_port, 45872);
  }
  EXPECT_EQ(offers[0].files[0].relative_path, "0.txt");
  EXPECT_EQ(offers[0].files[0].sha256, base::sha256_hex("x"));

  auto inner = f.state.inner->read();
  // 600 offers, one per file sent, and none is left from the stale entry planted before the send.
  EXPECT_EQ(inner->pending_offers.size(), 600u);  // the stale one went
  const auto& offer = inner->pending_offers.at(offers[0].files[0].file_id);
  EXPECT_EQ(offer.transfer_id, offers[0].transfer_id);
  EXPECT_EQ(offer.size, 1u);
  EXPECT_EQ(offer.hash_marks, nullptr);  // a hash of less than 256 KiB keeps no state
  // Only 100 transfer rows are found for the 600 files, and the front one is the first file's.
  ASSERT_EQ(inner->file_transfers.size(), 100u);
  const auto& row = inner->file_transfers.front();
  EXPECT_EQ(row.file_id, offers[0].files[0].file_id);
  EXPECT_EQ(row.direction, "send");
  EXPECT_EQ(row.status, records::TransferStatus::pending);
  EXPECT_EQ(row.total_bytes, 1u);
  // The row and the pending offer share one timestamp.
  EXPECT_EQ(row.timestamp, offer.created_at);
}

// A download that sees the file change part way goes on from the offer's marks: the offer keeps them.
TEST_F(SendFiles, AHashedOfferKeepsItsHashMarks) {
  // 600,000 bytes passes two 262,144-byte marks (at 262,144 and 524,288), which gives the two
  // marks checked below.
  auto phone = f.connect_phone();
  const std::string content(600'000, 'm');
  const fs::path path = f.folder.path() / "out" / "marked.bin";
  testing::write_file(path, content);
  auto sent = run_coro(send_files_to_phone(f.services, {base::path_to_utf8(path)}));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  auto inner = f.state.inner->read();
  ASSERT_EQ(inner->pending_offers.size(), 1u);
  const state::OutgoingFile& offer = inner->pending_offers.begin()->second;
  EXPECT_EQ(offer.sha256, base::sha256_hex(content));
  ASSERT_NE(offer.hash_marks, nullptr);
  EXPECT_EQ(offer.hash_marks->size(), 2u);
  auto from_mark = hash_state_at(offer.hash_marks.get(), 2 * kHashMarkBytes);
  ASSERT_TRUE(from_mark.has_value());
  // Feeding the rest of the content from the second mark must give the offer's full hash.
  from_mark->update(std::string_view(content).substr(2 * kHashMarkBytes));
  EXPECT_EQ(from_mark->finish_hex(), offer.sha256);
}

TEST_F(SendFiles, FailuresChangeNothing) {
  // An empty list succeeds with zero before any phone is needed, since none is connected yet.
  auto none = run_coro(send_files_to_phone(f.services, {}));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0u);

  // With no phone connected, the phone check fails first, before the path is looked at.
  auto no_phone = run_coro(send_files_to_phone(f.services, {"/nonexistent"}));
  EXPECT_EQ(no_phone.error(), "Chưa có điện thoại nào kết nối");

  auto phone = f.connect_phone();
  // With a phone connected but nothing collectable, the send fails without planting offers or
  // sending a frame.
  auto nothing = run_coro(send_files_to_phone(f.services, {base::path_to_utf8(f.folder.path() / "missing")}));
  EXPECT_EQ(nothing.error(), "Không tìm thấy tệp hợp lệ để gửi");
  EXPECT_TRUE(f.state.inner->read()->pending_offers.empty());
  EXPECT_FALSE(phone.try_receive().has_value());
}

TEST_F(SendFiles, ADropReportsItsFailureAndHidesTheDropZoneAfterTheWait) {
  // send_files_task takes the services through a shared pointer to const.
  auto services = std::make_shared<const TransferServices>(f.services);
  for (bool from_dropzone : {true, false}) {
    SCOPED_TRACE(from_dropzone);
    // Events from the previous round are cleared so that each round counts only its own.
    f.shell->clear();
    std::atomic<int> hides{0};
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration hidden_after{};
    // No phone is connected, so the send fails; the callback records when it is called, and the
    // last argument is the 100 ms wait.
    run_coro(send_files_task(services, {"/some/file"}, from_dropzone,
                             [&] {
                               hidden_after = std::chrono::steady_clock::now() - started;
                               ++hides;
                             },
                             {std::chrono::milliseconds(100)}));
    const auto events = f.shell->events();
    // The failure reaches the shell as a single "transfer-error" event whose payload is the error
    // text as a JSON string.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "transfer-error");
    EXPECT_EQ(events[0].payload, R"("Chưa có điện thoại nào kết nối")");
    // The hide callback runs only for a send that came from the drop zone, and then just once.
    EXPECT_EQ(hides.load(), from_dropzone ? 1 : 0);
    if (from_dropzone) {
      // It runs no sooner than the 100 ms wait after the failure.
      EXPECT_GE(hidden_after, std::chrono::milliseconds(100));
    }
  }
}

}  // namespace
}  // namespace hv::transfer
