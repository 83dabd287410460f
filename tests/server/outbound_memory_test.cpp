#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "state/routing.h"
#include "support/phone.h"
#include "support/server_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HV_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HV_UNDER_SANITIZER 1
#endif
#endif

#ifdef HV_UNDER_SANITIZER
// The sanitizer runtimes' allocator statistics (g++ ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace hv::server::outbound_memory {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kMiB = 1024 * 1024;

// What the process holds: its resident set, or under a sanitizer (whose quarantine keeps freed blocks
// resident for a while) the bytes its live allocations take.
std::size_t held_memory() {
#ifdef HV_UNDER_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  unsigned long resident = 0;
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

TEST(OutboundMemory, APhoneThatNeverReadsCostsAtMostItsQueuesByteBudget) {
  // The phone stays connected throughout (the fixture's time limits are never met): its queue, not a time
  // limit, is what must hold the memory down.
  hv::testing::ServerFixture f;
  auto phone = hv::testing::Phone::connect(f.port);
  ASSERT_TRUE(phone) << phone.error();
  auto reply = phone->pair(hv::testing::pin_request("sleeper", "123456"));
  ASSERT_TRUE(reply && reply->accepted);

  const protocol::WireMessage big = protocol::ClipboardText{
      .id = "big", .text = std::string(kMiB, 'x'), .hash = "h", .timestamp = 1, .source_device = "pc"};
  const std::size_t before = held_memory();
  for (int i = 0; i < 300; ++i) state::broadcast_to_phones(f.state, big);
  const std::size_t after = held_memory();
  RecordProperty("held_before", std::to_string(before));
  RecordProperty("held_after", std::to_string(after));
  EXPECT_LT(after > before ? after - before : 0, 100 * kMiB) << "before " << before << ", after " << after;
  EXPECT_EQ(f.device_count(), 1u);
}

}  // namespace
}  // namespace hv::server::outbound_memory
