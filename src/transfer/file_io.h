#pragma once

// Plain file access for transfers, the same on every platform (wide paths on Windows).

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace hv::transfer {

struct FileCloser {
  void operator()(std::FILE* file) const;
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The system's text for an errno value.
std::string os_error_text(int error);

// Opens `path` for reading, unbuffered (callers read in large pieces of their own).
std::expected<FilePtr, std::string> open_source_file(const std::filesystem::path& path);

// Opens the partial file for writing, unbuffered, creating it when missing: cut to 0 bytes when
// `offset` is 0, else positioned at `offset` with what lies before it kept.
std::expected<FilePtr, std::string> open_partial(const std::filesystem::path& path, std::uint64_t offset);

// Moves the file position to `offset`.
std::expected<void, std::string> seek_to(std::FILE* file, std::uint64_t offset);

}  // namespace hv::transfer
