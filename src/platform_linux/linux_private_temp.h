#pragma once

#include "platform/private_temp.h"

namespace hv::platform {

// mkdtemp (0700) under $TMPDIR, else /tmp; files made with O_EXCL and O_NOFOLLOW, 0600.
class LinuxPrivateTemp final : public PrivateTemp {
 public:
  std::expected<std::filesystem::path, std::string> make_folder(std::string_view prefix) const override;
  std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes) const override;
  void remove_folder(const std::filesystem::path& folder) const override;
};

}  // namespace hv::platform
