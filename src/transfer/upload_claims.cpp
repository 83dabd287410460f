/*
 * Keeps a mutex-guarded set of partial-file paths being written, shared by the registry and every
 * claim; a claim is issued only for a path not yet in the set and erases it when destroyed or
 * overwritten.
 */
#include "transfer/upload_claims.h"

#include <mutex>
#include <set>
#include <utility>

namespace hv::transfer {

struct detail::ClaimSet {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

UploadClaim::UploadClaim(std::shared_ptr<detail::ClaimSet> set, std::filesystem::path path)
    : set_(std::move(set)), path_(std::move(path)) {}

UploadClaim& UploadClaim::operator=(UploadClaim&& other) noexcept {
  if (this != &other) {
    release();
    set_ = std::move(other.set_);
    path_ = std::move(other.path_);
  }
  return *this;
}

UploadClaim::~UploadClaim() {
  release();
}

void UploadClaim::release() {
  if (!set_) return;
  {
    std::lock_guard lock(set_->mutex);
    set_->paths.erase(path_);
  }
  // Clearing the pointer makes a second release, or one on a moved-from claim, do nothing.
  set_.reset();
}

UploadClaims::UploadClaims() : set_(std::make_shared<detail::ClaimSet>()) {}

std::optional<UploadClaim> claim_upload_path(UploadClaims& claims, const std::filesystem::path& path) {
  {
    std::lock_guard lock(claims.set_->mutex);
    // A path already present gives no claim.
    if (!claims.set_->paths.insert(path).second) return std::nullopt;
  }
  return UploadClaim(claims.set_, path);
}

}  // namespace hv::transfer
