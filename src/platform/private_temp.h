#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace hv::platform {

// Short-lived files that may be private (a picture handed to another program): each in a folder of its
// own that only the owning user can enter, made under the system's temporary folder.
class PrivateTemp {
 public:
  virtual ~PrivateTemp() = default;

  // A new, uniquely named folder under the temporary folder, owner-only. The error is the system's text.
  virtual std::expected<std::filesystem::path, std::string> make_folder(std::string_view prefix) const = 0;

  // Creates `path` (which must not exist), owner read and write only, and writes the bytes.
  virtual std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes) const = 0;

  // Removes the folder and what is in it; failures are ignored.
  virtual void remove_folder(const std::filesystem::path& folder) const = 0;
};

}  // namespace hv::platform
