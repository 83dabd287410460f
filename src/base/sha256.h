#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace hv::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes, raw.
Sha256Digest sha256_digest(std::span<const std::uint8_t> bytes);
Sha256Digest sha256_digest(std::string_view bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// SHA-256 of bytes that arrive in pieces (a file read piece by piece, a stream as it comes). Feed the
// pieces in order, then take the digest once.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);

  // Another hasher in the same state: fed the same bytes after this point, both give the same digest.
  Sha256 copy() const;

  // The digest of everything fed so far. The hasher is used up: feed it nothing more.
  Sha256Digest finish();
  std::string finish_hex();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

}  // namespace hv::base
