#include "state/startup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform_linux/linux_private_files.h"
#include "state/config_defaults.h"
#include "state/persist_config.h"
#include "state/persisted_config.h"
#include "support/eventually.h"
#include "support/fake_host_info.h"
#include "support/fake_known_folders.h"
#include "support/fake_network_adapters.h"
#include "support/log_capture.h"
#include "support/missing_facility.h"
#include "support/temp_folder.h"

namespace hv::state {
namespace {

namespace fs = std::filesystem;

using hv::testing::read_file;
using hv::testing::TempFolder;

// Every question start-up asks of the system, in one log, in the order asked.
struct OrderLog {
  std::vector<std::string> lines;
};

struct LoggedFolders final : platform::KnownFolders {
  LoggedFolders(OrderLog& log, std::optional<fs::path> roaming, std::optional<fs::path> home,
                fs::path downloads)
      : log(log), roaming(std::move(roaming)), home(std::move(home)), download(std::move(downloads)) {}
  std::optional<fs::path> roaming_app_data() const override {
    log.lines.push_back("roaming folder");
    return roaming;
  }
  std::optional<fs::path> profile() const override {
    log.lines.push_back("profile folder");
    return home;
  }
  std::optional<fs::path> downloads() const override { return download; }
  OrderLog& log;
  std::optional<fs::path> roaming, home, download;
};

struct LoggedHost final : platform::HostInfo {
  LoggedHost(OrderLog& log, std::optional<std::string> name) : log(log), name(std::move(name)) {}
  std::optional<std::string> host_name() const override {
    log.lines.push_back("host name");
    return name;
  }
  OrderLog& log;
  std::optional<std::string> name;
};

struct LoggedAdapters final : platform::NetworkAdapters {
  explicit LoggedAdapters(OrderLog& log) : log(log) {}
  std::optional<std::vector<platform::NetworkAdapter>> adapters() const override {
    log.lines.push_back("adapters");
    return std::vector{hv::testing::FakeNetworkAdapters::adapter("eth0", {{192, 168, 1, 5}})};
  }
  std::vector<std::string> default_route_interfaces() const override { return {}; }
  OrderLog& log;
};

struct LoggedFiles final : platform::PrivateFiles {
  explicit LoggedFiles(OrderLog& log) : log(log) {}
  std::expected<void, std::string> create_folder(const fs::path& folder) const override {
    auto result = real.create_folder(folder);
    log.lines.push_back(std::string("create folder") + (result ? "" : " (failed)"));
    return result;
  }
  std::expected<platform::FolderClosing, std::string> close_to_others(const fs::path& folder) const override {
    auto result = real.close_to_others(folder);
    log.lines.push_back(std::string("close to others") + (result ? "" : " (failed)"));
    return result;
  }
  std::expected<void, std::string> replace_file(const fs::path& target, const fs::path& temp,
                                                std::span<const std::uint8_t> bytes) const override {
    auto result = refuse_writes ? std::unexpected(std::string("Read-only file system"))
                                : real.replace_file(target, temp, bytes);
    log.lines.push_back("write " + target.filename().string() + (result ? "" : " (failed)"));
    return result;
  }
  OrderLog& log;
  platform::LinuxPrivateFiles real;
  std::atomic<bool> refuse_writes{false};  // every write fails, as on a read-only disk
};

// Start-up over a temporary home with logged system services.
struct Startup {
  explicit Startup(std::optional<fs::path> roaming, std::optional<std::string> host_name = "desk")
      : folders(log, std::move(roaming), tmp.path() / "home", tmp.path() / "downloads"),
        host(log, std::move(host_name)),
        adapters(log),
        files(std::make_shared<LoggedFiles>(log)) {}

  std::expected<AppState, std::string> init() {
    ConfigLoadOptions options;
    options.new_device_id = [this] {
      log.lines.push_back("new device id");
      return std::string("11111111-2222-4333-8444-555555555555");
    };
    return init_app_state(StartupServices{
        .folders = folders,
        .host = host,
        .adapters = adapters,
        .files = files,
        .process = std::make_shared<ProcessFlags>(),
        .config_options = std::move(options),
    });
  }

  TempFolder tmp;
  OrderLog log;
  LoggedFolders folders;
  LoggedHost host;
  LoggedAdapters adapters;
  std::shared_ptr<LoggedFiles> files;
};

TEST(Startup, BuildsInOrderAndSavesTheSettingsOnce) {
  TempFolder roaming;
  Startup s(roaming.path());
  auto state = s.init();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(s.log.lines, (std::vector<std::string>{
                             "roaming folder",
                             "create folder",  // the data folder, then again by the build
                             "create folder",
                             "close to others",  // and tidied
                             "host name",
                             "adapters",
                             "new device id",  // no settings file
                             // the first save: the new TLS identity, then the settings
                             "create folder",
                             "write tls_cert.der",
                             "write tls_key.der",  //
                             "create folder",
                             "write config.json",
                         }));

  const fs::path data_dir = roaming.path() / "Halvorantis";
  auto in = state->inner->read();
  EXPECT_EQ(in->data_dir, data_dir);
  EXPECT_EQ(in->device_id, "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(in->device_name, "desk");
  EXPECT_EQ(in->local_ip, "192.168.1.5");
  EXPECT_EQ(in->pin.size(), 6u);
  EXPECT_EQ(in->pin.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(in->tls_fingerprint, state->tls->fingerprint);
  EXPECT_EQ(in->tls_fingerprint.size(), 64u);
  EXPECT_EQ(in->input_config, default_input_config());
  EXPECT_EQ(in->custom_macros, default_custom_macros());
  EXPECT_EQ(in->receive_dir, (s.tmp.path() / "downloads" / "Halvorantis").string());
  EXPECT_EQ(in->control_port, 45871);
  EXPECT_EQ(in->otp_purge_secs, 60u);
  EXPECT_TRUE(in->mirror_content_visible && in->clipboard_sync_enabled && in->desktop_notifications_enabled &&
              in->auto_purge_otp && in->lightweight_tray_mode);
  EXPECT_FALSE(in->app_handle);

  auto saved = read_persisted_config(read_file(data_dir / "config.json"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->device_id, in->device_id);
}

// A start that finds the settings file already holding what it would write, owner-only, leaves it as it is;
// one that finds it readable by others, or holding anything else, writes it.
TEST(Startup, AnUnchangedOwnerOnlySettingsFileIsNotWrittenAgain) {
  TempFolder roaming;
  const fs::path config = roaming.path() / "Halvorantis" / "config.json";
  const auto writes_config = [&roaming] {
    Startup s(roaming.path());
    auto state = s.init();
    EXPECT_TRUE(state) << state.error();
    return std::ranges::count(s.log.lines, std::string("write config.json"));
  };
  EXPECT_EQ(writes_config(), 1);  // none there
  const std::string first = read_file(config);
  EXPECT_EQ(writes_config(), 0);
  EXPECT_EQ(read_file(config), first);

  fs::permissions(config, fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(writes_config(), 1);
  EXPECT_EQ(fs::status(config).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  std::string spaced = first;
  spaced.insert(spaced.find('{') + 1, " ");
  std::ofstream(config, std::ios::trunc) << spaced;
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(writes_config(), 1);
  EXPECT_EQ(read_file(config), first);
}

TEST(Startup, ADataFolderThatCannotBeMadeStillGivesAState) {
  TempFolder base;
  std::ofstream(base.path() / "not-a-folder") << "x";
  Startup s(base.path() / "not-a-folder");
  auto state = s.init();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(s.log.lines,
            (std::vector<std::string>{"roaming folder", "create folder (failed)", "create folder (failed)",
                                      "host name", "adapters", "new device id", "create folder (failed)",
                                      "write tls_cert.der (failed)", "write tls_key.der (failed)",
                                      "create folder (failed)", "write config.json (failed)"}));
  auto in = state->inner->read();
  EXPECT_EQ(in->data_dir, base.path() / "not-a-folder" / "Halvorantis");
  EXPECT_EQ(in->tls_fingerprint.size(), 64u);
  EXPECT_EQ(in->custom_macros, default_custom_macros());
}

TEST(Startup, WithoutRoamingAppDataTheProfileHoldsTheDataFolder) {
  Startup s(std::nullopt);
  auto state = s.init();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(s.log.lines.at(0), "roaming folder");
  EXPECT_EQ(s.log.lines.at(1), "profile folder");
  const fs::path data_dir = s.tmp.path() / "home" / "Halvorantis";
  EXPECT_EQ(state->inner->read()->data_dir, data_dir);
  EXPECT_TRUE(fs::exists(data_dir / "config.json"));
  EXPECT_TRUE(fs::exists(data_dir / "tls_cert.der"));
}

TEST(Startup, PcNameFallsBackWhenUnreadableOrNotUnicode) {
  struct Case {
    std::optional<std::string> host;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "Windows-PC"},      {std::string("desk\xff"), "Windows-PC"}, {std::string(""), ""},
      {std::string(" desk "), " desk "}, {std::string("Máy-tính"), "Máy-tính"},
  };
  for (const Case& c : cases) {
    TempFolder roaming;
    Startup s(roaming.path(), c.host);
    auto state = s.init();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->inner->read()->device_name, c.name);
    if (c.name == "Windows-PC") {
      // The fallback name also goes into a newly made certificate.
      const auto& der = state->tls->cert_der;
      EXPECT_NE(std::string(der.begin(), der.end()).find("Windows-PC"), std::string::npos);
    }
  }
}

TEST(Startup, SettingsFileIsTakenWithItsFixUpsAndWrittenBack) {
  TempFolder roaming;
  const fs::path data_dir = roaming.path() / "Halvorantis";
  fs::create_directories(data_dir);
  PersistedConfig stored;
  stored.device_id = "stored-id";
  stored.trusted_tokens = {{"phone", "token"}};
  stored.input_config = default_input_config();
  stored.input_config.edge = "left";
  stored.clipboard_sync_enabled = false;
  stored.lightweight_tray_mode = false;
  stored.custom_macros = {};   // an empty deck gives the default deck
  stored.receive_dir = "   ";  // blank: the default receive folder
  stored.pinned_clipboard = {{.id = "p1", .kind = "text", .text = "kept", .hash = "h", .pinned = true}};
  std::string text;
  write_persisted_config_json(stored, text);
  std::ofstream(data_dir / "config.json") << text;

  Startup s(roaming.path());
  auto state = s.init();
  ASSERT_TRUE(state) << state.error();
  const std::string default_receive = (s.tmp.path() / "downloads" / "Halvorantis").string();
  {
    auto in = state->inner->read();
    EXPECT_EQ(in->device_id, "stored-id");
    EXPECT_EQ(in->trusted_tokens, stored.trusted_tokens);
    EXPECT_EQ(in->input_config.edge, "left");
    EXPECT_FALSE(in->clipboard_sync_enabled);
    EXPECT_FALSE(in->lightweight_tray_mode);
    EXPECT_EQ(in->custom_macros, default_custom_macros());
    EXPECT_EQ(in->receive_dir, default_receive);
    EXPECT_EQ(in->clipboard_history, stored.pinned_clipboard);
  }
  auto saved = read_persisted_config(read_file(data_dir / "config.json"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->custom_macros, default_custom_macros());
  EXPECT_EQ(saved->receive_dir, default_receive);

  // An absolute receive folder with a blank at its end is used as it is (one with a blank in front is a
  // relative one, taken from the home).
  stored.receive_dir = "/srv/in box ";
  text.clear();
  write_persisted_config_json(stored, text);
  std::ofstream(data_dir / "config.json", std::ios::trunc) << text;
  Startup again(roaming.path());
  auto second = again.init();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->inner->read()->receive_dir, "/srv/in box ");
}

// A start removes the temporary files of saves a kill cut short, and nothing else however alike: not a
// name of another pattern, not a link or a folder with such a name, not the instance lock.
TEST(Startup, LeftoversOfInterruptedSavesGoAndNothingElse) {
  TempFolder roaming;
  const fs::path data_dir = roaming.path() / "Halvorantis";
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::vector<std::string> leftovers = {
      "proven-addresses.txt." + uuid + ".tmp", "config.json." + uuid + ".tmp",
      "tls_key.der." + uuid + ".tmp",          "tls_cert.der." + uuid + ".tmp",
      "config.json.corrupt.1765800000.tmp",    "config.json.corrupt.1765800000.2.tmp",
  };
  const std::vector<std::string> kept = {
      "proven-addresses.txt.backup.tmp",
      "proven-addresses.txt." + uuid + ".tmp.keep",
      "proven-addresses.txt." + uuid.substr(1) + ".tmp",
      "Proven-addresses.txt." + uuid + ".tmp",
      "proven-addresses.txt.0F8FAD5B-D9CB-469F-A165-70867728950E.tmp",
      "notes.txt." + uuid + ".tmp",
      "config.json.corrupt.1765800000",
      "config.json.corrupt.x.tmp",
      "config.json." + uuid,
      "halvorantis.lock",
  };
  for (const auto& name : leftovers) hv::testing::write_file(data_dir / name, "half");
  for (const auto& name : kept) hv::testing::write_file(data_dir / name, "mine");
  const std::string linked = "config.json.11111111-2222-4333-8444-555555555555.tmp";
  const std::string folder = "tls_key.der.11111111-2222-4333-8444-555555555555.tmp";
  fs::create_symlink(data_dir / "halvorantis.lock", data_dir / linked);
  fs::create_directory(data_dir / folder);

  Startup s(roaming.path());
  ASSERT_TRUE(s.init());
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir / name))) << name;
  for (const auto& name : kept) EXPECT_EQ(read_file(data_dir / name), "mine") << name;
  EXPECT_TRUE(fs::is_symlink(data_dir / linked));
  EXPECT_TRUE(fs::is_directory(data_dir / folder));
}

// A data folder of this user that others may write in loses only their write bits, with one warning; the
// next start finds nothing to say, and a folder only group members may read is left as it is. A data folder
// that is a link, or another user's, is left as it is, files and all, with one warning; when others may
// write in what it names, it is not used at all (the next test), and the one warning says so.
TEST(Startup, OnlyItsOwnDataFolderIsClosedToOthersAndALinkOrAnothersIsLeftAsItIs) {
  const auto mode_of = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  };
  const auto warnings = [](const hv::testing::LogCapture& log) {
    std::vector<std::string> found;
    for (const auto& line : log.lines())
      if (line.starts_with("warning")) found.push_back(line);
    return found;
  };
  const std::string not_used =
      " is not used: other users may write in {folder}; settings, paired phones and the TLS identity are "
      "neither read from it nor saved into it this run (chmod go-w on that folder, or a data folder of "
      "one's own)";
  enum class Kind { own, link, anothers };
  struct Case {
    Kind kind;
    unsigned mode;
    unsigned left;
    std::string warning;  // after "warning The data folder <path>"; {folder}: what the link names
  };
  const Case cases[] = {
      {Kind::own, 0777, 0755,
       " was writable by other users (0777); now only its owner may write in it (0755)"},
      {Kind::own, 02775, 02755,
       " was writable by other users (2775); now only its owner may write in it (2755)"},
      {Kind::link, 0755, 0755, " is a link; what it names is left as it is, permissions and files"},
      {Kind::link, 01777, 01777, not_used},
      {Kind::anothers, 0755, 0755, " belongs to another user; it is left as it is, permissions and files"},
      {Kind::anothers, 0777, 0777, not_used},
  };
  const std::string leftover = "config.json.0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
  for (const Case& c : cases) {
    TempFolder roaming;
    const fs::path data_dir = roaming.path() / "Halvorantis";
    const fs::path folder = c.kind == Kind::link ? roaming.path() / "shared" : data_dir;
    fs::create_directories(folder);
    if (c.kind == Kind::link) fs::create_directory_symlink(folder, data_dir);
    hv::testing::write_file(folder / leftover, "half");
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.kind == Kind::anothers && ::chown(folder.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) != 0)
      HV_MISSING_FACILITY("a data folder of another user: chown needs root");
    hv::testing::LogCapture log("state");
    Startup s(roaming.path());
    ASSERT_TRUE(s.init());
    EXPECT_EQ(mode_of(folder), c.left) << std::oct << c.mode;
    std::string warning = c.warning;
    if (auto at = warning.find("{folder}"); at != std::string::npos) {
      warning.replace(at, 8, fmt::format("{} ({:04o})", folder.string(), c.mode));
    }
    EXPECT_EQ(warnings(log),
              std::vector<std::string>{"warning The data folder " + data_dir.string() + warning});
    EXPECT_EQ(fs::exists(folder / leftover), c.kind != Kind::own) << std::oct << c.mode;
  }

  TempFolder roaming;
  const fs::path data_dir = roaming.path() / "Halvorantis";
  fs::create_directories(data_dir);
  ASSERT_EQ(::chmod(data_dir.c_str(), 0777), 0);
  for (int start = 0; start < 2; ++start) {
    hv::testing::LogCapture log("state");
    Startup s(roaming.path());
    ASSERT_TRUE(s.init());
    EXPECT_EQ(warnings(log).size(), start == 0 ? 1u : 0u);
  }
  ASSERT_EQ(::chmod(data_dir.c_str(), 0750), 0);
  hv::testing::LogCapture log("state");
  Startup s(roaming.path());
  ASSERT_TRUE(s.init());
  EXPECT_EQ(mode_of(data_dir), 0750u);
  EXPECT_TRUE(warnings(log).empty());
}

// The files of the data folder as they are: names and bytes.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// A data folder others may write in (here a link to a shared 0777 folder, as another user could have
// filled it) is neither read nor written: the settings are the defaults, the TLS identity is new at each
// start, no save writes anything, and the snapshot names the folder that lets others in, and how.
TEST(Startup, ADataFolderOthersMayWriteInIsNeitherReadNorWritten) {
  TempFolder roaming;
  const fs::path shared = roaming.path() / "shared";
  const fs::path data_dir = roaming.path() / "Halvorantis";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  fs::create_directory_symlink(shared, data_dir);
  {  // what another user left there: settings that receive into their folder, and an identity of theirs
    Startup theirs(roaming.path());
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    auto state = theirs.init();
    ASSERT_TRUE(state);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  }
  auto planted = read_persisted_config(read_file(shared / "config.json"));
  ASSERT_TRUE(planted);
  planted->receive_dir = (roaming.path() / "their-folder").string();
  planted->trusted_tokens["their-phone"] = std::string(64, 'a');
  ASSERT_TRUE(save_persisted_config(shared, platform::LinuxPrivateFiles(), *planted));
  const std::string their_fingerprint = [&] {
    Startup reader(roaming.path());
    EXPECT_EQ(::chmod(shared.c_str(), 0755), 0);
    auto state = reader.init();
    ::chmod(shared.c_str(), 0777);
    return state ? state->tls->fingerprint : std::string();
  }();
  const auto before = files_in(shared);

  std::vector<std::string> fingerprints;
  for (int start = 0; start < 2; ++start) {
    Startup s(roaming.path());
    auto state = s.init();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(
        std::ranges::count_if(s.log.lines, [](const std::string& line) { return line.starts_with("write"); }),
        0);
    {
      auto in = state->inner->read();
      EXPECT_EQ(in->receive_dir, (s.tmp.path() / "downloads" / "Halvorantis").string());
      EXPECT_TRUE(in->trusted_tokens.empty());
      EXPECT_EQ(in->device_id, "11111111-2222-4333-8444-555555555555");
    }
    EXPECT_NE(state->tls->fingerprint, their_fingerprint);
    fingerprints.push_back(state->tls->fingerprint);
    EXPECT_FALSE(persist_config_blocking(*state));
    const records::AppStateSnapshot shown = snapshot(*state);
    EXPECT_TRUE(shown.settings_unsaved);
    EXPECT_EQ(shown.data_folder_refused, (records::DataFolderRefusal{.folder = data_dir.string(),
                                                                     .open_folder = shared.string(),
                                                                     .mode = "0777",
                                                                     .cause = "writable"}));
    EXPECT_EQ(files_in(shared), before);
  }
  EXPECT_NE(fingerprints[0], fingerprints[1]);
}

// A data folder that takes no writes at start and takes them again later: the next save writes everything
// the start could not, the TLS identity too, so the next start shows the same fingerprint (the phones pin
// it).
TEST(Startup, AFolderThatTakesWritesAgainGetsEverythingAtTheNextSave) {
  TempFolder roaming;
  std::string fingerprint;
  {
    Startup s(roaming.path());
    s.files->refuse_writes = true;
    auto state = s.init();
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(snapshot(*state).settings_unsaved);
    const fs::path data_dir = roaming.path() / "Halvorantis";
    EXPECT_FALSE(fs::exists(data_dir / "tls_cert.der"));
    s.files->refuse_writes = false;
    s.log.lines.clear();
    EXPECT_TRUE(persist_config_blocking(*state));
    EXPECT_EQ(s.log.lines,
              (std::vector<std::string>{"create folder", "write tls_cert.der", "write tls_key.der",
                                        "create folder", "write config.json"}));
    EXPECT_FALSE(snapshot(*state).settings_unsaved);
    fingerprint = state->tls->fingerprint;
    // Written once: the next save writes the settings alone.
    s.log.lines.clear();
    EXPECT_TRUE(persist_config_blocking(*state));
    EXPECT_EQ(s.log.lines, (std::vector<std::string>{"create folder", "write config.json"}));
  }
  Startup again(roaming.path());
  auto state = again.init();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->tls->fingerprint, fingerprint);
}

// A FIFO in place of a file the start reads does not hold the start up (nothing ever writes into it), nor
// does a file bigger than its kind's bound (2 GiB of nothing: read whole, it cost seconds and gigabytes):
// each is set aside with one warning as an unusable file is. The settings file is moved aside and written
// anew; the addresses' file is replaced at the next save; a TLS file is replaced by the new identity's.
TEST(Startup, AFifoOrAHugeFileInPlaceOfADataFileIsSetAsideWithOneWarning) {
  struct Case {
    const char* file;
    bool huge;
    const char* logger;
    std::string warning;
  };
  const Case cases[] = {
      {"config.json", false, "state",
       "warning config.json failed to parse (not a regular file); backing up to "},
      {"proven-addresses.txt", false, "state", "warning proven-addresses.txt ignored: not a regular file"},
      {"tls_key.der", false, "base",
       "warning tls_key.der is not a regular file; a new TLS identity takes its place"},
      {"config.json", true, "state",
       "warning config.json failed to parse (larger than 67108864 bytes); backing up to "},
      {"proven-addresses.txt", true, "state", "warning proven-addresses.txt ignored: File too large"},
      {"tls_key.der", true, "base",
       "warning tls_key.der is larger than 65536 bytes; a new TLS identity takes its place"},
      {"tls_cert.der", true, "base",
       "warning tls_cert.der is larger than 65536 bytes; a new TLS identity takes its place"},
  };
  for (const Case& c : cases) {
    TempFolder roaming;
    const fs::path data_dir = roaming.path() / "Halvorantis";
    fs::create_directories(data_dir);
    const fs::path file = data_dir / c.file;
    if (c.huge) {
      std::ofstream(file).close();
      fs::resize_file(file, std::uintmax_t{2} << 30);  // sparse: no disk or memory until read
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    hv::testing::LogCapture state_log("state");
    hv::testing::LogCapture base_log("base");
    std::atomic<bool> started{false};
    std::thread start([&] {
      Startup s(roaming.path());
      EXPECT_TRUE(s.init()) << c.file;
      started = true;
    });
    const bool in_time = hv::testing::eventually([&] { return started.load(); });
    if (!in_time) {
      // Let a reader that waits go, so the test ends.
      const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    start.join();
    EXPECT_TRUE(in_time) << c.file;
    std::vector<std::string> warnings;
    for (const auto* log : {&state_log, &base_log}) {
      for (const auto& line : log->lines())
        if (line.starts_with("warning")) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1u) << c.file;
    EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
  }
}

}  // namespace
}  // namespace hv::state
