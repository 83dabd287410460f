#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/env.h"
#include "platform/known_folders.h"
#include "platform/process_runner.h"
#include "records/device.h"

namespace hv::usb {

struct UsbSettings {
  // An adb run is killed once the whole seconds since its start exceed this.
  std::chrono::seconds adb_time_limit{4};
  std::chrono::milliseconds adb_poll_interval{25};
  // The ports forwarded from each phone to the same port here: control, data, video.
  std::array<std::uint16_t, 3> reverse_ports{45871, 45872, 45873};
  // The watcher's tick, and how long it leaves adb alone once adb was found missing.
  std::chrono::milliseconds watch_period{4000};
  std::chrono::seconds missing_retry{60};
  // Set for every adb run on top of the inherited environment (tests give adb a server port of its own).
  std::vector<std::pair<std::string, std::string>> adb_environment{};
};

// Where adb may be installed, besides the search path.
struct AdbPlaces {
  std::optional<std::filesystem::path> home;              // the per-user SDK: Android/Sdk below it
  std::optional<std::filesystem::path> android_home;      // an SDK folder
  std::optional<std::filesystem::path> android_sdk_root;  // an SDK folder
  std::optional<std::filesystem::path> program_folder;    // the folder of our own executable
};

// The places of this process: the user's home as the known folders give it, ANDROID_HOME and ANDROID_SDK_ROOT
// as `env` gives them, each where it is set to valid UTF-8, and the folder of the running executable.
AdbPlaces adb_places_of_this_process(const platform::ProcessRunner& runner,
                                     const platform::KnownFolders& folders,
                                     const base::EnvLookup& env = base::process_env);

// What one probe of the watcher found.
struct UsbProbeResult {
  std::vector<std::string> serials;  // usable phones listed now; empty while adb is missing
  bool adb_found = false;
  std::optional<records::UsbStatus> status;  // to publish; none when nothing changed
};

// adb as this process finds and runs it. Made once by the program; the path found is remembered for the
// process's life. Every call that runs adb blocks: call it from the blocking pool, never an I/O worker.
// Thread-safe.
class UsbBridge {
 public:
  UsbBridge(const platform::ProcessRunner& runner, AdbPlaces places, UsbSettings settings = {});

  // The adb to run: the remembered one while it still exists (the bare name "adb" is never checked
  // again), else the first of the per-user SDK, ANDROID_HOME, ANDROID_SDK_ROOT, "adb" on the search path
  // (when "adb version" succeeds), and resources/adb/adb and adb/adb beside the executable.
  std::optional<std::string> find_adb();

  // Runs adb with each argument passed as it is. Exit code 0: the standard output. Else: the standard
  // output followed by the standard error, or the system's error text, or "adb command timed out". Output
  // is read as UTF-8 with ill-formed bytes replaced.
  std::expected<std::string, std::string> run_adb(const std::string& program,
                                                  const std::vector<std::string>& arguments) const;

  // The serials of the usable phones; empty when adb fails.
  std::vector<std::string> list_adb_devices(const std::string& adb) const;

  // Finds adb, lists the phones and forwards the three ports of each; the status to show.
  records::UsbStatus setup_adb_reverse();

  // One look of the watcher. `last` is the list of the previous probe (none before the first);
  // `was_missing` whether adb was missing then.
  UsbProbeResult probe_usb(const std::optional<std::vector<std::string>>& last, bool was_missing);

  const UsbSettings& settings() const { return settings_; }

 private:
  const platform::ProcessRunner& runner_;
  const AdbPlaces places_;
  const UsbSettings settings_;
  std::mutex cache_mutex_;
  std::optional<std::string> cached_path_;
};

}  // namespace hv::usb
