#include "state/proven_addresses.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform_linux/linux_private_files.h"
#include "state/phone_removal.h"
#include "state/phones.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/recording_private_files.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"

namespace hv::state {
namespace {

using namespace std::chrono_literals;
using Kept = base::ProvenSources::Kept;

boost::asio::ip::address address(const char* text) {
  return boost::asio::ip::make_address(text);
}

const std::string kMarkA = base::ProvenSources::token_mark("token-a");
const std::string kMarkB = base::ProvenSources::token_mark("token-b");

const platform::PrivateFiles& real_files() {
  static const platform::LinuxPrivateFiles files;
  return files;
}

// What the file holds reads back as it was written; anything else makes the whole file unusable.
TEST(ProvenAddressesFile, ReadsBackWhatItWroteAndRefusesAnythingElse) {
  const std::vector<ProvenAddress> written = {{address("192.168.1.20"), kMarkA, 1'765'800'000},
                                              {address("fe80::1"), kMarkB, 0}};
  const std::string text = write_proven_addresses(written);
  EXPECT_EQ(text, "proven-addresses 1\n192.168.1.20 " + kMarkA + " 1765800000\nfe80::1 " + kMarkB + " 0\n");
  EXPECT_EQ(read_proven_addresses(text, 256), written);
  EXPECT_EQ(read_proven_addresses("proven-addresses 1\n", 256), std::vector<ProvenAddress>{});
  EXPECT_FALSE(read_proven_addresses(text, 1));  // more lines than the table holds

  const std::string line = "10.0.0.1 " + kMarkA + " 17\n";
  struct Case {
    const char* what;
    std::string text;
  };
  const Case unusable[] = {
      {"empty", ""},
      {"another format", "proven-addresses 2\n" + line},
      {"a last line cut short", "proven-addresses 1\n" + line.substr(0, line.size() - 1)},
      {"a blank line", "proven-addresses 1\n\n"},
      {"two spaces", "proven-addresses 1\n10.0.0.1  " + kMarkA + " 17\n"},
      {"a fourth field", "proven-addresses 1\n10.0.0.1 " + kMarkA + " 17 x\n"},
      {"an address of another form", "proven-addresses 1\n010.0.0.1 " + kMarkA + " 17\n"},
      {"no address", "proven-addresses 1\nphone " + kMarkA + " 17\n"},
      {"a short mark", "proven-addresses 1\n10.0.0.1 " + kMarkA.substr(1) + " 17\n"},
      {"capitals in the mark", "proven-addresses 1\n10.0.0.1 " + std::string(64, 'A') + " 17\n"},
      {"a sign", "proven-addresses 1\n10.0.0.1 " + kMarkA + " -17\n"},
      {"no time", "proven-addresses 1\n10.0.0.1 " + kMarkA + " \n"},
      {"a time of 19 digits", "proven-addresses 1\n10.0.0.1 " + kMarkA + " 1000000000000000000\n"},
      {"a carriage return", "proven-addresses 1\r\n" + line},
      {"too large", "proven-addresses 1\n" + std::string(kProvenAddressesMaxBytes, '#')},
  };
  for (const auto& c : unusable) EXPECT_FALSE(read_proven_addresses(c.text, 256)) << c.what;
}

// At start only addresses whose token is still trusted and whose day has not passed come back, each as old
// as it was; a proof dated in the future counts as made now. A file that cannot be read is ignored with a
// warning.
TEST(ProvenAddressesFile, LoadsTheLiveAddressesOfTrustedTokensAndSurvivesAnUnusableFile) {
  hv::testing::TempFolder home;
  hv::testing::LogCapture log("state");
  const std::int64_t now = 1'765'800'000;
  const auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(now));
  const std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::time_point() + 48h;
  hv::testing::write_file(home.path() / kProvenAddressesFileName,
                          write_proven_addresses({{address("10.0.0.1"), kMarkA, now - 3600},
                                                  {address("10.0.0.2"), kMarkB, now - 60},
                                                  {address("10.0.0.3"), kMarkA, now - 24 * 3600},
                                                  {address("10.0.0.4"), kMarkA, now + 7200}}));
  const std::map<std::string, std::string> trusted = {{"phone-a", "token-a"}};
  base::ProvenSources proven;
  load_proven_addresses(home.path(), trusted, proven, steady, wall);
  EXPECT_EQ(proven.kept(steady), (std::vector<Kept>{{address("10.0.0.1"), kMarkA, steady - 1h},
                                                    {address("10.0.0.4"), kMarkA, steady}}));
  EXPECT_TRUE(log.lines().empty());

  hv::testing::write_file(home.path() / kProvenAddressesFileName, "proven-addresses 1\n10.0.0.9 x 1\n");
  base::ProvenSources again;
  load_proven_addresses(home.path(), trusted, again, steady, wall);
  EXPECT_EQ(again.remembered(), 0u);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "warning proven-addresses.txt ignored: line 2 is not an address, a mark and a time"});
}

// A save writes the live addresses, owner-only, with their times on the wall clock; the next start reads
// them back.
TEST(ProvenAddressesFile, ASaveIsPrivateAndTheNextStartReadsItBack) {
  hv::testing::TempFolder home;
  platform::LinuxPrivateFiles files;
  base::ProvenSources proven;
  const auto now = std::chrono::steady_clock::now();
  proven.prove(address("10.0.0.1"), kMarkA, now - 2h);
  proven.prove(address("::1"), kMarkB, now - 1h);
  save_proven_addresses(home.path(), files, proven);
  struct stat info {};
  ASSERT_EQ(::stat((home.path() / kProvenAddressesFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto read =
      read_proven_addresses(hv::testing::read_file(home.path() / kProvenAddressesFileName), 256);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  const auto secs = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_NEAR(static_cast<double>((*read)[0].proved_secs),
              static_cast<double>(secs(std::chrono::system_clock::now() - 2h)), 60);

  base::ProvenSources restarted;
  load_proven_addresses(home.path(), {{"phone-a", "token-a"}, {"phone-b", "token-b"}}, restarted,
                        std::chrono::steady_clock::now(), std::chrono::system_clock::now());
  EXPECT_TRUE(restarted.holds(address("10.0.0.1"), std::chrono::steady_clock::now()));
  EXPECT_TRUE(restarted.holds(address("::1"), std::chrono::steady_clock::now()));
  EXPECT_FALSE(restarted.holds(address("10.0.0.1"), std::chrono::steady_clock::now() + 22h + 1min));
}

// Once watched, a proof from a new address reaches the file promptly on the blocking pool, and the user's
// disconnect of a phone takes its addresses out of the record and the file.
TEST(ProvenAddressesFile, ANewAddressIsSavedPromptlyAndADisconnectedPhonesAddressesGo) {
  hv::testing::TempFolder home;
  testing::TestState test;
  test.state.inner->write()->trusted_tokens = {{"phone-a", "token-a"}, {"phone-b", "token-b"}};
  boost::asio::thread_pool blocking(1);
  boost::asio::io_context timers;  // not run: no renewal is saved here
  keep_proven_addresses_saved(test.state.proven, home.path(), std::make_shared<platform::LinuxPrivateFiles>(),
                              blocking, timers.get_executor());
  const auto file = home.path() / kProvenAddressesFileName;
  const auto saved = [&] {
    auto read = read_proven_addresses(hv::testing::read_file(file), 256);
    std::vector<std::string> sources;
    if (read) {
      for (const auto& entry : *read) sources.push_back(entry.source.to_string());
    }
    return sources;
  };
  const auto now = std::chrono::steady_clock::now();
  test.state.proven->prove(address("10.0.0.1"), kMarkA, now);
  test.state.proven->prove(address("10.0.0.2"), kMarkB, now);
  EXPECT_TRUE(hv::testing::eventually([&] {
    return saved() == std::vector<std::string>{"10.0.0.1", "10.0.0.2"};
  }));
  test.add_phone("phone-a");
  disconnect_phone(test.state, "phone-a");
  EXPECT_FALSE(test.state.proven->holds(address("10.0.0.1"), now));
  EXPECT_TRUE(hv::testing::eventually([&] { return saved() == std::vector<std::string>{"10.0.0.2"}; }));
  blocking.join();
}

// The program ends without waiting for the blocking pool: a save still queued there (its threads busy) is
// written by the way out, and the pool's turn later finds nothing left to do.
TEST(ProvenAddressesFile, ASaveStillQueuedIsWrittenOnTheWayOut) {
  hv::testing::TempFolder home;
  testing::TestState test;
  boost::asio::thread_pool blocking(1);
  std::promise<void> release;
  boost::asio::post(blocking, [busy = release.get_future().share()] { busy.wait(); });
  boost::asio::io_context timers;
  auto files = std::make_shared<hv::testing::RecordingPrivateFiles>(&real_files());
  const auto saves =
      keep_proven_addresses_saved(test.state.proven, home.path(), files, blocking, timers.get_executor());
  test.state.proven->prove(address("10.0.0.1"), kMarkA, std::chrono::steady_clock::now());
  EXPECT_TRUE(files->writes().empty());  // queued behind the busy thread

  write_queued_save(*saves);
  const auto read =
      read_proven_addresses(hv::testing::read_file(home.path() / kProvenAddressesFileName), 256);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].source, address("10.0.0.1"));
  write_queued_save(*saves);  // nothing queued any more
  release.set_value();
  blocking.join();
  EXPECT_EQ(files->writes().size(), 1u);
}

// The user's disconnect forgets the phone's addresses while it holds the state lock: a connection that
// proves itself once it can read the state again (to check its token) proves after the forget, and keeps
// its standing.
TEST(ProvenAddressesFile, ADisconnectForgetsUnderItsLockSoALaterProofStays) {
  testing::TestState test;
  test.state.inner->write()->trusted_tokens = {{"phone-a", "token-a"}};
  const auto now = std::chrono::steady_clock::now();
  test.state.proven->prove(address("10.0.0.1"), kMarkA, now);
  test.add_phone("phone-a");
  std::optional<bool> lock_held_at_forget;
  std::thread prover;
  test.state.proven->on_change([&](base::ProvenSources::Change change) {
    if (change != base::ProvenSources::Change::forgotten || lock_held_at_forget) return;
    // Another thread may not read the state now: the disconnect still holds it.
    std::thread([&] {
      lock_held_at_forget = !test.state.inner->try_read([](const StateInner&) { return true; });
    }).join();
    prover = std::thread([&] {
      const bool trusted = test.state.inner->read()->trusted_tokens.contains("phone-a");
      if (trusted) test.state.proven->prove(address("10.0.0.1"), kMarkA, now);
    });
  });
  disconnect_phone(test.state, "phone-a");
  prover.join();
  EXPECT_EQ(lock_held_at_forget, true);
  EXPECT_TRUE(test.state.proven->holds(address("10.0.0.1"), now));
  EXPECT_EQ(test.state.inner->read()->devices.find("phone-a"), nullptr);
}

// A phone paired again replaces its token: the addresses the old token proved lose their standing, those of
// other phones keep theirs; a first pairing, or the same token again, forgets nothing.
TEST(ProvenAddressesFile, PairingAgainForgetsTheAddressesOfTheReplacedToken) {
  testing::TestState test;
  const auto now = std::chrono::steady_clock::now();
  test.state.proven->prove(address("10.0.0.1"), kMarkA, now);
  test.state.proven->prove(address("10.0.0.2"), kMarkB, now);
  const auto held = [&] {
    std::vector<std::string> sources;
    for (const auto& kept : test.state.proven->kept(now)) sources.push_back(kept.source.to_string());
    return sources;
  };
  trust_phone(test.state, "10.0.0.1", "phone-a", "token-a");  // first pairing
  trust_phone(test.state, "10.0.0.1", "phone-a", "token-a");  // the same token
  EXPECT_EQ(held(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  trust_phone(test.state, "10.0.0.1", "phone-a", "token-a2");
  EXPECT_EQ(held(), std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(test.state.inner->read()->trusted_tokens.at("phone-a"), "token-a2");

  // Under the caller's guard, the mark of the replaced token comes back for the caller to forget.
  test.state.inner->write()->trusted_tokens["phone-b"] = "token-b";
  auto inner = test.state.inner->write();
  EXPECT_EQ(trust_phone(*inner, "10.0.0.2", "phone-b", "token-b2"), kMarkB);
  EXPECT_EQ(trust_phone(*inner, "10.0.0.3", "phone-c", "token-c"), std::nullopt);
}

}  // namespace
}  // namespace hv::state
