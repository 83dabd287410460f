#pragma once

// A partial file in a receive folder, and a folder that stands for another disk, for the copy of a verified
// upload there.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/failing_disk.h"
#include "support/temp_folder.h"
#include "transfer/received_name.h"
#include "transfer/upload_copy.h"

namespace hv::transfer {

namespace fs = std::filesystem;

// Everything in `folder` (not below it), by name.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The copy's hidden name in `folder`; empty when there is none.
inline fs::path hidden_copy_in(const fs::path& folder) {
  for (const std::string& name : names_in(folder))
    if (name.starts_with(".halvorantis-")) return folder / name;
  return {};
}

// The partial file is written at the start; copy() stores it for "photo.jpg" in the other disk's folder.
class CopyToAnotherDisk : public ::testing::Test {
 protected:
  CopyToAnotherDisk() { testing::write_file(part, content); }

  std::expected<fs::path, std::error_code> copy(const base::RandomFill& fill = base::csprng_fill) {
    return copy_verified_upload(disk, copies, part, other / "photo.jpg", receive, fill);
  }

  testing::TempFolder folder;
  fs::path receive = folder.path() / "Received";
  fs::path records = receive / std::string(kPartialFolderName);
  fs::path part = records / "x.part";
  fs::path other = folder.path() / "other disk";
  std::string content = std::string(3'000'000, 'c');
  testing::FailingDisk disk;
  CopiesInProgress copies;
};

}  // namespace hv::transfer
