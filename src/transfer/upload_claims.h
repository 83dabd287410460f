#pragma once

// One partial file is written by one connection at a time: an upload claims its partial-file path first.

#include <filesystem>
#include <memory>
#include <optional>

namespace hv::transfer {

class UploadClaims;
namespace detail {
struct ClaimSet;
}

// Holds a claimed path; destroying it (normal return, error, exception or a cancelled coroutine's frame
// going away) releases the path.
class UploadClaim {
 public:
  UploadClaim(UploadClaim&& other) noexcept = default;
  UploadClaim& operator=(UploadClaim&& other) noexcept;
  UploadClaim(const UploadClaim&) = delete;
  UploadClaim& operator=(const UploadClaim&) = delete;
  ~UploadClaim();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::optional<UploadClaim> claim_upload_path(UploadClaims& claims,
                                                      const std::filesystem::path& path);
  UploadClaim(std::shared_ptr<detail::ClaimSet> set, std::filesystem::path path);
  void release();

  std::shared_ptr<detail::ClaimSet> set_;
  std::filesystem::path path_;
};

// The set of partial-file paths being written. The program keeps one; claims keep it alive, so it may be
// destroyed before them.
class UploadClaims {
 public:
  UploadClaims();

 private:
  friend std::optional<UploadClaim> claim_upload_path(UploadClaims& claims,
                                                      const std::filesystem::path& path);
  std::shared_ptr<detail::ClaimSet> set_;
};

// A claim, or nothing when another upload holds the path.
std::optional<UploadClaim> claim_upload_path(UploadClaims& claims, const std::filesystem::path& path);

}  // namespace hv::transfer
