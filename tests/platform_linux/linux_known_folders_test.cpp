/*
 * Checks how LinuxKnownFolders resolves the roaming, profile and downloads folders from an
 * environment lookup and an account-home callback. The XDG variables come first, then HOME, then
 * the account's home, and empty or relative values are ignored. Downloads can also come from
 * user-dirs.dirs in the config folder, whose text user_dir_from_text accepts only in quoted
 * absolute or $HOME-led forms.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform_linux/linux_known_folders.h"
#include "platform_linux/user_dirs.h"
#include "support/temp_folder.h"

namespace hv::platform {
namespace {

using namespace std::string_literals;

using Env = std::map<std::string, std::string, std::less<>>;
using Path = std::optional<std::filesystem::path>;

// The map uses std::less<>, so find takes the string_view name directly. A name that is not in the
// map reads as an unset variable.
LinuxKnownFolders folders_for(Env env, std::optional<std::string> account_home = std::nullopt) {
  return LinuxKnownFolders(
      [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      [account_home] { return account_home; });
}

// A nullopt expectation means the folder is not found at all.
struct FoldersCase {
  const char* name;
  Env env;
  std::optional<std::string> account_home;
  Path roaming;
  Path profile;
  Path downloads;
};

TEST(LinuxKnownFolders, FollowTheXdgVariablesThenHomeThenTheAccount) {
  const FoldersCase cases[] = {
      {"only home", {{"HOME", "/home/u"}}, "/acct", "/home/u/.config", "/home/u", "/home/u/Downloads"},
      {"xdg set",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DOWNLOAD_DIR", "/dl"}},
       {},
       "/cfg",
       "/home/u",
       "/dl"},
      {"xdg without any home",
       {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DOWNLOAD_DIR", "/dl"}},
       {},
       "/cfg",
       {},
       "/dl"},
      {"nothing at all", {}, {}, {}, {}, {}},
      // A start without HOME (a service manager, a cron job) still finds the user's folders.
      {"no HOME: the account's home", {}, "/acct", "/acct/.config", "/acct", "/acct/Downloads"},
      {"empty HOME: the account's home",
       {{"HOME", ""}},
       "/acct",
       "/acct/.config",
       "/acct",
       "/acct/Downloads"},
      // Empty or relative values are invalid for XDG and are ignored.
      {"empty and relative ignored",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DOWNLOAD_DIR", "dl"}},
       {},
       "/home/u/.config",
       "/home/u",
       "/home/u/Downloads"},
      {"relative home, none in the account", {{"HOME", "home"}}, {}, {}, {}, {}},
      {"relative account home", {}, "acct", {}, {}, {}},
  };
  // SCOPED_TRACE tags each failure with the case name. For example, in "only home", HOME=/home/u
  // gives /home/u/.config and /home/u/Downloads, and /acct is not used.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxKnownFolders folders = folders_for(c.env, c.account_home);
    EXPECT_EQ(folders.roaming_app_data(), c.roaming);
    EXPECT_EQ(folders.profile(), c.profile);
    EXPECT_EQ(folders.downloads(), c.downloads);
  }
}

// Each case clears the config folder and writes the file only when the case has text. In "too long
// a file", the valid first line plus kMaxUserDirsBytes of padding goes over the limit, so the
// whole file is ignored.
TEST(LinuxKnownFolders, DownloadsComeFromTheDesktopsUserDirsFile) {
  hv::testing::TempFolder temp;
  const std::filesystem::path config = temp.path() / "config";
  struct Case {
    const char* name;
    std::string file;  // none written when empty
    Env env;
    Path downloads;
  } cases[] = {
      {"the desktop's folder", "XDG_DOWNLOAD_DIR=\"$HOME/Tải xuống\"\n", {}, "/home/u/Tải xuống"},
      {"the variable comes first",
       "XDG_DOWNLOAD_DIR=\"$HOME/Tải xuống\"\n",
       {{"XDG_DOWNLOAD_DIR", "/dl"}},
       "/dl"},
      {"a form not taken", "XDG_DOWNLOAD_DIR=\"$(rm -rf ~)\"\n", {}, "/home/u/Downloads"},
      {"no file", "", {}, "/home/u/Downloads"},
      {"too long a file",
       "XDG_DOWNLOAD_DIR=\"/big\"\n" + std::string(kMaxUserDirsBytes, '#'),
       {},
       "/home/u/Downloads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This clears the previous case's file, so the "no file" case really has none.
    std::filesystem::remove_all(config);
    if (!c.file.empty()) hv::testing::write_file(config / "user-dirs.dirs", c.file);
    Env env = c.env;
    // emplace leaves a key that the case already set untouched. The cases set neither HOME nor
    // XDG_CONFIG_HOME, so both are always added here.
    env.emplace("HOME", "/home/u");
    env.emplace("XDG_CONFIG_HOME", config.string());
    EXPECT_EQ(folders_for(env).downloads(), c.downloads);
  }
  // Without XDG_CONFIG_HOME the file is in the home's .config, the home being the account's here.
  hv::testing::write_file(temp.path() / "acct" / ".config" / "user-dirs.dirs",
                          "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  // With an empty environment, the home is /acct from the callback, and the file is read from its
  // .config.
  EXPECT_EQ(folders_for({}, (temp.path() / "acct").string()).downloads(), Path("/srv/dl"));
}

// Only a double-quoted value that is absolute or starts with $HOME followed by "/" or the quote's
// end is taken. For example, "$HOME//dl/" gives /home/u/dl. Backslash escapes are undone, and any
// other expansion or extra text makes the line not taken.
TEST(UserDirs, TakeOnlyTheFormsTheDesktopWrites) {
  const Path home = "/home/u";
  struct Case {
    const char* name;
    std::string text;
    Path folder;
  } cases[] = {
      {"under home", "XDG_DOWNLOAD_DIR=\"$HOME/Tải xuống\"", "/home/u/Tải xuống"},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/u"},
      {"home with slashes", "XDG_DOWNLOAD_DIR=\"$HOME//dl/\"", "/home/u/dl"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"escapes", R"(XDG_DOWNLOAD_DIR="/a \"b\" \$c \`d\` e\\f")", R"(/a "b" $c `d` e\f)"},
      {"blanks and CRLF", "  XDG_DOWNLOAD_DIR = \"/dl\" \t\r", "/dl"},
      {"the last line wins", "XDG_DOWNLOAD_DIR=\"/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", "/home/u/two"},
      {"a line not taken leaves the earlier one", "XDG_DOWNLOAD_DIR=\"/one\"\nXDG_DOWNLOAD_DIR=\"two\"\n",
       "/one"},
      {"other keys", "XDG_DESKTOP_DIR=\"/d\"\nXDG_DOWNLOAD_DIRS=\"/x\"\n# XDG_DOWNLOAD_DIR=\"/c\"\n", {}},
      {"relative", "XDG_DOWNLOAD_DIR=\"dl\"", {}},
      {"unquoted", "XDG_DOWNLOAD_DIR=/dl", {}},
      {"unclosed", "XDG_DOWNLOAD_DIR=\"/dl", {}},
      {"text after the quote", "XDG_DOWNLOAD_DIR=\"/dl\"; rm x", {}},
      {"another variable", "XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"", {}},
      {"braced home", "XDG_DOWNLOAD_DIR=\"${HOME}/dl\"", {}},
      {"an expansion inside", "XDG_DOWNLOAD_DIR=\"/dl/$USER\"", {}},
      {"a command inside", "XDG_DOWNLOAD_DIR=\"/dl/`id`\"", {}},
      {"a NUL byte", "XDG_DOWNLOAD_DIR=\"/d\0l\""s, {}},
      {"empty", "XDG_DOWNLOAD_DIR=\"\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key argument must match the whole name, so XDG_DOWNLOAD_DIRS and commented lines do not
    // count.
    EXPECT_EQ(user_dir_from_text(c.text, "XDG_DOWNLOAD_DIR", home), c.folder);
  }
  // Without a home, the $HOME form yields nothing, while an absolute value is still taken.
  EXPECT_EQ(user_dir_from_text("XDG_DOWNLOAD_DIR=\"$HOME/dl\"", "XDG_DOWNLOAD_DIR", std::nullopt), Path());
  EXPECT_EQ(user_dir_from_text("XDG_DOWNLOAD_DIR=\"/dl\"", "XDG_DOWNLOAD_DIR", std::nullopt), Path("/dl"));
}

}  // namespace
}  // namespace hv::platform
