// The real program, started as a child in a private network namespace: a phone pairs, uploads a file over
// the data channel, is offered a file dropped on the main window, and downloads it, but not once the file
// has changed since; a dropped folder holds a file whose name is not UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/sha256.h"
#include "json/value.h"
#include "support/host_client.h"
#include "support/phone.h"
#include "support/private_network.h"
#include "support/program_process.h"

namespace hv::app::testing {
namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class TransferProgramTest : public ProgramFixture {
 protected:
  TransferProgramTest() : ProgramFixture("hv-transfer-system", "info") {}
};

TEST_F(TransferProgramTest, APairedPhoneUploadsAndDownloads) {
  auto window = launch("program.log");
  ASSERT_TRUE(window);
  auto snapshot = app_state(*window);
  ASSERT_TRUE(snapshot);
  auto paired = pair_phone(*snapshot, "system-phone");
  ASSERT_TRUE(paired);
  hv::testing::Phone& phone = paired->phone;
  const std::string token = paired->token;

  // The phone pushes a file: it is stored in the receive folder and its row completes.
  const std::string content(1'000'000, 'u');
  protocol::DataRequest request;
  request.op = "upload";
  request.auth_token = token;
  request.transfer_id = "batch";
  request.file_id = "up-1";
  request.relative_path = "Camera/photo.jpg";
  request.size = content.size();
  request.sha256 = base::sha256_hex(content);
  auto uploaded = hv::testing::upload_file(45872, {request, content, {}, {}, {}});
  ASSERT_TRUE(uploaded) << uploaded.error();
  const auto saved = root_ / "downloads" / "Halvorantis" / "Camera" / "photo.jpg";
  EXPECT_NE(uploaded->closing.find(R"("verified":true)"), std::string::npos) << uploaded->closing;
  EXPECT_EQ(read_file(saved), content);
  EXPECT_TRUE(window->read_line_with(R"("status":"completed")"));

  // A file dropped on the main window is offered to the phone, which downloads it.
  const auto dropped = root_ / "home" / "report.pdf";
  const std::string offered(700'000, 'd');
  { std::ofstream(dropped, std::ios::binary) << offered; }
  ASSERT_TRUE(window->send_line(R"({"host":"drop","paths":[)" + json_string(dropped.string()) + "]}"));
  auto offer = phone.receive_a<protocol::FileOffer>();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->data_port, 45872);
  ASSERT_EQ(offer->files.size(), 1u);
  EXPECT_EQ(offer->files[0].relative_path, "report.pdf");
  auto downloaded = hv::testing::download_file(45872, token, offer->files[0].file_id, 0);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_TRUE(downloaded->bytes == offered);

  // Rewritten since its offer, the file is refused when the phone asks for it again, and the row says why.
  const auto offered_at = std::filesystem::last_write_time(dropped);
  { std::ofstream(dropped, std::ios::binary) << std::string(offered.size(), 'e'); }
  std::filesystem::last_write_time(dropped, offered_at + std::chrono::seconds(2));
  auto refused = hv::testing::download_file(45872, token, offer->files[0].file_id, 0);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->reply, R"({"ok":false,"reason":"Tệp đã thay đổi sau khi gửi — hãy gửi lại"})");
  EXPECT_TRUE(window->read_line_with(R"("error":"Tệp đã thay đổi sau khi gửi — hãy gửi lại")"));

  EXPECT_EQ(stop(), 0);
}

// A file whose name is not UTF-8 is offered under a name with U+FFFD in its place, in the offer, the window's
// events and the snapshot alike, all of which parse; the phone downloads it from the real file.
TEST_F(TransferProgramTest, AFolderEntryNamedInBytesThatAreNotUtf8IsOfferedAsTextAndDownloaded) {
  auto window = launch("program.log");
  ASSERT_TRUE(window);
  auto snapshot = app_state(*window);
  ASSERT_TRUE(snapshot);
  auto paired = pair_phone(*snapshot, "system-phone");
  ASSERT_TRUE(paired);

  const auto folder = root_ / "home" / "Mixed";
  std::filesystem::create_directories(folder);
  const std::string content(300'000, 'b');
  { std::ofstream(folder / "bad\xff\xfe.bin", std::ios::binary) << content; }
  ASSERT_TRUE(window->send_line(R"({"host":"drop","paths":[)" + json_string(folder.string()) + "]}"));

  const std::string shown = "bad\uFFFD\uFFFD.bin";              // how the name reads as text
  auto offer = paired->phone.receive_a<protocol::FileOffer>();  // the phone's reader refuses ill-formed text
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_EQ(offer->files.size(), 1u);
  EXPECT_EQ(offer->files[0].file_name, shown);
  EXPECT_EQ(offer->files[0].relative_path, "Mixed/" + shown);
  auto event = window->read_line_with(shown);
  ASSERT_TRUE(event);
  EXPECT_TRUE(json::parse(*event)) << *event;

  auto downloaded = hv::testing::download_file(45872, paired->token, offer->files[0].file_id, 0);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_TRUE(downloaded->bytes == content);
  auto reply = json::parse(downloaded->reply);
  ASSERT_TRUE(reply) << downloaded->reply;
  EXPECT_EQ(reply->find("fileName")->as_string(), shown);

  auto after = app_state(*window);  // parsed, or the call fails
  ASSERT_TRUE(after);
  const json::Value& row = after->find("fileTransfers")->as_array()[0];
  EXPECT_EQ(row.find("fileName")->as_string(), shown);
  EXPECT_EQ(row.find("localPath")->as_string(), (root_ / "home" / "Mixed").string() + "/" + shown);

  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace hv::app::testing

int main(int argc, char** argv) {
  return hv::app::testing::program_test_main(argc, argv);
}
