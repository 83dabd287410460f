#pragma once

#include <filesystem>
#include <optional>

#include "platform/known_folders.h"

namespace hv::testing {

// Known folders set by the test; an empty member stands for a folder the system cannot provide.
struct FakeKnownFolders final : platform::KnownFolders {
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> download;

  std::optional<std::filesystem::path> roaming_app_data() const override { return roaming; }
  std::optional<std::filesystem::path> profile() const override { return home; }
  std::optional<std::filesystem::path> downloads() const override { return download; }
};

}  // namespace hv::testing
