// Receiving uploads, on in-memory connections.

#include "transfer/upload.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include "base/path_text.h"
#include "base/peer_text.h"
#include "base/sha256.h"
#include "platform_linux/linux_private_files.h"
#include "state/persist_config_async.h"
#include "state/startup.h"
#include "support/fake_host_info.h"
#include "support/fake_known_folders.h"
#include "support/fake_network_adapters.h"
#include "support/missing_facility.h"
#include "support/other_file_system.h"
#include "support/run_coro.h"
#include "support/server_fixture.h"
#include "transfer/name_length.h"
#include "transfer/partial_file.h"
#include "transfer/received_name.h"
#include "transfer/repeated_text.h"
#include "transfer/transfer_fixture.h"

namespace hv::transfer {
namespace {

using records::TransferStatus;
using testing::Link;
using testing::PhoneEnd;
using testing::repeated;
namespace fs = std::filesystem;

std::string upload_bytes(std::size_t n, unsigned seed = 3) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + seed + i / 1021) & 0xFF);
  return bytes;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

protocol::DataRequest upload_request(std::string file_id, std::string relative, std::uint64_t size,
                                     std::string sha256) {
  protocol::DataRequest request;
  request.op = "upload";
  request.transfer_id = "batch-1";
  request.file_id = std::move(file_id);
  request.relative_path = std::move(relative);
  request.size = size;
  request.sha256 = std::move(sha256);
  return request;
}

std::string accepted_reply(std::string_view name, std::string_view relative, std::uint64_t size,
                           std::uint64_t resume) {
  return fmt::format(R"({{"ok":true,"size":{},"fileName":"{}","relativePath":"{}","resumeOffset":{}}})", size,
                     name, relative, resume);
}

class Uploads : public ::testing::Test {
 protected:
  // Runs one upload; `phone` plays the phone's part.
  template <class Phone>
  std::expected<void, std::string> upload(const protocol::DataRequest& request, Phone phone) {
    Link link;
    PhoneEnd end = link.start([&](DataConnection& c) { return receive_upload(c, request, f.services); });
    phone(end);
    return link.result();
  }

  // A phone that sends `bytes` whole (after the reply), the trailer when given, and reads the closing reply.
  std::string send_whole(const protocol::DataRequest& request, std::string_view bytes,
                         std::optional<std::string> trailer = std::nullopt, std::string* first = nullptr) {
    std::string closing;
    auto result = upload(request, [&](PhoneEnd& phone) {
      const std::string reply = phone.read_frame();
      if (first != nullptr) *first = reply;
      phone.send(bytes);
      if (trailer) phone.send_frame(*trailer);
      closing = phone.read_frame();
    });
    EXPECT_TRUE(result.has_value()) << result.error();
    return closing;
  }

  fs::path part_of(const protocol::DataRequest& request) {
    return temp_part_path(f.receive_dir, request.relative_path, request.size, request.sha256);
  }

  std::string stored_reply(std::uint64_t size, const std::string& content, const fs::path& saved) {
    return fmt::format(R"({{"ok":true,"size":{},"sha256":"{}","verified":true,"savedPath":"{}"}})", size,
                       base::sha256_hex(content), base::path_to_utf8(saved));
  }

  testing::TransferFixture f;
};

TEST_F(Uploads, StoresAndVerifies) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t partial;  // bytes of an earlier partial file (npos: none)
    bool capitals;
    std::uint64_t resume;
  };
  const Case cases[] = {
      {"empty file", 0, std::string::npos, false, 0},
      {"fresh", 1000, std::string::npos, false, 0},
      {"resumed from 600", 1000, 600, false, 600},
      {"partial as long as the file", 1000, 1000, false, 0},
      {"partial longer than the file", 1000, 1200, false, 0},
      {"hash in capitals", 1000, std::string::npos, true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = upload_bytes(c.size, static_cast<unsigned>(n));
    const std::string hash = base::sha256_hex(content);
    const std::string relative = fmt::format("Docs/file{}.txt", n);
    auto request = upload_request(fmt::format("u{}", n++), relative, c.size, c.capitals ? upper(hash) : hash);
    if (c.partial != std::string::npos) {
      // The partial holds the file's first bytes (followed by junk when it is too long).
      std::string partial = content.substr(0, std::min(c.partial, content.size()));
      partial.resize(c.partial, 'x');
      testing::write_file(part_of(request), partial);
    }
    std::string first;
    const std::string closing = send_whole(request, std::string_view(content).substr(c.resume), {}, &first);
    const fs::path saved = f.receive_dir / "Docs" / fmt::format("file{}.txt", n - 1);
    EXPECT_EQ(first, accepted_reply(fmt::format("file{}.txt", n - 1), relative, c.size, c.resume));
    EXPECT_EQ(closing, stored_reply(c.size, content, saved));
    EXPECT_EQ(testing::read_file(saved), content);
    EXPECT_FALSE(fs::exists(part_of(request)));
    const auto row = f.row(request.file_id);
    EXPECT_EQ(row.status, TransferStatus::completed);
    EXPECT_TRUE(row.sha256_verified);
    EXPECT_EQ(row.local_path, base::path_to_utf8(saved));
    EXPECT_EQ(row.bytes_transferred, c.size);
  }
  EXPECT_EQ(f.recorded_toasts().size(), std::size(cases));
  EXPECT_EQ(f.recorded_toasts()[0].title, "Halvorantis • Đã nhận tệp từ Android");
  EXPECT_EQ(f.recorded_toasts()[0].body, "Đã lưu: file0.txt");
}

TEST_F(Uploads, AHashOfTheWrongLengthIsAMismatch) {
  const std::string content = upload_bytes(1000);
  auto request = upload_request("u1", "a.txt", 1000, base::sha256_hex(content).substr(0, 63));
  const std::string closing = send_whole(request, content);
  EXPECT_EQ(
      closing,
      fmt::format(R"({{"ok":false,"reason":"SHA-256 checksum mismatch","sha256":"{}","verified":false}})",
                  base::sha256_hex(content)));
  EXPECT_FALSE(fs::exists(f.receive_dir / "a.txt"));
  EXPECT_FALSE(fs::exists(part_of(request)));
  const auto row = f.row("u1");
  EXPECT_EQ(row.status, TransferStatus::failed);
  EXPECT_EQ(row.error, "Lỗi kiểm tra toàn vẹn SHA-256");
}

TEST_F(Uploads, FailuresKeepThePartialAndMarkTheRow) {
  const std::string content = upload_bytes(1000);
  {
    SCOPED_TRACE("no hash and no trailer");
    f.services.limits.frames.header_read = std::chrono::milliseconds(200);
    auto request = upload_request("u1", "a.txt", 1000, "");
    auto result = upload(request, [&](PhoneEnd& phone) {
      phone.read_frame();
      phone.send(content);
      EXPECT_TRUE(phone.ended());  // no reply at all
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "deadline has elapsed");  // the log's
    EXPECT_EQ(f.row("u1").error, "Nhận tệp thất bại: Điện thoại không gửi mã SHA-256 của tệp");
    EXPECT_EQ(f.row("u1").status, TransferStatus::failed);
    EXPECT_EQ(testing::read_file(part_of(request)), content);
  }
  {
    SCOPED_TRACE("cut after 400 of 1000");
    auto request = upload_request("u2", "b.txt", 1000, base::sha256_hex(content));
    auto result = upload(request, [&](PhoneEnd& phone) {
      phone.read_frame();
      phone.send(std::string_view(content).substr(0, 400));
      phone.close();
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(
        f.row("u2").error,
        "Nhận tệp thất bại: Kết nối bị gián đoạn giữa chừng (400/1000 bytes — có thể gửi lại để Resume)");
    EXPECT_EQ(f.row("u2").bytes_transferred, 400u);
    EXPECT_EQ(testing::read_file(part_of(request)), content.substr(0, 400));
  }
  {
    SCOPED_TRACE("silent after 400 of 1000");
    f.services.limits.raw_io = std::chrono::milliseconds(200);
    auto request = upload_request("u5", "e.txt", 1000, base::sha256_hex(content));
    auto result = upload(request, [&](PhoneEnd& phone) {
      phone.read_frame();
      phone.send(std::string_view(content).substr(0, 400));
      EXPECT_TRUE(phone.ended());
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "deadline has elapsed");
    EXPECT_EQ(f.row("u5").error,
              "Nhận tệp thất bại: Điện thoại ngừng gửi dữ liệu quá lâu (400/1000 bytes — có thể gửi lại để "
              "Resume)");
    f.services.limits.raw_io = std::chrono::seconds(10);
  }
  {
    SCOPED_TRACE("a failing write");
    f.disk.before_write = []() -> std::optional<std::error_code> { return platform::os_error(EIO); };
    auto request = upload_request("u3", "c.txt", 1000, base::sha256_hex(content));
    auto result = upload(request, [&](PhoneEnd& phone) {
      phone.read_frame();
      phone.send(content);
      EXPECT_TRUE(phone.ended());
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Input/output error");
    EXPECT_EQ(f.row("u3").status, TransferStatus::failed);
    EXPECT_EQ(f.row("u3").error, "Nhận tệp thất bại: lỗi đọc/ghi ổ đĩa");
    EXPECT_FALSE(fs::exists(f.receive_dir / "c.txt"));
  }
}

TEST_F(Uploads, WithoutAHashTheUploadStartsOverAndIsVerifiedOnlyByAMatchingTrailer) {
  const std::string content = upload_bytes(1000, 1);
  const std::string older = upload_bytes(1000, 2);
  auto request = upload_request("u1", "same.bin", 1000, "");
  testing::write_file(part_of(request), older.substr(0, 600));  // another file of the same path and size

  std::string first;
  std::string closing = send_whole(request, content, std::string("{}"), &first);
  EXPECT_EQ(first, accepted_reply("same.bin", "same.bin", 1000, 0));
  EXPECT_EQ(closing, stored_reply(1000, content, f.receive_dir / "same.bin"));
  EXPECT_EQ(testing::read_file(f.receive_dir / "same.bin"), content);
  EXPECT_EQ(f.row("u1").status, TransferStatus::completed);
  EXPECT_FALSE(f.row("u1").sha256_verified);

  request.file_id = "u2";
  closing =
      send_whole(request, content, fmt::format(R"({{"sha256":"{}"}})", upper(base::sha256_hex(content))));
  EXPECT_EQ(closing, stored_reply(1000, content, f.receive_dir / "same (1).bin"));
  EXPECT_TRUE(f.row("u2").sha256_verified);

  request.file_id = "u3";
  closing = send_whole(request, content, std::string(R"({"sha256":"00"})"));
  EXPECT_NE(closing.find("SHA-256 checksum mismatch"), std::string::npos);
}

TEST_F(Uploads, RowsAreReplacedInPlaceOrAddedAtTheHead) {
  {
    auto inner = f.state.inner->write();
    for (int i = 0; i < 100; ++i) {
      records::FileTransfer row;
      row.file_id = fmt::format("old{}", i);
      row.direction = "receive";  // earlier uploads' rows
      row.status = TransferStatus::completed;
      inner->file_transfers.push_back(row);
    }
  }
  auto request = upload_request("old5", "a.txt", 3, base::sha256_hex("abc"));
  send_whole(request, "abc");
  {
    auto inner = f.state.inner->read();
    ASSERT_EQ(inner->file_transfers.size(), 100u);
    EXPECT_EQ(inner->file_transfers[5].file_id, "old5");
    EXPECT_EQ(inner->file_transfers[5].direction, "receive");
  }
  request.file_id = "new";
  send_whole(request, "abc");
  auto inner = f.state.inner->read();
  ASSERT_EQ(inner->file_transfers.size(), 100u);
  EXPECT_EQ(inner->file_transfers.front().file_id, "new");
  EXPECT_EQ(inner->file_transfers.back().file_id, "old98");
}

TEST_F(Uploads, ABatchGoesToTheClipboardAndNotifiesOnce) {
  std::vector<std::string> saved;
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto request =
        upload_request(fmt::format("u{}", i), fmt::format("p{}.jpg", i), 3, base::sha256_hex("abc"));
    request.copy_to_clipboard = true;
    request.batch_index = i;
    request.batch_total = 3;
    send_whole(request, "abc");
    saved.push_back(base::path_to_utf8(f.receive_dir / fmt::format("p{}.jpg", i)));
  }
  // Each file of the batch puts the whole batch so far on the clipboard.
  const auto files_record = [&saved](std::size_t n) {
    std::string record = "files";
    for (std::size_t i = 0; i < n; ++i) record += " " + saved[i];
    return record;
  };
  EXPECT_EQ(f.clipboard.writes(),
            (std::vector<std::string>{files_record(1), files_record(2), files_record(3)}));
  ASSERT_EQ(f.recorded_toasts().size(), 1u);
  EXPECT_EQ(f.recorded_toasts()[0].body, "p2.jpg — sẵn sàng bấm Ctrl+V!");
  EXPECT_TRUE(f.state.inner->read()->upload_batches.empty());
  EXPECT_TRUE(f.state.inner->read()->upload_batch_order.empty());
}

// The toast and the log line say the file waits for Ctrl+V only when the clipboard took it, and only a
// clipboard that is the person's own makes that worth saying.
TEST_F(Uploads, TheAnnouncementFollowsWhatTheClipboardDid) {
  testing::SharedLogCapture log("transfer");
  using records::ClipboardReach;
  struct Case {
    const char* name;
    bool asked;
    ClipboardReach reach;
    std::optional<std::string> refusal;  // the clipboard's failure, when it refuses
    std::string body;
    bool copied;
  };
  const std::string refused = "The PC clipboard cannot be reached: cannot open display :9";
  const Case cases[] = {
      {"works", true, ClipboardReach::system, std::nullopt, "a.txt — sẵn sàng bấm Ctrl+V!", true},
      {"refuses", true, ClipboardReach::unreachable, refused, "Đã lưu: a.txt — chưa copy được vào Clipboard",
       false},
      {"inside the program", true, ClipboardReach::program, std::nullopt, "Đã lưu: a.txt", true},
      {"not asked", false, ClipboardReach::system, std::nullopt, "Đã lưu: a.txt", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.services.state.process = std::make_shared<state::ProcessFlags>(nullptr, c.reach);
    f.clipboard.fail_writes(c.refusal);
    const std::size_t seen = log.lines().size();
    auto request = upload_request(fmt::format("u{}", n++), "a.txt", 3, base::sha256_hex("abc"));
    request.copy_to_clipboard = c.asked;
    send_whole(request, "abc");
    ASSERT_FALSE(f.recorded_toasts().empty());
    EXPECT_EQ(f.recorded_toasts().back().body, c.body);
    std::vector<std::string> lines = log.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(seen));
    const auto said = [&](const std::string& fragment) {
      return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(fragment) != l.npos; });
    };
    EXPECT_TRUE(said(fmt::format("copied={})", c.copied)));
    if (c.refusal) {
      EXPECT_TRUE(said("warning Received files not put on the clipboard: " + *c.refusal));
    }
    std::filesystem::remove(f.receive_dir / "a.txt");
  }
}

TEST_F(Uploads, AtMostTwentyBatchesStayOpen) {
  for (int i = 0; i < 21; ++i) {
    auto request =
        upload_request(fmt::format("u{}", i), fmt::format("f{}.txt", i), 3, base::sha256_hex("abc"));
    request.transfer_id = fmt::format("batch{}", i);
    request.copy_to_clipboard = true;
    request.batch_total = 2;
    send_whole(request, "abc");
  }
  auto inner = f.state.inner->read();
  EXPECT_EQ(inner->upload_batches.size(), 20u);
  EXPECT_FALSE(inner->upload_batches.contains("batch0"));
  EXPECT_EQ(inner->upload_batch_order.front(), "batch1");
  EXPECT_EQ(inner->upload_batch_order.back(), "batch20");
  EXPECT_TRUE(f.recorded_toasts().empty());
}

TEST_F(Uploads, AFileAppearingAtTheTargetMidUploadIsKept) {
  const fs::path target = f.receive_dir / "photo.jpg";
  f.disk.before_write = [&]() -> std::optional<std::error_code> {
    testing::write_file(target, "theirs");
    return std::nullopt;
  };
  auto request = upload_request("u1", "photo.jpg", 3, base::sha256_hex("abc"));
  const std::string closing = send_whole(request, "abc");
  EXPECT_EQ(closing, stored_reply(3, "abc", f.receive_dir / "photo (1).jpg"));
  EXPECT_EQ(testing::read_file(target), "theirs");
  EXPECT_EQ(testing::read_file(f.receive_dir / "photo (1).jpg"), "abc");
}

// A name is cut to 255 bytes before the first byte is taken, and its collision name fits as well: each
// upload, sent twice, is stored twice.
TEST_F(Uploads, ALongNameIsStoredTwice) {
  const std::string u(testing::kThreeByteLetter);
  struct Case {
    std::string name;
    std::string first;   // the name the phone is told and the first copy is stored under
    std::string second;  // the second copy's
  };
  const Case cases[] = {
      {repeated("n", 250) + ".bin", repeated("n", 250) + ".bin", repeated("n", 247) + " (1).bin"},
      {repeated(u, 90) + ".txt", repeated(u, 83) + ".txt", repeated(u, 82) + " (1).txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string content = upload_bytes(300'000, static_cast<unsigned>(n));
    for (const std::string& saved_name : {c.first, c.second}) {
      auto request = upload_request(fmt::format("u{}", n++), "", content.size(), base::sha256_hex(content));
      request.file_name = c.name;
      std::string first;
      const std::string closing = send_whole(request, content, {}, &first);
      EXPECT_EQ(first, accepted_reply(c.name, c.first, content.size(), 0));
      EXPECT_EQ(closing, stored_reply(content.size(), content, f.receive_dir / saved_name));
      EXPECT_TRUE(testing::read_file(f.receive_dir / saved_name) == content);
      EXPECT_EQ(f.row(request.file_id).status, TransferStatus::completed);
    }
  }
}

// The user hears of each such folder once, by a toast that names the folder and the cause in the user's
// words, and a WARN line with the system's error; every upload it refuses has a failed row in those words,
// and the phone is told them in its reply. (Tests
// run as root, so a folder without write permission would not fail: a regular file stands in the way
// instead, or the disk refuses to make the folder as a read-only, full or forbidden one does.) A folder so
// long that not even a partial file fits below it is refused before anything is made.
TEST_F(Uploads, AnUnusableReceiveFolderIsToldOncePerFolder) {
  testing::SharedLogCapture log("transfer");
  const fs::path in_the_way = f.folder.path() / "a file";
  testing::write_file(in_the_way, "x");
  const fs::path too_long = f.folder.path() / (repeated(repeated("l", 250) + "/", 17) + "Received");
  const fs::path refused = f.folder.path() / "refused";
  struct Case {
    std::string folder;
    std::string error;        // the system's, in the log
    std::string cause;        // what the toast and the row say
    int refused_by_disk = 0;  // the error the disk refuses to make folders with
  };
  const auto refusal = [&](int error, std::string text, std::string cause) {
    return Case{base::path_to_utf8(refused / text), std::move(text), std::move(cause), error};
  };
  const Case cases[] = {
      {base::path_to_utf8(in_the_way), "Not a directory", "không phải là thư mục"},
      {base::path_to_utf8(in_the_way / "Received"), "Not a directory", "không phải là thư mục"},
      {base::path_to_utf8(too_long), "File name too long", "đường dẫn quá dài"},
      refusal(EROFS, "Read-only file system", "ổ đĩa chỉ cho phép đọc"),
      refusal(EACCES, "Permission denied", "không có quyền truy cập"),
      refusal(EPERM, "Operation not permitted", "không có quyền truy cập"),
      refusal(ENOSPC, "No space left on device", "ổ đĩa đã đầy"),
      refusal(EDQUOT, "Disk quota exceeded", "đã vượt hạn mức dung lượng"),
      refusal(ENOENT, "No such file or directory", "không tồn tại"),
      refusal(EIO, "Input/output error", "lỗi đọc/ghi ổ đĩa"),
      refusal(ELOOP, "Too many levels of symbolic links",
              "vướng một liên kết tượng trưng (symlink) lặp vòng hoặc chắn đường"),
      refusal(ECHILD, "No child processes", "lỗi hệ thống (mã 10)"),  // no words of its own
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    f.state.inner->write()->receive_dir = c.folder;
    f.disk.before_make_folders = [error = c.refused_by_disk]() -> std::optional<std::error_code> {
      if (error == 0) return std::nullopt;
      return platform::os_error(error);
    };
    const std::string told = fmt::format("Thư mục lưu {} không dùng được: {}", c.folder, c.cause);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto request = upload_request(fmt::format("u{}", n++), "a.txt", 3, base::sha256_hex("abc"));
      auto result = upload(request, [&](PhoneEnd& phone) {
        EXPECT_EQ(phone.read_frame(), fmt::format(R"({{"ok":false,"reason":"{}"}})", told));
        EXPECT_TRUE(phone.ended());
      });
      EXPECT_TRUE(result.has_value());
      const auto row = f.row(request.file_id);
      EXPECT_EQ(row.status, TransferStatus::failed);
      EXPECT_EQ(row.error, "Nhận tệp thất bại: " + told);
    }
  }
  EXPECT_FALSE(fs::exists(f.folder.path() / repeated("l", 250)));
  EXPECT_FALSE(fs::exists(refused));
  const auto toasts = f.recorded_toasts();
  std::vector<std::string> warnings;
  for (const auto& line : log.lines())
    if (line.starts_with("warning ")) warnings.push_back(line);
  ASSERT_EQ(toasts.size(), std::size(cases));
  ASSERT_EQ(warnings.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(toasts[i].title, "Halvorantis • Không nhận được tệp từ Android");
    EXPECT_EQ(toasts[i].body,
              fmt::format("Thư mục lưu {} không dùng được: {}", cases[i].folder, cases[i].cause));
    EXPECT_EQ(warnings[i],
              fmt::format("warning Receive folder {} cannot be used, files from the phone are not "
                          "stored: {}",
                          cases[i].folder, cases[i].error));
  }
}

// Every upload the receive folder refuses has a failed row with the cause in the toast's words, the second
// one too, though the toast is shown once; where nothing was taken yet the phone is told the same in its
// reply. A folder of the phone's path whose name a received file has is refused, not renamed.
TEST_F(Uploads, EveryRefusedUploadHasAFailedRowInTheToastsWords) {
  const std::string content = upload_bytes(1000);
  const std::string folder = base::path_to_utf8(f.receive_dir);
  const fs::path a_file = f.folder.path() / "a file";
  testing::write_file(a_file, "x");
  int moved = 0;
  const auto fail_with = [](int error) {
    return [error]() -> std::optional<std::error_code> { return platform::os_error(error); };
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string relative;
    bool before_taking;     // refused in the first reply
    std::string told;       // the toast, the row and the reply
    bool answered = false;  // after every byte: the file could not be stored
  };
  const auto unusable = [&](std::string_view where, std::string_view cause) {
    return fmt::format("Thư mục lưu {} không dùng được: {}", where, cause);
  };
  const Case cases[] = {
      {"not a folder", [&] { f.state.inner->write()->receive_dir = a_file.string(); }, "a.txt", true,
       unusable(a_file.string(), "không phải là thư mục")},
      {"read-only", [&] { f.disk.before_open = fail_with(EROFS); }, "b.txt", false,
       unusable(folder, "ổ đĩa chỉ cho phép đọc")},
      {"full", [&] { f.disk.before_write = fail_with(ENOSPC); }, "c.txt", false,
       unusable(folder, "ổ đĩa đã đầy")},
      {"gone mid-upload",
       [&] {
         f.disk.before_move = [&]() -> std::optional<std::error_code> {
           fs::rename(f.receive_dir, f.folder.path() / fmt::format("moved {}", ++moved));
           return std::nullopt;
         };
       },
       "d.txt", false, unusable(folder, "không tồn tại"), true},
      {"a clash with a received file",
       [&] { testing::write_file(f.receive_dir / "ghi chu.txt", "received before"); }, "ghi chu.txt/x.txt",
       true,
       fmt::format("Không tạo được thư mục {}: đã có một tệp cùng tên",
                   base::path_to_utf8(f.receive_dir / "ghi chu.txt"))},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.state.inner->write()->receive_dir = folder;
    f.disk.before_open = f.disk.before_write = f.disk.before_move = testing::FailingDisk::Hook{};
    c.arrange();
    const std::size_t toasts_before = f.recorded_toasts().size();
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto request =
          upload_request(fmt::format("u{}", n++), c.relative, content.size(), base::sha256_hex(content));
      upload(request, [&](PhoneEnd& phone) {
        const std::string reply = phone.read_frame();
        if (c.before_taking) {
          EXPECT_EQ(reply, fmt::format(R"({{"ok":false,"reason":"{}"}})", c.told));
        } else {
          phone.send(content);
          EXPECT_EQ(phone.read_frame(),
                    c.answered ? fmt::format(R"({{"ok":false,"reason":"{}"}})", c.told) : "");
        }
        EXPECT_TRUE(phone.ended());
      });
      const auto row = f.row(request.file_id);
      EXPECT_EQ(row.status, TransferStatus::failed);
      EXPECT_EQ(row.error, "Nhận tệp thất bại: " + c.told);
    }
    const auto toasts = f.recorded_toasts();
    ASSERT_EQ(toasts.size(), toasts_before + 1);
    EXPECT_EQ(toasts.back().title, "Halvorantis • Không nhận được tệp từ Android");
    EXPECT_EQ(toasts.back().body, c.told);
  }
  EXPECT_EQ(testing::read_file(f.receive_dir / "ghi chu.txt"), "received before");
}

// A relative path of `length` bytes: folders of at most 250 bytes, then `name`.
std::string relative_path_of(std::size_t length, const std::string& name) {
  std::string path;
  std::size_t left = length - name.size() - 1;  // the folders and the "/" after each of them but the last
  while (left > 0) {
    std::size_t take = std::min<std::size_t>(250, left);
    if (take < left && left - take < 2) take = left - 2;  // room for a "/" and a folder after it
    path.append(take, 'd');
    left -= take;
    if (left > 0) {
      path += '/';
      --left;
    }
  }
  return path + "/" + name;
}

// Everything below `folder`: nothing when it does not exist.
std::vector<fs::path> everything_below(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    found.push_back(it->path());
  return found;
}

// A path the system cannot take as a whole (4,095 bytes, and the name a collision may give the file) is
// refused before a folder is made or a byte taken, so a phone that tries again is not made to send it all
// again; one that fits is stored, twice.
TEST_F(Uploads, APathTooLongAsAWholeIsRefusedBeforeAnythingIsTaken) {
  const std::string content = upload_bytes(1000);
  const std::string name = repeated("n", 200) + ".bin";
  // The longest path a stored copy may have: the receive folder, "/", the relative path, and a collision's
  // "_" and 8 hex digits.
  const std::size_t fitting = kMaxPathBytes - f.receive_dir.native().size() - 1 - 9;
  struct Case {
    const char* name;
    std::string relative;
    std::size_t collision_bytes;  // what a collision adds to the name, within 255 bytes
  };
  const Case refused[] = {
      {"16 folders of 250 bytes and a 250-byte name",
       repeated(repeated("f", 250) + "/", 16) + repeated("n", 250), 5},
      {"one byte too long", relative_path_of(fitting + 1, name), 9},
  };
  int n = 0;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto request =
        upload_request(fmt::format("u{}", n++), c.relative, content.size(), base::sha256_hex(content));
    const std::size_t longest = f.receive_dir.native().size() + 1 + c.relative.size() + c.collision_bytes;
    const std::string reason =
        fmt::format("Đường dẫn quá dài để lưu trên máy tính ({} byte, tối đa 4095 byte)", longest);
    auto result = upload(request, [&](PhoneEnd& phone) {
      EXPECT_EQ(phone.read_frame(), fmt::format(R"({{"ok":false,"reason":"{}"}})", reason));
      EXPECT_TRUE(phone.ended());  // before the phone has sent a byte
    });
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(everything_below(f.receive_dir), std::vector<fs::path>{});
    const auto row = f.row(request.file_id);
    EXPECT_EQ(row.status, TransferStatus::failed);
    EXPECT_EQ(row.error, "Nhận tệp thất bại: " + reason);
    EXPECT_EQ(row.bytes_transferred, 0u);
  }

  const std::string relative = relative_path_of(fitting, name);
  const fs::path target = f.receive_dir / relative;
  for (const fs::path& saved : {target, target.parent_path() / (repeated("n", 200) + " (1).bin")}) {
    auto request =
        upload_request(fmt::format("u{}", n++), relative, content.size(), base::sha256_hex(content));
    EXPECT_EQ(send_whole(request, content), stored_reply(content.size(), content, saved));
    EXPECT_TRUE(testing::read_file(saved) == content);
  }
}

// A receive folder that stops taking files after its first use (read-only, immutable, without permission,
// full, over its quota) is named to the user as one that cannot be made is: a toast and a WARN line with
// the folder and the cause, once per cause. A failure that is one file's own is not the folder's. Tests run
// as root, where permissions do not stop a write and a read-only mount needs a namespace of its own: the
// disk fails the step as such a folder fails it.
TEST_F(Uploads, AReceiveFolderThatStopsTakingFilesIsToldOncePerCause) {
  testing::SharedLogCapture log("transfer");
  const std::string content = upload_bytes(1000);
  int n = 0;
  const std::string folder = base::path_to_utf8(f.receive_dir);
  auto upload_once = [&](std::string row_cause) {
    auto request = upload_request(fmt::format("u{}", n), fmt::format("f{}.bin", n), content.size(),
                                  base::sha256_hex(content));
    ++n;
    auto result = upload(request, [&](PhoneEnd& phone) {
      phone.read_frame();
      phone.send(content);
      phone.read_frame();
    });
    EXPECT_EQ(result.has_value(), row_cause.empty());
    EXPECT_EQ(f.row(request.file_id).error.value_or(""),
              row_cause.empty() ? "" : "Nhận tệp thất bại: " + row_cause);
  };
  upload_once("");

  enum class Step { kOpen, kWrite, kMove };
  struct Case {
    const char* name;
    Step step;
    int error;
    const char* cause;    // in the user's words
    bool folders = true;  // the folder's failure, told; else one file's
  };
  const Case cases[] = {
      {"read-only file system", Step::kOpen, EROFS, "ổ đĩa chỉ cho phép đọc"},
      {"immutable folder", Step::kMove, EPERM, "không có quyền truy cập"},
      {"no permission", Step::kOpen, EACCES, "không có quyền truy cập"},
      {"full", Step::kWrite, ENOSPC, "ổ đĩa đã đầy"},
      {"over its quota", Step::kWrite, EDQUOT, "đã vượt hạn mức dung lượng"},
      {"a broken disk", Step::kWrite, EIO, "lỗi đọc/ghi ổ đĩa", false},
      {"the file too large", Step::kWrite, EFBIG, "tệp vượt quá kích thước ổ đĩa cho phép", false},
      {"too many files open", Step::kOpen, EMFILE, "đang mở quá nhiều tệp", false},
      {"an error without words", Step::kMove, ECHILD, "lỗi hệ thống (mã 10)", false},
  };
  std::vector<std::pair<std::string, std::string>> told;  // the system's error, the cause told
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::error_code error = platform::os_error(c.error);
    auto fail = [error]() -> std::optional<std::error_code> { return error; };
    f.disk.before_open = c.step == Step::kOpen ? fail : testing::FailingDisk::Hook{};
    f.disk.before_write = c.step == Step::kWrite ? fail : testing::FailingDisk::Hook{};
    f.disk.before_move = c.step == Step::kMove ? fail : testing::FailingDisk::Hook{};
    // The row says what the toast says; one file's failure has words of its own.
    const std::string row_cause =
        c.folders ? fmt::format("Thư mục lưu {} không dùng được: {}", folder, c.cause) : c.cause;
    upload_once(row_cause);
    upload_once(row_cause);
    if (c.folders) told.emplace_back(error.message(), c.cause);
  }

  const auto toasts = f.recorded_toasts();
  std::vector<std::string> warnings;
  for (const auto& line : log.lines())
    if (line.starts_with("warning ")) warnings.push_back(line);
  ASSERT_EQ(toasts.size(), 1 + told.size());  // the first upload's own
  ASSERT_EQ(warnings.size(), told.size());
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(toasts[i + 1].title, "Halvorantis • Không nhận được tệp từ Android");
    EXPECT_EQ(toasts[i + 1].body, fmt::format("Thư mục lưu {} không dùng được: {}", folder, told[i].second));
    EXPECT_EQ(warnings[i],
              fmt::format("warning Receive folder {} cannot be used, files from the phone are not "
                          "stored: {}",
                          folder, told[i].first));
  }
}

// A receive folder written by hand as "~/nhan-file" is the home's, whatever folder the program was started
// from: the file lands there and the phone is told its whole path.
TEST_F(Uploads, AReceiveFolderUnderTildeIsInTheHome) {
  const fs::path root = f.folder.path() / "tilde";
  const fs::path start = root / "start";
  const fs::path data = root / "data";
  fs::create_directories(start);
  testing::write_file(data / "config.json", R"({"deviceId":"pc","receiveDir":"~/nhan-file"})");
  testing::FakeKnownFolders folders;
  folders.home = root / "home";
  const testing::FakeHostInfo host("pc");
  const testing::FakeNetworkAdapters adapters;
  struct StartedIn {
    explicit StartedIn(const fs::path& folder) { fs::current_path(folder); }
    ~StartedIn() { fs::current_path(previous); }
    fs::path previous = fs::current_path();
  };
  std::string closing;
  {
    const StartedIn started(start);
    auto state = state::build_app_state(
        data, {folders, host, adapters, std::make_shared<platform::LinuxPrivateFiles>(),
               std::make_shared<state::ProcessFlags>()});
    ASSERT_TRUE(state.has_value()) << state.error();
    f.services.state = *state;
    closing = send_whole(upload_request("u1", "a.txt", 3, base::sha256_hex("abc")), "abc");
  }
  EXPECT_EQ(closing, stored_reply(3, "abc", root / "home" / "nhan-file" / "a.txt"));
  EXPECT_EQ(testing::read_file(root / "home" / "nhan-file" / "a.txt"), "abc");
  EXPECT_EQ(everything_below(start), std::vector<fs::path>{});
}

TEST_F(Uploads, ASecondConnectionForTheSameFileIsRefusedUntilTheFirstHasDrained) {
  const std::size_t size = 2 * 1024 * 1024;
  const std::string content = upload_bytes(size);
  auto request = upload_request("u1", "big.bin", size, base::sha256_hex(content));
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  f.disk.before_write = [gate]() -> std::optional<std::error_code> {
    gate.wait();
    return std::nullopt;
  };

  Link first;
  PhoneEnd phone = first.start([&](DataConnection& c) { return receive_upload(c, request, f.services); });
  phone.read_frame();
  phone.send(std::string_view(content).substr(0, size / 2));
  phone.close();

  auto second_request = request;
  second_request.file_id = "u2";
  auto refused = upload(second_request, [&](PhoneEnd& second) {
    EXPECT_EQ(second.read_frame(), R"({"ok":false,"reason":"Tệp này đang được tải lên ở một kết nối khác"})");
  });
  EXPECT_TRUE(refused.has_value());
  EXPECT_EQ(f.row("u2").file_id, "");  // no row for a refusal

  open_gate.set_value();
  EXPECT_FALSE(first.result().has_value());
  EXPECT_EQ(fs::file_size(part_of(request)), size / 2);

  std::string resumed;
  const std::string closing =
      send_whole(second_request, std::string_view(content).substr(size / 2), {}, &resumed);
  EXPECT_EQ(resumed, accepted_reply("big.bin", "big.bin", size, size / 2));
  EXPECT_EQ(closing, stored_reply(size, content, f.receive_dir / "big.bin"));
}

TEST_F(Uploads, ResumedAfterAnyCutTheFileIsByteIdentical) {
  const std::size_t size = 8 * 1024 * 1024;
  const std::string content = upload_bytes(size, 9);
  const std::string hash = base::sha256_hex(content);
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{262'143}, std::size_t{262'144}, size - 1}) {
    SCOPED_TRACE(cut);
    const std::string name = fmt::format("cut{}.bin", cut);
    auto request = upload_request("u-" + name, name, size, hash);
    auto interrupted = upload(request, [&](PhoneEnd& phone) {
      phone.read_frame();
      phone.send(std::string_view(content).substr(0, cut));
      phone.close();
    });
    EXPECT_FALSE(interrupted.has_value());
    std::string resumed;
    const std::string closing = send_whole(request, std::string_view(content).substr(cut), {}, &resumed);
    EXPECT_EQ(resumed, accepted_reply(name, name, size, cut));
    EXPECT_EQ(closing, stored_reply(size, content, f.receive_dir / name));
    EXPECT_TRUE(testing::read_file(f.receive_dir / name) == content);
    const auto row = f.row(request.file_id);  // the cut's error went with the attempt that met it
    EXPECT_EQ(row.status, TransferStatus::completed);
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_TRUE(row.sha256_verified);
  }
}

// A failed row counts the bytes its partial file holds, and hints at sending the file again exactly where
// the next attempt resumes from them: each case's next attempt is told where it starts, and stores the file.
TEST_F(Uploads, AFailedRowCountsWhatIsStoredAndHintsOnlyWhereTheNextAttemptResumes) {
  const std::size_t size = 4 * kPieceBytes + 1000;
  const std::string content = upload_bytes(size, 5);
  const std::size_t two_pieces = 2 * kPieceBytes;
  const std::string full =
      fmt::format("Thư mục lưu {} không dùng được: ổ đĩa đã đầy", base::path_to_utf8(f.receive_dir));
  constexpr std::size_t kWhole = std::string::npos;
  struct Case {
    const char* name;
    bool hashed;
    std::size_t cut;       // the phone closes after so many bytes; kWhole: it sends them all
    bool disk_fills;       // the partial file's disk is full after two pieces
    std::uint64_t stored;  // the row's count, the partial file's length, where the next attempt starts
    std::string told;      // the row's words
    bool resumed;
  };
  const Case cases[] = {
      {"cut, hash announced", true, 400, false, 400,
       fmt::format("Kết nối bị gián đoạn giữa chừng (400/{} bytes — có thể gửi lại để Resume)", size), true},
      {"cut, no hash", false, 400, false, 400,
       fmt::format("Kết nối bị gián đoạn giữa chừng (400/{} bytes)", size), false},
      {"cut before the first byte", true, 0, false, 0,
       fmt::format("Kết nối bị gián đoạn giữa chừng (0/{} bytes)", size), false},
      {"disk full, hash announced", true, kWhole, true, two_pieces,
       fmt::format("{} ({}/{} bytes — có thể gửi lại để Resume)", full, two_pieces, size), true},
      {"disk full, no hash", false, kWhole, true, two_pieces, full, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = upload_request(fmt::format("u{}", n), fmt::format("f{}.bin", n), size,
                                  c.hashed ? base::sha256_hex(content) : "");
    ++n;
    std::atomic<int> writes{0};
    f.disk.before_write = [&]() -> std::optional<std::error_code> {
      if (c.disk_fills && ++writes > 2) return platform::os_error(ENOSPC);
      return std::nullopt;
    };
    // The partial file is on the disk before the row counts it: the row still shows the transfer then.
    std::optional<TransferStatus> shown_at_flush;
    f.disk.before_sync = [&](const fs::path& path) -> std::optional<std::error_code> {
      if (path == part_of(request)) shown_at_flush = f.row(request.file_id).status;
      return std::nullopt;
    };
    auto failed = upload(request, [&](PhoneEnd& phone) {
      phone.read_frame();
      phone.send(std::string_view(content).substr(0, c.cut));
      if (c.cut != kWhole) phone.close();
      EXPECT_EQ(phone.read_frame(), "");  // no reply
    });
    ASSERT_FALSE(failed.has_value());
    const auto row = f.row(request.file_id);
    EXPECT_EQ(row.status, TransferStatus::failed);
    EXPECT_EQ(row.bytes_transferred, c.stored);
    EXPECT_EQ(row.error, "Nhận tệp thất bại: " + c.told);
    EXPECT_EQ(fs::file_size(part_of(request)), c.stored);
    EXPECT_EQ(shown_at_flush, TransferStatus::transferring);

    f.disk.before_write = testing::FailingDisk::Hook{};
    f.disk.before_sync = testing::FailingDisk::PathHook{};
    request.file_id += "-again";
    const std::uint64_t resume = c.resumed ? c.stored : 0;
    std::string first;
    const std::string closing =
        send_whole(request, std::string_view(content).substr(resume),
                   c.hashed ? std::nullopt : std::optional<std::string>("{}"), &first);
    EXPECT_EQ(first,
              accepted_reply(fmt::format("f{}.bin", n - 1), fmt::format("f{}.bin", n - 1), size, resume));
    EXPECT_EQ(closing, stored_reply(size, content, f.receive_dir / fmt::format("f{}.bin", n - 1)));
    EXPECT_TRUE(testing::read_file(f.receive_dir / fmt::format("f{}.bin", n - 1)) == content);
  }
}

// The last step stores the verified file whole or not at all. When it fails, the phone, which has sent every
// byte and waits, is told why in the row's words; nothing is left under the target's names, the partial file
// stays whole, and the next attempt starts over and stores the file. The target's folder on another disk
// (the move fails as across file systems) is written through a copy.
TEST_F(Uploads, WhenTheLastStepFailsThePhoneIsToldAndNothingIsHalfStored) {
  const std::string content = upload_bytes(kPieceBytes + 1000, 6);
  const fs::path camera = f.receive_dir / "Camera";
  const std::string unusable_camera =
      fmt::format("Thư mục lưu {} không dùng được: ", base::path_to_utf8(camera));
  const auto fail_with = [](int error) {
    return [error]() -> std::optional<std::error_code> { return platform::os_error(error); };
  };
  std::atomic<int> moves{0};
  std::atomic<int> copies{0};
  // The partial file's move alone fails as across file systems; the copy's, in the target's folder, works.
  const auto another_disk = [&moves]() -> std::optional<std::error_code> {
    if (++moves == 1) return platform::os_error(EXDEV);
    return std::nullopt;
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string told;  // the row's words and the reply's
  };
  const Case cases[] = {
      {"the copy to another disk fails half-way",
       [&] {
         f.disk.before_move = another_disk;
         f.disk.most_per_copy = content.size() / 2;
         f.disk.before_copy = [&copies]() -> std::optional<std::error_code> {
           if (++copies == 2) return platform::os_error(ENOSPC);
           return std::nullopt;
         };
       },
       unusable_camera + "ổ đĩa đã đầy"},
      {"the copy cannot be flushed",
       [&] {
         f.disk.before_move = another_disk;
         f.disk.before_sync = [&](const fs::path& path) -> std::optional<std::error_code> {
           if (path.parent_path() == camera) return platform::os_error(EIO);
           return std::nullopt;
         };
       },
       "lỗi đọc/ghi ổ đĩa"},
      {"the other disk's folder cannot be flushed",
       [&] {
         f.disk.before_move = another_disk;
         f.disk.before_sync_folder = fail_with(EIO);
       },
       "lỗi đọc/ghi ổ đĩa"},
      {"the move on one disk fails", [&] { f.disk.before_move = fail_with(EIO); }, "lỗi đọc/ghi ổ đĩa"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    moves = copies = 0;
    c.arrange();
    auto request =
        upload_request(fmt::format("u{}", n++), "Camera/a.jpg", content.size(), base::sha256_hex(content));
    auto failed = upload(request, [&](PhoneEnd& phone) {
      phone.read_frame();
      phone.send(content);
      EXPECT_EQ(phone.read_frame(), fmt::format(R"({{"ok":false,"reason":"{}"}})", c.told));
    });
    ASSERT_FALSE(failed.has_value());
    const auto row = f.row(request.file_id);
    EXPECT_EQ(row.status, TransferStatus::failed);
    EXPECT_EQ(row.error, "Nhận tệp thất bại: " + c.told);
    EXPECT_EQ(row.bytes_transferred, content.size());
    EXPECT_EQ(everything_below(camera), std::vector<fs::path>{});
    EXPECT_TRUE(testing::read_file(part_of(request)) == content);

    f.disk.before_move = f.disk.before_copy = f.disk.before_sync_folder = testing::FailingDisk::Hook{};
    f.disk.before_sync = testing::FailingDisk::PathHook{};
    f.disk.most_per_copy.reset();
    request.file_id += "-again";
    std::string first;
    const std::string closing = send_whole(request, content, {}, &first);
    EXPECT_EQ(first, accepted_reply("a.jpg", "Camera/a.jpg", content.size(), 0));
    EXPECT_EQ(closing, stored_reply(content.size(), content, camera / "a.jpg"));
    EXPECT_EQ(everything_below(camera), std::vector<fs::path>{camera / "a.jpg"});
    EXPECT_FALSE(fs::exists(part_of(request)));
    fs::remove(camera / "a.jpg");
  }
}

// A folder the phone named that cannot take the file is told as the receive folder is, and its name, the
// phone's text, reaches the log only escaped: a line separator, which a name may hold, cannot start a line.
TEST_F(Uploads, AFolderThePhoneNamedThatCannotBeUsedIsLoggedEscaped) {
  testing::SharedLogCapture log("transfer");
  const std::string content = upload_bytes(1000);
  const std::string named = "Cam\u2028era";
  f.disk.before_move = []() -> std::optional<std::error_code> { return platform::os_error(EROFS); };
  auto request = upload_request("u0", named + "/a.jpg", content.size(), base::sha256_hex(content));
  auto failed = upload(request, [&](PhoneEnd& phone) {
    phone.read_frame();
    phone.send(content);
    phone.read_frame();
  });
  ASSERT_FALSE(failed.has_value());
  const std::string folder = base::path_to_utf8(f.receive_dir / named);
  EXPECT_EQ(f.row("u0").error,
            fmt::format("Nhận tệp thất bại: Thư mục lưu {} không dùng được: ổ đĩa chỉ cho phép đọc", folder));
  EXPECT_TRUE(log.has_line_containing(
      fmt::format("warning Receive folder {} cannot be used", base::log_text(folder))));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("\u2028"), std::string::npos) << line;
}

// A folder of the receive folder that is a link to another file system (a phone's camera folder kept on
// another disk) gets its files whole, with or without a hash, beside a file already there that nothing
// replaces; no copy under another name and no partial file stays behind.
TEST_F(Uploads, AFolderOnAnotherFileSystemGetsItsFilesWhole) {
  fs::create_directories(f.receive_dir);
  auto other = testing::OtherFileSystem::near(f.receive_dir);
  if (!other) HV_MISSING_FACILITY(other.error());
  const fs::path disk = (*other)->path();
  fs::create_directory_symlink(disk, f.receive_dir / "Camera");
  testing::write_file(disk / "photo.jpg", "theirs");
  const std::string content = upload_bytes(2 * kPieceBytes + 7, 8);
  const std::string hash = base::sha256_hex(content);
  struct Case {
    const char* name;
    std::string announced;
    std::optional<std::string> trailer;
    const char* saved;
    std::optional<std::uint64_t> most_per_copy;  // a copy's call copies at most so many bytes
  };
  const Case cases[] = {
      {"hash announced", hash, std::nullopt, "photo (1).jpg", std::nullopt},
      {"hash in the trailer", "", fmt::format(R"({{"sha256":"{}"}})", hash), "photo (2).jpg", std::nullopt},
      {"no hash", "", std::string("{}"), "photo (3).jpg", std::nullopt},
      {"each call copies a few bytes", hash, std::nullopt, "photo (4).jpg", 1000},
  };
  // Each copy is on the other disk before it takes a name there.
  std::mutex mutex;
  std::vector<fs::path> flushed;
  f.disk.before_sync = [&](const fs::path& path) -> std::optional<std::error_code> {
    std::lock_guard lock(mutex);
    flushed.push_back(path);
    return std::nullopt;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.disk.most_per_copy = c.most_per_copy;
    {
      std::lock_guard lock(mutex);
      flushed.clear();
    }
    auto request = upload_request(fmt::format("u{}", n++), "Camera/photo.jpg", content.size(), c.announced);
    const std::string closing = send_whole(request, content, c.trailer);
    EXPECT_EQ(closing, stored_reply(content.size(), content, f.receive_dir / "Camera" / c.saved));
    EXPECT_TRUE(testing::read_file(disk / c.saved) == content);
    EXPECT_EQ(f.row(request.file_id).status, TransferStatus::completed);
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::ranges::count_if(
                  flushed, [&](const fs::path& p) { return p.parent_path() == f.receive_dir / "Camera"; }),
              1);
  }
  EXPECT_EQ(testing::read_file(disk / "photo.jpg"), "theirs");
  std::vector<fs::path> there = everything_below(disk);
  std::ranges::sort(there);
  EXPECT_EQ(there,
            (std::vector<fs::path>{disk / "photo (1).jpg", disk / "photo (2).jpg", disk / "photo (3).jpg",
                                   disk / "photo (4).jpg", disk / "photo.jpg"}));
  EXPECT_EQ(everything_below(f.receive_dir / std::string(kPartialFolderName)), std::vector<fs::path>{});
}

// Copies to another disk, however long that disk takes, hold up no other work: while four of them stall, an
// upload into the receive folder itself is stored and the settings are saved, as with none running. Then the
// four are stored too.
TEST_F(Uploads, CopiesToAnotherDiskHoldUpNoOtherWork) {
  fs::create_directories(f.receive_dir);
  auto other = testing::OtherFileSystem::near(f.receive_dir);
  if (!other) HV_MISSING_FACILITY(other.error());
  fs::create_directory_symlink((*other)->path(), f.receive_dir / "Camera");
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::atomic<int> stalled{0};
  f.disk.before_copy = [gate, &stalled]() -> std::optional<std::error_code> {
    ++stalled;
    gate.wait();
    return std::nullopt;
  };
  const std::string content = upload_bytes(5000, 4);
  constexpr int kCopies = 4;
  std::vector<protocol::DataRequest> requests;
  for (int i = 0; i < kCopies; ++i)
    requests.push_back(upload_request(fmt::format("c{}", i), fmt::format("Camera/c{}.bin", i), content.size(),
                                      base::sha256_hex(content)));
  std::vector<std::unique_ptr<Link>> links;
  std::vector<PhoneEnd> phones;
  for (const protocol::DataRequest& request : requests) {
    links.push_back(std::make_unique<Link>());
    phones.push_back(
        links.back()->start([&](DataConnection& c) { return receive_upload(c, request, f.services); }));
    phones.back().read_frame();
    phones.back().send(content);
  }
  const bool copies_stalled = testing::eventually([&] { return stalled.load() == 2; });
  auto beside = std::async(std::launch::async, [&] {
    std::string stored =
        send_whole(upload_request("u", "here.bin", content.size(), base::sha256_hex(content)), content);
    const bool saved = testing::run_coro(state::persist_config(f.state, f.blocking));
    return std::pair(std::move(stored), saved);
  });
  // Far more than either takes; the copies are let go after it in any case.
  const bool done_beside = beside.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  open_gate.set_value();
  const auto [here, saved] = beside.get();

  EXPECT_TRUE(done_beside);
  EXPECT_TRUE(copies_stalled);  // as many as the copies' threads; the rest wait their turn
  EXPECT_EQ(here, stored_reply(content.size(), content, f.receive_dir / "here.bin"));
  EXPECT_TRUE(saved);
  for (int i = 0; i < kCopies; ++i) {
    EXPECT_EQ(phones[i].read_frame(),
              stored_reply(content.size(), content, f.receive_dir / fmt::format("Camera/c{}.bin", i)));
    EXPECT_TRUE(links[i]->result().has_value());
  }
}

}  // namespace
}  // namespace hv::transfer
