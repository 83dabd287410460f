/*
 * Checks that LinuxKnownFolders derives the roaming app-data, profile and downloads folders only
 * from the lookup it is given. It uses XDG_CONFIG_HOME and XDG_DOWNLOAD_DIR when they are absolute
 * paths, otherwise folders under HOME, and gives nothing when no usable value exists.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/linux/linux_known_folders.h"

namespace hv::platform {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;
using Path = std::optional<std::filesystem::path>;

// The lambda owns the map and serves as the environment lookup, returning nullopt for unset names.
// std::less<> lets find take the string_view directly.
LinuxKnownFolders folders_for(Env env) {
  return LinuxKnownFolders([env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

struct FoldersCase {
  const char* name;
  Env env;
  Path roaming;
  Path profile;
  Path downloads;
};

TEST(LinuxKnownFolders, FollowTheXdgVariablesThenHome) {
  // A relative HOME counts as unusable, so none of the three folders is derived from it.
  const FoldersCase cases[] = {
      {"only home", {{"HOME", "/home/u"}}, "/home/u/.config", "/home/u", "/home/u/Downloads"},
      {"xdg set",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DOWNLOAD_DIR", "/dl"}},
       "/cfg",
       "/home/u",
       "/dl"},
      {"xdg without home", {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DOWNLOAD_DIR", "/dl"}}, "/cfg", {}, "/dl"},
      {"nothing set", {}, {}, {}, {}},
      // Empty or relative values are invalid for XDG and are ignored.
      {"empty and relative ignored",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DOWNLOAD_DIR", "dl"}},
       "/home/u/.config",
       "/home/u",
       "/home/u/Downloads"},
      {"relative home", {{"HOME", "home"}}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxKnownFolders folders = folders_for(c.env);
    EXPECT_EQ(folders.roaming_app_data(), c.roaming);
    EXPECT_EQ(folders.profile(), c.profile);
    EXPECT_EQ(folders.downloads(), c.downloads);
  }
}

}  // namespace
}  // namespace hv::platform
