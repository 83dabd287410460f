#include "transfer/piece_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "transfer/transfer_services.h"

namespace hv::transfer {
namespace {

// Pieces let go of are handed out again, up to the bound; past it they go back to the allocator, so a
// burst of connections does not leave its whole ring behind.
TEST(PiecePool, ReusesFreedPiecesUpToItsBound) {
  auto pool = std::make_shared<PiecePool>(2);
  std::vector<std::shared_ptr<std::byte[]>> burst;
  std::set<const std::byte*> made;
  for (int i = 0; i < 5; ++i) {
    burst.push_back(pool->take());
    made.insert(burst.back().get());
  }
  EXPECT_EQ(pool->figures().pieces, 5u);
  EXPECT_EQ(pool->figures().kept, 0u);

  burst.clear();
  EXPECT_EQ(pool->figures().pieces, 2u);
  EXPECT_EQ(pool->figures().kept, 2u);

  auto first = pool->take();
  auto second = pool->take();
  EXPECT_TRUE(made.contains(first.get()));
  EXPECT_TRUE(made.contains(second.get()));
  EXPECT_EQ(pool->figures().kept, 0u);
  auto third = pool->take();  // none kept: a new one
  EXPECT_EQ(pool->figures().pieces, 3u);
}

// Work still on the pool can hold a piece after the services that made it are gone.
TEST(PiecePool, PieceOutlivesTheLastOtherOwnerOfThePool) {
  std::shared_ptr<std::byte[]> piece;
  {
    auto pool = std::make_shared<PiecePool>();
    piece = pool->take();
  }
  piece[kPieceBytes - 1] = std::byte{7};  // still whole; ASan would see a freed block
  piece.reset();
}

}  // namespace
}  // namespace hv::transfer
