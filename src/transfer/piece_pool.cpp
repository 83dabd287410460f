/*
 * Recycles fixed-size pieces: take pops a free block or allocates one, wrapped so that releasing
 * it calls give_back, which keeps the block while fewer than max_kept_ wait and frees it
 * otherwise. The mutex guards kept_ and pieces_, and the memory account's totals follow every
 * allocation, every free and every move into or out of kept_.
 */
#include "transfer/piece_pool.h"

#include "base/memory_account.h"
#include "transfer/transfer_services.h"

namespace hv::transfer {

namespace {

constexpr auto kBytes = static_cast<std::int64_t>(kPieceBytes);

}  // namespace

PiecePool::~PiecePool() {
  for (std::byte* bytes : kept_) delete[] bytes;
  base::memory_account().piece_bytes -= kBytes * static_cast<std::int64_t>(kept_.size());
  base::memory_account().piece_kept_bytes -= kBytes * static_cast<std::int64_t>(kept_.size());
}

std::shared_ptr<std::byte[]> PiecePool::take() {
  std::byte* bytes = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!kept_.empty()) {
      bytes = kept_.back();
      kept_.pop_back();
      base::memory_account().piece_kept_bytes -= kBytes;
    } else {
      ++pieces_;
    }
  }
  // The allocation happens outside the lock, and pieces_ already counts it.
  if (bytes == nullptr) {
    bytes = new std::byte[kPieceBytes];
    base::memory_account().piece_bytes += kBytes;
  }
  // shared_from_this requires the pool to be owned by a shared_ptr, and each piece's deleter keeps
  // the pool alive.
  return std::shared_ptr<std::byte[]>(bytes,
                                      [pool = shared_from_this()](std::byte* b) { pool->give_back(b); });
}

void PiecePool::give_back(std::byte* bytes) {
  {
    std::lock_guard lock(mutex_);
    if (kept_.size() < max_kept_) {
      kept_.push_back(bytes);
      base::memory_account().piece_kept_bytes += kBytes;
      return;
    }
    --pieces_;
  }
  delete[] bytes;
  base::memory_account().piece_bytes -= kBytes;
}

PiecePool::Figures PiecePool::figures() const {
  std::lock_guard lock(mutex_);
  return {pieces_, kept_.size()};
}

}  // namespace hv::transfer
