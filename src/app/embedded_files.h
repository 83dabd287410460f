#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv::app {

// A file of the front end kept inside the program, Brotli-compressed.
struct EmbeddedFile {
  std::string_view key;  // "/index.html", "/assets/…"; icons as "icons/32x32.png"
  std::span<const unsigned char> stored;
  std::size_t size = 0;  // decoded
};

// The script hash sources ("'sha256-…'") of a page's inline scripts, which its script-src gains when served.
struct CspHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// The generated tables (built from the front end's output by the build).
std::span<const EmbeddedFile> embedded_page_files();
std::span<const EmbeddedFile> embedded_icon_files();
std::span<const CspHashes> embedded_csp_hashes();

// The decoded bytes of the file with this key; nothing for an unknown key (or bytes that do not decode).
std::optional<std::string> find_embedded_file(std::span<const EmbeddedFile> table, std::string_view key);

// The hash sources listed for a page; empty for an unknown key.
std::span<const std::string_view> find_csp_hashes(std::span<const CspHashes> table, std::string_view key);

}  // namespace hv::app
