#pragma once

// What the program holds, by kind, counted where the memory is made and let go. Only counts: nothing
// decides by them. The memory report (HALVORANTIS_MEMORY_REPORT) prints them beside the allocator's own
// figures, so a soak can tell what its resident memory is made of.

#include <atomic>
#include <cstdint>

namespace hv::base {

struct MemoryAccount {
  std::atomic<std::int64_t> piece_bytes{0};         // data-channel pieces made and not freed
  std::atomic<std::int64_t> piece_kept_bytes{0};    // of which free, kept for the next connection
  std::atomic<std::int64_t> video_buffer_bytes{0};  // the video sessions' payload buffers (capacity)
  std::atomic<std::int64_t> video_sessions{0};
};

inline MemoryAccount& memory_account() {
  static MemoryAccount account;
  return account;
}

}  // namespace hv::base
