/*
 * Tests loading and saving the persisted config with real owner-only files, a fixed clock and a
 * fixed new device id. A load that cannot parse or read config.json logs one warning, copies the
 * file to a backup named after the clock's seconds or, if copying fails, moves it aside, then uses
 * defaults; if neither works, saves are turned off. A file that parses still gets fill-ins, and a
 * relative receive folder resolves against the home. A save makes owner-only folders, writes
 * through a fresh temporary name and leaves the previous file when it fails.
 */
#include "state/config_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform_linux/linux_private_files.h"
#include "state/config_defaults.h"
#include "support/fake_known_folders.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace hv::state {
namespace {

namespace fs = std::filesystem;

// Fixed clock seconds; backups are named config.json.corrupt.<seconds>, so every backup path here
// is known in advance.
constexpr std::int64_t kNow = 1700000000;

using hv::testing::read_file;

// Writes the bytes as given, in binary so nothing is translated; the stream is a temporary, so the
// file is closed at the end of the statement.
void put(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// lstat describes the entry itself even when it is a symlink; masking with 07777 keeps only the
// permission bits, so 0600 and 0700 compare directly.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sorted because directory iteration order is unspecified.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Real owner-only files, with a seam that records each temporary name and can occupy it before the save
// gets to create it.
class InterceptingFiles final : public platform::PrivateFiles {
 public:
  std::expected<void, std::string> create_folder(const fs::path& folder) const override {
    return real_.create_folder(folder);
  }
  std::expected<platform::FolderClosing, std::string> close_to_others(const fs::path& folder) const override {
    return real_.close_to_others(folder);
  }
  std::expected<void, std::string> replace_file(const fs::path& target, const fs::path& temp,
                                                std::span<const std::uint8_t> bytes) const override {
    // Records the name before the real save uses it; with occupy_temp set, a folder already at
    // that name makes creating the temporary file fail with "File exists".
    temps.push_back(temp);
    if (occupy_temp) fs::create_directory(temp);
    return real_.replace_file(target, temp, bytes);
  }

  // Mutable because replace_file is const.
  mutable std::vector<fs::path> temps;
  bool occupy_temp = false;

 private:
  platform::LinuxPrivateFiles real_;
};

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_ = root_ / "Halvorantis";
    fs::create_directory(data_dir_);
    // The default receive folder is made under this download folder.
    folders_.download = root_ / "Downloads";
    // A fixed clock and a fixed new id make the backup names and the fallback device id
    // predictable.
    options_.now_secs = [] { return kNow; };
    options_.new_device_id = [] { return std::string("new-device-id"); };
  }
  ConfigLoad load() { return load_persisted_config(data_dir_, files_, folders_, options_); }
  fs::path config_path() const { return data_dir_ / "config.json"; }
  // suffix picks the variant: ".1" for a second backup in the same second, ".tmp" for the copy's
  // temporary name.
  fs::path backup_path(const char* suffix = "") const {
    return data_dir_ / (std::string("config.json.corrupt.") + std::to_string(kNow) + suffix);
  }
  std::string default_receive_dir_text() const { return (root_ / "Downloads" / "Halvorantis").string(); }

  hv::testing::TempFolder temp_;
  // Declared after temp_, so it is initialized from a temporary folder that already exists.
  const fs::path root_ = temp_.path();
  fs::path data_dir_;
  testing::FakeKnownFolders folders_;
  ConfigLoadOptions options_;
  InterceptingFiles files_;
};

struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // none: no "config.json"
  std::vector<std::string> log;     // exact lines; "{backup}" stands for the backup copy's path
  const char* device_id;            // the id in force after the load
};

// The rest of each case's outcome: "config.json" parsed or fell back to the defaults, and only a file that
// did not parse has a backup copy.
TEST_F(ConfigFileTest, LoadCasesLogExactlyOneLine) {
  const std::string parse_failed = "warning config.json failed to parse (";
  const std::string backing_up = "); backing up to {backup} before using defaults";
  const std::string loaded = "info Loaded persisted config (";
  // Rejected: an empty object, a duplicate deviceId, a byte-order mark, an empty array and invalid
  // UTF-8. Loaded: an empty deviceId kept as is, a repeated token key counted once, a one-value
  // array giving the device id, and an out-of-range sensitivity, with the input config at its
  // default.
  const LoadCase cases[] = {
      {"absent", std::nullopt, {}, "new-device-id"},
      {"empty file",
       "",
       {parse_failed + "EOF while parsing a value at line 1 column 0" + backing_up},
       "new-device-id"},
      {"empty object",
       "{}",
       {parse_failed + "missing field `deviceId` at line 1 column 2" + backing_up},
       "new-device-id"},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"deviceId\":\"a\"}",
       {parse_failed + "expected value at line 1 column 1" + backing_up},
       "new-device-id"},
      {"only the device id",
       R"({"deviceId":""})",
       {loaded + "0 trusted devices, 0 pinned clips, 8 custom macros)"},
       ""},
      {"device id twice",
       "{\"deviceId\":\"a\",\"deviceId\":\"b\"}",
       {parse_failed + "duplicate field `deviceId` at line 1 column 26" + backing_up},
       "new-device-id"},
      {"token repeated in the map",
       R"({"deviceId":"a","trustedTokens":{"p":"1","p":"2"}})",
       {loaded + "1 trusted devices, 0 pinned clips, 8 custom macros)"},
       "a"},
      {"array form", R"(["abc"])", {loaded + "0 trusted devices, 0 pinned clips, 8 custom macros)"}, "abc"},
      {"empty array",
       "[]",
       {parse_failed +
        "invalid length 0, expected struct PersistedConfig with 11 elements at line 1 column 2" + backing_up},
       "new-device-id"},
      {"sensitivity beyond float range",
       R"({"deviceId":"s","inputConfig":{"enabled":true,"edge":"right","sensitivity":1e39,"vietnameseMode":"telex"}})",
       {loaded + "0 trusted devices, 0 pinned clips, 8 custom macros)"},
       "s"},
      {"not UTF-8",
       "{\"deviceId\":\"\xFF\"}",
       {parse_failed + "file is not valid UTF-8" + backing_up},
       "new-device-id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so an earlier case's backup cannot push this one's
    // name to ".1".
    fs::remove_all(data_dir_);
    fs::create_directory(data_dir_);
    if (c.file) put(config_path(), *c.file);
    testing::LogCapture log("state");

    ConfigLoad result = load();

    std::vector<std::string> expected_log;
    for (std::string line : c.log) {
      // 8 is the length of "{backup}".
      if (auto at = line.find("{backup}"); at != std::string::npos)
        line.replace(at, 8, backup_path().string());
      expected_log.push_back(line);
    }
    EXPECT_EQ(log.lines(), expected_log);
    // Saves stay allowed whenever the bad file could be backed up.
    EXPECT_TRUE(result.saves_allowed);
    EXPECT_EQ(result.config.device_id, c.device_id);
    EXPECT_EQ(result.config.receive_dir, default_receive_dir_text());
    // The load creates the default receive folder it falls back to.
    EXPECT_TRUE(fs::is_directory(default_receive_dir_text()));
    EXPECT_EQ(result.config.custom_macros, default_custom_macros());
    EXPECT_EQ(result.config.input_config, default_input_config());
    bool failed = !c.log.empty() && c.log[0].starts_with("warning");
    if (failed) {
      // The backup is a byte-for-byte copy readable only by the owner.
      EXPECT_EQ(read_file(backup_path()), *c.file);
      EXPECT_EQ(mode_of(backup_path()), 0600u);
      EXPECT_EQ(read_file(config_path()), *c.file) << "the first save replaces it, not the load";
    } else {
      EXPECT_FALSE(fs::exists(backup_path()));
    }
  }
}

TEST_F(ConfigFileTest, LenientFillInsGiveTheSettingsInForce) {
  // A repeated token key keeps its last value, an unknown field is ignored, a null googleAccount
  // becomes none, a blank receiveDir and an empty macro list take the defaults; the log still says
  // 0 custom macros, the count read from the file before the fill-in.
  put(config_path(), R"({"deviceId":"d","trustedTokens":{"p":"old","p":"new"},
    "inputConfig":{"enabled":false,"edge":"top","sensitivity":2,"vietnameseMode":"vni"},
    "customMacros":[],"receiveDir":"   ","googleAccount":null,"unknown":[1,2]})");
  testing::LogCapture log("state");
  ConfigLoad result = load();
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "info Loaded persisted config (1 trusted devices, 0 pinned clips, 0 custom macros)"});
  EXPECT_EQ(result.config.trusted_tokens.at("p"), "new");
  EXPECT_EQ(result.config.input_config.edge, "top");
  // edgeDragDrop is absent from the file and comes out true, while the fields present are kept.
  EXPECT_TRUE(result.config.input_config.edge_drag_drop);
  EXPECT_EQ(result.config.custom_macros, default_custom_macros());
  EXPECT_EQ(result.config.receive_dir, default_receive_dir_text());
  EXPECT_EQ(result.config.google_account, std::nullopt);
}

// A folder written by hand is taken as a shell takes it from the home: "~" is the home, and so is the
// folder any other relative path starts from, never the folder the program was started from. Spaces are
// part of the name, as written.
TEST_F(ConfigFileTest, ReceiveFolderWrittenByHandIsAbsolute) {
  // The home is only a path; it is never created.
  const fs::path home = root_ / "home";
  struct Case {
    std::string written;
    fs::path expected;
  };
  // "~bob" is an ordinary first folder name, not another user's home, and leading spaces make a
  // path relative, so both resolve under the home.
  const Case cases[] = {
      {"/nowhere/x y  ", "/nowhere/x y  "},
      {"~", home},
      {"~/", home},
      {"~/nhan-file", home / "nhan-file"},
      {"~//nhan-file/", home / "nhan-file/"},
      {"Downloads/X", home / "Downloads" / "X"},
      {"~bob/x", home / "~bob" / "x"},
      {"  /nowhere/x y  ", home / "  " / "nowhere" / "x y  "},
  };
  folders_.home = home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    put(config_path(), fmt::format(R"({{"deviceId":"d","receiveDir":"{}"}})", c.written));
    testing::LogCapture log("state");
    ConfigLoad result = load();
    EXPECT_EQ(result.config.receive_dir, c.expected.string());
    std::vector<std::string> lines{
        "info Loaded persisted config (0 trusted devices, 0 pinned clips, 8 custom macros)"};
    // The resolution is logged only when it changes the text, so an absolute path loads with just
    // the load line.
    if (c.written != c.expected.string())
      lines.push_back(fmt::format("info Receive folder {} is taken as {}", c.written, c.expected.string()));
    EXPECT_EQ(log.lines(), lines);
  }
  EXPECT_FALSE(fs::exists(root_ / "Downloads")) << "neither the default folder nor the given one is made";
  EXPECT_FALSE(fs::exists(home));
}

TEST_F(ConfigFileTest, WithoutAHomeAReceiveFolderUnderTildeIsInTheWorkingDirectory) {
  const fs::path start = root_ / "start";
  fs::create_directory(start);
  put(config_path(), R"({"deviceId":"d","receiveDir":"~/nhan-file"})");
  const fs::path previous = fs::current_path();
  // With no home known, relative folders resolve against the working directory, so it is switched
  // for the load and restored right after.
  fs::current_path(start);
  ConfigLoad result = load();
  fs::current_path(previous);
  // canonical resolves any symlink in the temporary path, matching the resolved working directory
  // the load sees.
  EXPECT_EQ(result.config.receive_dir, (fs::canonical(start) / "nhan-file").string());
}

TEST_F(ConfigFileTest, SecondCorruptCopyInTheSameSecondKeepsTheFirst) {
  put(config_path(), "{");
  // The first broken file is backed up under the plain name for the fixed second.
  load();
  put(config_path(), "[");
  testing::LogCapture log("state");
  // Same second and the name is taken: this backup gets ".1" and the first copy stays.
  load();
  EXPECT_EQ(read_file(backup_path()), "{");
  EXPECT_EQ(read_file(backup_path(".1")), "[");
  EXPECT_EQ(mode_of(backup_path(".1")), 0600u);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "warning config.json failed to parse (EOF while parsing a list at line 1 column 1); "
                "backing up to " +
                backup_path(".1").string() + " before using defaults"});
}

TEST_F(ConfigFileTest, UnreadableFileIsMovedAside) {
  // A folder where the file should be cannot be read, so it cannot be copied either.
  fs::create_directory(config_path());
  // The folder's content later shows it was renamed whole rather than copied.
  put(config_path() / "inside", "kept");
  testing::LogCapture log("state");
  ConfigLoad result = load();
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"warning config.json failed to parse (Is a directory); backing up to " +
                                     backup_path().string() + " before using defaults"});
  EXPECT_TRUE(result.saves_allowed);
  EXPECT_EQ(result.config.device_id, "new-device-id");
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_EQ(read_file(backup_path() / "inside"), "kept");
}

TEST_F(ConfigFileTest, FailedCopyMovesTheFileAside) {
  put(config_path(), "{broken");
  fs::create_directory(backup_path(".tmp"));  // the copy's temporary name is taken
  // With the copy blocked, the load falls back to moving the file to the backup name.
  ConfigLoad result = load();
  EXPECT_TRUE(result.saves_allowed);
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_EQ(read_file(backup_path()), "{broken");
}

TEST_F(ConfigFileTest, FileThatCannotBeSetAsideDisablesSaves) {
  fs::create_directory(config_path());
  put(config_path() / "inside", "kept");
  // The rename hook fails too, so the folder can be neither copied nor moved; saves are turned off
  // and the folder is left as it was.
  options_.rename = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  testing::LogCapture log("state");
  ConfigLoad result = load();
  EXPECT_FALSE(result.saves_allowed);
  EXPECT_EQ(result.config.device_id, "new-device-id");
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "warning config.json failed to parse (Is a directory); backing up to " + backup_path().string() +
              " before using defaults",
          "warning Could not copy or move config.json aside (Device or resource busy); settings will not be "
          "saved until the next start"}));
  EXPECT_EQ(read_file(config_path() / "inside"), "kept");
}

// A device id, one trusted token, the default input config and macros and an absolute receive
// folder, all of which survive a save and load unchanged.
PersistedConfig sample_config(const char* device_id) {
  PersistedConfig config;
  config.device_id = device_id;
  config.trusted_tokens = {{"phone", std::string(64, 'f')}};
  config.input_config = default_input_config();
  config.custom_macros = default_custom_macros();
  config.receive_dir = "/r";
  return config;
}

TEST_F(ConfigFileTest, SaveCreatesPrivateFilesAndLoadsBack) {
  // Two folder levels that do not exist yet; the save makes both owner-only.
  const fs::path nested = root_ / "config-home" / "Halvorantis";
  testing::LogCapture log("state");
  ASSERT_TRUE(save_persisted_config(nested, files_, sample_config("one")));
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(root_ / "config-home"), 0700u);
  EXPECT_EQ(mode_of(nested / "config.json"), 0600u);
  // No temporary file is left next to the saved one.
  EXPECT_EQ(names_in(nested), std::vector<std::string>{"config.json"});
  EXPECT_TRUE(log.lines().empty());

  ConfigLoad result = load_persisted_config(nested, files_, folders_, options_);
  EXPECT_EQ(result.config, sample_config("one"));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "info Loaded persisted config (1 trusted devices, 0 pinned clips, 8 custom macros)"});
}

TEST_F(ConfigFileTest, EachSaveUsesAFreshTemporaryName) {
  ASSERT_TRUE(save_persisted_config(data_dir_, files_, sample_config("one")));
  ASSERT_TRUE(save_persisted_config(data_dir_, files_, sample_config("two")));
  ASSERT_EQ(files_.temps.size(), 2u);
  // "config.json.", a random version-4 UUID in its usual text form, then ".tmp".
  const std::regex temp_name(
      R"(config\.json\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.tmp)");
  for (const auto& temp : files_.temps) {
    EXPECT_EQ(temp.parent_path(), data_dir_);
    EXPECT_TRUE(std::regex_match(temp.filename().string(), temp_name)) << temp;
  }
  EXPECT_NE(files_.temps[0], files_.temps[1]);
  EXPECT_EQ(names_in(data_dir_), std::vector<std::string>{"config.json"});
  EXPECT_EQ(load().config.device_id, "two");
}

// arrange breaks the folder after a good save; log is the one line the failing save must write.
struct SaveFault {
  const char* name;
  void (*arrange)(ConfigFileTest&, InterceptingFiles&, const fs::path& data_dir);
  const char* log;
};

// Every failed save leaves what was there before, logs the system's reason and never the contents.
TEST_F(ConfigFileTest, FailedSaveKeepsThePreviousFile) {
  const SaveFault faults[] = {
      {"rename refused: config.json is a folder with content",
       [](ConfigFileTest&, InterceptingFiles&, const fs::path& dir) {
         // A non-empty folder in place of the saved file makes moving the temporary file over it
         // fail.
         fs::remove(dir / "config.json");
         fs::create_directory(dir / "config.json");
         put(dir / "config.json" / "inside", "previous");
       },
       "warning Failed to save config: Is a directory"},
      {"temporary cannot be created",
       [](ConfigFileTest&, InterceptingFiles& files, const fs::path&) { files.occupy_temp = true; },
       "warning Failed to save config: File exists"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    fs::remove_all(data_dir_);
    // Each fault starts from a good save of "previous".
    ASSERT_TRUE(save_persisted_config(data_dir_, files_, sample_config("previous")));
    fault.arrange(*this, files_, data_dir_);
    const std::vector<std::string> before = names_in(data_dir_);
    // When config.json is a folder, its earlier content is the file inside it.
    const std::string previous =
        fs::is_directory(config_path()) ? read_file(config_path() / "inside") : read_file(config_path());
    testing::LogCapture log("state");

    auto saved = save_persisted_config(data_dir_, files_, sample_config("next"));

    EXPECT_FALSE(saved);
    EXPECT_EQ(log.lines(), std::vector<std::string>{fault.log});
    const std::string now =
        fs::is_directory(config_path()) ? read_file(config_path() / "inside") : read_file(config_path());
    EXPECT_EQ(now, previous);
    std::vector<std::string> after = names_in(data_dir_);
    if (files_.occupy_temp)
      std::erase(after, files_.temps.back().filename().string());  // the seam's own folder
    EXPECT_EQ(after, before) << "no temporary file is left behind";
    // Reset so the next fault uses real temporary names again.
    files_.occupy_temp = false;
  }
}

TEST_F(ConfigFileTest, SaveIntoARegularFileFails) {
  fs::remove_all(data_dir_);
  // A regular file where the data folder should be makes creating the folder fail with "Not a
  // directory".
  put(data_dir_, "not a folder");
  testing::LogCapture log("state");
  EXPECT_FALSE(save_persisted_config(data_dir_, files_, sample_config("x")));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning Failed to save config: Not a directory"});
  EXPECT_EQ(read_file(data_dir_), "not a folder");

  // Loading from it finds no file: the defaults, silently.
  testing::LogCapture load_log("state");
  EXPECT_EQ(load().config.device_id, "new-device-id");
  EXPECT_TRUE(load_log.lines().empty());
}

}  // namespace
}  // namespace hv::state
