/*
 * Hashes with OpenSSL: the one-shot functions call SHA256 directly, and Sha256 owns an EVP digest
 * context through a unique_ptr with a custom deleter. The hex forms pass the raw digest to to_hex.
 */
#include "base/sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/hex.h"

namespace hv::base {

// This ties the array size to OpenSSL's digest length, the space SHA256 and EVP_DigestFinal_ex
// write into.
static_assert(sizeof(Sha256Digest) == SHA256_DIGEST_LENGTH);

Sha256Digest sha256_digest(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest;
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

Sha256Digest sha256_digest(std::string_view bytes) {
  // Characters are read as bytes, so a string and a span holding the same bytes give the same
  // digest.
  return sha256_digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return to_hex(sha256_digest(bytes));
}

std::string sha256_hex(std::string_view bytes) {
  return to_hex(sha256_digest(bytes));
}

// The deleter is defined here, where OpenSSL's headers are included; the header only declares the
// context struct.
void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

// The context is set to SHA-256 at construction, so update can follow at once.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

Sha256 Sha256::copy() const {
  Sha256 copy;
  // This overwrites the fresh hasher's state with this one's, so the two then diverge
  // independently.
  EVP_MD_CTX_copy_ex(copy.context_.get(), context_.get());
  return copy;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest;
  unsigned int size = 0;
  // The reported size is not needed, since a SHA-256 digest is always 32 bytes.
  EVP_DigestFinal_ex(context_.get(), digest.data(), &size);
  return digest;
}

std::string Sha256::finish_hex() {
  return to_hex(finish());
}

}  // namespace hv::base
