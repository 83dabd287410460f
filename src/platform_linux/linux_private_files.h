#pragma once

#include "platform/private_files.h"

namespace hv::platform {

// Folders 0700 and files 0600, set at creation (never widened afterwards by a chmod race).
class LinuxPrivateFiles final : public PrivateFiles {
 public:
  std::expected<void, std::string> create_folder(const std::filesystem::path& folder) const override;
  std::expected<FolderClosing, std::string> close_to_others(
      const std::filesystem::path& folder) const override;
  std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                const std::filesystem::path& temp,
                                                std::span<const std::uint8_t> bytes) const override;
};

}  // namespace hv::platform
