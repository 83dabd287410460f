/*
 * Checks the receiving side's helpers for partial uploads: where a partial file lives, who may
 * write it, when it is purged, and how a finished file is hashed. temp_part_path derives one name
 * from the relative path, size and announced hash, so a retried upload finds the same part file.
 * claim_upload_path hands out one scoped claim per path; a claim is released when its owner is
 * destroyed, whether by leaving a scope, by cancellation or by an io_context dropping a suspended
 * coroutine. purge_stale_parts and sha256_file_hex both take a platform files object, here the
 * Linux one.
 */
#include "transfer/partial_file.h"
#include "platform_linux/linux_files.h"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/temp_folder.h"
#include "transfer/file_hash.h"
#include "transfer/upload_claims.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using hv::testing::TempFolder;
using hv::testing::write_file;

TEST(TempPartPath, NamedByRelativePathSizeAndAnnouncedHash) {
  const std::filesystem::path receive = "/recv";
  // SHA-256 of "docs/a.txt|1000|ABC" begins 7994fbb44836402e5115.
  EXPECT_EQ(temp_part_path(receive, "docs/a.txt", 1000, "ABC"),
            std::filesystem::path("/recv/.halvorantis_tmp/7994fbb44836402e5115.part"));
  // Backslashes count as separators, so both spellings of the path share one part file.
  EXPECT_EQ(temp_part_path(receive, "docs\\a.txt", 1000, "ABC"),
            temp_part_path(receive, "docs/a.txt", 1000, "ABC"));
  EXPECT_NE(temp_part_path(receive, "docs/a.txt", 1001, "ABC"),
            temp_part_path(receive, "docs/a.txt", 1000, "ABC"));
  // The announced hash is taken as it is: a difference only in letter case gives another file.
  EXPECT_NE(temp_part_path(receive, "docs/a.txt", 1000, "abc"),
            temp_part_path(receive, "docs/a.txt", 1000, "ABC"));
  EXPECT_NE(temp_part_path(receive, "docs/a.txt", 1000, ""),
            temp_part_path(receive, "docs/a.txt", 1000, "ABC"));
}

TEST(ClaimUploadPath, SecondClaimIsRefusedUntilTheFirstEnds) {
  UploadClaims claims;
  const std::filesystem::path path = "/recv/.halvorantis_tmp/x.part";
  {
    auto first = claim_upload_path(claims, path);
    ASSERT_TRUE(first.has_value());
    // A second claim on a held path is refused, while a claim on another path is granted.
    EXPECT_FALSE(claim_upload_path(claims, path).has_value());
    EXPECT_TRUE(claim_upload_path(claims, "/recv/.halvorantis_tmp/y.part").has_value());
    UploadClaim moved = std::move(*first);
    // Resetting the optional destroys the moved-from claim; the path stays held by `moved`.
    first.reset();  // the moved-from claim releases nothing
    EXPECT_FALSE(claim_upload_path(claims, path).has_value());
  }
  // Leaving the block destroys `moved`, which releases the path.
  EXPECT_TRUE(claim_upload_path(claims, path).has_value());
}

// The claim is a local of the coroutine frame, so it is held across the suspension until that
// frame is destroyed.
asio::awaitable<void> hold_claim_and_wait(UploadClaims& claims, std::filesystem::path path, bool& claimed) {
  auto claim = claim_upload_path(claims, path);
  claimed = claim.has_value();
  // An hour-long timer keeps the coroutine suspended, so only cancellation or destruction ends it
  // within the test.
  asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
  co_await forever.async_wait(asio::use_awaitable);
}

TEST(ClaimUploadPath, CancelledUploadReleasesItsClaim) {
  UploadClaims claims;
  const std::filesystem::path path = "/recv/.halvorantis_tmp/x.part";
  asio::io_context io;
  asio::cancellation_signal cancel;
  bool claimed = false;
  asio::co_spawn(io, hold_claim_and_wait(claims, path, claimed),
                 asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr) {}));
  // poll() runs the coroutine up to its first suspension: the claim is taken and the timer wait
  // has started.
  io.poll();
  ASSERT_TRUE(claimed);
  EXPECT_FALSE(claim_upload_path(claims, path).has_value());
  // Terminal cancellation aborts the timer wait, and run() then lets the coroutine unwind,
  // destroying its claim.
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(claim_upload_path(claims, path).has_value());
}

// Destroying an io_context while a coroutine is suspended destroys its frame, and with it the
// claim.
TEST(ClaimUploadPath, AbandonedCoroutineReleasesItsClaim) {
  UploadClaims claims;
  const std::filesystem::path path = "/recv/.halvorantis_tmp/x.part";
  bool claimed = false;
  {
    asio::io_context io;
    asio::co_spawn(io, hold_claim_and_wait(claims, path, claimed), [](std::exception_ptr) {});
    io.poll();
    ASSERT_TRUE(claimed);
  }  // the io_context goes away with the coroutine suspended
  EXPECT_TRUE(claim_upload_path(claims, path).has_value());
}

TEST(PurgeStaleParts, DeletesOnlyLowerCasePartFilesADayOld) {
  TempFolder receive;
  const auto folder = receive.path() / ".halvorantis_tmp";
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    std::chrono::system_clock::duration age;
    bool kept;
  };
  // Age exactly 24h is deleted and 24h - 100ns kept, so a part goes once its age reaches a full
  // day; the extension match is case sensitive, which keeps f.PART.
  const Case cases[] = {
      {"a.part", 24h, false},        {"b.part", 24h + 1ms, false},
      {"c.part", 23h + 59min, true}, {"d.part", 24h - 100ns, true},
      {"e.part", -1h, true},  // written "in the future": clocks disagree, keep it
      {"f.PART", 48h, true},         {"g.tmp", 48h, true},
      {".part", 48h, true},  // a dot file has no extension
  };
  for (const auto& c : cases) {
    write_file(folder / c.name, "partial");
    std::filesystem::last_write_time(folder / c.name, std::chrono::file_clock::from_sys(now - c.age));
  }
  // A folder named like a part file is kept, as is a part file outside .halvorantis_tmp.
  std::filesystem::create_directories(folder / "h.part");
  std::filesystem::last_write_time(folder / "h.part", std::chrono::file_clock::from_sys(now - 48h));
  write_file(receive.path() / "old.part", "not in the partial folder");
  std::filesystem::last_write_time(receive.path() / "old.part", std::chrono::file_clock::from_sys(now - 48h));

  // now is passed in, so the ages are measured from the same instant used to set the times above.
  purge_stale_parts(platform::LinuxFiles(), receive.path(), now);

  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(folder / c.name), c.kept) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "h.part"));
  EXPECT_TRUE(std::filesystem::exists(receive.path() / "old.part"));
}

TEST(PurgeStaleParts, MissingFolderIsNotAnError) {
  TempFolder receive;
  // Neither a missing folder nor a file in its place may throw; returning is all that is checked.
  purge_stale_parts(platform::LinuxFiles(), receive.path() / "absent", std::chrono::system_clock::now());
  write_file(receive.path() / "file", "x");  // a file, not a folder
  purge_stale_parts(platform::LinuxFiles(), receive.path() / "file", std::chrono::system_clock::now());
}

TEST(Sha256FileHex, HashesWholeFilesPieceByPiece) {
  TempFolder folder;
  // Pieces are 262,144 bytes, so this content is two full pieces and a last one of 7 bytes.
  const std::string big(262'144 * 2 + 7, 'q');  // spans three pieces
  const struct {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"big", big, "868de5bd7eab129b84aee49b1d8dce2073eae9b3fe372e68e9fcc4a76a16a66f"},
  };
  for (const auto& c : cases) {
    write_file(folder.path() / c.name, c.content);
    auto got = sha256_file_hex(platform::LinuxFiles{}, folder.path() / c.name);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(Sha256FileHex, UnreadableFileGivesTheIoError) {
  TempFolder folder;
  auto missing = sha256_file_hex(platform::LinuxFiles{}, folder.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  // The error is returned as the text of the error code's message, not as a code.
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  auto directory = sha256_file_hex(platform::LinuxFiles{}, folder.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), platform::not_regular_file_error().message());
}

}  // namespace
}  // namespace hv::transfer
