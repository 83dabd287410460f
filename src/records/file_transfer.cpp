#include "records/file_transfer.h"

#include <array>
#include <cstddef>

namespace hv::records {

namespace {

// The one table of the statuses' texts, in the order of TransferStatus.
constexpr std::array<std::string_view, 4> kStatusTexts = {"pending", "transferring", "completed", "failed"};
static_assert(static_cast<std::size_t>(TransferStatus::failed) + 1 == kStatusTexts.size());

}  // namespace

std::string_view to_text(TransferStatus status) {
  return kStatusTexts.at(static_cast<std::size_t>(status));
}

std::optional<TransferStatus> transfer_status_of(std::string_view text) {
  for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (kStatusTexts[i] == text) return static_cast<TransferStatus>(i);
  }
  return std::nullopt;
}

}  // namespace hv::records
