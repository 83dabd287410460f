#pragma once

// The data channel's piece memory, shared by every connection. A piece a connection lets go of is kept
// for the next one, up to a bound; past it, it goes back to the allocator. So a steady load of transfers
// reuses the same blocks instead of making and freeing 4 MiB per connection, which leaves the allocator's
// arenas holding free memory in pieces that nothing else fits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace hv::transfer {

class PiecePool : public std::enable_shared_from_this<PiecePool> {
 public:
  // Free pieces kept: one connection's whole ring, so a transfer that follows another makes none.
  static constexpr std::size_t kDefaultKept = 16;

  struct Figures {
    std::size_t pieces = 0;  // made and not yet given back to the allocator
    std::size_t kept = 0;    // of which free, waiting in the pool
  };

  explicit PiecePool(std::size_t kept = kDefaultKept) : max_kept_(kept) {}
  ~PiecePool();
  PiecePool(const PiecePool&) = delete;
  PiecePool& operator=(const PiecePool&) = delete;

  // A piece of kPieceBytes; back to the pool when its last holder lets go (the pool outlives it).
  std::shared_ptr<std::byte[]> take();

  Figures figures() const;

 private:
  void give_back(std::byte* bytes);

  const std::size_t max_kept_;
  mutable std::mutex mutex_;
  std::vector<std::byte*> kept_;
  std::size_t pieces_ = 0;
};

}  // namespace hv::transfer
