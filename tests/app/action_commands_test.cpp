// The clipboard, file and system commands through the router, against the real state, with doubles for the
// clipboard, OCR, the offers, the shell's pickers, the file manager and the elevated start.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/clipboard_commands.h"
#include "app/command_fixture.h"
#include "app/file_commands.h"
#include "app/system_commands.h"
#include "base/sha256.h"
#include "json/value.h"
#include "platform_linux/linux_elevated_launcher.h"
#include "platform_linux/linux_process_runner.h"
#include "protocol/frame.h"
#include "support/eventually.h"
#include "support/fake_adb.h"
#include "support/fake_clipboard_writer.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_file_revealer.h"
#include "support/log_capture.h"

namespace hv::app::testing {
namespace {

namespace fs = std::filesystem;

// Wires one ActionContext with every service into the router. The doubles record what each command
// asked of them, and their fields make them fail or answer on demand.
class ActionCommandsTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    auto actions = std::make_shared<ActionContext>();
    // ActionContext has CommandContext as a base, so only that base part is overwritten here, with
    // the shared state, the input double and the blocking executor.
    static_cast<CommandContext&>(*actions) = CommandContext{state_, input_, &runtime_.blocking()};
    actions->clipboard = &clipboard_;
    // Records each image it is given. It throws when ocr_throws_ is set, and otherwise answers
    // ocr_answer_, which tests may replace with an empty text or an error.
    actions->run_ocr = [this](const std::string& image) -> std::expected<std::string, std::string> {
      ocr_images_.push_back(image);
      if (ocr_throws_) throw std::runtime_error("OCR engine crashed");
      return ocr_answer_;
    };
    // Records each offer. It fails with offer_failure_ when that is set, and otherwise answers the
    // number of paths offered.
    actions->send_files_to_phone = [this](std::vector<std::string> paths)
        -> boost::asio::awaitable<std::expected<std::uint64_t, std::string>> {
      offered_.push_back(paths);
      if (offer_failure_) co_return std::unexpected(*offer_failure_);
      co_return paths.size();
    };
    actions->toggle_dropzone = [this] { ++dropzone_toggles_; };
    actions->shell = &desktop_;
    actions->usb_bridge = &bridge_;
    actions->revealer = &revealer_;
    actions->launcher = &launcher_;
    actions->lifetime = &lifetime_;
    // Registration comes after every service is set. The sparse test below shows that a command
    // whose service is missing when it is registered is left out of the router.
    add_clipboard_commands(router_, actions);
    add_file_commands(router_, actions);
    add_system_commands(router_, actions);
  }

  // call answers nothing when no command by that name is registered. That case fails the test
  // under the command's name and yields an error, so the caller's comparisons can still run.
  CommandResult must_answer(const std::string& name, const std::string& args = "{}") {
    auto answer = call(name, args);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? *answer : std::unexpected("no answer");
  }

  // A cached image goes into image_cache under the item's id. Without one, the item has only its
  // preview, which the copy and OCR tests use as the fallback.
  void add_history(records::ClipboardItem item, std::optional<std::string> cached = std::nullopt) {
    auto inner = state_.inner->write();
    if (cached) inner->image_cache[item.id] = std::make_shared<const std::string>(*cached);
    inner->clipboard_history.push_back(std::move(item));
  }

  // The hash of the content the app itself last put on the clipboard, as the state records it;
  // empty when nothing is marked.
  std::optional<std::string> own_hash() const { return state_.inner->read()->last_written_clipboard_hash; }

  // Drains the phone's outbox and decodes each frame. A frame that does not decode fails the test
  // and is left out of the list.
  static std::vector<protocol::WireMessage> sent(state::OutboxReceiver& phone) {
    std::vector<protocol::WireMessage> messages;
    while (auto frame = phone.try_receive()) {
      auto message = protocol::read_wire_message(frame->body());
      EXPECT_TRUE(message);
      if (message) messages.push_back(std::move(*message));
    }
    return messages;
  }

  hv::testing::FakeClipboardWriter clipboard_;
  hv::testing::FakeDesktopShell desktop_;
  hv::testing::FakeFileRevealer revealer_;
  platform::LinuxElevatedLauncher launcher_;
  Lifetime lifetime_;
  // Directory for the fake adb script. search_path_ is built from it so the bridge's adb lookup
  // reaches that script.
  fs::path bin_ = root_ / "bin";
  usb::testing::SearchPath search_path_{bin_.string()};
  platform::LinuxProcessRunner runner_;
  usb::UsbBridge bridge_{runner_, usb::AdbPlaces{}};
  std::vector<std::string> ocr_images_;
  // Default OCR result; the copy and send checks in the OCR test expect this text.
  std::expected<std::string, std::string> ocr_answer_ = std::string("Xin chào");
  bool ocr_throws_ = false;
  std::vector<std::vector<std::string>> offered_;
  std::optional<std::string> offer_failure_;
  std::atomic<int> dropzone_toggles_{0};
};

// The cases run in order against one clipboard, so `writes` counts the writes expected so far. The
// unknown id keeps the hash h-e left by the case before it.
TEST_F(ActionCommandsTest, CopyHistoryItemWritesWhatTheItemHolds) {
  add_history({.id = "t", .kind = "text", .text = "hello", .hash = "h-t"});
  add_history({.id = "cached", .kind = "image", .image_preview_base64 = "small", .hash = "h-c"}, "full");
  add_history({.id = "evicted", .kind = "image", .image_preview_base64 = "small", .hash = "h-e"});
  struct Case {
    const char* id;
    const char* write;  // none: nothing written
    const char* hash;
  } cases[] = {
      {"t", "text: hello", "h-t"},
      {"cached", "image: full", "h-c"},
      {"evicted", "image: small", "h-e"},  // copied from its preview
      {"unknown", nullptr, "h-e"},         // answers null, writes nothing
  };
  std::size_t writes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Each id answers null, the unknown one included; the cases differ only in what is written and
    // marked.
    EXPECT_EQ(must_answer("copy_history_item", std::string(R"({"id":")") + c.id + "\"}"), "null");
    auto all = clipboard_.writes();
    if (c.write != nullptr) {
      ASSERT_EQ(all.size(), ++writes);
      EXPECT_EQ(all.back(), c.write);
    }
    EXPECT_EQ(all.size(), writes);
    EXPECT_EQ(own_hash(), c.hash);
  }
}

// Covers an image with neither preview nor cache, a text item without text, and a kind that is
// neither text nor image. Each is refused before any write, and no hash is marked.
TEST_F(ActionCommandsTest, AnItemWithNothingToCopyFails) {
  add_history({.id = "empty", .kind = "image", .hash = "h1"});
  add_history({.id = "textless", .kind = "text", .hash = "h2"});
  add_history({.id = "odd", .kind = "file", .text = "x", .hash = "h3"});
  for (const char* id : {"empty", "textless", "odd"}) {
    EXPECT_EQ(must_answer("copy_history_item", std::string(R"({"id":")") + id + "\"}"),
              std::unexpected(std::string("Mục này không có nội dung để sao chép")))
        << id;
  }
  EXPECT_TRUE(clipboard_.writes().empty());
  EXPECT_FALSE(own_hash());
}

// A refused write puts back the hash that was marked before it was tried, so "earlier" survives.
TEST_F(ActionCommandsTest, AFailedWriteGivesBackTheEarlierOwnHash) {
  add_history({.id = "t", .kind = "text", .text = "hello", .hash = "h-t"});
  state_.inner->write()->last_written_clipboard_hash = "earlier";
  clipboard_.failure = "Clipboard đang bận";
  EXPECT_EQ(must_answer("copy_history_item", R"({"id":"t"})"),
            std::unexpected(std::string("Chưa copy được vào Clipboard")));
  EXPECT_EQ(own_hash(), "earlier");

  // Another write marked its own content while this one was under way: that mark stays.
  clipboard_.during_write = [this] { state_.inner->write()->last_written_clipboard_hash = "other"; };
  EXPECT_EQ(must_answer("copy_otp_code", R"({"code":"123456"})"),
            std::unexpected(std::string("Chưa copy được vào Clipboard")));
  EXPECT_EQ(own_hash(), "other");
}

TEST_F(ActionCommandsTest, OneTimeCodeGoesThroughItsOwnWrite) {
  EXPECT_EQ(must_answer("copy_otp_code", R"({"code":"482913"})"), "null");
  EXPECT_EQ(clipboard_.writes(), std::vector<std::string>{"code: 482913"});
  // The mark for a one-time code is the SHA-256 hex of the code text alone.
  EXPECT_EQ(own_hash(), base::sha256_hex("482913"));
}

TEST_F(ActionCommandsTest, ManualTextIsTrimmedStoredAndSentToEveryPhone) {
  state::OutboxReceiver a = add_phone("a");
  state::OutboxReceiver b = add_phone("b");
  auto answer = must_answer("send_manual_text", R"({"text":"\u3000 ghi chú \n"})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(clipboard_.writes(), std::vector<std::string>{"text: ghi chú"});
  const std::string hash = base::sha256_hex("ghi chú");
  EXPECT_EQ(own_hash(), hash);
  records::ClipboardItem item = state_.inner->read()->clipboard_history.front();
  EXPECT_EQ(item.kind, "text");
  EXPECT_EQ(item.text, "ghi chú");
  EXPECT_EQ(item.hash, hash);
  EXPECT_EQ(item.source_device, "test-pc");
  // The new item gets a fresh id of 36 characters; the messages below must carry that same id and
  // timestamp.
  EXPECT_EQ(item.id.size(), 36u);
  EXPECT_FALSE(item.image_preview_base64);
  EXPECT_NE(answer->find(R"("text":"ghi chú")"), std::string::npos);
  const protocol::WireMessage expected(
      protocol::ClipboardText{item.id, "ghi chú", hash, item.timestamp, "test-pc"});
  EXPECT_EQ(sent(a), std::vector<protocol::WireMessage>{expected});
  EXPECT_EQ(sent(b), std::vector<protocol::WireMessage>{expected});
}

// A blank text answers normally and the answer carries state (it holds "pairing"), but nothing is
// stored or sent. The limit is 2,097,152 bytes, checked after trimming: the padded text at the
// limit passes, and one more byte is refused.
TEST_F(ActionCommandsTest, ManualTextLimitsAndBlanks) {
  state::OutboxReceiver phone = add_phone("a");
  auto blank = must_answer("send_manual_text", R"({"text":" \n\t\r\n "})");
  ASSERT_TRUE(blank);
  EXPECT_NE(blank->find(R"("pairing":)"), std::string::npos);
  EXPECT_TRUE(state_.inner->read()->clipboard_history.empty());
  EXPECT_TRUE(sent(phone).empty());

  const std::string limit(2'097'152, 'x');
  EXPECT_TRUE(must_answer("send_manual_text", R"({"text":"  )" + limit + R"(  "})"));
  EXPECT_EQ(must_answer("send_manual_text", R"({"text":")" + limit + R"(y"})"),
            std::unexpected(std::string("Đoạn văn bản vượt quá giới hạn 2 MB cho Clipboard")));
  // Only the text at the limit was written and sent; the refused text reached neither the
  // clipboard nor the phone.
  EXPECT_EQ(clipboard_.writes().size(), 1u);
  EXPECT_EQ(sent(phone).size(), 1u);
}

TEST_F(ActionCommandsTest, ManualTextIsKeptAndSentWhenTheWriteFails) {
  state::OutboxReceiver phone = add_phone("a");
  clipboard_.failure = "OpenClipboard failed";
  // The error is the only sign of the failure. The text is still kept in history and sent, as
  // checked below.
  EXPECT_EQ(must_answer("send_manual_text", R"({"text":"note"})"),
            std::unexpected(std::string("Chưa copy được vào Clipboard")));
  EXPECT_EQ(state_.inner->read()->clipboard_history.front().text, "note");
  EXPECT_EQ(sent(phone).size(), 1u);
  EXPECT_FALSE(own_hash());  // given back: the user's own later copy of "note" still reaches the phones
}

// The cached item is read from its full image and the evicted one from its preview. Each result
// becomes a new history item at the front, marked with "(OCR)", and is also written and sent.
TEST_F(ActionCommandsTest, OcrKeepsAndSendsTheRecognisedTextAndAnswersIt) {
  state::OutboxReceiver phone = add_phone("a");
  add_history({.id = "cached", .kind = "image", .image_preview_base64 = "small", .hash = "h1"}, "full");
  add_history({.id = "evicted", .kind = "image", .image_preview_base64 = "small", .hash = "h2"});
  EXPECT_EQ(must_answer("ocr_clipboard_image", R"({"id":"cached"})"), R"("Xin chào")");
  EXPECT_EQ(must_answer("ocr_clipboard_image", R"({"id":"evicted"})"), R"("Xin chào")");
  EXPECT_EQ(ocr_images_, (std::vector<std::string>{"full", "small"}));
  records::ClipboardItem item = state_.inner->read()->clipboard_history.front();
  EXPECT_EQ(item.text, "Xin chào");
  EXPECT_EQ(item.source_device, "test-pc (OCR)");
  EXPECT_EQ(clipboard_.writes(), (std::vector<std::string>{"text: Xin chào", "text: Xin chào"}));
  EXPECT_EQ(sent(phone).size(), 2u);
}

// Failures are checked in order: an unknown id, an empty result, an error returned by OCR and an
// exception. The last two pass their own message through. None of them writes anything or adds to
// the single history item.
TEST_F(ActionCommandsTest, OcrFailures) {
  add_history({.id = "img", .kind = "image", .image_preview_base64 = "small", .hash = "h1"});
  EXPECT_EQ(must_answer("ocr_clipboard_image", R"({"id":"none"})"),
            std::unexpected(std::string("Không tìm thấy ảnh trong lịch sử clipboard")));
  ocr_answer_ = "";
  EXPECT_EQ(must_answer("ocr_clipboard_image", R"({"id":"img"})"),
            std::unexpected(std::string("Không phát hiện được văn bản trong ảnh")));
  ocr_answer_ = std::unexpected(std::string("OCR không khả dụng"));
  EXPECT_EQ(must_answer("ocr_clipboard_image", R"({"id":"img"})"),
            std::unexpected(std::string("OCR không khả dụng")));
  ocr_throws_ = true;
  EXPECT_EQ(must_answer("ocr_clipboard_image", R"({"id":"img"})"),
            std::unexpected(std::string("OCR engine crashed")));
  EXPECT_TRUE(clipboard_.writes().empty());
  EXPECT_EQ(state_.inner->read()->clipboard_history.size(), 1u);
}

TEST_F(ActionCommandsTest, OffersAnswerTheirCountOrTheirFailure) {
  // The answer is the number of paths the offer reported.
  EXPECT_EQ(must_answer("send_files", R"({"paths":["/a","/b c"]})"), "2");
  // Cancelled pickers offer nothing and do not fail.
  EXPECT_EQ(must_answer("pick_and_send_files"), "0");
  EXPECT_EQ(must_answer("pick_and_send_folder"), "0");
  // An entry that is no local path is skipped; with none left, nothing is offered.
  desktop_.files = std::vector<platform::PickedEntry>{"/x", std::unexpected(std::string("not local")), "/y"};
  EXPECT_EQ(must_answer("pick_and_send_files"), "2");
  desktop_.files = std::vector<platform::PickedEntry>{std::unexpected(std::string("not local"))};
  EXPECT_EQ(must_answer("pick_and_send_files"), "0");
  desktop_.folder = "/photos";
  EXPECT_EQ(must_answer("pick_and_send_folder"), "1");
  desktop_.folder = std::unexpected(std::string("Thư mục không phải đường dẫn cục bộ"));
  EXPECT_EQ(must_answer("pick_and_send_folder"),
            std::unexpected(std::string("Thư mục không phải đường dẫn cục bộ")));
  EXPECT_EQ(must_answer("send_clipboard_files"),
            std::unexpected(std::string(
                "Clipboard Windows hiện không có tệp/thư mục nào (hãy Ctrl+C file trong Explorer)")));
  // Without a failure set, the earlier call with an empty clipboard was refused before any offer.
  // Now there are files, and the offer's own failure text is what the command answers.
  clipboard_.files_on_clipboard = {"/c1", "/c2", "/c3"};
  offer_failure_ = "Chưa có điện thoại nào kết nối";
  EXPECT_EQ(must_answer("send_clipboard_files"),
            std::unexpected(std::string("Chưa có điện thoại nào kết nối")));
  // Cancelled pickers, the all-skipped pick and the empty clipboard never reached the offer, so
  // exactly four offers were made.
  EXPECT_EQ(offered_, (std::vector<std::vector<std::string>>{
                          {"/a", "/b c"}, {"/x", "/y"}, {"/photos"}, {"/c1", "/c2", "/c3"}}));
}

// The path is neither checked nor normalised: a missing file with quotes in its name is handed to
// the clipboard as it is.
TEST_F(ActionCommandsTest, CopyFileToClipboardPassesThePathAsGiven) {
  EXPECT_EQ(must_answer("copy_file_to_clipboard", R"({"path":"no such/file \"x\""})"), "null");
  clipboard_.failure = "bận";
  EXPECT_EQ(must_answer("copy_file_to_clipboard", R"({"path":"/a"})"),
            std::unexpected(std::string("Chưa copy được vào Clipboard")));
  // The refused write was still attempted, so both paths appear in the writes.
  EXPECT_EQ(clipboard_.writes(), (std::vector<std::string>{"files: no such/file \"x\"", "files: /a"}));
}

// Every copy the page asks for that the clipboard refuses tells the page in the toasts' words; the log keeps
// the system's text.
TEST_F(ActionCommandsTest, ARefusedCopyIsToldInVietnameseAndLoggedAsTheSystemSaidIt) {
  // Captures the "app" log; each call clears it first, so the check covers only that call's lines.
  hv::testing::LogCapture log("app");
  add_history({.id = "t", .kind = "text", .text = "hello", .hash = "h-t"});
  const std::string system_text = "The PC clipboard cannot be reached: cannot open display :9";
  clipboard_.failure = system_text;
  const std::pair<const char*, const char*> calls[] = {
      {"copy_history_item", R"({"id":"t"})"},          // the history's copy button
      {"copy_otp_code", R"({"code":"482913"})"},       // Copy lại, Copy OTP
      {"copy_file_to_clipboard", R"({"path":"/a"})"},  // a row's Ctrl+V
      {"send_manual_text", R"({"text":"note"})"},      // the quick send, which keeps and sends the text
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    log.clear();
    EXPECT_EQ(must_answer(command, args), std::unexpected(std::string("Chưa copy được vào Clipboard")));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning The clipboard refused a write: " + system_text});
  }

  // The display goes away during a write: that copy answers the cause, as the page's notice words it.
  const std::string cause = "Không truy cập được Clipboard PC: chưa copy được vào Clipboard";
  // Losing the clipboard inside the write turns this one refusal into the cause text. The log
  // still records the system's text.
  clipboard_.during_write = [this] { state_.process->lose_clipboard(); };
  log.clear();
  EXPECT_EQ(must_answer("copy_otp_code", R"({"code":"482913"})"), std::unexpected(cause));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning The clipboard refused a write: " + system_text});

  // From then on no copy is tried, and each answers the cause; the quick send still keeps and sends.
  clipboard_.during_write = {};
  // Writes made so far; the loop below must add none, since the lost clipboard stops every later
  // write.
  const std::size_t tried = clipboard_.writes().size();
  // The phone is added after the first loop, so only the quick send in the second loop reaches it.
  state::OutboxReceiver phone = add_phone("p1");
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    log.clear();
    EXPECT_EQ(must_answer(command, args), std::unexpected(cause));
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_EQ(clipboard_.writes().size(), tried);
  EXPECT_EQ(sent(phone).size(), 1u);
}

// The file manager is asked on a worker and the answer waits for it: when nothing opened, the window hears
// it with the place, and the log keeps why.
TEST_F(ActionCommandsTest, RevealAndReceiveFolderSayWhenNoFileManagerAnswered) {
  hv::testing::LogCapture log("app");
  const fs::path receive = root_ / "nested" / "Nhận";
  state_.inner->write()->receive_dir = receive.string();
  // The answer waits for the revealer, so its calls can be checked straight after. A file is shown
  // by itself, and the receive folder is passed with "folder+".
  EXPECT_EQ(must_answer("reveal_in_explorer", R"({"path":"/home/u/a \"b\".txt"})"), "null");
  EXPECT_EQ(must_answer("open_receive_folder"), "null");
  EXPECT_EQ(revealer_.calls(),
            (std::vector<std::string>{"file /home/u/a \"b\".txt", "folder+ " + receive.string()}));
  EXPECT_TRUE(log.lines().empty());

  revealer_.fail_with("no file manager answered, and xdg-open ended with code 3");
  // The page's message names the place but not the system's reason; that reason goes only to the
  // log.
  EXPECT_EQ(must_answer("reveal_in_explorer", R"({"path":"/home/u/a.txt"})"),
            std::unexpected(std::string(
                "Không mở được vị trí tệp: không có trình quản lý tệp nào trả lời (/home/u/a.txt)")));
  EXPECT_EQ(must_answer("open_receive_folder"),
            std::unexpected("Không mở được thư mục nhận: không có trình quản lý tệp nào trả lời (" +
                            receive.string() + ")"));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "warning Nothing showed /home/u/a.txt in a file manager: no file manager answered, and "
                "xdg-open ended with code 3",
                "warning Nothing showed " + receive.string() +
                    " in a file manager: no file manager answered, and xdg-open ended with code 3"}));
}

TEST_F(ActionCommandsTest, UsbBridgeSetUpTellsOnlyWifiPhonesToSwitch) {
  usb::testing::write_fake_adb(bin_ / "adb", root_ / "adb.log",
                               usb::testing::fake_adb_body("List of devices attached\nS1\tdevice\n"));
  state::OutboxReceiver wifi = add_phone("wifi");
  state::OutboxReceiver cable = add_phone("usb");
  {
    auto inner = state_.inner->write();
    inner->devices.find("wifi")->device.transport = "wifi";
    inner->devices.find("usb")->device.transport = "usb";
  }
  auto answer = must_answer("setup_usb_bridge");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find(R"("bridgeActive":true)"), std::string::npos) << *answer;
  const protocol::WireMessage to_usb(
      protocol::TransportSwitch{.mode = "usb", .ip = "127.0.0.1", .port = 45871});
  EXPECT_EQ(sent(wifi), std::vector<protocol::WireMessage>{to_usb});
  EXPECT_TRUE(sent(cable).empty());
}

// The real Linux launcher cannot start an elevated copy here, so the command fails. It still
// releases the input capture once, and neither quits nor exits.
TEST_F(ActionCommandsTest, RelaunchOnLinuxReleasesCaptureFailsAndStays) {
  EXPECT_EQ(must_answer("relaunch_as_admin"),
            std::unexpected(std::string("Người dùng đã hủy hoặc không thể mở quyền Administrator")));
  EXPECT_EQ(input_->releases(), 1);
  EXPECT_FALSE(lifetime_.quitting.load());
  EXPECT_TRUE(desktop_.exits().empty());
}

// The toggle callback runs once per call, and the command answers null.
TEST_F(ActionCommandsTest, DropzoneToggles) {
  EXPECT_EQ(must_answer("toggle_dropzone_window"), "null");
  EXPECT_EQ(dropzone_toggles_.load(), 1);
}

// Only what is given: an elevated start that succeeds, nothing else.
using SparseActionsTest = CommandFixture;

// Builds an ActionContext with only a shell, a launcher that starts and a lifetime. No clipboard,
// OCR, offer, revealer, bridge or dropzone is set.
TEST_F(SparseActionsTest, AStartedElevatedCopyEndsThisOneAndMissingServicesLeaveCommandsOut) {
  hv::testing::FakeDesktopShell desktop;
  hv::testing::StartingLauncher launcher;
  Lifetime lifetime;
  auto actions = std::make_shared<ActionContext>();
  static_cast<CommandContext&>(*actions) = CommandContext{state_, input_, &runtime_.blocking()};
  actions->shell = &desktop;
  actions->launcher = &launcher;
  actions->lifetime = &lifetime;
  add_system_commands(router_, actions);
  add_clipboard_commands(router_, actions);
  add_file_commands(router_, actions);
  auto answer = call("relaunch_as_admin");
  // call yields an optional of the command's result; both the presence and the success must hold.
  ASSERT_TRUE(answer && *answer);
  // A started elevated copy marks this process as quitting and asks the shell for exit code 0.
  EXPECT_TRUE(lifetime.quitting.load());
  EXPECT_EQ(desktop.exits(), std::vector<int>{0});
  // What was not given leaves its commands unregistered: the page's call is refused as not found.
  for (const char* name : {"send_manual_text", "send_files", "pick_and_send_files", "reveal_in_explorer",
                           "setup_usb_bridge", "toggle_dropzone_window", "ocr_clipboard_image"}) {
    // Without the service, the command was never registered, so call answers nothing.
    EXPECT_FALSE(call(name).has_value()) << name;
  }
}

}  // namespace
}  // namespace hv::app::testing
