/*
 * Checks where the program keeps its data and where received files go, each chosen from a fake set
 * of known folders. The data folder falls back from roaming to home to a relative path and only
 * names it. The receive folder falls back from downloads to home to the absolute working directory
 * and is created on disk.
 */
#include "state/data_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/fake_known_folders.h"
#include "support/temp_folder.h"

namespace hv::state {
namespace {

namespace fs = std::filesystem;

TEST(DataFolders, DataFolderFallsBackFromRoamingToProfileToRelative) {
  testing::FakeKnownFolders folders;
  folders.roaming = "/roam";
  folders.home = "/home/u";
  EXPECT_EQ(resolve_data_dir(folders), fs::path("/roam/Halvorantis"));
  folders.roaming.reset();
  EXPECT_EQ(resolve_data_dir(folders), fs::path("/home/u/Halvorantis"));
  folders.home.reset();
  EXPECT_EQ(resolve_data_dir(folders), fs::path("./Halvorantis"));
}

class ReceiveDirTest : public ::testing::Test {
 protected:
  hv::testing::TempFolder temp_;
  // temp_ is declared before root_, so it is constructed first and root_ can read its path.
  const fs::path root_ = temp_.path();
};

TEST_F(ReceiveDirTest, FallsBackFromDownloadsToProfileAndCreatesTheFolder) {
  testing::FakeKnownFolders folders;
  // The extra "deeper" level shows that missing parent folders are created along with the final
  // one.
  folders.download = root_ / "dl" / "deeper";
  folders.home = root_ / "home";
  EXPECT_EQ(default_receive_dir(folders), root_ / "dl" / "deeper" / "Halvorantis");
  EXPECT_TRUE(fs::is_directory(root_ / "dl" / "deeper" / "Halvorantis"));
  folders.download.reset();
  EXPECT_EQ(default_receive_dir(folders), root_ / "home" / "Halvorantis");
  EXPECT_TRUE(fs::is_directory(root_ / "home" / "Halvorantis"));
}

TEST_F(ReceiveDirTest, WithoutKnownFoldersUsesTheAbsoluteWorkingDirectory) {
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  fs::path dir = default_receive_dir(testing::FakeKnownFolders{});
  // The working directory is put back before any check, so the later tests do not run inside the
  // temporary folder.
  fs::current_path(previous);
  // The working directory read back is in resolved form, so root_ is made canonical to compare
  // equal.
  EXPECT_EQ(dir, fs::canonical(root_) / "Halvorantis");
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(ReceiveDirTest, CreationFailureStillGivesThePath) {
  // A plain file stands where the download folder should be, so creating the subfolder must fail,
  // yet the path is still returned.
  std::ofstream(root_ / "file") << "x";
  testing::FakeKnownFolders folders;
  folders.download = root_ / "file";
  EXPECT_EQ(default_receive_dir(folders), root_ / "file" / "Halvorantis");
}

}  // namespace
}  // namespace hv::state
