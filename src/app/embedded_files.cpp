/*
 * Looks up front-end files and page hash lists by key in generated tables, scanning linearly and
 * using the first match. A found file is Brotli-decompressed into a buffer of its recorded size.
 */
#include "app/embedded_files.h"

#include <brotli/decode.h>

namespace hv::app {

std::optional<std::string> find_embedded_file(std::span<const EmbeddedFile> table, std::string_view key) {
  for (const EmbeddedFile& file : table) {
    if (file.key != key) continue;
    // The buffer is exactly the recorded size: larger output makes the decoder fail, and shorter
    // output fails the size check below.
    std::string out(file.size, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(file.stored.size(), file.stored.data(), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.size) {
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

std::span<const std::string_view> find_csp_hashes(std::span<const CspHashes> table, std::string_view key) {
  for (const CspHashes& page : table) {
    if (page.key == key) return page.hashes;
  }
  return {};
}

}  // namespace hv::app
